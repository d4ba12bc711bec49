// Tests of the program services of the POSIX platform layer: starting a program and
// mapping how it ended, and the probes that program resolution relies on.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "execution/launch_request.h"
#include "tests/executor_support.h"
#include "tests/result_numbers.h"
#include "tests/test_support.h"

namespace {

using test_support::scoped_env;
using test_support::scratch_dir;

// Splits a file at its newlines. A final newline adds no empty entry, an empty line stays as an
// empty string, and a last line without a newline still counts: "a\n\nb" gives "a", "" and "b". A
// file that can't be read gives no lines, just as an empty one does.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = test_support::read_file(path).value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // With the end set to the text size, start becomes one past it below, and the loop stops
        // after this unterminated last line.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Counts by asking for the flags of each number below 1024, which fails for a number that is not
// open. The count opens no descriptor of its own, so two results can be compared directly.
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
    // The shell repeats the format for each argument, so an empty argument shows as an empty line.
    // The redirection truncates the log, so it holds the last run only; after a start that failed
    // it still holds the run before. The log path stands in single quotes and must contain none
    // itself.
    test_support::write_script(path, "printf '%s\\n' \"$0\" \"$@\" > '" + log + "'");
}

// Starts `file` and waits, giving one number to compare: the exit code, by_signal(n) for a death
// by signal, or -1 when nothing ran. The count goes along with the array, so `args` needs no
// closing null, and a null inside it is passed on as an argument.
int spawn(const std::string& file, const std::vector<const char*>& args,
          xs_spawn_kind kind = xs_spawn_kind::program) {
    return test_support::number_of(
        xs_spawn(test_support::context(), file.c_str(), args.data(), args.size(), kind));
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
    // The row with 255, the highest exit code, makes sure that a plain exit isn't taken for a
    // death by signal.
    const std::vector<row> rows = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 255", 255},
        {"signal 9", test_support::by_signal(9)},
        {"signal 15", test_support::by_signal(15)},
        {"signal 2", test_support::by_signal(2)},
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
    // "exit 3 " has 7 characters and 118 x follow, 125 in all; with the blank in front the tail is
    // 126, the longest that is taken. One more x makes 127, and the program must not start.
    std::string args_126 = args_125 + "x";
    EXPECT_EQ(spawn(program, {args_125.c_str()}), 3);
    EXPECT_EQ(spawn(program, {args_126.c_str()}), -1);

    // For the interpreter the switch word and the program count: " -c" " prog" " args".
    std::string args_117(117, 'y');
    // " -c" is 3, " prog" is 5 and the blank before the last argument is 1, so 117 y fill the tail
    // to 126 and 118 exceed it. The script that the platform layer puts after the switch is not
    // counted.
    std::string args_118(118, 'y');
    using spawn_kind = xs_spawn_kind;
    EXPECT_EQ(spawn(recorder, {"-c", "prog", args_117.c_str()}, spawn_kind::interpreter), 0);
    EXPECT_EQ(spawn(recorder, {"-c", "prog", args_118.c_str()}, spawn_kind::interpreter), -1);
    // The refused start left the log alone, so it still shows the run with 117 y. Had the recorder
    // run again, its 118 y would stand here.
    EXPECT_EQ(lines_of(dir / "log"),
              (std::vector<std::string>{recorder, "-c", xs_interpreter_script, "prog", args_117}));
}

// Both ways a child is started: with clone3, and the fallback for a kernel without it,
// here one whose system call filter refuses clone3 (as in many containers). `body` runs
// in a child of the test process once per way; returns what it printed each time.
std::vector<std::string> on_both_start_paths(const std::function<void()>& body) {
    std::vector<std::string> printed;
    for (bool refuse_clone3 : {false, true}) {
        // A system call filter can't be taken off again and passes to every later child, so it is
        // installed in a process of its own and the test process stays without it.
        auto result = test_support::in_child([&] {
            if (refuse_clone3) {
                // The filter loads the system call number and compares it with clone3. On a match
                // it goes on to the next statement and fails the call with ENOSYS; otherwise it
                // skips one statement and lets the call through.
                sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
                // Without privileges, the kernel takes a filter only from a process that has given
                // up gaining new ones, so this call must come first.
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
                    // This text matches no caller's expected output, so a filter that can't be
                    // installed fails the test instead of letting the clone3 path pass twice.
                    std::printf("no filter\n");
                    return;
                }
            }
            body();
        });
        // Error output is appended too, so an unexpected message on it also breaks the comparison.
        printed.push_back(result.out + result.err);
    }
    return printed;
}

TEST(SpawnWait, SaysWhyAProgramDidNotStart) {
    scratch_dir dir;
    // The content is a valid script, so the missing execute permission is the one thing that stops
    // it, giving EACCES.
    test_support::write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
    // This one gets its execute permission below but has neither a "#!" line nor a binary header,
    // so the start gets as far as the format check and ends with ENOEXEC.
    test_support::write_file(dir / "junk", "not a program\n");
    ::chmod((dir / "junk").c_str(), 0755);
    ::mkdir((dir / "directory").c_str(), 0755);
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    // 200 characters are well over the 126 that a tail may have, while the program itself can be
    // started, so the tail alone is to blame. The rows keep pointers into this string, so it must
    // outlive them.
    std::string too_long(200, 'x');
    // One variable longer than the host takes for a single string.
    std::string huge(140000, 'v');
    struct row {
        const char* name;
        std::string file;
        std::vector<const char*> args;
        xs_spawn_kind kind;
        // When set, the oversized variable exists only around this row's start. Left in place, it
        // would make the later rows fail with E2BIG as well.
        bool huge_environment;
        int start_error;
    };
    using spawn_kind = xs_spawn_kind;
    const std::vector<row> rows = {
        {"missing", dir / "missing", {"x"}, spawn_kind::program, false, ENOENT},
        {"not executable", dir / "plain", {"x"}, spawn_kind::program, false, EACCES},
        {"no format the host runs", dir / "junk", {"x"}, spawn_kind::program, false, ENOEXEC},
        {"a directory", dir / "directory", {}, spawn_kind::program, false, EACCES},
        {"environment too large", program, {"exit 0"}, spawn_kind::program, true, E2BIG},
        {"tail too long",
         program,
         {too_long.c_str()},
         spawn_kind::program,
         false,
         platform::spawn_tail_too_long},
        {"missing interpreter",
         dir / "missing",
         {"-c", "echo"},
         spawn_kind::interpreter,
         false,
         ENOENT},
    };
    // Each row becomes one line, its name, -1 for "did not run" and the error number, so ENOENT,
    // which is 2 on Linux, gives "missing: -1 2".
    std::string expected;
    for (const row& r : rows)
        expected += std::string(r.name) + ": -1 " + std::to_string(r.start_error) + "\n";
    expected += "then: 7\n";
    // The body runs in a child process, where a failed EXPECT would be recorded in the child's
    // copy of the test state only. It prints its results instead, and the parent compares the
    // text.
    std::vector<std::string> printed = on_both_start_paths([&] {
        for (const row& r : rows) {
            if (r.huge_environment)
                ::setenv("VORN_HUGE", huge.c_str(), 1);
            // The whole result is kept here rather than the number from spawn(), because the error
            // code is needed beside the -1.
            platform::spawn_result result = xs_spawn(test_support::context(), r.file.c_str(),
                                                     r.args.data(), r.args.size(), r.kind);
            ::unsetenv("VORN_HUGE");
            std::printf("%s: %d %d\n", r.name, test_support::number_of(result), result.code);
        }
        // A failed start leaves nothing behind that the next one would see.
        std::printf("then: %d\n", spawn(program, {"exit 7"}));
    });
    for (const std::string& out : printed) EXPECT_EQ(out, expected);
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
    // The arguments are joined with blanks and the joined text is split anew, so the single
    // argument "b c" arrives as two words; only quotes inside the text keep blanks. An empty or
    // null argument ends the tail, and "y" after it is lost.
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
    // Each run replaces the log, so the check of a row reads that row's words as long as its start
    // succeeded.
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
    // The tail is 0x95, a backslash, a quote, "a b" and a quote. Under Shift_JIS the first two
    // bytes are one character, so the quote opens a group and one word results. Byte by byte, the
    // backslash makes the quote literal, the blank splits, and the last quote opens a group that
    // adds nothing to "b".
    const std::vector<row> rows = {
        {"C", {"\x95\"a", "b"}},
        {"ja_JP.SJIS", {"\x95\\a b"}},
        {"C.UTF-8", {"\x95\"a", "b"}},
        {"en_US.utf8", {"\x95\"a", "b"}},
    };
    for (const row& r : rows) {
        // LC_ALL outranks LC_CTYPE and LANG, so the locale of the test run has no say. The rows
        // change it within one process, so the platform layer must follow the environment at each
        // start and not keep its first answer.
        scoped_env locale("LC_ALL", r.locale);
        // A failed start must end the test here, since the log would still hold the words of the
        // row before.
        ASSERT_EQ(spawn(dir / "rec", {"\x95\\\"a b\""}), 0) << r.locale;
        std::vector<std::string> expected = {dir / "rec"};
        expected.insert(expected.end(), r.argv_after_0.begin(), r.argv_after_0.end());
        EXPECT_EQ(lines_of(dir / "log"), expected) << r.locale;
    }
}

// Only a Shift_JIS codeset turns the double-byte rule on; under C, POSIX or no locale at
// all, UTF-8 continuation bytes must not swallow the byte after them.
TEST(DoubleByteText, OnlyUnderAShiftJisLocale) {
    using value = std::optional<std::string>;
    struct row {
        // nullopt stands for a variable that is not set, as distinct from one that is set but
        // empty; both are passed over in the search for the deciding one.
        value lc_all, lc_ctype, lang;
        bool double_byte;
    };
    // The codeset is compared as a whole, so SJISX does not pass for SJIS. Letter case does not
    // count, a modifier after "@" is ignored, and a bare "SJIS" without a language is accepted. A
    // Japanese locale that names no codeset does not turn the rule on.
    const std::vector<row> rows = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"C", std::nullopt, std::nullopt, false},
        {"POSIX", std::nullopt, std::nullopt, false},
        {"C.UTF-8", std::nullopt, std::nullopt, false},
        {"ja_JP.eucJP", std::nullopt, std::nullopt, false},
        {"ja_JP.SJISX", std::nullopt, std::nullopt, false},
        {"ja_JP", std::nullopt, std::nullopt, false},
        {"ja_JP.SJIS", std::nullopt, std::nullopt, true},
        {"ja_JP.sjis", std::nullopt, std::nullopt, true},
        {"ja_JP.Shift_JIS", std::nullopt, std::nullopt, true},
        {"ja_JP.SHIFT-JIS", std::nullopt, std::nullopt, true},
        {"ja_JP.cp932", std::nullopt, std::nullopt, true},
        {"ja_JP.Windows-31J", std::nullopt, std::nullopt, true},
        {"ja_JP.SJIS@modifier", std::nullopt, std::nullopt, true},
        {"SJIS", std::nullopt, std::nullopt, true},
        // The first non-empty of the three decides.
        {"", "ja_JP.SJIS", "C", true},
        {std::nullopt, std::nullopt, "ja_JP.SJIS", true},
        {"C", "ja_JP.SJIS", "ja_JP.SJIS", false},
        {std::nullopt, "C.UTF-8", "ja_JP.SJIS", false},
    };
    for (const row& r : rows) {
        // All three variables are put in a known state for each row; one left as the test run has
        // it could decide the answer in place of the row.
        scoped_env all("LC_ALL", r.lc_all);
        scoped_env ctype("LC_CTYPE", r.lc_ctype);
        scoped_env lang("LANG", r.lang);
        EXPECT_EQ(platform::double_byte_text(), r.double_byte)
            << r.lc_all.value_or("-") << " " << r.lc_ctype.value_or("-") << " "
            << r.lang.value_or("-");
    }
}

// The handle reads exactly the line and a newline, also for bytes a shell would take
// as syntax and for the longest entry the host capacities allow, and is close-on-exec.
TEST(LineSource, ReadsExactlyTheLineAndANewline) {
    // The last line has 4095 characters, 4096 bytes with its newline, so the 1024-byte buffer
    // below needs several reads to take it.
    for (const std::string& line :
         {std::string(""), std::string("it's  two\t\"a|b\" <c> C:\\new $x;"),
          std::string("z\xc5\x9b -n"), std::string(4095, 'y')}) {
        // release() gives up the ownership of the descriptor, so the test has to close it itself
        // at the end of the round.
        int fd = platform::open_line_source(line.c_str()).release();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        std::string got;
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
        // The loop also ends on a read error, with -1; zero shows that it reached the end of the
        // input.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, line + "\n");
        ::close(fd);
    }
}

TEST(SpawnWait, HandsTheInterpreterTheProgramAndWordsAsData) {
    scratch_dir dir;
    // The recorder takes the place of the shell, so the test sees the argument list itself and
    // nothing in it is run as a command.
    std::string recorder = dir / "shell";
    write_recorder(recorder, dir / "log");
    using spawn_kind = xs_spawn_kind;
    struct row {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> argv_after_0;
    };
    // The word after the switch is handed over whole and splitting starts with the words after it.
    // There, blanks and quotes count but ";" and "$(x)" stay plain text, so "a;rm 'b c' $(x)"
    // gives three words. With an empty program word the script is left out too, and the words
    // after it are dropped.
    const std::vector<row> rows = {
        {"program and words",
         {"-c", "echo", "a;rm 'b c' $(x)"},
         {"-c", xs_interpreter_script, "echo", "a;rm", "b c", "$(x)"}},
        {"the program word is not split",
         {"-c", "cd\\dos", ""},
         {"-c", xs_interpreter_script, "cd\\dos"}},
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
        // Text on its way to a pipe or a file waits in the stdio buffer, while the program writes
        // to the handle directly. Unless the start flushes first, "before" would come out after
        // "child".
        spawn(program, {"out child"});
        std::printf("after\n");
    });
    EXPECT_EQ(result.out, "before\nchild\nafter\n");
}

TEST(SpawnWait, ChildInheritsTheEnvironment) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    scoped_env variable("VORN_SPAWN_TEST", "here");
    // The program writes to the standard output it inherits, so the start happens in a child
    // process whose output is captured.
    auto result = test_support::in_child([&] { spawn(program, {"env VORN_SPAWN_TEST"}); });
    EXPECT_EQ(result.out, "VORN_SPAWN_TEST=here\n");
}

// vorn's handlers must never run in the child: a handled signal is at its default
// there, so the child dies of it. An ignored one stays ignored, and the mask is the
// caller's, not the one vorn holds while the child starts. vorn's own state is as it was.
TEST(SpawnWait, ChildStartsWithTheCallersSignals) {
    scratch_dir dir;
    std::string program = dir / "prog.exe";
    test_support::install_helper(program);
    const int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    std::string expected;
    for (int number : handled) {
        expected += "raise " + std::to_string(number) + ": " +
                    std::to_string(test_support::by_signal(number)) + "\n";
    }
    expected += "ignored: 10 28\nblocked: 12 14\nstill handled: 1, mask: 12 14\n";
    std::vector<std::string> printed = on_both_start_paths([&] {
        platform::on_termination_signals([](int) {
            platform::write_all(1, "vorn's handler\n", 15);
            platform::exit_now(1);
        });
        ::signal(SIGWINCH, SIG_IGN);
        ::signal(SIGUSR1, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR2);
        sigaddset(&mask, SIGALRM);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (int number : handled) {
            std::string action = "raise " + std::to_string(number);
            std::printf("%s: %d\n", action.c_str(), spawn(program, {action.c_str()}));
        }
        std::fflush(stdout);
        spawn(program, {"signals"});
        struct sigaction now {};
        ::sigaction(SIGINT, nullptr, &now);
        sigset_t after;
        ::sigprocmask(SIG_BLOCK, nullptr, &after);
        std::string blocked;
        for (int number = 1; number < 32; ++number) {
            if (sigismember(&after, number) == 1) {
                blocked += ' ';
                blocked += std::to_string(number);
            }
        }
        std::printf("still handled: %d, mask:%s\n",
                    now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN, blocked.c_str());
    });
    for (const std::string& out : printed) EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------------

TEST(Probe, TellsFilesAndProgramsApart) {
    scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    test_support::write_file(dir / "plain", "text\n");
    test_support::write_script(dir / "sub/program", "exit 0");
    test_support::write_file(dir / "secret", "#!/bin/sh\n");
    // Mode 0311 gives execute permission without read permission: such a program can be started
    // although it can't be opened for reading, so the two probes must not depend on each other.
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0311), 0);
    ASSERT_EQ(::symlink((dir / "sub/program").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    struct row {
        std::string name;
        bool readable;
        bool executable;
        bool holds_for_root;  // root reads any file
    };
    // A directory can be opened read-only and has execute bits as well, so both probes have to
    // look at the file type to refuse it. Links are followed: the answer is that of the target,
    // and a link to nothing counts as missing.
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
    // File access is decided by the effective user, not the real one, so that is the one to ask
    // for.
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
    // Counted after the set-up, so that only what the loop leaves open can make a difference.
    int before = open_descriptors();
    // The calls cover the ways out: a file, a directory and a missing name for the probe, then a
    // program that runs and one that can't start. Over 20 rounds, a single descriptor lost per
    // round would raise the count by 20.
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

// The answer of statfs decides whether the search keeps anything: only the local file
// systems known to change a directory's times with its names are trusted; network,
// FUSE, shared folders, cluster file systems, FAT with its two-second times and any
// type nobody listed are searched afresh.
TEST(DirectoryTimes, TrustsListedLocalFileSystemsOnly) {
    struct row {
        const char* name;
        long type;
        bool trusted;
    };
    const row rows[] = {
        {"ext4", 0xEF53, true},
        {"tmpfs", 0x01021994, true},
        {"btrfs", 0x9123683E, true},
        {"xfs", 0x58465342, true},
        {"f2fs", 0xF2F52010, true},
        {"overlay", 0x794C7630, true},
        {"signed f2fs", static_cast<int>(0xF2F52010), true},
        {"nfs", 0x6969, false},
        {"cifs", 0xFF534D42, false},
        {"smb2", 0xFE534D42, false},
        {"fuse", 0x65735546, false},
        {"9p", 0x01021997, false},
        {"ceph", 0x00C36400, false},
        {"fat", 0x4D44, false},
        {"exfat", 0x2011BAB0, false},
        {"vboxsf", 0x786F4256, false},
        {"gpfs", 0x47504653, false},
        {"beegfs", 0x19830326, false},
        {"orangefs", 0x20030528, false},
        {"lustre", 0x0BD00BD0, false},
        {"ramfs", 0x858458F6, false},
        {"unknown", 0x12345678, false},
        {"ext4 in the high half", 0x1EF53, false},
        {"signed cifs", static_cast<int>(0xFF534D42), false},
    };
    for (const row& r : rows)
        EXPECT_EQ(platform::file_system_keeps_times(r.type), r.trusted) << r.name;
}

// The stat is of the directory that holds the name, as the host resolves it: a backslash
// separates directories, a colon does not.
TEST(DirectoryTimes, StatsTheDirectoryThatHoldsTheName) {
    test_support::scratch_dir dir;
    // Declared after the scratch directory and so destroyed before it: the test leaves the
    // directory before it is removed.
    test_support::scoped_cwd cwd(dir.path());
    ::mkdir("sub", 0755);
    ::mkdir("x:", 0755);
    // Device and inode together identify a directory however its path is written; an inode number
    // alone is unique only within one file system.
    auto identity = [](const char* name) {
        struct stat info;
        return ::stat(name, &info) == 0
                   ? std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)
                   : std::string("none");
    };
    struct row {
        const char* name;
        const char* directory;
    };
    // The directory "x:" exists, so taking the colon for a separator would find a different
    // directory from "." and fail the row. For "/prog" the part before the slash is empty, yet the
    // answer must be the root.
    const row rows[] = {
        {"prog", "."},   {"sub/prog", "sub"}, {"sub\\prog", "sub"},
        {"x:prog", "."}, {"/prog", "/"},      {"missing/prog", "missing"},
    };
    for (const row& r : rows) {
        platform::directory_stamp stamp = platform::stat_directory_of(r.name);
        std::string got = stamp.exists
                              ? std::to_string(stamp.device) + ":" + std::to_string(stamp.inode)
                              : std::string("none");
        EXPECT_EQ(got, identity(r.directory)) << r.name;
    }
    // A name made in the directory changes its stamp.
    platform::directory_stamp before = platform::stat_directory_of("sub/prog");
    // Making an entry changes the modification time of the directory that holds it, which is the
    // change the stamp has to show.
    test_support::write_file("sub/other", "");
    EXPECT_FALSE(platform::stat_directory_of("sub/prog") == before);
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
    // The mask is changed in a child process, so that of the test runner stays as it is.
    auto result = test_support::in_child([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        // The hold blocks SIGINT, SIGTERM and SIGABRT together, although SIGTERM is blocked
        // already.
        platform::hold_termination_signals(true);
        bool held = blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGABRT);
        platform::hold_termination_signals(false);
        // "1 0 1" means that all three were held, SIGINT is open again and SIGTERM is still
        // blocked. A release that simply unblocked the three would print 0 at the end.
        std::printf("%d %d %d\n", held, blocked(SIGINT), blocked(SIGTERM));
    });
    EXPECT_EQ(result.out, "1 0 1\n");
}

namespace {

// A temporary file is made with a handle of vorn's own (above the ones a command names,
// close-on-exec, owner-only) and read back through it from its start, emptied when it
// is written anew: a file someone puts under its name meanwhile is never what is read.
TEST(TempHandle, ReadsBackItsOwnFileWhateverHoldsTheNameNow) {
    scratch_dir dir;
    std::string name = dir / "p1XXXXXX";
    platform::owned_fd held = platform::create_temp_handle(name.data());
    ASSERT_TRUE(held);
    EXPECT_GE(held.get(), platform::first_private_fd);
    EXPECT_EQ(::fcntl(held.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat info {};
    ASSERT_EQ(::fstat(held.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto read_back = [&] {
        platform::text_stream* stream = platform::reread_text(held.get());
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr)
            return std::string("(none)");
        std::string lines;
        char line[64];
        while (platform::read_line(stream, line, sizeof line).got) lines += std::string(line) + "|";
        platform::close_text(stream);
        return lines;
    };
    ASSERT_EQ(platform::write_all(held.get(), "first line\nsecond\n", 18), 0);
    std::rename(name.c_str(), (dir / "moved").c_str());
    test_support::write_file(name, "intruder\n");
    EXPECT_EQ(read_back(), "first line|second|");
    // Read twice, the same from the start; emptied, only what was written since.
    EXPECT_EQ(read_back(), "first line|second|");
    ASSERT_EQ(platform::empty_file(held.get()), 0);
    ASSERT_EQ(platform::write_all(held.get(), "new\n", 4), 0);
    EXPECT_EQ(read_back(), "new|");
    EXPECT_EQ(test_support::read_file(name), "intruder\n");
}

}  // namespace
