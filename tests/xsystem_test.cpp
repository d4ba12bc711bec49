// The xsystem entry: a command text cut into lines at newlines outside quotes, every
// line run in turn, blank lines skipped, an unclosed quote running to the end, and the
// status of the last line that ran.
#include "execution/xsystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/executor_support.h"
#include "tests/test_support.h"

namespace {

using test_support::read_file;
using test_support::scoped_cwd;
using test_support::scoped_env;
using test_support::scratch_dir;
using test_support::write_file;

constexpr std::int16_t exit_status(int code) {
    return static_cast<std::int16_t>(code << 8);
}

struct script_run {
    std::string status;
    std::string out;
};

/// The current directory holds the helper program `h`; PATH and TMP are set so that
/// nothing outside the scratch directories is used.
class xsystem_fixture : public ::testing::Test {
  protected:
    xsystem_fixture() { test_support::install_helper(dir / "h"); }

    /// Runs `script` through xsystem_in in a child, since the lines work on its handles.
    script_run run(const std::string& script, const std::string& input = "",
                   const char* input_path = nullptr) {
        const std::string status_path = box / "status";
        test_support::run_result r = test_support::in_child(
            [&] {
                write_file(status_path, std::to_string(xsystem_in(test_support::executor(),
                                                                  script.c_str(), input_path)));
            },
            input);
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal;
        EXPECT_EQ(r.err, "");
        return {read_file(status_path).value_or("<none>"), r.out};
    }

    scratch_dir dir;
    scratch_dir tmp;
    scratch_dir box;
    scoped_cwd cwd{dir.path()};
    scoped_env path{"PATH", dir.path()};
    scoped_env tmp_env{"TMP", tmp.path()};
    scoped_env comspec{"COMSPEC", std::nullopt};
    scoped_env lang{"LANG", "C.UTF-8"};
    scoped_env lc_all{"LC_ALL", std::nullopt};
    scoped_env lc_ctype{"LC_CTYPE", std::nullopt};
};

struct script_case {
    const char* name;
    std::string script;
    std::string out;  // what the lines wrote, in order
    std::int16_t status;
};

class xsystem_script : public xsystem_fixture, public ::testing::WithParamInterface<script_case> {};

TEST_P(xsystem_script, runs_every_line_and_returns_the_last_failure_else_the_last_status) {
    const script_case& c = GetParam();
    script_run r = run(c.script);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, std::to_string(c.status));
    EXPECT_EQ(test_support::list_dir(tmp.path()), std::vector<std::string>{});
}

const script_case script_cases[] = {
    {"one_line", "h out a | h cat", "a\n", 0},
    {"two_lines", "h out a\nh exit 4", "a\n", exit_status(4)},
    // Every line runs whatever came before; the last one that failed gives the status.
    {"every_line_runs_whatever_came_before", "nosuch\nh exit 3\nh out b", "b\n", exit_status(3)},
    {"a_failure_before_successes_fails_the_script", "nosuch\nh out b", "b\n", exit_status(255)},
    {"a_last_line_not_found", "h out a\nnosuch", "a\n", exit_status(255)},
    // Blank lines run nothing and keep the status of the line before.
    {"a_final_newline", "h exit 3\n", "", exit_status(3)},
    {"blank_lines_at_the_end", "h exit 5\n \t\n\n", "", exit_status(5)},
    {"blank_lines_between", "h out a\n\n \t \nh exit 4", "a\n", exit_status(4)},
    {"empty_text", "", "", 0},
    {"blanks_only", " \t ", "", 0},
    // Quotes keep a newline in its line; each kind closes only itself.
    {"newline_in_single_quotes", "h argv 'x\ny' b", "[x\ny]\n[b]\n", 0},
    {"double_quote_inside_single_quotes", "h argv 'a\"b'\nh out c", "[a\"b]\nc\n", 0},
    {"single_quote_inside_double_quotes", "h argv \"it's\"\nh out c", "[it's]\nc\n", 0},
    // An unclosed quote: its line and everything after it run as the last line.
    {"unclosed_double_quote", "h out \"abc", "abc\n", 0},
    {"unclosed_apostrophe", "h out it's", "its\n", 0},
    {"unclosed_quote_after_a_line", "h out a\nh out \"b", "a\nb\n", 0},
    {"unclosed_quote_takes_the_rest", "h argv \"a\nh exit 3\nh out b", "[a\nh exit 3\nh out b]\n",
     0},
    {"unclosed_quote_status", "h exit 2\nh exit 7 \"", "", exit_status(7)},
};

INSTANTIATE_TEST_SUITE_P(table, xsystem_script, ::testing::ValuesIn(script_cases),
                         test_support::row_name{});

// With a deadline, the line still running then is ended (SIGTERM: 128 + 15), and no
// later line runs; the status is that line's.
TEST_F(xsystem_fixture, a_deadline_ends_the_script_at_the_line_that_ran_past_it) {
    const std::string status_path = box / "status";
    test_support::run_result r = test_support::in_child([&] {
        xs_executor& executor = test_support::executor();
        executor.set_deadline(platform::steady_now() + 500'000'000LL * test_support::time_factor);
        std::int16_t status = xsystem(executor, "h out a\nh sleep 60000 out late\nh out b");
        executor.set_deadline(platform::no_deadline);
        write_file(status_path, std::to_string(status));
    });
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(read_file(status_path), std::to_string(exit_status(128 + 15)));
    EXPECT_EQ(test_support::list_dir(tmp.path()), std::vector<std::string>{});
}

// Once the deadline has passed, nothing starts: not even the first stage.
TEST_F(xsystem_fixture, a_deadline_passed_starts_nothing) {
    const std::string status_path = box / "status";
    test_support::run_result r = test_support::in_child([&] {
        xs_executor& executor = test_support::executor();
        executor.set_deadline(platform::steady_now() - 1);
        std::int16_t status = xsystem(executor, "h touch made | h out piped");
        executor.set_deadline(platform::no_deadline);
        write_file(status_path, std::to_string(status));
    });
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(test_support::exists(dir / "made"));
    EXPECT_EQ(read_file(status_path), std::to_string(exit_status(128 + 15)));
    EXPECT_EQ(test_support::list_dir(tmp.path()), std::vector<std::string>{});
}

TEST_F(xsystem_fixture, the_input_path_goes_to_the_first_line_only) {
    write_file(dir / "given", "GIVEN\n");
    write_file(dir / "g", "G\n");
    const std::string given = dir / "given";
    EXPECT_EQ(run("h cat\nh cat", "IN\n", given.c_str()).out, "GIVEN\nIN\n");
    EXPECT_EQ(run("h cat < g\nh cat", "IN\n", given.c_str()).out, "G\nIN\n");
}

TEST_F(xsystem_fixture, xsystem_runs_with_the_own_input) {
    const std::string status_path = box / "status";
    test_support::run_result r = test_support::in_child(
        [&] {
            write_file(status_path,
                       std::to_string(xsystem(test_support::executor(), "h cat\nh exit 6")));
        },
        "IN\n");
    EXPECT_EQ(r.out, "IN\n");
    EXPECT_EQ(read_file(status_path), std::to_string(exit_status(6)));
}

// The filter's ends: the first line reads exactly the line given, the last one writes
// the file given (emptied first), a stage's own < and > win, and with empty_input every
// other first stage reads nothing rather than our own standard input.
TEST_F(xsystem_fixture, streams_feed_the_first_line_and_catch_the_last) {
    write_file(dir / "g", "G\n");
    struct row {
        const char* script;
        bool empty_input;
        std::string out;   // what reached our own standard output
        std::string file;  // what the output file then holds
    };
    const row rows[] = {
        {"h cat", false, "", "it's  two | <x>\n"},
        {"h cat | h cat", false, "", "it's  two | <x>\n"},
        {"h cat < g", false, "", "G\n"},
        {"h cat > own", false, "", ""},
        {"h cat\nh cat", false, "it's  two | <x>\n", "IN\n"},
        {"h cat\nh cat", true, "it's  two | <x>\n", ""},
        {"\n \nh cat\n\n", false, "", "it's  two | <x>\n"},
    };
    for (const row& r : rows) {
        write_file(dir / "out", "old content\n");
        const std::string out = dir / "out";
        test_support::run_result result = test_support::in_child(
            [&] {
                xs_streams streams;
                streams.input_line = "it's  two | <x>";
                streams.output_file = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
                streams.output_name = out.c_str();
                streams.empty_input = r.empty_input;
                xsystem_with(test_support::executor(), r.script, streams);
            },
            "IN\n");
        EXPECT_EQ(result.out, r.out) << r.script;
        EXPECT_EQ(read_file(dir / "out"), r.file) << r.script;
    }
}

// Handles 0 and 1 refer to what they did before, whether the filter ended, failed to
// start or was killed, and nothing else is left open.
TEST_F(xsystem_fixture, streams_leave_handles_as_they_were) {
    const std::string out = dir / "out";
    const std::string report = box / "report";
    for (const char* script : {"h cat", "nosuch", "h signal 15", "h cat | h signal 9"}) {
        test_support::run_result result = test_support::in_child(
            [&] {
                auto identity = [](int fd) {
                    struct stat info {};
                    if (::fstat(fd, &info) != 0)
                        return std::string("closed");
                    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
                };
                auto open_fds = [] {
                    std::string list;
                    for (int fd = 0; fd < 64; ++fd) {
                        if (::fcntl(fd, F_GETFD) != -1) {
                            list += ' ';
                            list += std::to_string(fd);
                        }
                    }
                    return list;
                };
                xs_streams streams;
                streams.input_line = "E";
                streams.output_file = ::open(out.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                streams.output_name = out.c_str();
                std::string before = identity(0) + " " + identity(1) + open_fds();
                xsystem_with(test_support::executor(), script, streams);
                std::string after = identity(0) + " " + identity(1) + open_fds();
                write_file(report, before == after ? "same" : before + " / " + after);
                // Our own standard input is still unread.
                xsystem(test_support::executor(), "h cat");
            },
            "IN\n");
        EXPECT_EQ(read_file(report), "same") << script;
        EXPECT_EQ(result.out, "IN\n") << script;
    }
}

}  // namespace
