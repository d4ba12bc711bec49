// The built vorn, run as a user runs it: the worked examples and those of the help text
// on Linux, the exit codes, the stop rule, echo, ranges and records, the per-entry
// limits, and the filter's temporary file on every way out, signals included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using env_changes = std::map<std::string, std::optional<std::string>>;
using file_list = std::vector<std::pair<std::string, std::string>>;  // name, content

// A working directory with its own bin directory (first on PATH) and TMP directory.
// bin holds the test helper as "helper", and two scripts: "args" prints every argument
// as [word], "pcp" does the same and then copies its standard input.
class vorn_run : public ::testing::Test, public test_support::vorn_workspace {
  protected:
    vorn_run() {
        test_support::write_script(bin + "/args", "printf '[%s]\\n' \"$@\"");
        test_support::write_script(bin + "/pcp", "printf '[%s]\\n' \"$@\"; cat");
        // A filter that leaves one line in runs.log for every time it is run.
        test_support::write_script(bin + "/counting", "echo run >> runs.log; exec sed \"$1\"");
    }

    void write_files(const file_list& files) const {
        for (const auto& [name, content] : files) test_support::write_file(dir / name, content);
    }

    /// Whatever vorn left in TMP: its filter file or a pipe file.
    std::vector<std::string> leftovers() const { return test_support::list_dir(tmp); }
};

// One run: the words, the files to create first, standard input, and what vorn left.
struct run_case {
    const char* name;
    std::vector<std::string> words;
    file_list files;
    std::string input;
    int exit_code;
    std::string out;
    std::string err;
    file_list files_after;  // files that must then hold this content
    env_changes env;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const run_case& c, std::ostream* out) {
    *out << c.name;
}

class end_to_end : public vorn_run, public ::testing::WithParamInterface<run_case> {};

TEST_P(end_to_end, runs_as_a_user_expects) {
    const run_case& c = GetParam();
    ::mkdir((dir / "archive").c_str(), 0700);
    write_files(c.files);
    auto result = vorn(c.words, c.input, c.env);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    for (const auto& [name, content] : c.files_after) {
        EXPECT_EQ(test_support::read_file(dir / name), content) << name;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const run_case help_examples[] = {
    {"display_all_mag_files",
     {"cat"},
     {{"a.mag", "A\n"}, {"b.mag", "B\n"}},
     "a.mag\nb.mag\n",
     0,
     "A\nB\n",
     "",
     {},
     {}},
    {"convert_fin_files",
     {"-E", "cat", "@", "@", "-sed", "'s/\\.fin/\\.man/'", "@r", "@@"},
     {{"a.fin", "alpha\n"}, {"b.fin", "beta\n"}},
     "a.fin\nb.fin\n",
     0,
     "",
     "cat a.fin > a.man\ncat b.fin > b.man\n",
     {{"a.man", "alpha\n"}, {"b.man", "beta\n"}},
     {}},
    {"pass_each_file_to_the_filter_command",
     {"sed", "'s/foo/bar/g'", "@", "@", "@p", "pcp", "@@"},
     {{"x.c", "foo foo\n"}},
     "x.c\n",
     0,
     "[x.c]\nbar bar\n",
     "",
     {},
     {}},
    {"copy_found_files_to_one_directory",
     {"-E", "cp", "@", "@", "archive/"},
     {{"f.txt", "F\n"}},
     "f.txt\n",
     0,
     "",
     "cp f.txt archive/\n",
     {{"archive/f.txt", "F\n"}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(help_text_examples, end_to_end, ::testing::ValuesIn(help_examples),
                         test_support::row_name{});

const run_case expansion_examples[] = {
    {"entry_alone", {"-E", "args"}, {}, "A.MAG\n", 0, "[A.MAG]\n", "args A.MAG \n", {}, {}},
    {"double_quotes_keep_the_entry_one_word",
     {"-E", "-qd", "cat", "@", "list.txt"},
     {{"list.txt", "My File\n"}, {"My File", "inside\n"}},
     "",
     0,
     "inside\n",
     "cat \"My File\" \n",
     {},
     {}},
    {"only_the_first_at_at",
     {"-E", "args", "@", "@", "x@@y@@z"},
     {},
     "E\n",
     0,
     "[E]\n[xEy@@z]\n",
     "args E xEy@@z\n",
     {},
     {}},
    {"pipe_word",
     {"-E", "args", "@", "@", "out", "@p", "sed", "s/^/piped:/"},
     {},
     "E\n",
     0,
     "piped:[E]\npiped:[out]\n",
     "args E out| sed s/^/piped:/\n",
     {},
     {}},
    {"append_word",
     {"args", "@", "@", "@A", "log"},
     {{"log", "old\n"}},
     "E\n",
     0,
     "",
     "",
     {{"log", "old\n[E]\n"}},
     {}},
    {"quote_encloses_the_entry_but_not_the_filter_output",
     {"-E", "-qs", "args", "@", "@", "-sed", "s/a/b/", "@@"},
     {},
     "a x\n",
     0,
     "[a x]\n[b]\n[x]\n",
     "args 'a x' b x\n",
     {},
     {}},
    {"two_at_at_words_run_the_filter_twice",
     {"args", "@", "@", "-counting", "s/E/F/", "@@", "@@.bak"},
     {},
     "E\nG\n",
     0,
     "[E]\n[F]\n[F.bak]\n[G]\n[G]\n[G.bak]\n",
     "",
     {{"runs.log", "run\nrun\nrun\nrun\n"}},
     {}},
    {"only_the_first_line_of_the_filter_output",
     {"args", "@", "@", "-helper", "out one out two", "@@"},
     {},
     "E\n",
     0,
     "[E]\n[one]\n",
     "",
     {},
     {}},
    {"silent_filter_gives_an_empty_replacement",
     {"args", "@", "@", "-helper", "exit 0", "[@@]"},
     {},
     "E\n",
     0,
     "[E]\n[[]]\n",
     "",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(expansion_examples, end_to_end, ::testing::ValuesIn(expansion_examples),
                         test_support::row_name{});

// Every kind of failure, early, late and last in the run, with and without -s: one
// failure fails the run however many successes follow it, and -s stops at it. Without
// words every line is a command of its own.
struct failure_kind {
    const char* name;
    std::string line;  // the entry that fails
    std::string err;   // what vorn says of it
};

const failure_kind failure_kinds[] = {
    {"command_failed", "helper exit 3", ""},
    {"program_not_found", "no-such-program", "vorn: error: Can't find no-such-program\n"},
    {"command_killed", "helper signal 15", ""},
    {"entry_too_long", std::string(100, 'x'), "vorn: error: Entry is too long(MAX:79)\n"},
    {"entry_holds_nul", std::string("helper out \0x", 13), "vorn: error: Entry holds a NUL byte\n"},
};

std::vector<run_case> failure_cases() {
    std::vector<run_case> cases;
    const std::string good[] = {"helper out a", "helper out b"};
    for (const failure_kind& kind : failure_kinds) {
        for (int at = 0; at < 3; ++at) {
            const char* where = at == 0 ? "_early" : at == 1 ? "_late" : "_last";
            std::string input;
            std::string out;
            std::string out_until_stop;
            bool before = true;
            for (int i = 0, g = 0; i < 3; ++i) {
                if (i == at) {
                    input += kind.line + "\n";
                    before = false;
                    continue;
                }
                input += good[g] + "\n";
                out += std::string(1, static_cast<char>('a' + g)) + "\n";
                if (before)
                    out_until_stop = out;
                ++g;
            }
            for (bool sudden : {false, true}) {
                run_case c{};
                static std::list<std::string> names;  // the rows point into it
                names.push_back(std::string(kind.name) + where + (sudden ? "_with_s" : ""));
                c.name = names.back().c_str();
                if (sudden)
                    c.words = {"-s"};
                c.input = input;
                c.exit_code = 1;
                c.out = sudden ? out_until_stop : out;
                c.err = kind.err;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(failures, end_to_end, ::testing::ValuesIn(failure_cases()),
                         test_support::row_name{});

const run_case exit_codes[] = {
    {"all_succeed", {"helper", "exit"}, {}, "0\n0\n", 0, "", "", {}, {}},
    {"empty_input_runs_nothing", {"helper", "exit"}, {}, "", 0, "", "", {}, {}},
    {"out_of_range_runs_nothing", {"-f3", "helper", "exit"}, {}, "1\n1\n", 0, "", "", {}, {}},
    {"last_command_failed", {"helper", "exit"}, {}, "0\n3\n", 1, "", "", {}, {}},
    {"an_early_failure_fails_the_run", {"helper", "exit"}, {}, "3\n0\n", 1, "", "", {}, {}},
    {"unopened_input_then_a_good_one",
     {"helper", "exit", "@", "missing.lst", "good.lst"},
     {{"good.lst", "0\n"}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {},
     {}},
    {"unopened_input_last",
     {"helper", "exit", "@", "good.lst", "missing.lst"},
     {{"good.lst", "0\n"}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {},
     {}},
    {"unopened_input_then_empty_ones",
     {"helper", "exit", "@", "missing.lst", "empty.lst", "empty.lst"},
     {{"empty.lst", ""}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {},
     {}},
    {"unopened_input_with_sudden_exit",
     {"-s", "helper", "out", "@", "missing.lst", "good.lst"},
     {{"good.lst", "x\n"}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {},
     {}},
    {"program_not_found_goes_on",
     {},
     {},
     "no-such-program\nhelper out after\n",
     1,
     "after\n",
     "vorn: error: Can't find no-such-program\n",
     {},
     {}},
    {"program_not_found_last",
     {},
     {},
     "helper out before\nno-such-program\n",
     1,
     "before\n",
     "vorn: error: Can't find no-such-program\n",
     {},
     {}},
    {"nonzero_goes_on_without_s",
     {},
     {},
     "helper exit 2\nhelper out after\n",
     1,
     "after\n",
     "",
     {},
     {}},
    {"nonzero_stops_with_s", {"-s"}, {}, "helper exit 2\nhelper out after\n", 1, "", "", {}, {}},
    {"not_found_stops_with_s",
     {"-s"},
     {},
     "no-such-program\nhelper out after\n",
     1,
     "",
     "vorn: error: Can't find no-such-program\n",
     {},
     {}},
    {"zero_goes_on_with_s",
     {"-s"},
     {},
     "helper exit 0\nhelper out after\n",
     0,
     "after\n",
     "",
     {},
     {}},
    // The interpreter did not run (status 127): the run stops, and it failed.
    {"interpreter_missing_stops",
     {},
     {},
     "echo one\nhelper out two\n",
     1,
     "",
     "vorn: error: Can't run the command interpreter /nonexistent/shell\n",
     {},
     {{"COMSPEC", "/nonexistent/shell"}}},
    {"interpreter_missing_stops_with_s",
     {"-s"},
     {},
     "echo one\nhelper out two\n",
     1,
     "",
     "vorn: error: Can't run the command interpreter /nonexistent/shell\n",
     {},
     {{"COMSPEC", "/nonexistent/shell"}}},
    // A command ended by a signal is a failure, not a success.
    {"command_killed_by_a_signal_last",
     {},
     {},
     "helper out before\nhelper signal 15\n",
     1,
     "before\n",
     "",
     {},
     {}},
    {"fatal_error",
     {"a", "@", "@", "b", "@"},
     {},
     "",
     1,
     "",
     "vorn: error: Too many @'s\n",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(exit_codes, end_to_end, ::testing::ValuesIn(exit_codes),
                         test_support::row_name{});

// Every program that did not run, and every pipe that could not be made, is said in one
// line; the status goes through the stop rule as before.
const std::string w50(50, 'w');
const run_case failure_messages[] = {
    {"program_found_but_not_executable",
     {},
     {{"plain.exe", "not a program\n"}},
     "plain.exe\nhelper out after\n",
     1,
     "after\n",
     "vorn: error: Can't run plain.exe: Permission denied\n",
     {},
     {}},
    {"command_tail_too_long",
     {"helper", "argv", "@", "@", w50},
     {},
     std::string(79, 'e') + "\nshort\n",
     1,
     "[short]\n[" + w50 + "]\n",
     "vorn: error: Can't run helper: command tail is too long(MAX:126)\n",
     {},
     {}},
    {"pipe_file_that_cannot_be_made",
     {},
     {},
     "helper out a | helper cat\nhelper out b\n",
     1,
     "b\n",
     "vorn: error: Can't make pipe file missing\\p1XXXXXX: No such file or directory\n",
     {},
     {{"TMP", "missing"}}},
    {"pipe_file_that_cannot_be_made_with_s",
     {"-s"},
     {},
     "helper out a | helper cat\nhelper out b\n",
     1,
     "",
     "vorn: error: Can't make pipe file missing\\p1XXXXXX: No such file or directory\n",
     {},
     {{"TMP", "missing"}}},
    // Said all the same when a stage before the last fails, though only the last
    // stage gives the line's status.
    {"program_word_as_written_in_the_middle_of_a_line",
     {},
     {},
     "helper out a | bin\\gone \"x y\" | helper cat\n",
     1,
     "",
     "vorn: error: Can't find bin\\gone\n",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(failure_messages, end_to_end, ::testing::ValuesIn(failure_messages),
                         test_support::row_name{});

TEST_F(vorn_run, help_and_examples_end_with_exit_code_1) {
    for (const char* option : {"-h", "-x"}) {
        auto result = vorn({option, "helper", "touch", "ran"});
        EXPECT_EQ(result.exit_code, 1) << option;
        EXPECT_EQ(result.out, "") << option;
        EXPECT_NE(result.err, "") << option;
    }
    EXPECT_FALSE(test_support::exists(dir / "ran"));
}

const run_case echo_cases[] = {
    {"entry_after_record_selection_without_quotes",
     {"-e", "-qd", "-2", "args"},
     {},
     "a b c\n",
     0,
     "[b]\n",
     "b\n",
     {},
     {}},
    {"whole_command", {"-E", "-qd", "args"}, {}, "a b\n", 0, "[a b]\n", "args \"a b\" \n", {}, {}},
    {"entry_to_standard_output_before_the_command",
     {"-S", "-e", "args"},
     {},
     "one\ntwo\n",
     0,
     "one\n[one]\ntwo\n[two]\n",
     "",
     {},
     {}},
    {"command_to_standard_output_before_the_command",
     {"-E", "-S", "args"},
     {},
     "one\ntwo\n",
     0,
     "args one \n[one]\nargs two \n[two]\n",
     "",
     {},
     {}},
    {"later_E_wins", {"-e", "-E", "args"}, {}, "x\n", 0, "[x]\n", "args x \n", {}, {}},
    {"later_e_wins", {"-E", "-e", "args"}, {}, "x\n", 0, "[x]\n", "x\n", {}, {}},
    {"filter_output_in_the_echoed_command",
     {"-E", "args", "@", "@", "-sed", "s/\\.c$/.o/", "@@"},
     {},
     "m.c\n",
     0,
     "[m.c]\n[m.o]\n",
     "args m.c m.o\n",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(echo, end_to_end, ::testing::ValuesIn(echo_cases),
                         test_support::row_name{});

const run_case selection_cases[] = {
    {"range_restarts_in_every_input",
     {"-e", "-f2", "-t3", "args", "@", "one.lst", "two.lst"},
     {{"one.lst", "1a\n1b\n1c\n1d\n"}, {"two.lst", "2a\n2b\n2c\n"}},
     "",
     0,
     "[1b]\n[1c]\n[2b]\n[2c]\n",
     "1b\n1c\n2b\n2c\n",
     {},
     {}},
    {"empty_range", {"-e", "-f3", "-t2", "args"}, {}, "a\nb\nc\n", 0, "", "", {}, {}},
    {"continued_entry_counts_once", {"-f2", "args"}, {}, "ab\\\ncd\nef\n", 0, "[ef]\n", "", {}, {}},
    {"second_record",
     {"-e", "-2", "args"},
     {},
     "a  b\na\nx y z\n",
     0,
     "[b]\n[y]\n",
     "b\ny\n",
     {},
     {}},
    {"last_record", {"-l", "args"}, {}, " x y \n \t \n", 0, "[y]\n", "", {}, {}},
    {"comma_separated_second_record",
     {"-qd", "-F,", "-2", "args"},
     {},
     "a b,c\n",
     0,
     "[c]\n",
     "",
     {},
     {}},
    {"comma_separated_first_record",
     {"-qd", "-F,", "-1", "args"},
     {},
     "a b,c\n",
     0,
     "[a b]\n",
     "",
     {},
     {}},
    // Skipped entries leave the status alone: only the commands that ran count.
    {"skipped_after_a_success", {"-t1", "helper", "exit"}, {}, "0\n5\n", 0, "", "", {}, {}},
    {"skipped_after_a_failure", {"-2", "helper", "exit"}, {}, "x 3\n5\n", 1, "", "", {}, {}},
    {"no_record_after_a_success", {"-2", "helper", "exit"}, {}, "x 0\n5\n", 0, "", "", {}, {}},
    // Out of the range is out of sight: a header taken with -t1 leaves the rest unsaid.
    {"too_long_and_nul_entries_after_the_range",
     {"-t1", "args"},
     {},
     "a\n" + std::string(100, '0') + std::string("\nb\0c\n", 6),
     0,
     "[a]\n",
     "",
     {},
     {}},
    {"too_long_entry_inside_the_range_after_a_header",
     {"-f2", "args"},
     {},
     std::string(100, 'h') + "\n" + std::string(100, '0') + "\nb\n",
     1,
     "[b]\n",
     "vorn: error: Entry is too long(MAX:79)\n",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(ranges_and_records, end_to_end, ::testing::ValuesIn(selection_cases),
                         test_support::row_name{});

const std::string e79(79, 'e');
const std::string y80(80, 'y');
const std::string too_long = "vorn: error: Command line is too long(MAX:240)\n";
const std::string output_too_long = "vorn: error: Filter output is too long(MAX:80)\n";

const run_case limit_cases[] = {
    {"command_too_long_then_a_good_one",
     {"args", "@", "@", "@@", "@@", "@@"},
     {},
     e79 + "\ns\n",
     1,
     "[s]\n[s]\n[s]\n[s]\n",
     too_long,
     {},
     {}},
    {"command_too_long_last",
     {"args", "@", "@", "@@", "@@", "@@"},
     {},
     "s\n" + e79 + "\n",
     1,
     "[s]\n[s]\n[s]\n[s]\n",
     too_long,
     {},
     {}},
    {"command_too_long_with_s",
     {"-s", "args", "@", "@", "@@", "@@", "@@"},
     {},
     e79 + "\ns\n",
     1,
     "",
     too_long,
     {},
     {}},
    {"filter_command_line_too_long",
     {"args", "@", "@", "-sed", "s/a/b/;" + std::string(230, ';'), "@@"},
     {},
     "a\nb\n",
     1,
     "",
     too_long + too_long,
     {},
     {}},
    {"filter_output_of_80",
     {"args", "@", "@", "-helper", "out " + y80, "@@"},
     {},
     "E\n",
     0,
     "[E]\n[" + y80 + "]\n",
     "",
     {},
     {}},
    {"filter_output_of_81",
     {"args", "@", "@", "-helper", "out " + y80 + "y", "@@"},
     {},
     "E\n",
     1,
     "",
     output_too_long,
     {},
     {}},
    {"tmp_too_long_for_the_name",
     {"args", "@", "@", "-sed", "s/a/b/", "@@"},
     {},
     "E\n",
     1,
     "",
     "vorn: error: Can't make temporary file '/" + std::string(69, 't') + "\\vornXXXXXX'\n",
     {},
     {{"TMP", "/" + std::string(69, 't')}}},
};

INSTANTIATE_TEST_SUITE_P(limits, end_to_end, ::testing::ValuesIn(limit_cases),
                         test_support::row_name{});

// The filter reads the entry itself on its standard input: nothing of the entry is
// parsed or split on the way, and the filter command keeps its own <, > and |.
const run_case filter_input_cases[] = {
    // The whole entry reaches the filter: the file the command writes is named after it.
    {"entry_of_79_characters",
     {"helper", "exit", "0", "@", "@", "-sed", "s/^e/f/", "@r", "@@"},
     {},
     e79 + "\n",
     0,
     "",
     "",
     {{"f" + e79.substr(1), ""}},
     {}},
    {"apostrophe_and_two_blanks",
     {"-qd", "args", "@", "@", "-helper", "cat", "\"@@\""},
     {},
     "it's  two\n",
     0,
     "[it's  two]\n[it's  two]\n",
     "",
     {},
     {}},
    {"backslashes",
     {"-qd", "args", "@", "@", "-sed", "s/new/old/", "\"@@\""},
     {},
     "C:\\new\n",
     0,
     "[C:\\new]\n[C:\\old]\n",
     "",
     {},
     {}},
    {"bars_and_redirections_in_the_entry",
     {"-qd", "args", "@", "@", "-helper", "cat", "\"@@\""},
     {},
     "a|b >c <d\n",
     0,
     "[a|b >c <d]\n[a|b >c <d]\n",
     "",
     {},
     {}},
    {"bar_in_the_filter_command",
     {"args", "@", "@", "-sed", "s/a/b/ | sed s/b/c/", "@@"},
     {},
     "a\n",
     0,
     "[a]\n[c]\n",
     "",
     {},
     {}},
    {"own_output_in_the_filter_command",
     {"args", "@", "@", "-helper", "cat > side.txt", "[@@]"},
     {},
     "a\n",
     0,
     "[a]\n[[]]\n",
     "",
     {{"side.txt", "a\n"}},
     {}},
    {"own_input_in_the_filter_command",
     {"args", "@", "@", "-helper", "cat < given.txt", "@@"},
     {{"given.txt", "given\n"}},
     "a\n",
     0,
     "[a]\n[given]\n",
     "",
     {},
     {}},
    // After the filter, the command reads vorn's own standard input, untouched.
    {"handles_are_back_after_the_filter",
     {"pcp", "@", "list.txt", "@", "-sed", "s/a/b/", "@r", "@@"},
     {{"list.txt", "a\n"}},
     "IN\n",
     0,
     "",
     "",
     {{"b", "[a]\nIN\n"}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(filter_input, end_to_end, ::testing::ValuesIn(filter_input_cases),
                         test_support::row_name{});

// A filter pair while the tail holds no @@ never runs: that is said once at start, and
// nothing else changes. A dash word in a piped tail becomes such a pair unawares.
TEST_F(vorn_run, filter_that_never_runs_is_warned_of_once_and_leaves_no_log) {
    struct row {
        std::vector<std::string> words;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{"args", "@", "@", "-counting", "s/E/F/", "x"},
         "[E]\n[x]\n[G]\n[x]\n",
         "vorn: warning: Filter -counting never runs: the tail has no @@\n"},
        {{"args", "@", "@", "@p", "pcp", "-v", "main"},
         "[]\n[E]\n[]\n[G]\n",
         "vorn: warning: Filter -v never runs: the tail has no @@\n"},
        {{"args", "@", "@", "-sed", "s/E/F/", "@@"}, "[E]\n[F]\n[G]\n[G]\n", ""},
    };
    for (const row& r : rows) {
        auto result = vorn(r.words, "E\nG\n");
        EXPECT_EQ(result.exit_code, 0) << r.words[3];
        EXPECT_EQ(result.out, r.out) << r.words[3];
        EXPECT_EQ(result.err, r.err) << r.words[3];
        EXPECT_FALSE(test_support::exists(dir / "runs.log"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Every way out deletes the filter's file once it exists.
const run_case way_out_cases[] = {
    // The filter's last stage is a built-in, which needs the missing interpreter.
    {"filter_stopped_by_a_missing_interpreter",
     {"helper", "touch", "@", "@", "-echo", "x", "@@"},
     {},
     "a\n",
     1,
     "",
     "vorn: error: Can't run the command interpreter /nonexistent/shell\n",
     {},
     {{"COMSPEC", "/nonexistent/shell"}}},
    {"filter_failed_goes_on",
     {"helper", "out", "@", "@", "-helper", "exit 4", "@@"},
     {},
     "a\n",
     1,
     "a\n",
     "",
     {},
     {}},
    {"filter_stopped_by_sudden_exit",
     {"-s", "helper", "touch", "ran", "@", "@", "-helper", "exit 4", "@@"},
     {},
     "a\n",
     1,
     "",
     "",
     {},
     {}},
    {"command_stopped_by_sudden_exit",
     {"-s", "helper", "exit", "@", "@", "-sed", "s/a/b/", "@@"},
     {},
     "5\n0\n",
     1,
     "",
     "",
     {},
     {}},
    {"unopened_input_with_sudden_exit_after_the_name_was_made",
     {"-s", "helper", "touch", "@", "good.lst", "missing.lst", "@", "-helper", "never"},
     {{"good.lst", "a\n"}},
     "",
     1,
     "",
     "vorn: warning: Filter -helper never runs: the tail has no @@\n"
     "vorn: error: Can't open missing.lst\n",
     {{"a", ""}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(ways_out, end_to_end, ::testing::ValuesIn(way_out_cases),
                         test_support::row_name{});

TEST_F(vorn_run, entry_numbers_do_not_wrap_past_32767) {
    std::string input;
    for (int n = 1; n <= 65538; ++n) input += std::to_string(n) + "\n";
    auto result = vorn({"-t2", "args"}, input);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "[1]\n[2]\n");
}

// ---------------------------------------------------------------------------------
// Signals, sent to vorn while a slow child runs. vorn is started in a process group of
// its own, so that the child it leaves behind can be ended after the test.

struct signal_case {
    const char* name;
    int signal_number;
    std::vector<std::string> words;  // the slow child touches "started", then sleeps
    std::string err = "";            // what vorn said before the signal
};

void PrintTo(const signal_case& c, std::ostream* out) {
    *out << c.name;
}

class signals : public vorn_run, public ::testing::WithParamInterface<signal_case> {
  protected:
    pid_t start(const std::vector<std::string>& words, const std::string& input) const {
        std::string in_path = test_support::write_file(dir / "stdin", input);
        int input_fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (input_fd < 0)
            return -1;
        pid_t pid = start_vorn(words, input_fd);
        ::close(input_fd);
        return pid;
    }

    // Waits until the slow child has started; false when vorn ended first.
    bool wait_until_started(pid_t pid, int& status) const {
        return test_support::wait_until(
            pid, [&] { return test_support::exists(dir / "started"); }, status);
    }
};

TEST_P(signals, end_vorn_by_that_signal_and_leave_no_temporary_file) {
    const signal_case& c = GetParam();
    pid_t pid = start(c.words, "E\n");
    ASSERT_GT(pid, 0);
    int status = 0;
    bool started = wait_until_started(pid, status);
    // The filter's file exists from the first entry on, whether a filter ran or not.
    std::vector<std::string> before = leftovers();
    if (started) {
        ::kill(pid, c.signal_number);
        while (::waitpid(pid, &status, 0) < 0) {
        }
    }
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(started) << test_support::read_file(dir / "stderr").value_or("");
    EXPECT_TRUE(std::find(before.begin(), before.end(), "vornAA.AAA") != before.end());
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    EXPECT_EQ(test_support::read_file(dir / "stderr"), c.err);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const std::vector<std::string> slow_filter = {
    "args", "@", "@", "-helper", "touch started sleep 60000", "@@"};
const std::vector<std::string> slow_command_after_a_filter = {
    "helper", "touch", "started", "sleep", "60000", "@", "@", "-sed", "s/E/F/", "@@"};
const std::string never_runs = "vorn: warning: Filter -helper never runs: the tail has no @@\n";
const std::vector<std::string> slow_command_before_any_filter = {
    "helper", "touch", "started", "sleep", "60000", "@", "@", "-helper", "never"};

const signal_case signal_cases[] = {
    {"sigint_during_the_filter", SIGINT, slow_filter},
    {"sigterm_during_the_filter", SIGTERM, slow_filter},
    {"sigabrt_during_the_filter", SIGABRT, slow_filter},
    {"sigint_during_a_command", SIGINT, slow_command_after_a_filter},
    {"sigterm_during_a_command", SIGTERM, slow_command_after_a_filter},
    {"sigabrt_during_a_command", SIGABRT, slow_command_after_a_filter},
    {"sigint_before_any_filter_ran", SIGINT, slow_command_before_any_filter, never_runs},
    {"sigterm_before_any_filter_ran", SIGTERM, slow_command_before_any_filter, never_runs},
    {"sigabrt_before_any_filter_ran", SIGABRT, slow_command_before_any_filter, never_runs},
};

INSTANTIATE_TEST_SUITE_P(termination, signals, ::testing::ValuesIn(signal_cases),
                         test_support::row_name{});

}  // namespace
