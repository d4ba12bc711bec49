// Tests of the program services of the POSIX platform layer: starting a program and
// mapping how it ended, and the probes that program resolution relies on.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::scoped_env;
using test_support::scratch_dir;

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = test_support::read_file(path).value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

// A script that writes its $0 and every argument, one per line, to `log`.
void write_recorder(const std::string& path, const std::string& log) {
    test_support::write_script(path, "printf '%s\\n' \"$0\" \"$@\" > '" + log + "'");
}

int spawn(const std::string& file, const std::vector<const char*>& args,
          platform::spawn_kind kind = platform::spawn_kind::program) {
    return platform::spawn_wait(file.c_str(), args.data(), args.size(), kind);
}

// ---------------------------------------------------------------------------------

TEST(SpawnWait, MapsHowTheChildEnded) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    struct row {
        const char* action;
        int result;
    };
    const std::vector<row> rows = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"signal 9", 2 << 8 | (128 + 9)},
        {"signal 15", 2 << 8 | (128 + 15)},
        {"signal 2", 1 << 8 | (128 + 2)},
    };
    for (const row& r : rows) {
        EXPECT_EQ(spawn(program, {r.action}), r.result) << r.action;
    }
}

TEST(SpawnWait, RefusesATailOverTheLimit) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    std::string recorder = dir / "rec";
    write_recorder(recorder, dir / "log");
    // The tail is a blank and the argument; the helper ends at "exit 3".
    std::string args_125 = "exit 3 " + std::string(125 - 7, 'x');
    std::string args_126 = args_125 + "x";
    EXPECT_EQ(spawn(program, {args_125.c_str()}), 3);
    EXPECT_EQ(spawn(program, {args_126.c_str()}), -1);

    // For the interpreter the switch word and the program count: " -c" " prog" " args".
    std::string args_117(117, 'y');
    std::string args_118(118, 'y');
    using platform::spawn_kind;
    EXPECT_EQ(spawn(recorder, {"-c", "prog", args_117.c_str()}, spawn_kind::interpreter), 0);
    EXPECT_EQ(spawn(recorder, {"-c", "prog", args_118.c_str()}, spawn_kind::interpreter), -1);
    EXPECT_EQ(
        lines_of(dir / "log"),
        (std::vector<std::string>{recorder, "-c", platform::interpreter_script, "prog", args_117}));
}

TEST(SpawnWait, FailsForWhatCannotBeExecuted) {
    scratch_dir dir;
    test_support::write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
    test_support::write_file(dir / "junk", "not a program\n");
    ::chmod((dir / "junk").c_str(), 0755);
    ::mkdir((dir / "directory").c_str(), 0755);
    for (const char* name : {"missing", "plain", "junk", "directory"}) {
        EXPECT_EQ(spawn(dir / name, {"x"}), -1) << name;
    }
    EXPECT_EQ(spawn(dir / "missing", {"-c", "echo"}, platform::spawn_kind::interpreter), -1);
}

TEST(SpawnWait, GivesTheProgramItsNameAndTheSplitTail) {
    scratch_dir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    write_recorder(dir / "sub/rec", dir / "log");
    struct row {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> argv_after_0;
    };
    const std::vector<row> rows = {
        {"one argument split", {"a  'b c' \"d\"\te"}, {"a", "b c", "d", "e"}},
        {"several arguments", {"a", "b c"}, {"a", "b", "c"}},
        {"the tail stops at an empty argument", {"x", "", "y"}, {"x"}},
        {"the tail stops at a null argument", {"x", nullptr, "y"}, {"x"}},
        {"no arguments", {}, {}},
        {"an empty argument alone", {""}, {}},
    };
    // argv[0] is the name as the file system got it: backslashes become slashes.
    std::string name = dir.path() + "\\sub\\rec";
    for (const row& r : rows) {
        EXPECT_EQ(spawn(name, r.args), 0) << r.name;
        std::vector<std::string> expected = {dir / "sub/rec"};
        expected.insert(expected.end(), r.argv_after_0.begin(), r.argv_after_0.end());
        EXPECT_EQ(lines_of(dir / "log"), expected) << r.name;
    }
}

TEST(SpawnWait, SplitsDoubleByteTextByTheLocale) {
    scratch_dir dir;
    write_recorder(dir / "rec", dir / "log");
    struct row {
        const char* locale;
        std::vector<std::string> argv_after_0;
    };
    const std::vector<row> rows = {
        {"C", {"\x95\\a b"}},
        {"ja_JP.SJIS", {"\x95\\a b"}},
        {"C.UTF-8", {"\x95\"a", "b"}},
        {"en_US.utf8", {"\x95\"a", "b"}},
    };
    for (const row& r : rows) {
        scoped_env locale("LC_ALL", r.locale);
        ASSERT_EQ(spawn(dir / "rec", {"\x95\\\"a b\""}), 0) << r.locale;
        std::vector<std::string> expected = {dir / "rec"};
        expected.insert(expected.end(), r.argv_after_0.begin(), r.argv_after_0.end());
        EXPECT_EQ(lines_of(dir / "log"), expected) << r.locale;
    }
}

TEST(SpawnWait, HandsTheInterpreterTheProgramAndWordsAsData) {
    scratch_dir dir;
    std::string recorder = dir / "shell";
    write_recorder(recorder, dir / "log");
    using platform::spawn_kind;
    struct row {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> argv_after_0;
    };
    const std::vector<row> rows = {
        {"program and words",
         {"-c", "echo", "a;rm 'b c' $(x)"},
         {"-c", platform::interpreter_script, "echo", "a;rm", "b c", "$(x)"}},
        {"the program word is not split",
         {"-c", "cd\\dos", ""},
         {"-c", platform::interpreter_script, "cd\\dos"}},
        {"no program word", {"-c", "", "ignored"}, {"-c", ""}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(spawn(recorder, r.args, spawn_kind::interpreter), 0) << r.name;
        std::vector<std::string> expected = {recorder};
        expected.insert(expected.end(), r.argv_after_0.begin(), r.argv_after_0.end());
        EXPECT_EQ(lines_of(dir / "log"), expected) << r.name;
    }
}

TEST(SpawnWait, FlushesBufferedOutputBeforeTheChildWrites) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    auto result = test_support::in_child([&] {
        std::printf("before\n");
        spawn(program, {"out child"});
        std::printf("after\n");
    });
    EXPECT_EQ(result.out, "before\nchild\nafter\n");
}

TEST(SpawnWait, ChildInheritsTheEnvironmentAndNoHeldSignals) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    scoped_env variable("VORN_SPAWN_TEST", "here");
    auto result = test_support::in_child([&] { spawn(program, {"env VORN_SPAWN_TEST"}); });
    EXPECT_EQ(result.out, "VORN_SPAWN_TEST=here\n");

    // A child started while vorn holds back the termination signals can still be
    // interrupted.
    platform::hold_termination_signals(true);
    int interrupted = spawn(program, {"signal 2"});
    platform::hold_termination_signals(false);
    EXPECT_EQ(interrupted, 1 << 8 | (128 + 2));
}

// ---------------------------------------------------------------------------------

TEST(Probe, TellsFilesAndProgramsApart) {
    scratch_dir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    test_support::write_file(dir / "plain", "text\n");
    test_support::write_script(dir / "sub/program", "exit 0");
    test_support::write_file(dir / "secret", "#!/bin/sh\n");
    ::chmod((dir / "secret").c_str(), 0311);
    ::symlink((dir / "sub/program").c_str(), (dir / "link").c_str());
    ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    struct row {
        std::string name;
        bool readable;
        bool executable;
        bool holds_for_root;  // root reads any file
    };
    const std::vector<row> rows = {
        {dir / "plain", true, false, true},
        {dir / "sub/program", true, true, true},
        {dir.path() + "\\sub\\program", true, true, true},
        {dir / "sub", false, false, true},
        {dir / "missing", false, false, true},
        {dir / "link", true, true, true},
        {dir / "dangling", false, false, true},
        {dir / "secret", false, true, false},
    };
    bool root = ::geteuid() == 0;
    for (const row& r : rows) {
        if (root && !r.holds_for_root)
            continue;
        EXPECT_EQ(platform::probe_readable(r.name.c_str()), r.readable) << r.name;
        EXPECT_EQ(platform::probe_executable(r.name.c_str()), r.executable) << r.name;
    }
}

TEST(Probe, ProbesAndSpawnsLeaveNoDescriptorOpen) {
    scratch_dir dir;
    test_support::write_file(dir / "plain", "text\n");
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    int before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        platform::probe_readable((dir / "plain").c_str());
        platform::probe_readable(dir.path().c_str());
        platform::probe_readable((dir / "missing").c_str());
        platform::probe_executable(program.c_str());
        spawn(program, {"exit 1"});
        spawn(dir / "plain", {});
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace

// Letting go of a hold restores the mask as it was: a signal vorn's parent held back
// stays held, one that was open is open again.
TEST(HoldTerminationSignals, PutsTheMaskBackAsItWas) {
    auto blocked = [](int number) {
        sigset_t now;
        ::sigprocmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, number) == 1;
    };
    auto result = test_support::in_child([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        platform::hold_termination_signals(true);
        bool held = blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGABRT);
        platform::hold_termination_signals(false);
        std::printf("%d %d %d\n", held, blocked(SIGINT), blocked(SIGTERM));
    });
    EXPECT_EQ(result.out, "1 0 1\n");
}
