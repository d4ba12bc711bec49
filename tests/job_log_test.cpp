// The job log's lines and the reading of an old log: the exact columns, the escaping of
// a command (no tab or newline in the column, a backslash doubled, so it can be undone),
// and what a log with a header, failures, lines cut short and CR LF ends says to resume.
#include "driver/job_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

struct line_case {
    const char* name;
    job_log_entry entry;
    std::string line;
};

void PrintTo(const line_case& c, std::ostream* out) {
    *out << c.name;
}

const line_case line_cases[] = {
    {"succeeded",
     {1, 1798929767220, 10, 2, 0, "echo 1"},
     "1\t:\t1798929767.220\t     0.010\t0\t2\t0\t0\techo 1\n"},
    {"exit_code",
     {12, 1798929767001, 61234, 0, 0x0300, "x"},
     "12\t:\t1798929767.001\t    61.234\t0\t0\t3\t0\tx\n"},
    {"not_found",
     {3, 0, 0, 0, static_cast<std::int16_t>(0xFF00), "nowhere"},
     "3\t:\t     0.000\t     0.000\t0\t0\t255\t0\tnowhere\n"},
    {"reader_gone",
     {4, 1000, 1, 7, 141, "yes"},
     "4\t:\t     1.000\t     0.001\t0\t7\t141\t0\tyes\n"},
    {"hostile_command",
     {5, 1000, 1, 0, 0, "cp \"a\tb\" 'c\nd' e\\f \x1b[31m caf\xc3\xa9"},
     "5\t:\t     1.000\t     0.001\t0\t0\t0\t0\tcp \"a\\tb\" 'c\\x0Ad' e\\\\f \\x1B[31m "
     "caf\xc3\xa9\n"},
};

class job_log_lines : public ::testing::TestWithParam<line_case> {};

TEST_P(job_log_lines, have_the_columns) {
    EXPECT_EQ(job_log_line(GetParam().entry), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(job_log, job_log_lines, ::testing::ValuesIn(line_cases),
                         test_support::row_name{});

// Undoes the Command column's escaping, as a reader of the log would.
std::string unescaped(const std::string& column) {
    std::string text;
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (column[i] != '\\') {
            text += column[i];
        } else if (column[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (column[i + 1] == 't') {
            text += '\t';
            ++i;
        } else {
            text += static_cast<char>(std::stoi(column.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return text;
}

TEST(job_log_escaping, is_undone_for_every_byte) {
    // Every byte but NUL, and the sequences that look like escapes themselves.
    std::string command = "\\t \\x41 \\\\ ";
    for (int c = 1; c < 256; ++c) command += static_cast<char>(c);
    std::string column;
    append_escaped_command(column, command);
    EXPECT_EQ(column.find('\t'), std::string::npos);
    EXPECT_EQ(column.find('\n'), std::string::npos);
    EXPECT_EQ(column.find('\r'), std::string::npos);
    EXPECT_EQ(unescaped(column), command);
}

struct logged_case {
    const char* name;
    std::string log;
    resume_choice resume;
    std::unordered_map<std::string, std::int64_t> logged;
};

void PrintTo(const logged_case& c, std::ostream* out) {
    *out << c.name;
}

const std::string three_lines = std::string(job_log_header) +
                                "1\t:\t1.000\t0.001\t0\t0\t0\t0\ta\n"
                                "2\t:\t1.000\t0.001\t0\t0\t1\t0\tb\n"
                                "3\t:\t1.000\t0.001\t0\t0\t0\t0\ta\n"
                                "4\t:\t1.000\t0.001\t0\t0\t0\t9\tc\\\\d\\te\n";

const logged_case logged_cases[] = {
    {"ended", three_lines, resume_choice::ended, {{"a", 2}, {"b", 1}, {"c\\\\d\\te", 1}}},
    {"succeeded_only", three_lines, resume_choice::succeeded, {{"a", 2}}},
    {"padded_columns",
     "1\t:\t1798929767.220\t     0.010\t0\t2\t0\t0\tx y\n",
     resume_choice::succeeded,
     {{"x y", 1}}},
    {"last_line_cut_short",
     "1\t:\t1.000\t0.001\t0\t0\t0\t0\ta\n2\t:\t1.000\t0.0",
     resume_choice::ended,
     {{"a", 1}}},
    {"command_cut_short", "1\t:\t1.000\t0.001\t0\t0\t0\t0\trm ab", resume_choice::ended, {}},
    {"crlf",
     "Seq\tHost\r\n1\t:\t1.000\t0.001\t0\t0\t0\t0\ta b\r\n",
     resume_choice::ended,
     {{"a b", 1}}},
    {"not_log_lines",
     "garbage\n\n#\t:\t1\t1\t0\t0\t0\t0\tx\n1\t:\t1\t1\t0\n",
     resume_choice::ended,
     {}},
    {"empty_command", "1\t:\t1.000\t0.001\t0\t0\t0\t0\t\n", resume_choice::ended, {{"", 1}}},
};

class job_log_reading : public ::testing::TestWithParam<logged_case> {};

TEST_P(job_log_reading, counts_the_commands) {
    EXPECT_EQ(commands_logged(GetParam().log, GetParam().resume), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(job_log, job_log_reading, ::testing::ValuesIn(logged_cases),
                         test_support::row_name{});

}  // namespace
