// Every failure fails: a redirection that cannot be opened fails its stage, which does
// not run, and a stage that fails anywhere in a line, or a line anywhere in a command,
// fails the command; -s stops there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

class stage_failures : public ::testing::Test, public test_support::vorn_workspace {
  protected:
    stage_failures() {
        // Found as a program (".exe" is probed by reading), but not one the host starts.
        test_support::write_file(bin + "/plain.exe", "not a program\n");
        test_support::write_file(dir / "read-only", "kept\n");
        ::chmod((dir / "read-only").c_str(), 0444);
        ::mkdir((dir / "a-dir").c_str(), 0755);
    }
};

// ---------------------------------------------------------------------------------
// Redirections. The name is shown as written, with the host's reason; the program of
// the stage never starts (it would write a marker), the run fails, -s stops at the
// first entry, and a file that exists is left as it was.

struct redirection_case {
    const char* name;
    std::vector<std::string> tail;  // after "helper touch ran out ENTRY"
    std::string shown;              // the name in the message
    std::string reason;
    std::string marker = "ran";  // what the stage that fails would have created
};

void PrintTo(const redirection_case& c, std::ostream* out) {
    *out << c.name;
}

const redirection_case redirection_cases[] = {
    {"output_into_a_missing_directory",
     {"@r", "no;dir/o$ut"},
     "no;dir/o$ut",
     "No such file or directory"},
    {"output_onto_a_directory", {"@r", "a-dir"}, "a-dir", "Is a directory"},
    {"output_onto_a_read_only_file", {"@r", "read-only"}, "read-only", "Permission denied"},
    {"appending_to_a_read_only_file", {"@a", "read-only"}, "read-only", "Permission denied"},
    {"input_that_is_missing", {"<-missing;in$x"}, "-missing;in$x", "No such file or directory"},
    // A single quote ends an unquoted name, which comes out empty: the message shows
    // what was written, not an empty name.
    {"output_name_in_single_quotes",
     {"@r", "'\"@@.out\"'"},
     "'\"ENTRY.out\"'",
     "No such file or directory"},
    {"input_after_a_bar_that_is_missing",
     {"@p", "helper", "touch", "ran-cat", "cat", "<missing"},
     "missing",
     "No such file or directory",
     "ran-cat"},
};

class redirections : public stage_failures,
                     public ::testing::WithParamInterface<redirection_case> {};

TEST_P(redirections, fail_the_stage_which_does_not_run) {
    const redirection_case& c = GetParam();
    if (c.reason == "Permission denied" && ::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "-s" : "without -s");
        std::vector<std::string> words;
        if (stop)
            words.push_back("-s");
        for (const char* word : {"helper", "touch", "ran", "out", "@", "@"}) words.push_back(word);
        words.insert(words.end(), c.tail.begin(), c.tail.end());
        auto result = vorn(words, "one\ntwo\n");
        auto message = [&](int entry) {
            std::string shown = c.shown;
            if (std::size_t at = shown.find("ENTRY"); at != std::string::npos)
                shown.replace(at, 5, entry == 1 ? "one" : "two");
            return "vorn: error: <stdin>:" + std::to_string(entry) + ": Can't open " + shown +
                   ": " + c.reason + "\n";
        };
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, stop ? message(1) : message(1) + message(2));
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(test_support::exists(dir / c.marker));
        EXPECT_EQ(test_support::read_file(dir / "read-only"), "kept\n");
        EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(cannot_be_opened, redirections, ::testing::ValuesIn(redirection_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// Statuses. A three-stage line, and a three-line command, with one bad stage or line in
// every position: one that fails (exit code 3), one not found, one found but not
// startable. The line fails with it wherever it stands, so the run fails and -s stops
// before the second entry.

struct status_case {
    std::string name;
    std::string command;  // the first entry: a command of its own
    std::string err;      // what vorn says of it, after the entry's place
};

void PrintTo(const status_case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<status_case> status_cases() {
    struct bad {
        const char* name;
        std::string stage;
        std::string err;
    };
    const bad bads[] = {
        {"failing", "helper out f exit 3", ""},
        {"missing", "nosuchprog", "Can't find nosuchprog\n"},
        {"not_startable", "plain.exe", "Can't run plain.exe: Permission denied\n"},
    };
    std::vector<status_case> cases;
    for (const bad& b : bads) {
        for (int position = 0; position < 3; ++position) {
            std::string stages[3] = {"helper out a", "helper cat", "helper cat"};
            std::string lines[3] = {"helper out a", "helper out b", "helper out c"};
            stages[position] = b.stage;
            lines[position] = b.stage;
            std::string at = std::to_string(position + 1);
            cases.push_back({std::string(b.name) + "_stage_" + at + "_of_a_line",
                             stages[0] + " | " + stages[1] + " | " + stages[2], b.err});
            cases.push_back({std::string(b.name) + "_line_" + at + "_of_a_command",
                             lines[0] + "\n" + lines[1] + "\n" + lines[2], b.err});
        }
    }
    return cases;
}

class statuses : public stage_failures, public ::testing::WithParamInterface<status_case> {};

TEST_P(statuses, a_failure_anywhere_fails_the_command) {
    const status_case& c = GetParam();
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "-s" : "without -s");
        ::unlink((dir / "log").c_str());
        // The command is the prefix, after a first line that counts the commands run;
        // the entry goes after it, as arguments that its last stage takes in its stride.
        std::vector<std::string> words;
        if (stop)
            words.push_back("-s");
        words.push_back("helper out run >> log\n" + c.command);
        auto result = vorn(words, "out z\nout z\n");
        EXPECT_EQ(result.exit_code, 1);
        auto said = [&](int entry) {
            return c.err.empty() ? ""
                                 : "vorn: error: <stdin>:" + std::to_string(entry) + ": " + c.err;
        };
        EXPECT_EQ(result.err, stop ? said(1) : said(1) + said(2));
        EXPECT_EQ(test_support::read_file(dir / "log"), stop ? "run\n" : "run\nrun\n");
        EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(in_every_position, statuses, ::testing::ValuesIn(status_cases()),
                         test_support::row_name{});

// Without a failure the command succeeds, and the lines' output comes in order.
TEST_F(stage_failures, a_command_without_a_failure_succeeds) {
    auto result = vorn({"helper out a | helper cat | helper cat\nhelper out b"}, "out z\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "a\nb\nz\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
