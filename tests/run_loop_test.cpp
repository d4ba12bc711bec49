// The built vorn, run as a user runs it: the worked examples and those of the help text
// on Linux, the exit codes, the stop rule, echo, ranges and records, the per-entry
// limits, and the filter's temporary file on every way out, signals included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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
    std::string line;     // the entry that fails
    std::string message;  // what vorn says of it, after the entry's place
    std::string after{};  // what follows the message's line
};

const failure_kind failure_kinds[] = {
    {"command_failed", "helper exit 3", ""},
    {"program_not_found", "no-such-program", "Can't find no-such-program"},
    {"command_killed", "helper signal 15", ""},
    {"entry_too_long", std::string(100, 'x'),
     "Entry is too long(MAX:79): " + std::string(79, 'x') + "...", test_support::limits_note},
    {"entry_holds_nul", std::string("helper out \0x", 13),
     "Entry holds a NUL byte: helper out \\x00x"},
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
                if (!kind.message.empty())
                    c.err = "vorn: error: <stdin>:" + std::to_string(at + 1) + ": " + kind.message +
                            "\n" + kind.after;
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
     "vorn: error: <stdin>:1: Can't find no-such-program\n",
     {},
     {}},
    {"program_not_found_last",
     {},
     {},
     "helper out before\nno-such-program\n",
     1,
     "before\n",
     "vorn: error: <stdin>:2: Can't find no-such-program\n",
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
     "vorn: error: <stdin>:1: Can't find no-such-program\n",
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
     "vorn: error: <stdin>:1: Can't run the command interpreter /nonexistent/shell\n",
     {},
     {{"COMSPEC", "/nonexistent/shell"}}},
    {"interpreter_missing_stops_with_s",
     {"-s"},
     {},
     "echo one\nhelper out two\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter /nonexistent/shell\n",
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
     "./plain.exe\nhelper out after\n",
     1,
     "after\n",
     "vorn: error: <stdin>:1: Can't run ./plain.exe: Permission denied\n",
     {},
     {}},
    {"command_tail_too_long",
     {"helper", "argv", "@", "@", w50},
     {},
     std::string(79, 'e') + "\nshort\n",
     1,
     "[short]\n[" + w50 + "]\n",
     "vorn: error: <stdin>:1: Can't run helper: command tail is too long(MAX:126)\n" +
         test_support::limits_note,
     {},
     {}},
    {"pipe_file_that_cannot_be_made",
     {},
     {},
     "helper out a | helper cat\nhelper out b\n",
     1,
     "b\n",
     "vorn: error: <stdin>:1: Can't make pipe file missing/p1XXXXXX: No such file or directory\n",
     {},
     {{"TMP", "missing"}}},
    {"pipe_file_that_cannot_be_made_with_s",
     {"-s"},
     {},
     "helper out a | helper cat\nhelper out b\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't make pipe file missing/p1XXXXXX: No such file or directory\n",
     {},
     {{"TMP", "missing"}}},
    // Said all the same when a stage before the last fails, which fails the line.
    {"program_word_as_written_in_the_middle_of_a_line",
     {},
     {},
     "helper out a | bin\\gone \"x y\" | helper cat\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't find bin\\gone\n",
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
    {"final_backslash_line_counts_alone",
     {"-f2", "args"},
     {},
     "ab\\\ncd\nef\n",
     0,
     "[cd]\n[ef]\n",
     "",
     {},
     {}},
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
     "a\n" + std::string(100, '0') + std::string("\nb\0c\n\0", 6),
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
     "vorn: error: <stdin>:2: Entry is too long(MAX:79): " + std::string(79, '0') + "...\n" +
         test_support::limits_note,
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(ranges_and_records, end_to_end, ::testing::ValuesIn(selection_cases),
                         test_support::row_name{});

const std::string e79(79, 'e');
const std::string y80(80, 'y');
// What vorn says of entry `number` of standard input, `entry`, that ran nothing.
std::string skipped(const std::string& message, int number, const std::string& entry) {
    return "vorn: error: <stdin>:" + std::to_string(number) + ": " + message + ": " + entry + "\n";
}
const std::string too_long = "Command line is too long(MAX:240)";

const run_case limit_cases[] = {
    {"command_too_long_then_a_good_one",
     {"args", "@", "@", "@@", "@@", "@@"},
     {},
     e79 + "\ns\n",
     1,
     "[s]\n[s]\n[s]\n[s]\n",
     skipped(too_long, 1, e79) + test_support::limits_note,
     {},
     {}},
    {"command_too_long_last",
     {"args", "@", "@", "@@", "@@", "@@"},
     {},
     "s\n" + e79 + "\n",
     1,
     "[s]\n[s]\n[s]\n[s]\n",
     skipped(too_long, 2, e79) + test_support::limits_note,
     {},
     {}},
    {"command_too_long_with_s",
     {"-s", "args", "@", "@", "@@", "@@", "@@"},
     {},
     e79 + "\ns\n",
     1,
     "",
     skipped(too_long, 1, e79) + test_support::limits_note,
     {},
     {}},
    {"filter_command_line_too_long",
     {"args", "@", "@", "-sed", "s/a/b/;" + std::string(230, ';'), "@@"},
     {},
     "a\nb\n",
     1,
     "",
     skipped(too_long, 1, "a") + test_support::limits_note + skipped(too_long, 2, "b"),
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
     skipped("Filter output is too long(MAX:80)", 1, "E") + test_support::limits_note,
     {},
     {}},
    // The filter's output is the bytes it is: a leading mark is part of the name, and
    // FF FE is no UTF-16.
    {"filter_output_keeps_a_utf8_mark",
     {"args", "@", "@", "-cat", "marked.txt", "@@"},
     {{"marked.txt",
       "\xEF\xBB\xBF"
       "notes.txt\n"}},
     "E\n",
     0,
     "[E]\n[\xEF\xBB\xBF"
     "notes.txt]\n",
     "",
     {},
     {}},
    {"filter_output_starting_ff_fe_is_bytes",
     {"args", "@", "@", "-cat", "u16.txt", "@@"},
     {{"u16.txt",
       "\xFF\xFE"
       "b.txt\r\n"}},
     "E\n",
     0,
     "[E]\n[\xFF\xFE"
     "b.txt]\n",
     "",
     {},
     {}},
    {"tmp_too_long_for_the_name",
     {"args", "@", "@", "-sed", "s/a/b/", "@@"},
     {},
     "E\n",
     1,
     "",
     "vorn: error: Can't make temporary file '/" + std::string(69, 't') + "/vornXXXXXX'\n",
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

// A filter pair that cannot work is fatal at start, before any entry runs or any file is
// made: a pair while the tail holds no @@ (a dash word in a piped tail becomes one
// unawares), and a filter program left without its command (`@p wc -c` would run wc
// without -c).
TEST_F(vorn_run, broken_filter_pair_is_fatal_before_anything_runs) {
    struct row {
        std::vector<std::string> words;
        int exit_code;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{"args", "@", "@", "-counting", "s/E/F/", "x"},
         1,
         "",
         "vorn: error: Filter -counting never runs: the tail has no @@\n"},
        {{"args", "@", "@", "@p", "pcp", "-v", "main"},
         1,
         "",
         "vorn: error: Filter -v never runs: the tail has no @@\n"},
        {{"args", "@", "@", "@p", "pcp", "-c"},
         1,
         "",
         "vorn: error: Filter -c has no filter command\n"},
        {{"args", "@", "@", "-counting", "s/E/F/", "@@", "-c"},
         1,
         "",
         "vorn: error: Filter -c has no filter command\n"},
        {{"args", "@", "@", "-sed", "s/E/F/", "@@"}, 0, "[E]\n[F]\n[G]\n[G]\n", ""},
    };
    for (const row& r : rows) {
        auto result = vorn(r.words, "E\nG\n");
        EXPECT_EQ(result.exit_code, r.exit_code) << r.words[3];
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
     "vorn: error: <stdin>:1: Can't run the command interpreter /nonexistent/shell\n",
     {},
     {{"COMSPEC", "/nonexistent/shell"}}},
    {"filter_failed_runs_nothing",
     {"helper", "out", "@", "@", "-helper", "exit 4", "@@"},
     {},
     "a\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter failed (exit 4)\n",
     {},
     {}},
    {"filter_stopped_by_sudden_exit",
     {"-s", "helper", "touch", "ran", "@", "@", "-helper", "exit 4", "@@"},
     {},
     "a\nb\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter failed (exit 4)\n",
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
     {"-s", "helper", "touch", "@", "good.lst", "missing.lst", "@", "-sed", "s/a/b/", "touch",
      "@@"},
     {{"good.lst", "a\n"}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {{"a", ""}, {"b", ""}},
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
// The rules of one entry, on real files with canaries: a blank entry names nothing, a
// filter that failed leaves nothing to run, numbers stay in range, and every message
// about an entry says where it stands in the user's listing.

struct rule_case {
    const char* name;
    std::vector<std::string> words;
    file_list files;  // made first; a name ending in '/' is a directory
    std::string input;
    int exit_code;
    std::string out;
    std::string err;
    std::vector<std::string> kept;  // must exist afterwards
    std::vector<std::string> gone;  // must not exist afterwards
};

void PrintTo(const rule_case& c, std::ostream* out) {
    *out << c.name;
}

class entry_rules : public vorn_run, public ::testing::WithParamInterface<rule_case> {
  protected:
    entry_rules() {
        // A filter that fails for entries starting with "bad" and names the others' output.
        test_support::write_script(bin + "/pick",
                                   "read e; case $e in bad*) exit 1;; esac; echo \"$e.out\"");
        // Filters whose first or second output line holds a NUL byte.
        test_support::write_script(bin + "/nul1", "printf 'ok\\000rm\\n'");
        test_support::write_script(bin + "/nul2", "printf 'ok\\nx\\000y\\n'");
    }
};

TEST_P(entry_rules, hold_on_real_files) {
    const rule_case& c = GetParam();
    for (const auto& [name, content] : c.files) {
        if (name.back() == '/')
            ::mkdir((dir / name).c_str(), 0700);
        else
            test_support::write_file(dir / name, content);
    }
    auto result = vorn(c.words, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    for (const std::string& name : c.kept) EXPECT_TRUE(test_support::exists(dir / name)) << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(test_support::exists(dir / name)) << name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const file_list build_tree = {{"a.o", ""}, {"build/", ""}, {"build/a.o", ""}, {"build/keep", ""}};
const std::vector<std::string> rm_in_build = {"-qd", "rm", "-rf", "@", "@", "\"build/@@\""};

const rule_case blank_entry_cases[] = {
    // rm -rf "" "build/" removed the whole directory.
    {"blank_line_removes_nothing",
     rm_in_build,
     build_tree,
     "a.o\n\n",
     0,
     "",
     "",
     {"build/keep"},
     {"a.o", "build/a.o"}},
    {"blanks_and_tabs_name_nothing",
     rm_in_build,
     build_tree,
     " \t \n\t\na.o\n",
     0,
     "",
     "",
     {"build/keep"},
     {"a.o", "build/a.o"}},
    // The record chosen decides, not the line it came from.
    {"blank_record_names_nothing",
     {"-qd", "-F,", "-1", "rm", "-rf", "@", "@", "\"build/@@\""},
     build_tree,
     " ,a.o\n",
     0,
     "",
     "",
     {"a.o", "build/a.o", "build/keep"},
     {}},
    {"blank_entry_is_neither_echoed_nor_reported",
     {"-E", "helper", "argv"},
     {},
     "\n  \nz\n",
     0,
     "[z]\n",
     "helper argv z \n",
     {},
     {}},
    // After a failure it changes nothing: the run has failed all the same.
    {"blank_entry_after_a_failure", {"helper", "exit"}, {}, "3\n\n", 1, "", "", {}, {}},
    // Without a prefix a blank line is an empty command, which runs nothing either.
    {"without_a_prefix", {}, {}, "\n \nhelper out z\n", 0, "z\n", "", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(blank_entries, entry_rules, ::testing::ValuesIn(blank_entry_cases),
                         test_support::row_name{});

const rule_case failed_filter_cases[] = {
    // A missing filter made rm -rf "x" "build/".
    {"missing_filter_runs_nothing",
     {"-qd", "rm", "-rf", "@", "@", "-nosuchfilter", "x", "\"build/@@\""},
     {{"x", ""}, {"build/", ""}, {"build/keep", ""}},
     "x\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't find nosuchfilter\n",
     {"x", "build/keep"},
     {}},
    {"failed_filter_skips_only_its_entry",
     {"-qd", "helper", "touch", "@", "@", "-pick", "x", "touch", "\"@@\""},
     {},
     "bad one\ngood one\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter failed (exit 1)\n",
     {"good one", "good one.out"},
     {"bad one", "bad one.out"}},
    // Its 0xFF00 is no "not run": nothing was said of it.
    {"filter_exit_255_is_said",
     {"helper", "touch", "@", "@", "-helper", "exit 255", "touch", "@@"},
     {},
     "a\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter failed (exit 255)\n",
     {},
     {"a"}},
    // The status a shell shows for it, 128 and the signal's number.
    {"filter_ended_by_a_signal_runs_nothing",
     {"helper", "touch", "@", "@", "-helper", "signal 15", "touch", "@@"},
     {},
     "a\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter failed (exit 143)\n",
     {},
     {"a"}},
    {"nul_byte_in_the_first_output_line",
     {"helper", "touch", "@", "@", "-nul1", "x", "touch", "@@"},
     {},
     "a\n",
     1,
     "",
     "vorn: error: <stdin>:1: Filter output holds a NUL byte: a\n",
     {},
     {"a", "ok"}},
    {"nul_byte_after_the_first_line_is_not_read",
     {"helper", "touch", "@", "@", "-nul2", "x", "touch", "@@"},
     {},
     "a\n",
     0,
     "",
     "",
     {"a", "ok"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(failed_filters, entry_rules, ::testing::ValuesIn(failed_filter_cases),
                         test_support::row_name{});

// The last stage is the entry as a program: "helper" runs, "gizp" is not found.
const std::vector<std::string> entry_as_last_stage = {"helper",        "out", "@",  "one.lst",
                                                      "my list;|.txt", "@",   "@p", "@@"};

const rule_case place_cases[] = {
    {"numbered_within_each_named_input",
     entry_as_last_stage,
     {{"one.lst", "helper\n"}, {"my list;|.txt", "helper\nhelper\ngizp\n"}},
     "",
     1,
     "",
     "vorn: error: my list;|.txt:3: Can't find gizp\n",
     {},
     {}},
    // Names may hold a line feed too: the message stays one line.
    {"input_name_with_a_line_feed",
     {"helper", "out", "@", "two\nlines.lst", "@", "@p", "@@"},
     {{"two\nlines.lst", "gizp\n"}},
     "",
     1,
     "",
     "vorn: error: two\\x0Alines.lst:1: Can't find gizp\n",
     {},
     {}},
    {"numbered_as_the_range_counts",
     {"-f2", "helper", "out", "@", "@", "@p", "@@"},
     {},
     "gizp\nhelper\ngizp\n",
     1,
     "",
     "vorn: error: <stdin>:3: Can't find gizp\n",
     {},
     {}},
    // The entry as read, on one line: a tab as \t, other control bytes as \xHH, UTF-8
    // and backslashes as they are.
    {"refused_entry_shown_with_control_bytes_escaped",
     {"helper", "argv"},
     {},
     "a\tb\\|c\x01\x7f za\xc5\x9b\n",
     1,
     "",
     "vorn: error: <stdin>:1: Entry holds a command character (|): a\\tb\\|c\\x01\\x7F "
     "za\xc5\x9b\n",
     {},
     {}},
    {"messages_about_the_run_keep_their_form",
     {"helper", "touch", "@", "missing.lst", "one.lst"},
     {{"one.lst", "a\n"}},
     "",
     1,
     "",
     "vorn: error: Can't open missing.lst\n",
     {"a"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(places, entry_rules, ::testing::ValuesIn(place_cases),
                         test_support::row_name{});

const rule_case number_cases[] = {
    // The low 16 bits made a range of entries 1 and 2.
    {"range_past_16_bits_runs_nothing",
     {"-f65537", "-t65538", "helper", "touch"},
     {},
     "a\nb\n",
     1,
     "",
     "vorn: error: Number is out of range(MAX:32767)\n" + test_support::limits_note,
     {},
     {"a", "b"}},
    {"bounds_of_16_bits",
     {"-f-32768", "-t32767", "helper", "touch"},
     {},
     "a\n",
     0,
     "",
     "",
     {"a"},
     {}},
    // Past -t one input is done with; the next is read from its start.
    {"each_input_stops_at_t",
     {"-t1", "helper", "argv", "@", "a.lst", "b.lst"},
     {{"a.lst", "a1\na2\n"}, {"b.lst", "b1\nb2\n"}},
     "",
     0,
     "[a1]\n[b1]\n",
     "",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(numbers, entry_rules, ::testing::ValuesIn(number_cases),
                         test_support::row_name{});

TEST_F(vorn_run, numbers_are_64_bit_with_the_host_capacities) {
    auto result = vorn({"-f39999", "-t40000", "args"}, "", {{"VORN_LIMITS", "host"}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    result = vorn({"-t9223372036854775808", "args"}, "a\n", {{"VORN_LIMITS", "host"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vorn: error: Number is out of range(MAX:9223372036854775807)\n");
}

// An input that never ends: vorn stops reading it once it is past -t.
TEST_F(vorn_run, reading_stops_past_the_last_line) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string lines = "a\nb\nc\nd\ne\n";
    ASSERT_EQ(::write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    pid_t pid = start_vorn({"-t3", "args"}, input[0]);
    ::close(input[0]);
    ASSERT_GT(pid, 0);
    int status = 0;
    // Nothing is waited for but the end: once it has ended (and been reaped) the process
    // is gone; still there after the bound, it is reading on.
    test_support::wait_until(
        pid, [] { return false; }, status);
    bool still_running = ::kill(pid, 0) == 0;
    ::close(input[1]);
    if (still_running) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_FALSE(still_running);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test_support::read_file(dir / "stdout"), "[a]\n[b]\n[c]\n");
}

// Pipe files go to TMP, else TMPDIR, else /tmp, never to the current directory, and a
// message shows the name as the host uses it.
TEST_F(vorn_run, pipe_files_go_to_tmp_else_tmpdir_else_tmp) {
    ::mkdir((dir / "t").c_str(), 0700);
    struct row {
        std::optional<std::string> tmp;
        std::optional<std::string> tmpdir;
        int exit_code;
        std::string out;
        std::string err;
    };
    const std::string missing = dir / "missing";
    const row rows[] = {
        {std::nullopt, dir / "t", 0, "x\n", ""},
        {std::nullopt, std::nullopt, 0, "x\n", ""},
        // Without its pipe file the stage before the bar does not run.
        {"", missing, 1, "",
         "vorn: error: <stdin>:1: Can't make pipe file " + missing +
             "/p1XXXXXX: No such file or directory\n"},
    };
    for (const row& r : rows) {
        auto result = vorn({"helper", "out", "@", "@", "@p", "helper", "cat"}, "x\n",
                           {{"TMP", r.tmp}, {"TMPDIR", r.tmpdir}});
        EXPECT_EQ(result.exit_code, r.exit_code) << r.tmpdir.value_or("unset");
        EXPECT_EQ(result.out, r.out) << r.tmpdir.value_or("unset");
        EXPECT_EQ(result.err, r.err) << r.tmpdir.value_or("unset");
        EXPECT_EQ(test_support::list_dir(dir.path()),
                  (std::vector<std::string>{"bin", "t", "tmp"}));
        EXPECT_EQ(test_support::list_dir(dir / "t"), std::vector<std::string>{});
    }
}

// A write of vorn's own that fails ends the run: the command after a failed echo line
// or message does not run, and the filter's file is deleted.
TEST_F(vorn_run, own_write_failure_is_fatal) {
    struct row {
        std::vector<std::string> words;
        std::string input;
        const char* out;
        const char* err;
        std::string err_text;  // what standard error holds, when it is not /dev/full
    };
    const row rows[] = {
        {{"-S", "-E", "helper", "touch", "ran"},
         "a\n",
         "/dev/full",
         "stderr",
         "vorn: error: Can't write standard output: No space left on device\n"},
        {{"-E", "helper", "touch", "ran", "@", "@", "-sed", "s/a/b/", "@@"},
         "a\n",
         "stdout",
         "/dev/full",
         ""},
        // Without -s a program not found is said and the run goes on, but not when it
        // cannot be said.
        {{}, "no-such-program\nhelper touch ran\n", "stdout", "/dev/full", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        test_support::write_file(dir / "in", r.input);
        int input = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        std::string out = r.out[0] == '/' ? r.out : dir / r.out;
        std::string err = r.err[0] == '/' ? r.err : dir / r.err;
        test_support::run_options how;
        how.env = environment();
        how.clean_env = true;
        how.cwd = dir.path();
        std::vector<std::string> argv = {test_support::vorn_binary()};
        argv.insert(argv.end(), r.words.begin(), r.words.end());
        pid_t pid = test_support::start_program(argv, how, input, out, err);
        ::close(input);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        if (err != "/dev/full") {
            EXPECT_EQ(test_support::read_file(err), r.err_text);
        }
        EXPECT_FALSE(test_support::exists(dir / "ran"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------------
// Echo lines on a real terminal: a byte of data that would drive it (an escape sequence
// in a name) is shown as a message shows it; the template's own text and everything
// that goes to a pipe or a file stay as they are.

TEST_F(vorn_run, echo_lines_on_a_terminal_show_the_data_s_control_bytes) {
    const std::string name = "a\x1b]2;owned\x07\tb.txt";
    struct row {
        std::vector<std::string> words;
        std::string echoed;  // on the terminal, before the command's own output
    };
    const row rows[] = {
        {{"-e", "-qd", "helper", "exit", "0"}, "a\\x1B]2;owned\\x07\\tb.txt\n"},
        {{"-E", "-qd", "helper", "exit", "0"}, "helper exit 0 \"a\\x1B]2;owned\\x07\\tb.txt\" \n"},
        {{"-E", "helper", "exit", "0", "@", "@", "\t@@"},
         "helper exit 0 a\\x1B]2;owned\\x07\\tb.txt \ta\\x1B]2;owned\\x07\\tb.txt\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words[0]);
        int master = -1;
        int slave = -1;
        char terminal[256];
        ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
        // Raw, so that the terminal hands back exactly the bytes written.
        termios mode{};
        ASSERT_EQ(::tcgetattr(slave, &mode), 0);
        ::cfmakeraw(&mode);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
        test_support::write_file(dir / "in", name + "\n");
        int input = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        test_support::run_options how;
        how.env = environment();
        how.clean_env = true;
        how.cwd = dir.path();
        std::vector<std::string> argv = {test_support::vorn_binary()};
        argv.insert(argv.end(), r.words.begin(), r.words.end());
        pid_t pid = test_support::start_program(argv, how, input, dir / "out", terminal);
        ::close(input);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(slave);
        std::string shown;
        char buffer[512];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
        ::close(master);
        EXPECT_EQ(shown, r.echoed);
    }
    // To a file the line is the name's own bytes.
    auto result = vorn({"-e", "-qd", "helper", "exit", "0"}, name + "\n");
    EXPECT_EQ(result.err, name + "\n");
}

// ---------------------------------------------------------------------------------
// Signals, sent to vorn while a slow child runs. vorn is started in a process group of
// its own, so that the child it leaves behind can be ended after the test.

struct signal_case {
    const char* name;
    int signal_number;
    std::vector<std::string> words;  // the slow child touches "started", then sleeps
    std::string err{};               // what vorn said before the signal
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

const signal_case signal_cases[] = {
    {"sigint_during_the_filter", SIGINT, slow_filter},
    {"sigterm_during_the_filter", SIGTERM, slow_filter},
    {"sigabrt_during_the_filter", SIGABRT, slow_filter},
    {"sigint_during_a_command", SIGINT, slow_command_after_a_filter},
    {"sigterm_during_a_command", SIGTERM, slow_command_after_a_filter},
    {"sigabrt_during_a_command", SIGABRT, slow_command_after_a_filter},
};

INSTANTIATE_TEST_SUITE_P(termination, signals, ::testing::ValuesIn(signal_cases),
                         test_support::row_name{});

}  // namespace
