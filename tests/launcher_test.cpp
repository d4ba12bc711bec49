// Tests of program resolution and launch: which words go to the command interpreter and
// with what argv, the order in which files are looked for, the results of the PATH
// walk, and how programs that are found but cannot run end. Real files in a scratch
// directory stand for programs; small scripts record the argv they were given.
#include "execution/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "execution/launch_request.h"
#include "platform/platform.h"
#include "tests/executor_support.h"
#include "tests/result_numbers.h"
#include "tests/test_support.h"

namespace {

using test_support::scoped_cwd;
using test_support::scoped_env;
using test_support::scratch_dir;
using lines = std::vector<std::string>;

const char* const script = xs_interpreter_script;

xs_command_ptr make_stage(const std::string& program, const std::string& args) {
    xs_command_ptr command = xs_make_command();
    command->program = xs_copy_text(program.c_str());
    command->args = xs_copy_text(args.c_str());
    return command;
}

int launch(const std::string& program, const std::string& args) {
    return test_support::number_of(xs_launch(test_support::context(), *make_stage(program, args)));
}

int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

// What can stand on disk under a name.
enum class kind {
    program,   // an executable script that records its $0 and arguments
    plain,     // a file that is not executable (also how a batch file looks)
    headless,  // executable and recording as a program does, but without "#!": in no
               // format the kernel runs, so the shell runs it
    directory,
};

struct file {
    std::string name;
    kind what = kind::program;
};

// Programs, and the interpreter named by COMSPEC, record what they were given in a log
// outside the current directory. The interpreter's lines start with "shell", and it
// ends with code 4 so that its result shows.
class launcher : public ::testing::Test {
  protected:
    // Makes `files` under the current directory.
    void make(const std::vector<file>& files) {
        for (const file& f : files) {
            const std::string& path = f.name;
            switch (f.what) {
                case kind::program:
                    test_support::write_script(path,
                                               "printf '%s\\n' \"$0\" \"$@\" >> '" + log + "'");
                    break;
                case kind::plain:
                    test_support::write_file(path, "rem\n");
                    break;
                case kind::headless:
                    test_support::write_file(path,
                                             "printf '%s\\n' \"$0\" \"$@\" >> '" + log + "'\n");
                    ::chmod(path.c_str(), 0755);
                    break;
                case kind::directory:
                    ::mkdir(path.c_str(), 0755);
                    break;
            }
        }
    }

    // The lines written since the last call.
    lines take_log() {
        lines result;
        std::string text = test_support::read_file(log).value_or("");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        ::unlink(log.c_str());
        return result;
    }

    // Makes a recording interpreter named `name` and returns its path.
    std::string make_interpreter(const std::string& name = "shell") {
        std::string path = elsewhere / name;
        test_support::write_script(path,
                                   "printf '%s\\n' " + name + " \"$@\" >> '" + log + "'\nexit 4");
        return path;
    }

    scratch_dir elsewhere;
    std::string log = elsewhere / "log";
};

// Each case of a table runs in a fresh current directory.
struct fresh_cwd {
    scratch_dir dir;
    scoped_cwd cwd{dir.path()};
};

// ---------------------------------------------------------------------------------

TEST(IsInternal, KnowsTheBuiltInsAndWhatMayFollowThem) {
    struct row {
        const char* word;
        int internal;
    };
    const std::vector<row> rows = {
        {"dir", 1},       {"shift", 1},  {"ECHO", 1},    {"Rename", 1},
        {"Echo.", 1},     {"cd..", 1},   {"cd\\dos", 1}, {"dir/w", 1},
        {"set\\prog", 1}, {"echo x", 1}, {"echo\tx", 1}, {"echo\"x", 1},
        {"echo'x", 1},    {"echo<x", 1}, {"echo>x", 1},  {"cdx", 0},
        {"setup", 0},     {"types", 0},  {"ech", 0},     {"", 0},
        {"c", 0},         {"echo-x", 0}, {"echo:", 0},   {"c:\\bin\\dir.exe", 0},
        {"\\dir", 0},     {"ren.", 1},   {"ren\xe9", 0}, {"D\xc9R", 0},
    };
    for (const row& r : rows) EXPECT_EQ(xs_is_internal(r.word), r.internal) << r.word;
}

// ---------------------------------------------------------------------------------

struct to_interpreter_case {
    const char* word;
    const char* args;
    bool interpreted;  // else not found: -1 with nothing run
    lines log;         // the interpreter's argv after its name, when interpreted
};

TEST_F(launcher, SendsBuiltInsAndBatchNamesToTheInterpreterUnchanged) {
    fresh_cwd here;
    scoped_env comspec("COMSPEC", make_interpreter());
    scoped_env path("PATH", "");
    const std::vector<to_interpreter_case> cases = {
        {"ECHO", "a 'b c'", true, {"shell", "-c", script, "ECHO", "a", "b c"}},
        {"Echo.", "", true, {"shell", "-c", script, "Echo."}},
        {"cd\\dos", "", true, {"shell", "-c", script, "cd\\dos"}},
        {"set\\prog", "x", true, {"shell", "-c", script, "set\\prog", "x"}},
        {"dir/w", "", true, {"shell", "-c", script, "dir/w"}},
        {"job.bat", "1  2", true, {"shell", "-c", script, "job.bat", "1", "2"}},
        {"JOB.BAT", "", true, {"shell", "-c", script, "JOB.BAT"}},
        {"c:\\util\\job.bat", "", true, {"shell", "-c", script, "c:\\util\\job.bat"}},
        {"job.Bat", "", true, {"shell", "-c", script, "job.Bat"}},
        {"cdx", "", false, {}},
        {"setup", "", false, {}},
        {"c:\\bin\\dir.exe", "", false, {}},
        {"a.b.bat", "", false, {}},
        {"job.bat2", "", false, {}},
        {"", "", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch(c.word, c.args), c.interpreted ? 4 : -1) << c.word;
        EXPECT_EQ(take_log(), c.log) << c.word;
    }
}

TEST_F(launcher, InterpreterTakesEntriesAsTextNotAsCommands) {
    fresh_cwd here;
    // With COMSPEC unset the host's shell stands in.
    scoped_env comspec("COMSPEC", std::nullopt);
    test_support::write_file("x", "keep\n");
    auto result = test_support::in_child([] {
        int status = launch("echo", "a;rm x $(touch y) `touch z` && touch w *");
        std::printf("result %d\n", status);
    });
    EXPECT_EQ(result.out, "a;rm x $(touch y) `touch z` && touch w *\nresult 0\n");
    EXPECT_TRUE(test_support::exists("x"));
    for (const char* made : {"y", "z", "w"}) EXPECT_FALSE(test_support::exists(made)) << made;
}

// Backslash sequences and -n must come out as they are, not expanded by the host
// shell's echo; the interpreter takes echo in any letter case, as it takes every
// built-in.
TEST_F(launcher, EchoThroughTheInterpreterPrintsBackslashesAsTheyAre) {
    fresh_cwd here;
    scoped_env comspec("COMSPEC", std::nullopt);
    for (const char* word : {"echo", "ECHO", "Echo", "eCHo"}) {
        auto result = test_support::in_child([word] {
            int status = launch(word, "a\\tb c\\\\d \\n -n \\c");
            std::printf("result %d\n", status);
        });
        EXPECT_EQ(result.out, "a\\tb c\\\\d \\n -n \\c\nresult 0\n") << word;
        EXPECT_EQ(result.err, "") << word;
    }
}

TEST_F(launcher, InterpreterThatCannotStartGivesMinusTwo) {
    fresh_cwd here;
    test_support::write_file(elsewhere / "plain", "rem\n");
    for (const std::string& name : {elsewhere / "missing", elsewhere / "plain", std::string()}) {
        scoped_env comspec("COMSPEC", name);
        EXPECT_EQ(launch("dir", ""), -2) << name;
        EXPECT_EQ(launch("job.bat", "x"), -2) << name;
    }
}

// ---------------------------------------------------------------------------------

struct resolution_case {
    const char* name;
    std::vector<file> files;
    std::optional<std::string> path;
    const char* word;
    int result;
    lines log;  // $0 and arguments of what ran, or the interpreter's argv
};

TEST_F(launcher, FindsProgramsInOrder) {
    scoped_env comspec("COMSPEC", make_interpreter());
    const auto dir = kind::directory;
    const auto plain = kind::plain;
    const auto headless = kind::headless;
    const std::vector<resolution_case> cases = {
        {".com before .exe", {{"prog.com"}, {"prog.exe"}}, "", "prog", 0, {"prog.com", "a", "b c"}},
        {".exe before .bat and native",
         {{"prog.exe"}, {"prog.bat", plain}, {"prog"}},
         "",
         "prog",
         0,
         {"prog.exe", "a", "b c"}},
        {".bat before native, run by the interpreter with the word",
         {{"prog.bat", plain}, {"prog"}},
         "",
         "prog",
         4,
         {"shell", "-c", script, "prog", "a", "b c"}},
        {"native last", {{"prog"}}, "", "prog", 0, {"prog", "a", "b c"}},
        {"extensions are lower case", {{"PROG.COM"}, {"prog.EXE"}}, "", "prog", -1, {}},
        {"the current directory only where PATH names it",
         {{"prog"}, {"d1", dir}, {"d1/prog.com"}},
         "d1",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"a leading empty element names the current directory",
         {{"prog"}, {"d1", dir}, {"d1/prog.com"}},
         ":d1",
         "prog",
         0,
         {"prog", "a", "b c"}},
        {"a dot names the current directory",
         {{"prog.exe"}, {"d1", dir}, {"d1/prog.com"}},
         "d1/nothing:.:d1",
         "prog",
         0,
         {"./prog.exe", "a", "b c"}},
        {"a trailing separator names the current directory",
         {{"prog"}, {"d1", dir}},
         "d1:",
         "prog",
         0,
         {"prog", "a", "b c"}},
        {"a file that is not executable is no native program",
         {{"prog", plain}, {"d1", dir}, {"d1/prog.com"}},
         "d1",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"a directory is no program",
         {{"prog.com", dir}, {"prog.exe"}},
         "",
         "prog",
         0,
         {"prog.exe", "a", "b c"}},
        {"PATH in order",
         {{"d1", dir}, {"d2", dir}, {"d1/prog.exe"}, {"d2/prog.com"}},
         "d2:d1",
         "prog",
         0,
         {"d2/prog.com", "a", "b c"}},
        {"every kind in one directory before the next",
         {{"d1", dir}, {"d2", dir}, {"d1/prog"}, {"d2/prog.com"}},
         "d1:d2",
         "prog",
         0,
         {"d1/prog", "a", "b c"}},
        {"a batch file in the second directory",
         {{"d1", dir}, {"d2", dir}, {"d2/prog.bat", plain}},
         "d1:d2",
         "prog",
         4,
         {"shell", "-c", script, "prog", "a", "b c"}},
        {"an element gets a backslash before the word",
         {{"d1", dir}, {"d1/prog.com"}},
         "d1",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"an element ending in a slash gets no second one",
         {{"d1", dir}, {"d1/prog.com"}},
         "d1/",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"an element ending in a backslash gets no second one",
         {{"d1", dir}, {"d1/prog.com"}},
         "d1\\",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"empty elements are passed over to later ones",
         {{"d1", dir}, {"d1/prog.com"}},
         "::d1",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"PATH absent: nowhere, not even the current directory",
         {{"prog.com"}, {"d1", dir}, {"d1/prog.com"}},
         std::nullopt,
         "prog",
         -1,
         {}},
        {"a word with an extension is probed as it is",
         {{"d1", dir}, {"d1/a.b.bat"}},
         "d1",
         "a.b.bat",
         0,
         {"d1/a.b.bat", "a", "b c"}},
        {"a word with an extension gets no other",
         {{"tool.sh.com"}, {"tool.sh.exe"}},
         "",
         "tool.sh",
         -1,
         {}},
        {"a directory part: no search", {{"d1", dir}, {"d1/prog.com"}}, "d1", "sub\\prog", -1, {}},
        {"a directory part: the kinds are tried there",
         {{"sub", dir}, {"sub/prog.exe"}, {"sub/prog"}},
         "",
         "sub\\prog",
         0,
         {"sub/prog.exe", "a", "b c"}},
        {"a directory part with an extension",
         {{"sub", dir}, {"sub/p.sh"}, {"sub/p.sh.com"}},
         "",
         "sub/p.sh",
         0,
         {"sub/p.sh", "a", "b c"}},
        {"a drive-like part is a directory part",
         {{"x:prog.com"}, {"d1", dir}, {"d1/prog.com"}},
         "d1",
         "x:prog",
         0,
         {"x:prog.com", "a", "b c"}},
        {"found but not executable: the later kinds are not tried",
         {{"prog.exe", plain}, {"prog.bat", plain}, {"prog"}},
         "",
         "prog",
         -1,
         {}},
        {"found but not executable: the walk goes on",
         {{"prog.exe", plain}, {"d1", dir}, {"d1/prog.com"}},
         "d1",
         "prog",
         0,
         {"d1/prog.com", "a", "b c"}},
        {"found but not executable in a named directory",
         {{"sub", dir}, {"sub/prog.com", plain}, {"sub/prog.bat", plain}},
         "",
         "sub/prog",
         -1,
         {}},
        {"a file without #! runs under the shell",
         {{"prog.exe", headless}},
         "",
         "prog",
         0,
         {"prog.exe", "a", "b c"}},
        {"a native file without #! runs under the shell",
         {{"prog", headless}},
         "",
         "prog",
         0,
         {"prog", "a", "b c"}},
        {"a file without #! found along PATH is handed to the shell by its path",
         {{"d1", dir}, {"d1/prog", headless}},
         "d1",
         "prog",
         0,
         {"d1/prog", "a", "b c"}},
        {"an empty word", {{"d1", dir}, {"d1/prog.com"}}, "d1", "", -1, {}},
    };
    for (const auto& c : cases) {
        fresh_cwd here;
        make(c.files);
        scoped_env path("PATH", c.path);
        EXPECT_EQ(launch(c.word, "a 'b c'"), c.result) << c.name;
        EXPECT_EQ(take_log(), c.log) << c.name;
    }
}

struct walk_case {
    const char* name;
    std::vector<file> files;
    std::optional<std::string> path;
    const char* word;
    int result;
};

TEST_F(launcher, WalkEndsInMinusTwoOnlyWhenTheLastTryNeededTheInterpreter) {
    scoped_env comspec("COMSPEC", elsewhere / "missing");
    const auto dir = kind::directory;
    const auto plain = kind::plain;
    const std::vector<walk_case> cases = {
        {"batch file here, PATH absent", {{"prog.bat", plain}}, std::nullopt, "prog", -1},
        {"batch file here, PATH empty", {{"prog.bat", plain}}, "", "prog", -2},
        {"batch file here, one more directory",
         {{"prog.bat", plain}, {"d1", dir}},
         "d1",
         "prog",
         -1},
        {"a trailing separator tries here", {{"prog.bat", plain}, {"d1", dir}}, "d1:", "prog", -2},
        {"an empty element tries here again",
         {{"prog.bat", plain}, {"d1", dir}},
         "d1::",
         "prog",
         -2},
        {"a leading empty element", {{"prog.bat", plain}, {"d1", dir}}, ":d1", "prog", -1},
        {"batch file in the last directory",
         {{"d1", dir}, {"d1/prog.bat", plain}},
         "d1",
         "prog",
         -2},
        {"batch file in an earlier directory",
         {{"d1", dir}, {"d2", dir}, {"d1/prog.bat", plain}},
         "d1:d2",
         "prog",
         -1},
        {"a later program still runs",
         {{"d1", dir}, {"d2", dir}, {"d1/prog.bat", plain}, {"d2/prog.com"}},
         "d1:d2",
         "prog",
         0},
        {"a batch file in a named directory",
         {{"sub", dir}, {"sub/job.bat", plain}},
         "",
         "sub\\job",
         -2},
        {"nothing anywhere", {{"d1", dir}}, "d1", "prog", -1},
    };
    for (const auto& c : cases) {
        fresh_cwd here;
        make(c.files);
        scoped_env path("PATH", c.path);
        EXPECT_EQ(launch(c.word, ""), c.result) << c.name;
    }
}

// What a negative result hands over: nothing found, or what the last candidate found
// did (a walk goes on past a program that does not start).
TEST_F(launcher, SaysWhyNothingRan) {
    struct row {
        const char* name;
        std::vector<file> files;
        std::string path;  // PATH; the interpreter is COMSPEC=missing unless "shell"
        std::string word;
        int result;
        std::string failure;  // kind word reason, as handed over; empty for a result >= 0
    };
    const std::string missing_shell = elsewhere / "no-shell";
    const row rows[] = {
        {"nothing_anywhere", {{"a", kind::directory}}, "a", "prog", -1, "not_found prog 0"},
        {"not_executable_in_the_last_directory",
         {{"a", kind::directory}, {"a/prog.exe", kind::plain}},
         "a",
         "prog",
         -1,
         "not_started prog " + std::to_string(EACCES)},
        {"a_later_directory_runs_it",
         {{"a", kind::directory},
          {"b", kind::directory},
          {"a/prog.exe", kind::plain},
          {"b/prog.exe", kind::program}},
         "a:b",
         "prog",
         0,
         ""},
        // A native file that lacks only the execute permission is what the word names:
        // it was found and cannot run, wherever it stands in the walk.
        {"native_file_without_execute_permission",
         {{"a", kind::directory}, {"a/prog", kind::plain}},
         "a",
         "prog",
         -1,
         "not_started prog " + std::to_string(EACCES)},
        {"named_with_its_directory_without_execute_permission",
         {{"a", kind::directory}, {"a/prog", kind::plain}},
         "",
         "a/prog",
         -1,
         "not_started a/prog " + std::to_string(EACCES)},
        {"denied_in_an_earlier_directory_not_found_later",
         {{"a", kind::directory}, {"b", kind::directory}, {"a/prog", kind::plain}},
         "a:b",
         "prog",
         -1,
         "not_started prog " + std::to_string(EACCES)},
        {"a_later_directory_runs_what_an_earlier_denies",
         {{"a", kind::directory},
          {"b", kind::directory},
          {"a/prog", kind::plain},
          {"b/prog", kind::program}},
         "a:b",
         "prog",
         0,
         ""},
        {"a_directory_of_the_name_is_not_found",
         {{"a", kind::directory}, {"a/prog", kind::directory}},
         "a",
         "prog",
         -1,
         "not_found prog 0"},
        {"batch_file_without_an_interpreter",
         {{"a", kind::directory}, {"a/job.bat", kind::plain}},
         "a",
         "job",
         -2,
         "interpreter " + missing_shell + " " + std::to_string(ENOENT)},
        {"built_in_without_an_interpreter",
         {},
         "",
         "echo",
         -2,
         "interpreter " + missing_shell + " " + std::to_string(ENOENT)},
    };
    static const char* const kinds[] = {"not_found", "not_started", "interpreter", "pipe_file"};
    for (const row& r : rows) {
        fresh_cwd cwd;
        make(r.files);
        scoped_env path("PATH", r.path);
        scoped_env comspec("COMSPEC", missing_shell);
        xs_command_ptr stage = make_stage(r.word, "x");
        xs_launch_result launched = xs_launch(test_support::context(), *stage);
        int result = test_support::number_of(launched);
        EXPECT_EQ(result, r.result) << r.name;
        std::string failure;
        if (result < 0) {
            xs_failure f = xs_failure_of(launched, stage->program.get());
            failure = std::string(kinds[static_cast<int>(f.kind)]) + " " + f.name + " " +
                      std::to_string(f.reason);
        }
        EXPECT_EQ(failure, r.failure) << r.name;
    }
}

TEST_F(launcher, PassesOnHowTheProgramEnded) {
    fresh_cwd here;
    test_support::install_helper("prog.exe");
    // A result of 0 or more ends the walk: the program in d1 never runs.
    make({{"d1", kind::directory}, {"d1/prog.com"}});
    scoped_env path("PATH", ":d1");
    struct row {
        const char* args;
        int result;
    };
    const std::vector<row> rows = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"signal 9", test_support::by_signal(9)},
        {"signal 2", test_support::by_signal(2)},
    };
    for (const row& r : rows) {
        EXPECT_EQ(launch("prog", r.args), r.result) << r.args;
        EXPECT_EQ(take_log(), lines{}) << r.args;
    }
}

// A FIFO found by a probe is no program: the walk moves on instead of waiting for a
// writer that never comes.
TEST_F(launcher, ProbesDoNotWaitOnAFifo) {
    fresh_cwd here;
    ASSERT_EQ(::mkfifo("prog.com", 0644), 0);
    make({{"d1", kind::directory}});
    test_support::install_helper("d1/prog.exe");
    scoped_env path("PATH", "d1");
    auto result = test_support::in_child([] {
        ::alarm(10);
        std::printf("result %d\n", launch("prog", "exit 5"));
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "result 5\n");
}

TEST_F(launcher, KeepsTheCommandTailWithinItsLimit) {
    fresh_cwd here;
    scoped_env comspec("COMSPEC", make_interpreter());
    scoped_env path("PATH", "");
    test_support::install_helper("prog.exe");
    // The tail is a blank and args; the helper ends at "exit 3".
    std::string args_125 = "exit 3 " + std::string(125 - 7, 'x');
    EXPECT_EQ(launch("prog", args_125), 3);
    EXPECT_EQ(launch("prog", args_125 + "x"), -1);

    // The interpreter's tail is " -c", " echo" and a blank and args.
    std::string args_117(117, 'y');
    EXPECT_EQ(launch("echo", args_117), 4);
    EXPECT_EQ(take_log(), (lines{"shell", "-c", script, "echo", args_117}));
    EXPECT_EQ(launch("echo", args_117 + "y"), -2);
    EXPECT_EQ(take_log(), lines{});
}

// A script named like an option of the shell is its file, never an option: "-c" found in
// the current directory would otherwise make its arguments shell code.
TEST_F(launcher, HandsAScriptNamedLikeAnOptionToTheShellAsAFile) {
    fresh_cwd here;
    scoped_env path("PATH", "");
    make({{"-c", kind::headless}});
    EXPECT_EQ(launch("-c", "touch canary"), 0);
    EXPECT_EQ(take_log(), (lines{"./-c", "touch", "canary"}));
    EXPECT_FALSE(test_support::exists("canary"));
}

// The file of a script that runs under the shell is no part of its tail: the limit is the
// program's, as it was when the kernel refused the file.
TEST_F(launcher, KeepsTheTailLimitOfAScriptWithoutItsFirstLine) {
    fresh_cwd here;
    scoped_env path("PATH", "");
    const std::string directory(100, 'd');
    make({{directory, kind::directory}, {directory + "/prog", kind::headless}});
    std::string args_125(125, 'z');  // with its blank, a tail of 126
    EXPECT_EQ(launch(directory + "/prog", args_125), 0);
    EXPECT_EQ(take_log(), (lines{directory + "/prog", args_125}));
    EXPECT_EQ(launch(directory + "/prog", args_125 + "z"), -1);
    EXPECT_EQ(take_log(), lines{});
}

TEST_F(launcher, TakesNamesOverTheCandidateBufferForNotFound) {
    scoped_env comspec("COMSPEC", make_interpreter());
    // A PATH element of 118 characters, a backslash, "prog" and ".com" make 127.
    std::string element_118 = std::string(118, 'd');
    std::string element_119 = std::string(119, 'd');
    // A base of 123 characters and ".exe" make 127.
    std::string base_123 = "sub/" + std::string(119, 'p');
    std::string base_124 = "sub/" + std::string(120, 'p');
    struct row {
        const char* name;
        std::vector<file> files;
        std::string path;
        std::string word;
        int result;
    };
    const std::vector<row> rows = {
        {"element fits",
         {{element_118, kind::directory}, {element_118 + "/prog.com"}},
         element_118,
         "prog",
         0},
        {"element too long",
         {{element_119, kind::directory}, {element_119 + "/prog.com"}},
         element_119,
         "prog",
         -1},
        {"base fits", {{"sub", kind::directory}, {base_123 + ".exe"}}, "", base_123, 0},
        {"base too long", {{"sub", kind::directory}, {base_124 + ".exe"}}, "", base_124, -1},
        {"word far too long", {}, "", std::string(300, 'w'), -1},
        {"element far too long", {}, std::string(300, 'd'), "prog", -1},
    };
    for (const row& r : rows) {
        fresh_cwd here;
        make(r.files);
        scoped_env path("PATH", r.path);
        EXPECT_EQ(launch(r.word, ""), r.result) << r.name;
        take_log();
    }
}

TEST_F(launcher, ReadsPathAndComspecAfreshEveryTime) {
    fresh_cwd here;
    make({{"d1", kind::directory}, {"d2", kind::directory}, {"d1/prog"}, {"d2/prog"}});
    std::string first = make_interpreter("first");
    std::string second = make_interpreter("second");
    {
        scoped_env comspec("COMSPEC", first);
        scoped_env path("PATH", "d1");
        EXPECT_EQ(launch("prog", ""), 0);
        EXPECT_EQ(launch("ver", ""), 4);
    }
    {
        scoped_env comspec("COMSPEC", second);
        scoped_env path("PATH", "d2");
        EXPECT_EQ(launch("prog", ""), 0);
        EXPECT_EQ(launch("ver", ""), 4);
    }
    EXPECT_EQ(take_log(), (lines{"d1/prog", "first", "-c", script, "ver", "d2/prog", "second", "-c",
                                 script, "ver"}));
}

TEST_F(launcher, PrintsNothingAndLeavesNoDescriptorOpen) {
    fresh_cwd here;
    scoped_env comspec("COMSPEC", make_interpreter());
    make({{"d1", kind::directory},
          {"d1/prog.com", kind::directory},
          {"d1/prog.exe", kind::plain},
          {"d2", kind::directory},
          {"d2/job.bat", kind::plain},
          {"d2/prog"}});
    scoped_env path("PATH", "d1:d2");
    auto result = test_support::in_child([this] {
        int before = open_descriptors();
        int results = 0;
        for (int i = 0; i < 10; ++i) {
            results += launch("prog", "") == 0;      // d1 fails to start, d2 runs
            results += launch("job", "") == 4;       // through the interpreter
            results += launch("missing", "") == -1;  // probed everywhere
            results += launch("d1\\prog", "") == -1;
            scoped_env broken("COMSPEC", elsewhere / "missing");
            results += launch("dir", "") == -2;
        }
        // Report through the exit code: standard output must stay empty.
        std::fflush(nullptr);
        ::_exit(open_descriptors() == before && results == 50 ? 0 : 1);
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

}  // namespace
