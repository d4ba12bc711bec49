// The built vorn under stress: bad and odd input, hostile environments and the limits
// of its fixed texts, a long run that must leave its descriptors, the temporary
// directory and its memory as they were, and termination signals in every state a run
// can be in. Every run is checked for what it printed, its exit code, and what it left
// behind in the temporary and the working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace {

using env_changes = std::map<std::string, std::optional<std::string>>;
using file_list = std::vector<std::pair<std::string, std::string>>;  // name, content

using workspace = test_support::vorn_workspace;

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// ---------------------------------------------------------------------------------
// Bad input, run end to end. Texts may hold placeholders for things that exist only
// at run time: {dir} (the working directory), {ro} (a directory where no file can be
// made; {ro_reason}, after {ro}, the system's reason), {path120} and {path121} (PATH elements that
// make the helper's candidate 127 and 128 characters long), {p75} (a copy of the helper whose path
// is 75 characters long) and {p77} (a 77-character path to a script that copies its input). A file
// whose name ends in '/' is a directory; one whose content is {helper} is the helper.

class bad_input_run : public ::testing::Test {
  protected:
    std::string expand(std::string text) {
        replace_all(text, "{dir}", w.dir.path());
        if (text.find("{ro}") != std::string::npos)
            replace_all(text, "{ro}", read_only_dir());
        // Why no file can be made there: /proc has no room for new names at all.
        replace_all(text, "{ro_reason}",
                    read_only == "/proc" ? "No such file or directory" : "Permission denied");
        for (int length : {120, 121}) {
            std::string name = "{path" + std::to_string(length) + "}";
            if (text.find(name) != std::string::npos)
                replace_all(text, name, path_of(length));
        }
        if (text.find("{p75}") != std::string::npos)
            replace_all(text, "{p75}", long_helper());
        if (text.find("{p77}") != std::string::npos)
            replace_all(text, "{p77}", long_copier());
        return text;
    }

    // A name of `length` characters for a new entry of the working directory.
    std::string name_of_length(std::size_t length, char letter) const {
        return w.dir / std::string(length - w.dir.path().size() - 1, letter);
    }

    std::string read_only_dir() {
        if (!read_only.empty())
            return read_only;
        read_only = w.dir / "ro";
        ::mkdir(read_only.c_str(), 0500);
        // Root makes files in any directory; nobody makes one in /proc.
        std::string probe = read_only + "/probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            ::rmdir(read_only.c_str());
            read_only = "/proc";
        }
        return read_only;
    }

    // A directory holding the helper, named so that the directory, the separator vorn
    // adds and "helper" are element_length + 7 characters.
    std::string path_of(int element_length) {
        std::string path = name_of_length(static_cast<std::size_t>(element_length), 'n');
        ::mkdir(path.c_str(), 0700);
        test_support::install_helper(path + "/helper");
        return path;
    }

    std::string long_helper() {
        std::string path = name_of_length(75, 'h');
        test_support::install_helper(path);
        return path;
    }

    std::string long_copier() {
        std::string path = name_of_length(77, 'c');
        test_support::write_script(path, "exec '" + w.bin + "/helper' cat");
        return path;
    }

    workspace w;
    std::string read_only;
};

struct bad_input_case {
    const char* name;
    std::vector<std::string> words;
    file_list files;
    std::string input;
    int exit_code;
    std::string out;
    std::string err;
    env_changes env;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const bad_input_case& c, std::ostream* out) {
    *out << c.name;
}

class bad_input : public bad_input_run, public ::testing::WithParamInterface<bad_input_case> {};

TEST_P(bad_input, is_handled_and_leaves_nothing_behind) {
    const bad_input_case& c = GetParam();
    std::vector<std::string> words;
    for (const auto& word : c.words) words.push_back(expand(word));
    env_changes env;
    for (const auto& [name, value] : c.env) {
        env[name] = value ? std::optional<std::string>(expand(*value)) : std::nullopt;
    }
    for (const auto& [name, content] : c.files) {
        std::string path = w.dir / expand(name);
        if (path.back() == '/') {
            ::mkdir(path.c_str(), 0700);
        } else if (content == "{helper}") {
            test_support::install_helper(path);
        } else {
            test_support::write_file(path, content);
        }
    }
    std::string input = expand(c.input);
    std::string out = expand(c.out);
    std::string err = expand(c.err);
    std::vector<std::string> before = test_support::list_dir(w.dir.path());

    auto result = w.vorn(words, input, env);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(test_support::list_dir(w.dir.path()), before);
    EXPECT_EQ(test_support::list_dir(w.tmp), std::vector<std::string>{});
    if (!read_only.empty() && read_only != "/proc") {
        EXPECT_EQ(test_support::list_dir(read_only), std::vector<std::string>{});
    }
}

// Random bytes of every value but a newline and a double quote, in entries of 1 to 79
// characters, some ending in a carriage return and line feed. Double quotes around the
// entry keep its bars and angle brackets from being taken for pipes and redirections,
// and the helper stops at "exit 0" before the entry; the echo shows what vorn read.
struct random_entries {
    std::string input;
    std::string echoed;
};

random_entries make_random_entries() {
    random_entries made;
    std::mt19937 bits(20261220);
    for (int line = 0; line < 300; ++line) {
        std::size_t length = 1 + bits() % 79;
        std::string entry;
        while (entry.size() < length) {
            auto c = static_cast<char>(1 + bits() % 255);
            if (c != '\n' && c != '"')
                entry += c;
        }
        // A backslash at the end would continue the entry, and a carriage return there
        // belongs to the line end.
        if (entry.back() == '\\' || entry.back() == '\r')
            entry.back() = 'x';
        made.echoed += entry + "\n";
        made.input += entry + (line % 3 == 0 ? "\r\n" : "\n");
    }
    return made;
}

const random_entries random_bytes = make_random_entries();

const std::vector<std::string> argv_words = {"helper", "argv"};
// Every row ends with the entry z where it can, to show that the run went on.
const std::string z_out = "[z]\n";
const std::string a79(79, 'a');
const std::string a80(80, 'a');
const std::string a10000(10000, 'a');
// What vorn says of entry `number` of standard input.
std::string about_entry(int number, const std::string& what) {
    return "vorn: error: <stdin>:" + std::to_string(number) + ": " + what + "\n";
}
// ... of an entry it skipped, the entry shown as read, control bytes escaped; one too
// long is only its start, so "..." ends it, and the first such message of a run is
// followed by the note on the host's capacities.
std::string too_long_entry(int number, const std::string& shown) {
    return about_entry(number, "Entry is too long(MAX:79): " + shown + "...") +
           test_support::limits_note;
}
std::string holds_nul(int number, const std::string& shown) {
    return about_entry(number, "Entry holds a NUL byte: " + shown);
}

std::vector<std::string> argv_with_files(int count) {
    std::vector<std::string> words = {"helper", "argv", "@"};
    for (int i = 0; i < count; ++i) words.push_back("good.lst");
    return words;
}

const bad_input_case encoding_cases[] = {
    {"high_bytes_reach_the_program",
     argv_words,
     {},
     "\x80\xff\xfe\x81\xe9\x1a\x7f\nz\n",
     0,
     "[\x80\xff\xfe\x81\xe9\x1a\x7f]\n" + z_out,
     "",
     {}},
    {"lead_byte_keeps_a_bar_under_double_byte_text",
     argv_words,
     {},
     "x\x83|y\nz\n",
     0,
     "[x\x83|y]\n" + z_out,
     "",
     {{"LANG", "ja_JP.SJIS"}}},
    {"crlf_line_ends", argv_words, {}, "a\r\nb\r\nz\r\n", 0, "[a]\n[b]\n" + z_out, "", {}},
    // With a prefix a final backslash is part of the name, before CR LF too.
    {"crlf_after_a_final_backslash",
     argv_words,
     {},
     "a\\\r\nb\r\nz\n",
     0,
     "[a\\]\n[b]\n" + z_out,
     "",
     {}},
    {"lone_cr_stays_in_the_entry", argv_words, {}, "a\rb\n\rz\n", 0, "[a\rb]\n[\rz]\n", "", {}},
    {"cr_at_the_very_end_stays", argv_words, {}, "z\nlast\r", 0, z_out + "[last\r]\n", "", {}},
    {"random_bytes",
     {"-e", "-S", "-qd", "helper", "exit", "0"},
     {},
     random_bytes.input,
     0,
     random_bytes.echoed,
     "",
     {}},
    {"nul_byte_skips_the_entry",
     argv_words,
     {},
     std::string("a\0b\nz\n", 6),
     1,
     z_out,
     holds_nul(1, "a\\x00b"),
     {}},
    {"nul_byte_in_the_last_entry",
     argv_words,
     {},
     std::string("z\n\0\n", 4),
     1,
     z_out,
     holds_nul(2, "\\x00"),
     {}},
    {"nul_byte_after_a_final_backslash_skips_only_its_line",
     argv_words,
     {},
     std::string("a\\\nb\0\nz\n", 8),
     1,
     "[a\\]\n" + z_out,
     holds_nul(2, "b\\x00"),
     {}},
};

INSTANTIATE_TEST_SUITE_P(encodings, bad_input, ::testing::ValuesIn(encoding_cases),
                         test_support::row_name{});

const bad_input_case length_cases[] = {
    {"line_of_79", argv_words, {}, a79 + "\nz\n", 0, "[" + a79 + "]\n" + z_out, "", {}},
    {"line_of_80", argv_words, {}, a80 + "\nz\n", 1, z_out, too_long_entry(1, a79), {}},
    {"line_of_10000", argv_words, {}, a10000 + "\nz\n", 1, z_out, too_long_entry(1, a79), {}},
    // A skipped line ending in a backslash takes no other line with it.
    {"line_of_10000_ending_in_a_backslash",
     argv_words,
     {},
     a10000 + "\\\nmore\nz\n",
     1,
     "[more]\n" + z_out,
     too_long_entry(1, a79),
     {}},
    {"line_of_10000_last_without_newline",
     argv_words,
     {},
     "z\n" + a10000,
     1,
     z_out,
     too_long_entry(2, a79),
     {}},
};

INSTANTIATE_TEST_SUITE_P(lengths, bad_input, ::testing::ValuesIn(length_cases),
                         test_support::row_name{});

const bad_input_case input_file_cases[] = {
    {"input_is_a_directory",
     {"helper", "argv", "@", "d", "good.lst"},
     {{"d/", ""}, {"good.lst", "z\n"}},
     "",
     1,
     z_out,
     "vorn: error: Can't open d\n",
     {}},
    // Opens, but every read fails: the first page of the address space is not mapped.
    {"input_that_cannot_be_read",
     {"helper", "argv", "@", "/proc/self/mem", "good.lst"},
     {{"good.lst", "z\n"}},
     "",
     1,
     z_out,
     "vorn: error: Can't read /proc/self/mem\n",
     {}},
    {"input_that_cannot_be_read_last",
     {"helper", "argv", "@", "good.lst", "/proc/self/mem"},
     {{"good.lst", "z\n"}},
     "",
     1,
     z_out,
     "vorn: error: Can't read /proc/self/mem\n",
     {}},
    {"two_hundred_files",
     argv_with_files(200),
     {{"good.lst", "z\n"}},
     "",
     0,
     repeat(z_out, 200),
     "",
     {}},
    {"two_hundred_and_one_files",
     argv_with_files(201),
     {{"good.lst", "z\n"}},
     "",
     1,
     "",
     "vorn: error: Too many files(MAX:200)\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(input_files, bad_input, ::testing::ValuesIn(input_file_cases),
                         test_support::row_name{});

const std::vector<std::string> filter_words = {"helper",  "argv",  "@", "@",
                                               "-helper", "out y", "@@"};
const std::vector<std::string> pipe_words = {"helper", "argv", "@", "@", "@p", "helper", "cat"};

const bad_input_case temporary_directory_cases[] = {
    {"tmp_missing_with_a_filter",
     filter_words,
     {},
     "z\n",
     1,
     "",
     "vorn: error: Can't make temporary file '{dir}/missing/vornXXXXXX'\n",
     {{"TMP", "{dir}/missing"}}},
    {"tmp_read_only_with_a_filter",
     filter_words,
     {},
     "z\n",
     1,
     "",
     "vorn: error: Can't make temporary file '{ro}/vornXXXXXX'\n",
     {{"TMP", "{ro}"}}},
    // Without its pipe file the stage before the bar does not run (its output would go
    // to vorn's own); the one after reads an empty input.
    {"tmp_missing_with_a_pipe",
     pipe_words,
     {},
     "y\nz\n",
     1,
     "",
     about_entry(1, "Can't make pipe file {dir}/missing/p1XXXXXX: No such file or directory") +
         about_entry(2, "Can't make pipe file {dir}/missing/p1XXXXXX: No such file or directory"),
     {{"TMP", "{dir}/missing"}}},
    {"tmp_read_only_with_a_pipe",
     pipe_words,
     {},
     "y\nz\n",
     1,
     "",
     about_entry(1, "Can't make pipe file {ro}/p1XXXXXX: {ro_reason}") +
         about_entry(2, "Can't make pipe file {ro}/p1XXXXXX: {ro_reason}"),
     {{"TMP", "{ro}"}}},
};

INSTANTIATE_TEST_SUITE_P(temporary_directories, bad_input,
                         ::testing::ValuesIn(temporary_directory_cases), test_support::row_name{});

// Every entry is a command of its own here.
const std::string then_z = "helper argv z\n";

const bad_input_case interpreter_cases[] = {
    {"comspec_is_a_directory",
     {},
     {},
     "echo one\n" + then_z,
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter {dir}/bin\n",
     {{"COMSPEC", "{dir}/bin"}}},
    {"comspec_is_not_executable",
     {},
     {{"plain", "text\n"}},
     "echo one\n" + then_z,
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter {dir}/plain\n",
     {{"COMSPEC", "{dir}/plain"}}},
    {"comspec_missing_for_a_built_in_after_a_bar",
     {},
     {},
     "helper argv x|echo one\n" + then_z,
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter {dir}/missing\n",
     {{"COMSPEC", "{dir}/missing"}}},
    // The interpreter missing in any stage ends the run, as in the last one.
    {"comspec_missing_for_a_built_in_before_a_bar",
     {},
     {},
     "echo one|helper cat\n" + then_z,
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter {dir}/missing\n",
     {{"COMSPEC", "{dir}/missing"}}},
};

INSTANTIATE_TEST_SUITE_P(interpreters, bad_input, ::testing::ValuesIn(interpreter_cases),
                         test_support::row_name{});

const bad_input_case path_cases[] = {
    {"path_empty",
     argv_words,
     {},
     "z\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't find helper\n",
     {{"PATH", ""}}},
    {"path_unset",
     argv_words,
     {},
     "z\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't find helper\n",
     {{"PATH", std::nullopt}}},
    {"path_of_empty_elements", argv_words, {}, "z\n", 0, z_out, "", {{"PATH", "::{dir}/bin::"}}},
    {"path_element_too_long_is_passed_over",
     argv_words,
     {},
     "z\n",
     0,
     z_out,
     "",
     {{"PATH", "/" + std::string(130, 'l') + ":{dir}/bin"}}},
    {"candidate_of_127_characters", argv_words, {}, "z\n", 0, z_out, "", {{"PATH", "{path120}"}}},
    {"candidate_of_128_characters",
     argv_words,
     {},
     "z\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't find helper\n",
     {{"PATH", "{path121}"}}},
    // A file, the root, a lone backslash, a name with a blank, and last a relative
    // element whose backslash becomes a slash.
    {"path_of_odd_elements",
     argv_words,
     {},
     "z\n",
     0,
     z_out,
     "",
     {{"PATH", "{dir}/bin/helper:/:\\:{dir}/no such:bin\\"}}},
    {"path_element_with_a_blank_and_high_bytes",
     argv_words,
     {{"my b\xe9n/", ""}, {"my b\xe9n/helper", "{helper}"}},
     "z\n",
     0,
     z_out,
     "",
     {{"PATH", "{dir}/my b\xe9n"}}},
    {"path_of_2000_elements",
     argv_words,
     {},
     "z\n",
     0,
     z_out,
     "",
     {{"PATH", repeat("/nonexistent:", 2000) + "{dir}/bin"}}},
};

INSTANTIATE_TEST_SUITE_P(paths, bad_input, ::testing::ValuesIn(path_cases),
                         test_support::row_name{});

// The composed command is an 80-character prefix, a blank, the quoted entry, a blank
// and "| " with a 77-character program: 240 characters with an entry of 77, while both
// stages' command tails stay short.
const std::vector<std::string> long_command_words = {"-qd", "{p75}", "argv", "@",
                                                     "@",   "@p",    "{p77}"};
const std::string e77(77, 'e');
const std::string e79(79, 'e');
// "helper argv", the entry of 79 and a word: a command tail of 7 + 79 + the word.
const std::string w40(40, 'w');
const std::string w41(41, 'w');
// The interpreter's tail is " -c echo", the entry and the word: 89 + the word.
const std::string w37(37, 'w');
const std::string w38(38, 'w');

const bad_input_case limit_cases[] = {
    {"command_of_240_characters",
     long_command_words,
     {},
     e77 + "\nz\n",
     0,
     "[" + e77 + "]\n" + z_out,
     "",
     {}},
    {"command_of_241_characters",
     long_command_words,
     {},
     e77 + "e\nz\n",
     1,
     z_out,
     about_entry(1, "Command line is too long(MAX:240): " + e77 + "e") + test_support::limits_note,
     {}},
    {"tail_of_126_characters",
     {"helper", "argv", "@", "@", w40},
     {},
     e79 + "\n",
     0,
     "[" + e79 + "]\n[" + w40 + "]\n",
     "",
     {}},
    // The program does not start (status 0xFF00) and nothing says so.
    {"tail_of_127_characters",
     {"helper", "argv", "@", "@", w41},
     {},
     e79 + "\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't run helper: command tail is too long(MAX:126)\n" +
         test_support::limits_note,
     {}},
    {"interpreter_tail_of_126_characters",
     {"echo", "@", "@", w37},
     {},
     e79 + "\nz\n",
     0,
     e79 + " " + w37 + "\nz " + w37 + "\n",
     "",
     {}},
    // The interpreter cannot be started for it (status 127), which stops the run.
    {"interpreter_tail_of_127_characters",
     {"echo", "@", "@", w38},
     {},
     e79 + "\nz\n",
     1,
     "",
     "vorn: error: <stdin>:1: Can't run the command interpreter /bin/sh\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(limits, bad_input, ::testing::ValuesIn(limit_cases),
                         test_support::row_name{});

TEST_F(bad_input_run, unreadable_input_file_is_reported) {
    std::string secret = test_support::write_file(w.dir / "secret.lst", "x\n");
    ::chmod(secret.c_str(), 0);
    int fd = ::open(secret.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "mode 000 does not stop this user (root) from reading; "
                        "input_that_cannot_be_read covers a failing input instead";
    }
    test_support::write_file(w.dir / "good.lst", "z\n");
    auto result = w.vorn({"helper", "argv", "@", "secret.lst", "good.lst"}, "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, z_out);
    EXPECT_EQ(result.err, "vorn: error: Can't open secret.lst\n");
}

// ---------------------------------------------------------------------------------
// Starting vorn by hand, for standard inputs that run() cannot give and for signals.

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

TEST(standard_input, that_is_a_directory_is_reported_as_unreadable) {
    workspace ws;
    int input = ::open(ws.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    pid_t pid = ws.start_vorn({"helper", "touch", "ran"}, input);
    ::close(input);
    ASSERT_GT(pid, 0);
    int status = wait_for_exit(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "vorn: error: Can't read -\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "");
    EXPECT_FALSE(test_support::exists(ws.dir / "ran"));
}

// Without its pipe file, a stage after a bar must not read vorn's own standard input:
// it would swallow every entry past what vorn has buffered (4 KiB), and the one cut by
// the buffer's end would run cut short.
TEST(pipe_without_its_file, does_not_swallow_the_entries_after_it) {
    workspace ws;
    std::string input;
    std::string echoed;
    // 300 entries of 21 characters: well past the 4 KiB.
    for (int i = 1000; i < 1300; ++i) {
        std::string entry = std::string(16, 'e') + std::to_string(i);
        input += entry + "\n";
        echoed += "helper argv " + entry + " | helper cat\n" +
                  "vorn: error: <stdin>:" + std::to_string(i - 999) + ": Can't make pipe file " +
                  (ws.dir / "missing") + "/p1XXXXXX: No such file or directory\n";
    }
    auto result = ws.vorn({"-E", "helper", "argv", "@", "@", "@p", "helper", "cat"}, input,
                          {{"TMP", ws.dir / "missing"}});
    EXPECT_EQ(result.err, echoed);
    EXPECT_EQ(result.exit_code, 1);
}

// ---------------------------------------------------------------------------------
// A long run. Entries alternate between a command that writes "N" to both its output
// and its error, both into "cur", and a pipe that appends "cur" to "log":
//
//   helper out N err N 2>&1 >cur
//   helper cat <cur|helper cat >>log
//
// The script "report", run first and last, prints vorn's own descriptors and memory
// (its parent is vorn); the very last command asks the helper which descriptors
// it inherited. TMP holds someone else's p1AA.AAA, which vorn must pass over untouched.

// One long run, prepared in its own workspace and then started; both runs of the test
// go at the same time, and nothing is written while either starts a program.
struct long_run {
    // With `jobs` above 1 the entries must not depend on each other: each writes "N" to
    // both streams through a pipe onto vorn's output, which must come out in entry order.
    // The report then looks at vorn itself, the parent of the worker that runs it, and
    // counts apart the pipes, which hold the output of the entries running at that
    // moment, and the run's own directory of waiting output.
    explicit long_run(int entries, int jobs_given = 1) : jobs(jobs_given) {
        // Rss is counted page by page. VmHWM, the kernel's high-water mark (also
        // behind wait4's maximum RSS, which takes in the largest child as well), is
        // only shown: between runs of the same entries it moved by up to a megabyte
        // while Rss stayed put to the page.
        std::string find_vorn =
            jobs > 1 ? "read -r _ _ _ vorn rest < /proc/$PPID/stat\n" : "vorn=$PPID\n";
        test_support::write_script(ws.bin + "/report",
                                   find_vorn +
                                       "fds=\n"
                                       "pipes=0\n"
                                       "for f in /proc/$vorn/fd/*; do\n"
                                       "    target=$(readlink \"$f\") || continue\n"
                                       "    case $target in \"$TMP\"/j*) continue;; esac\n"
                                       "    case $target in pipe:*) [ " +
                                       std::to_string(jobs) +
                                       " -gt 1 ] && { pipes=$((pipes + 1)); continue; };; esac\n"
                                       "    fds=\"$fds ${f##*/}\"\n"
                                       "done\n"
                                       "echo \"vorn fds:$fds\"\n"
                                       "echo \"vorn pipes: $pipes\"\n"
                                       "while read -r name value rest; do\n"
                                       "    [ \"$name\" = Rss: ] && echo \"vorn rss: $value\"\n"
                                       "done < /proc/$vorn/smaps_rollup\n"
                                       "while read -r name value rest; do\n"
                                       "    [ \"$name\" = VmHWM: ] && echo \"vorn peak: $value\"\n"
                                       "done < /proc/$vorn/status\n"
                                       "exit 0");
        test_support::write_file(ws.tmp + "/p1AA.AAA", "someone else's\n");
        std::string input = "report\n";
        for (int i = 0; i < entries; ++i) {
            std::string n = std::to_string(i);
            if (jobs > 1) {
                input += "helper out " + n + " err " + n + " 2>&1 | helper cat\n";
                expected_log += n + "\n" + n + "\n";
            } else if (i % 2 == 0) {
                input += "helper out " + n + " err " + n + " 2>&1 >cur\n";
                expected_log += n + "\n" + n + "\n";
            } else {
                input += "helper cat <cur|helper cat >>log\n";
            }
        }
        input += "report\nhelper fds 5>&1\n";
        test_support::write_file(ws.dir / "entries", input);
    }

    void start() {
        env_changes changes;
        // The checker's quarantine holds freed blocks by design; without it the peak
        // memory means what it means without the checker.
        if (test_support::under_asan)
            changes["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        int input = ::open((ws.dir / "entries").c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::string> words;
        if (jobs > 1)
            words.push_back("-j" + std::to_string(jobs));
        pid = ws.start_vorn(words, input, changes);
        ::close(input);
    }

    // Waits for the end; then status, out and err hold what the run left.
    void finish() {
        if (pid > 0)
            status = wait_for_exit(pid);
        out = test_support::read_file(ws.dir / "stdout").value_or("");
        err = test_support::read_file(ws.dir / "stderr").value_or("");
    }

    workspace ws;
    int jobs = 1;
    std::string expected_log;
    pid_t pid = -1;
    int status = -1;
    std::string out;
    std::string err;
};

// The figures ("vorn rss: N", "vorn peak: N") that the reports printed, in order, and
// every other line of the output.
struct reports {
    std::vector<long> rss;
    std::vector<long> peak;
    std::vector<long> pipes;
    std::vector<std::string> other;
};

reports read_reports(const std::string& out) {
    reports found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("vorn rss: ", 0) == 0) {
            found.rss.push_back(std::stol(line.substr(10)));
        } else if (line.rfind("vorn peak: ", 0) == 0) {
            found.peak.push_back(std::stol(line.substr(11)));
        } else if (line.rfind("vorn pipes: ", 0) == 0) {
            found.pipes.push_back(std::stol(line.substr(12)));
        } else {
            found.other.push_back(line);
        }
    }
    return found;
}

// How much more vorn may grow over 2000 entries than over 1000. Without a checker 32 KiB
// catches a leak of 32 bytes an entry. The address checker's allocator grows by its own
// rules, by up to 60 KiB more on a loaded machine; leaks are its leak checker's to
// find, at exit, so here the bound only has to catch a runaway.
constexpr long growth_tolerance_kib = test_support::under_asan ? 256 : 32;

// Memory in KiB, counted page by page. What vorn holds grows no more over 2000 entries
// than over 1000 (a leak of 32 bytes an entry would add 32 KiB), and after 2000 it holds
// what it holds after 1000. Without a checker nothing grows at all; the checker's
// allocator grows a little once, whatever the number of entries.
void expect_flat_memory(const reports& small, const reports& big) {
    std::ostringstream figures;
    figures << "rss first/last: " << small.rss[0] << "/" << small.rss[1] << " for 1000 entries, "
            << big.rss[0] << "/" << big.rss[1] << " for 2000; peak " << small.peak[1] << " and "
            << big.peak[1];
    long small_growth = small.rss[1] - small.rss[0];
    long big_growth = big.rss[1] - big.rss[0];
    EXPECT_LT(big_growth, small_growth + growth_tolerance_kib) << figures.str();
    EXPECT_LE(big.rss[1], small.rss[1] + 256) << figures.str();
}

// What every long run leaves: exit code 0, nothing said, TMP as it was (someone else's
// file untouched), and a report of memory at both ends.
void expect_clean_end(const long_run& r, const reports& found) {
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test_support::list_dir(r.ws.tmp), std::vector<std::string>{"p1AA.AAA"});
    EXPECT_EQ(test_support::read_file(r.ws.tmp + "/p1AA.AAA"), "someone else's\n");
    EXPECT_EQ(found.rss.size(), 2u);
    EXPECT_EQ(found.peak.size(), 2u);
}

// Runs both at the same time to their ends.
void run_both(long_run& small, long_run& big) {
    small.start();
    big.start();
    small.finish();
    big.finish();
}

TEST(long_run, leaves_descriptors_temporary_files_and_memory_as_they_were) {
    // The entry count that CTest affords; bench/long_run.sh runs 100,000.
    long_run small(1000);
    long_run big(2000);
    run_both(small, big);

    reports small_reports = read_reports(small.out);
    reports big_reports = read_reports(big.out);
    for (const long_run* r : {&small, &big}) {
        const reports& found = r == &small ? small_reports : big_reports;
        expect_clean_end(*r, found);
        // vorn's own descriptors at the first and the last entry (0 to 2, and 10, the
        // saved standard input while the command reads an empty one in its place), then
        // what the last command inherited: 0 to 2 and the handle its stage mapped.
        EXPECT_EQ(found.other, (std::vector<std::string>{"vorn fds: 0 1 10 2", "vorn fds: 0 1 10 2",
                                                         "fds: 0 1 2 5"}));
        std::string log = test_support::read_file(r->ws.dir / "log").value_or("");
        EXPECT_TRUE(log == r->expected_log)
            << "log of " << log.size() << " bytes, expected " << r->expected_log.size();
        EXPECT_EQ(
            test_support::list_dir(r->ws.dir.path()),
            (std::vector<std::string>{"bin", "cur", "entries", "log", "stderr", "stdout", "tmp"}));
    }
    ASSERT_EQ(small_reports.rss.size(), 2u);
    ASSERT_EQ(big_reports.rss.size(), 2u);
    expect_flat_memory(small_reports, big_reports);
}

// The same at eight entries at a time: vorn's descriptors at the last entry are those
// at the first, its memory grows no more over 2000 entries than over 1000, every
// entry's output came out in order, and TMP holds only what it held before.
TEST(long_run, at_eight_jobs_leaves_descriptors_temporary_files_and_memory_as_they_were) {
    long_run small(1000, 8);
    long_run big(2000, 8);
    run_both(small, big);
    reports small_reports = read_reports(small.out);
    reports big_reports = read_reports(big.out);
    for (const long_run* r : {&small, &big}) {
        const reports& found = r == &small ? small_reports : big_reports;
        expect_clean_end(*r, found);
        ASSERT_GE(found.other.size(), 3u);
        EXPECT_EQ(found.other.front(), found.other[found.other.size() - 2]);
        // The wake pipe's two ends, each worker's results, and two for each of the two
        // entries a worker may hold: whatever the number of entries.
        ASSERT_EQ(found.pipes.size(), 2u);
        for (long held : found.pipes) EXPECT_LE(held, 2 + 5 * 8);
        EXPECT_EQ(found.other.back(), "fds: 0 1 2 5");
        std::string log;
        for (std::size_t i = 1; i + 2 < found.other.size(); ++i) log += found.other[i] + "\n";
        EXPECT_TRUE(log == r->expected_log)
            << "output of " << log.size() << " bytes, expected " << r->expected_log.size();
    }
    ASSERT_EQ(small_reports.rss.size(), 2u);
    ASSERT_EQ(big_reports.rss.size(), 2u);
    expect_flat_memory(small_reports, big_reports);
}

// ---------------------------------------------------------------------------------
// Signals. vorn is started by hand and brought into one state, checked through a
// marker file that the slow child writes and, for reading, through the system call
// vorn is blocked in; then it gets the signal. Every combination runs many times, so
// that a window in which a temporary file is not yet recorded or already forgotten
// shows up.

struct signal_state {
    const char* name;
    std::vector<std::string> words;      // {m}: the marker the slow child creates
    bool slow_input;                     // the entries come through a pipe kept open
    std::vector<std::string> tmp_while;  // what TMP holds when the signal comes
    std::string err{};                   // what vorn said before the signal
};

// A filter that ends at once, before the command, leaves its file in TMP meanwhile: its
// empty line replaces the @@ after the slow action.

const signal_state signal_states[] = {
    {"a_filter_runs",
     {"helper", "argv", "@", "@", "-helper", "touch {m} sleep 60000", "@@"},
     false,
     {"vornAA.AAA"}},
    {"a_command_runs",
     {"helper", "touch", "{m}", "sleep", "60000", "@", "@", "-helper", "exit 0", "@@"},
     false,
     {"vornAA.AAA"}},
    {"a_piped_command_runs",
     {"helper", "out", "x", "exit", "0", "@", "@", "-helper", "exit 0", "@p", "helper", "cat", "@p",
      "helper", "touch", "{m}", "sleep", "60000", "@@"},
     false,
     {"p1AA.AAA", "p2AA.AAA", "vornAA.AAA"}},
    {"vorn_reads_slow_input",
     {"helper", "touch", "{m}", "exit", "0", "@", "@", "-helper", "exit 0", "@@"},
     true,
     {"vornAA.AAA"}},
};

struct signal_case {
    std::string name;
    signal_state state;
    int signal_number;
};

void PrintTo(const signal_case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<signal_case> signal_cases() {
    std::vector<signal_case> cases;
    const std::pair<const char*, int> signals[] = {{"sigint", SIGINT},   {"sigterm", SIGTERM},
                                                   {"sigabrt", SIGABRT}, {"sighup", SIGHUP},
                                                   {"sigpipe", SIGPIPE}, {"sigquit", SIGQUIT}};
    for (const signal_state& state : signal_states) {
        for (const auto& [name, number] : signals) {
            cases.push_back({std::string(name) + "_while_" + state.name, state, number});
        }
    }
    return cases;
}

// Whether `pid` is blocked reading a pipe (its listing: vorn reads standard input
// through a handle of its own); nullopt when the system does not say.
std::optional<bool> reads_standard_input(pid_t pid) {
    auto text = test_support::read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (!text || text->empty())
        return std::nullopt;
    std::istringstream fields(*text);
    std::string number;
    std::string first_argument;
    fields >> number >> first_argument;
    if (number == "running")
        return false;
    if (number != std::to_string(SYS_read))
        return false;
    std::string handle = "/proc/" + std::to_string(pid) + "/fd/" +
                         std::to_string(std::stol(first_argument, nullptr, 16));
    char target[64] = {};
    return ::readlink(handle.c_str(), target, sizeof target - 1) > 0 &&
           std::string(target).rfind("pipe:", 0) == 0;
}

class signal_delivery : public ::testing::TestWithParam<signal_case> {};

// vorn alone gets the signal: it passes it on to the program it waits for (the slow
// child would otherwise keep it waiting for a minute), deletes its files and then ends
// by that signal, as a calling shell expects of a program it interrupted.
TEST_P(signal_delivery, end_vorn_by_that_signal_and_leave_no_temporary_file) {
    const signal_case& c = GetParam();
    workspace ws;
    std::string marker = ws.dir / "m";
    std::vector<std::string> words;
    for (std::string word : c.state.words) {
        replace_all(word, "{m}", marker);
        words.push_back(word);
    }
    if (c.state.slow_input && !reads_standard_input(::getpid()).has_value()) {
        GTEST_SKIP() << "/proc/<pid>/syscall is not available to tell when vorn reads";
    }

    for (int repetition = 0; repetition < 20; ++repetition) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        ::unlink(marker.c_str());
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // A pipe kept open is an input that has not ended; a file ends after the entry.
        int input = fds[0];
        int writer = fds[1];
        if (!c.state.slow_input) {
            ::close(writer);
            writer = -1;
            ::close(input);
            std::string path = test_support::write_file(ws.dir / "entries", "E\n");
            input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } else {
            ASSERT_EQ(::write(writer, "E\n", 2), 2);
        }
        pid_t pid = ws.start_vorn(words, input);
        ::close(input);
        ASSERT_GT(pid, 0);

        int status = 0;
        bool ready = test_support::wait_until(
            pid,
            [&] {
                if (!test_support::exists(marker))
                    return false;
                return !c.state.slow_input || reads_standard_input(pid).value_or(false);
            },
            status);
        std::vector<std::string> tmp_while = test_support::list_dir(ws.tmp);
        if (ready) {
            ::kill(pid, c.signal_number);
            status = wait_for_exit(pid);
        }
        ::kill(-pid, SIGKILL);
        if (writer >= 0)
            ::close(writer);

        ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
        EXPECT_EQ(tmp_while, c.state.tmp_while);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        EXPECT_FALSE(WCOREDUMP(status));
        EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), c.state.err);
        ASSERT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(termination, signal_delivery, ::testing::ValuesIn(signal_cases()),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// What the caller hands over: signals it ignores or blocks. vorn is started by the test
// helper, which sets them up and then execs vorn, as nohup, a script's `&` or a wrapper
// would. SIGCHLD ignored must not make every program look as if it had not started; an
// ignored termination signal stays ignored for vorn and its children; the children get
// the mask vorn was started with.

struct caller_case {
    const char* name;
    std::vector<std::string> started_by;
    std::vector<std::string> words;
    std::string input;
    int exit_code;
    std::string out;
};

void PrintTo(const caller_case& c, std::ostream* out) {
    *out << c.name;
}

class handed_over : public ::testing::TestWithParam<caller_case> {};

TEST_P(handed_over, is_respected) {
    const caller_case& c = GetParam();
    workspace ws;
    ws.started_by = c.started_by;
    auto result = ws.vorn(c.words, c.input);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

std::string signal_word(int number) {
    return std::to_string(number);
}

const std::string pipe_and_filter_then_signals = "helper out a | helper cat\nhelper signals\n";

const caller_case caller_cases[] = {
    {"sigchld_ignored_statuses_as_normal",
     {"ignore", signal_word(SIGCHLD)},
     {"-s"},
     "helper exit 0\nhelper out a | helper cat\nhelper exit 3\nhelper out never\n",
     1,
     "a\n"},
    {"sigchld_ignored_filter_and_exit_code_0",
     {"ignore", signal_word(SIGCHLD)},
     {"helper", "argv", "@", "@", "-helper", "out b", "@@"},
     "a\n",
     0,
     "[a]\n[b]\n"},
    // SIGCHLD is set back to its default, for the children too.
    {"sigchld_ignored_is_not_handed_on",
     {"ignore", signal_word(SIGCHLD)},
     {},
     "helper signals\n",
     0,
     "ignored:\nblocked:\n"},
    {"termination_signals_ignored_stay_ignored_in_the_child",
     {"ignore", signal_word(SIGINT), "ignore", signal_word(SIGHUP), "ignore", signal_word(SIGPIPE),
      "ignore", signal_word(SIGQUIT)},
     {},
     pipe_and_filter_then_signals,
     0,
     "a\nignored: 1 2 3 13\nblocked:\n"},
    {"blocked_mask_is_the_childs",
     {"block", signal_word(SIGHUP), "block", signal_word(SIGUSR1)},
     {},
     pipe_and_filter_then_signals,
     0,
     "a\nignored:\nblocked: 1 10\n"},
    {"nothing_handed_over", {}, {}, pipe_and_filter_then_signals, 0, "a\nignored:\nblocked:\n"},
};

INSTANTIATE_TEST_SUITE_P(callers, handed_over, ::testing::ValuesIn(caller_cases),
                         test_support::row_name{});

// Signals the caller ignores reach vorn while a child runs and change nothing: the child
// goes on, the run ends as it would have, and nothing is left behind.
TEST(handed_over_signals, that_were_ignored_change_nothing_when_sent) {
    workspace ws;
    ws.started_by = {"ignore", signal_word(SIGINT), "ignore", signal_word(SIGHUP),
                     "ignore", signal_word(SIGPIPE)};
    const std::string marker = ws.dir / "m";
    const std::string go = ws.dir / "go";
    std::string path = test_support::write_file(
        ws.dir / "entries", "helper touch m await go out one | helper cat\nhelper signals\n");
    int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    pid_t pid = ws.start_vorn({}, input);
    ::close(input);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ready = test_support::wait_until(
        pid, [&] { return test_support::exists(marker); }, status);
    std::vector<std::string> tmp_while = test_support::list_dir(ws.tmp);
    if (ready) {
        for (int number : {SIGINT, SIGHUP, SIGPIPE}) ::kill(pid, number);
        test_support::write_file(go, "");
        status = wait_for_exit(pid);
    }
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
    EXPECT_EQ(tmp_while, std::vector<std::string>{"p1AA.AAA"});
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "one\nignored: 1 2 13\nblocked:\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// Whoever reads vorn's output goes away, as `vorn ... | head -1` does: the first program
// whose write finds no reader ends the run with exit code 1 (vorn's own echo ends vorn by
// SIGPIPE, as any program's write does), and no later entry starts. The output is a FIFO that the
// test reads up to the first line and then closes; the entry after the first waits until it is
// closed, so the order is fixed.

struct reader_gone_case {
    const char* name;
    std::vector<std::string> words;
    std::string first;      // writes the first line, then lets the next entry write
    std::string second;     // writes after the reader has gone
    int signal_number = 0;  // what ends vorn, or 0 for exit code 1
};

void PrintTo(const reader_gone_case& c, std::ostream* out) {
    *out << c.name;
}

class reader_gone : public ::testing::TestWithParam<reader_gone_case> {};

TEST_P(reader_gone, ends_the_run_at_the_next_write) {
    const reader_gone_case& c = GetParam();
    workspace ws;
    const std::string closed = "closed";  // in the working directory
    auto expand_closed = [&](std::string text) {
        replace_all(text, "{closed}", closed);
        return text;
    };
    std::string entries = expand_closed(c.first) + "\n" + expand_closed(c.second) + "\n";
    for (int i = 3; i <= 200; ++i) entries += "helper touch ran" + std::to_string(i) + "\n";
    std::string path = test_support::write_file(ws.dir / "entries", entries);
    std::string fifo = ws.dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading first, without waiting, so that vorn's open for writing finds it.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, 0);
    int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::vector<std::string> argv = {test_support::vorn_binary()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    test_support::run_options options;
    options.env = ws.environment();
    options.clean_env = true;
    options.cwd = ws.dir.path();
    pid_t pid = test_support::start_program(argv, options, input, fifo, ws.dir / "stderr");
    ::close(input);
    ASSERT_GT(pid, 0);
    std::string first_line;
    char c1;
    while (::read(reader, &c1, 1) == 1 && c1 != '\n') first_line += c1;
    ::close(reader);
    test_support::write_file(ws.dir / closed, "");
    int status = wait_for_exit(pid);
    ::kill(-pid, SIGKILL);

    EXPECT_FALSE(first_line.empty());
    if (c.signal_number != 0) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "");
    EXPECT_TRUE(test_support::exists(ws.dir / "ran1"));
    EXPECT_FALSE(test_support::exists(ws.dir / "ran2"));
    EXPECT_FALSE(test_support::exists(ws.dir / "ran3"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

const reader_gone_case reader_gone_cases[] = {
    // A program that meets the gone reader ends vorn as vorn's own write would.
    {"a_program_writes",
     {},
     "helper touch ran1 out 1",
     "helper await {closed} out 2 touch ran2",
     SIGPIPE},
    {"the_interpreters_echo_writes_after_a_bar",
     {},
     "helper touch ran1 out 1",
     "helper await {closed} | echo 2",
     SIGPIPE},
    {"vorn_echoes", {"-S", "-e"}, "helper touch ran1 await {closed}", "helper touch ran2", SIGPIPE},
};

INSTANTIATE_TEST_SUITE_P(head_1, reader_gone, ::testing::ValuesIn(reader_gone_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// Running out of memory while temporary files exist: calloc fails (a shim loaded with
// LD_PRELOAD) once a stage has created the file "oom". The fixed message and exit code 1
// come, and the filter's file and the line's pipe files are gone.

TEST(out_of_memory, deletes_the_filter_file_and_the_pipe_files_first) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded, not the shim";
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string err;
    };
    // The block of the second stage's CMDLINE fails while p1 and the filter's file
    // exist; then the copy of a command fails once the filter has run.
    const row rows[] = {
        {"in_a_piped_line",
         {"helper", "touch", "oom", "out", "@", "@", "-helper", "out x", "@p", "helper", "out",
          "@@"},
         "xsystem: Out of memory.!\n"},
        {"after_the_filter",
         {"helper", "out", "@", "@", "-helper", "touch oom out b", "@@"},
         "xsystem: Out of memory.!\n"},
    };
    for (const row& r : rows) {
        workspace ws;
        auto result = ws.vorn(r.words, "a\nb\n",
                              {{"LD_PRELOAD", VORN_OOM_SHIM}, {"VORN_OOM_AFTER", ws.dir / "oom"}});
        EXPECT_TRUE(test_support::exists(ws.dir / "oom")) << r.name;
        EXPECT_EQ(result.exit_code, 1) << r.name;
        EXPECT_EQ(result.out, "") << r.name;
        EXPECT_EQ(result.err, r.err) << r.name;
        EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{}) << r.name;
    }
}

// The C++ runtime's memory runs out the same way from the start, before any command
// has run: here the stream of the first input file.
TEST(out_of_memory, in_the_runtime_before_the_first_command_ends_the_same_way) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded, not the shim";
    workspace ws;
    std::string list = test_support::write_file(ws.dir / "list", "a\n");
    std::string trigger = test_support::write_file(ws.dir / "oom", "");
    auto result = ws.vorn({"helper", "touch", "ran", "@", list}, "",
                          {{"LD_PRELOAD", VORN_OOM_SHIM}, {"VORN_OOM_NEW_AFTER", trigger}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "xsystem: Out of memory.!\n");
    EXPECT_FALSE(test_support::exists(ws.dir / "ran"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// Several runs at once, sharing one TMP, every line a pipe: each run's pipes are its
// own, so every line's output reaches its run's log exactly once, in order, nothing
// leaks to standard output, and no pipe file is left.

TEST(shared_tmp, parallel_runs_keep_their_pipes_apart) {
    constexpr int runs = 6;
    constexpr int lines = 200;
    workspace shared;
    std::vector<std::unique_ptr<workspace>> spaces;
    std::vector<pid_t> pids;
    std::vector<std::string> expected(runs);
    for (int r = 0; r < runs; ++r) {
        spaces.push_back(std::make_unique<workspace>());
        workspace& ws = *spaces.back();
        std::string entries;
        for (int n = 0; n < lines; ++n) {
            std::string text = "run" + std::to_string(r) + "-line" + std::to_string(n);
            entries += "helper out " + text + " | helper cat >> log\n";
            expected[r] += text + "\n";
        }
        std::string path = test_support::write_file(ws.dir / "entries", entries);
        int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        pids.push_back(ws.start_vorn({}, input, {{"TMP", shared.tmp}}));
        ::close(input);
    }
    for (int r = 0; r < runs; ++r) {
        ASSERT_GT(pids[r], 0);
        int status = wait_for_exit(pids[r]);
        const workspace& ws = *spaces[r];
        ASSERT_TRUE(WIFEXITED(status)) << "run " << r;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << r;
        EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "") << "run " << r;
        EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "") << "run " << r;
        EXPECT_TRUE(test_support::read_file(ws.dir / "log") == expected[r]) << "run " << r;
    }
    EXPECT_EQ(test_support::list_dir(shared.tmp), std::vector<std::string>{});
}

}  // namespace

namespace {

// The filter's file, removed by someone (here the command after the filter), is still
// vorn's own: the filter writes it and vorn reads it back through the handle that made
// it, owner-only whatever the umask. The filter reports the mode of its own output.
TEST(filter_file, removed_by_someone_still_carries_the_filter_output) {
    workspace ws;
    test_support::write_script(ws.bin + "/modes", "stat -L -c %a /dev/stdout");
    test_support::write_script(ws.bin + "/removes",
                               "rm -f \"$TMP\"/vorn*; printf '[%s]\\n' \"$@\"");
    mode_t before = ::umask(022);
    auto result = ws.vorn({"removes", "@", "@", "-modes", "x", "@@"}, "a\nb\n");
    ::umask(before);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "[a]\n[600]\n[b]\n[600]\n");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// A TMP that anyone may write, without the sticky bit: whoever can write it may rename
// vorn's files and put their own under the names. The filter and every stage here take
// the names over right after they wrote (the original moved to stolen/, a file saying
// "intruder" in its place); vorn's output holds only what its own files held.
TEST(shared_tmp, a_name_taken_over_never_brings_its_file_into_the_output) {
    workspace ws;
    ::chmod(ws.tmp.c_str(), 0777);
    std::filesystem::create_directory(ws.dir / "stolen");
    const std::string take_over =
        "set -C\n"
        "for f in \"$TMP\"/p[12]* \"$TMP\"/vorn*; do\n"
        "    [ -f \"$f\" ] && mv -f \"$f\" \"$OLDPWD_STOLEN\" && echo intruder > \"$f\"\n"
        "done\n"
        "exit 0";
    test_support::write_script(ws.bin + "/filter", "helper cat\n" + take_over);
    test_support::write_script(ws.bin + "/stage", "helper cat\n" + take_over);
    auto result = ws.vorn({"helper", "argv", "@", "@", "-filter", "x", "@@", "@p", "stage", "@p",
                           "stage", "@p", "helper", "cat"},
                          "one\n-two\nthree four\n", {{"OLDPWD_STOLEN", ws.dir / "stolen"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "[one]\n[one]\n[-two]\n[-two]\n[three]\n[four]\n[three]\n[four]\n");
    // The names vorn deletes at its end are the intruder's by then; its own files went
    // with whoever took them.
    for (const std::string& name : test_support::list_dir(ws.tmp))
        EXPECT_EQ(test_support::read_file(ws.tmp + "/" + name), "intruder\n") << name;
}

// The same with someone who takes the names over on their own while vorn runs, as fast
// as they can.
TEST(shared_tmp, a_process_taking_names_over_meanwhile_never_brings_its_file_into_the_output) {
    workspace ws;
    ::chmod(ws.tmp.c_str(), 0777);
    std::filesystem::create_directory(ws.dir / "stolen");
    const std::string stop = ws.dir / "stop";
    std::vector<std::string> intruder = {
        "/bin/sh", "-c",
        // Another user cannot open vorn's files (owner-only), only make new ones: an
        // intruder's > never opens an existing file (noclobber).
        "set -C\n"
        "while [ ! -e \"$1\" ]; do\n"
        "    for f in \"$TMP\"/p[12]* \"$TMP\"/vorn*; do\n"
        "        [ -f \"$f\" ] && mv -f \"$f\" \"$2\" 2>/dev/null && echo intruder > \"$f\"\n"
        "    done\n"
        "done",
        "intruder", stop, ws.dir / "stolen"};
    test_support::run_options how;
    how.env = ws.environment();
    how.clean_env = true;
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t taker = test_support::start_program(intruder, how, input, ws.dir / "intruder.out",
                                              ws.dir / "intruder.err");
    ::close(input);
    ASSERT_GT(taker, 0);
    std::string entries;
    std::string expected;
    for (int n = 0; n < 40; ++n) {
        std::string entry = "entry-" + std::to_string(n);
        entries += entry + "\n";
        expected += "[" + entry + "]\n[" + entry + "]\n";
    }
    auto result = ws.vorn({"helper", "argv", "@", "@", "-helper", "cat", "@@", "@p", "helper",
                           "cat", "@p", "helper", "cat"},
                          entries);
    test_support::write_file(stop, "");
    int status = 0;
    ::waitpid(taker, &status, 0);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expected) << result.out;
}

// Each temporary file is opened by its name once, when it is created: the system calls
// of a run with a filter and a line of three stages, as strace sees them, open no such
// name but with O_EXCL.
TEST(shared_tmp, a_temporary_file_is_opened_by_name_only_to_create_it) {
    workspace ws;
    const std::string log = ws.dir / "trace";
    std::vector<std::string> argv = {
        "/usr/bin/strace",          "-f", "-qq", "-o", log, "-e", "trace=open,openat,openat2,creat",
        test_support::vorn_binary()};
    argv.insert(argv.end(), {"helper", "argv", "@", "@", "-helper", "cat", "@@", "@p", "helper",
                             "cat", "@p", "helper", "cat"});
    test_support::run_options how;
    // The leak checker refuses to run under a tracer.
    how.env = ws.environment(
        test_support::under_asan ? env_changes{{"ASAN_OPTIONS", "detect_leaks=0"}} : env_changes{});
    how.clean_env = true;
    how.cwd = ws.dir.path();
    how.input = "one\ntwo\n";
    if (::access(argv[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    test_support::run_result result = test_support::run(argv, how);
    if (result.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "[one]\n[one]\n[two]\n[two]\n");
    std::istringstream lines(test_support::read_file(log).value_or(""));
    const std::regex temp_name("\"" + ws.tmp + "/(p1|p2|vorn)[A-Z]{2}\\.[A-Z]{3}\"");
    std::map<std::string, int> created;
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (!std::regex_search(line, found, temp_name))
            continue;
        EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
        ++created[found[1]];
    }
    // Once a run for the filter's file, once a line for each pipe file.
    EXPECT_EQ(created, (std::map<std::string, int>{{"p1", 2}, {"p2", 2}, {"vorn", 1}}));
}

}  // namespace
