// Starting programs as callers and hosts really start vorn: under a chroot emulator and an
// exec wrapper with a large frame (both loaded with LD_PRELOAD), under a seccomp filter
// that refuses clone3, with descriptors above 9 left open, with many stale names in TMP,
// and with a termination signal sent to vorn alone while a program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::env_changes;

// Entries as listings hold them: blanks, quotes, shell syntax, a leading dash, UTF-8.
const std::vector<std::string> hostile_entries = {
    "two  blanks", "it's", "semi;colon|bar<in>out",
    "$HOME\\back", "-n",   "caf\xc3\xa9 \xe2\x9c\x93"};

std::string lines_of(const std::vector<std::string>& entries, const std::string& before = "",
                     const std::string& after = "") {
    std::string text;
    for (const std::string& entry : entries) text += before + entry + after + "\n";
    return text;
}

// The two ways a program is started: clone3, and the fallback where a filter refuses it.
struct start_path {
    const char* name;
    std::vector<std::string> started_by;
};

const start_path start_paths[] = {
    {"clone3", {}},
    {"clone3_refused", {"refuse", "clone3"}},
};

class process_start : public ::testing::TestWithParam<start_path>,
                      public test_support::vorn_workspace {
  protected:
    process_start() { started_by = GetParam().started_by; }
};

// Every entry reaches the program as one argument, through a pipe too, whichever start
// the host allows; nothing is left in TMP.
TEST_P(process_start, runs_every_command) {
    std::string list = test_support::write_file(dir / "list", lines_of(hostile_entries));
    auto result = vorn({"-qd", "helper", "argv", "@", list, "@", "@p", "helper", "cat"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, lines_of(hostile_entries, "[", "]"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

// A program gets exactly handles 0 to 9: descriptors the caller left open above them
// are not passed on.
TEST_P(process_start, descriptors_the_caller_left_open_are_not_inherited) {
    started_by.insert(started_by.end(), {"keep", "12", "keep", "20"});
    auto result = vorn({"helper", "fds", "out", "@", "@", "@p", "helper", "cat"}, "x\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "fds: 0 1 2\nx\n");
}

// A termination signal sent to vorn alone reaches the program (which notes it and
// ends); vorn then deletes its files and ends by the same signal.
TEST_P(process_start, a_termination_signal_reaches_the_program_then_ends_vorn) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        std::string got = dir / "got";
        std::string started = dir / "started";
        ::unlink(got.c_str());
        ::unlink(started.c_str());
        std::string entries = test_support::write_file(dir / "entries", "E\n");
        int input = ::open(entries.c_str(), O_RDONLY | O_CLOEXEC);
        pid_t pid =
            start_vorn({"helper", "out", "@", "@", "@p", "helper", "trap", std::to_string(number),
                        "got", "touch", "started", "sleep", "60000", "@p", "helper", "cat"},
                       input);
        ::close(input);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ready = test_support::wait_until(
            pid, [&] { return test_support::exists(started); }, status);
        std::vector<std::string> tmp_while = test_support::list_dir(tmp);
        if (ready) {
            ::kill(pid, number);
            while (::waitpid(pid, &status, 0) < 0) {
            }
        }
        ::kill(-pid, SIGKILL);
        ASSERT_TRUE(ready) << test_support::read_file(dir / "stderr").value_or("");
        EXPECT_EQ(tmp_while.size(), 2u);
        EXPECT_TRUE(test_support::exists(got));
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(test_support::read_file(dir / "stderr"), "");
        EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
    }
}

// Loaded in front of execve: a wrapper with a large frame runs on the child's stack in
// vorn's memory. Frames as exec loggers have (40 KiB) and far larger (128 KiB) run every
// command; one larger than the stack faults in the inaccessible region below it, however
// far its first write lands there: that command dies, and vorn, intact, fails the run.
TEST_P(process_start, an_exec_wrapper_with_a_large_frame_runs_every_command) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded, not the shim";
    std::string list = test_support::write_file(dir / "list", lines_of(hostile_entries));
    for (const char* kib : {"40", "128"}) {
        auto result = vorn({"-qd", "helper", "argv", "@", list, "@", "@p", "helper", "cat"}, "",
                           {{"LD_PRELOAD", VORN_EXEC_SHIM}, {"EXEC_SHIM_FRAME_KIB", kib}});
        EXPECT_EQ(result.exit_code, 0) << kib << " KiB: " << result.err;
        EXPECT_EQ(result.out, lines_of(hostile_entries, "[", "]")) << kib << " KiB";
        EXPECT_EQ(result.err, "") << kib << " KiB";
        EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{}) << kib << " KiB";
    }
    auto result = vorn({"-qd", "helper", "argv", "@", list}, "",
                       {{"LD_PRELOAD", VORN_EXEC_SHIM}, {"EXEC_SHIM_FRAME_KIB", "1200"}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(both, process_start, ::testing::ValuesIn(start_paths),
                         test_support::row_name{});

class process_start_host : public ::testing::Test, public test_support::vorn_workspace {};

bool have(const char* program) {
    return ::access(program, X_OK) == 0;
}

// A chroot emulator's exec takes tens of KiB of stack.
TEST_F(process_start_host, every_entry_runs_under_fakechroot) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded";
    if (!have("/usr/bin/fakechroot"))
        GTEST_SKIP() << "fakechroot is not installed";
    std::vector<std::string> entries = {"two  blanks", "it's", "semi;colon|bar", "-n",
                                        "caf\xc3\xa9"};
    std::string list = test_support::write_file(dir / "list", lines_of(entries));
    test_support::run_options options;
    options.env = environment({{"PATH", bin + ":/usr/bin:/bin"}});
    options.clean_env = true;
    options.cwd = dir.path();
    auto result = test_support::run(
        {"/usr/bin/fakechroot", test_support::vorn_binary(), "-qd", "printf", "%s\\n", "@", list},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, lines_of(entries));
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

// With clone3 refused, the child shares vorn's memory with every signal held until it
// has set back each handler: vorn's own and the one a preloaded library installed.
TEST_F(process_start_host, the_fallback_child_sets_back_handlers_that_others_installed) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded, not the shim";
    if (!have("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    std::string trace = dir / "trace";
    test_support::run_options options;
    options.env = environment({{"LD_PRELOAD", VORN_EXEC_SHIM}});
    options.clean_env = true;
    options.cwd = dir.path();
    options.input = "x\n";
    auto result = test_support::run(
        {test_support::helper_binary(), "refuse", "clone3", "exec", "/usr/bin/strace", "-f", "-qq",
         "-e", "trace=rt_sigaction", "-o", trace, test_support::vorn_binary(), "helper", "out"},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "x\n");
    std::string text = test_support::read_file(trace).value_or("");
    EXPECT_NE(text.find("rt_sigaction(SIGUSR2, {sa_handler=SIG_DFL"), std::string::npos) << text;
    EXPECT_NE(text.find("rt_sigaction(SIGTERM, {sa_handler=SIG_DFL"), std::string::npos) << text;
}

// Names left in TMP by runs long gone fill it from AA.AAA on; a run passes them over at
// the cost of a probe or so per pipe file, not one per stale name.
TEST_F(process_start_host, stale_names_in_tmp_cost_nothing) {
    if (!have("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    constexpr int stale = 50000;
    for (int n = 0; n < stale; ++n) {
        char name[16];
        int index = n;
        char letters[5];
        for (int i = 4; i >= 0; --i, index /= 26) letters[i] = static_cast<char>('A' + index % 26);
        std::snprintf(name, sizeof name, "p1%c%c.%c%c%c", letters[0], letters[1], letters[2],
                      letters[3], letters[4]);
        int fd = ::open((tmp + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    constexpr int entries = 50;
    std::string input;
    for (int n = 0; n < entries; ++n) input += "e" + std::to_string(n) + "\n";
    std::string trace = dir / "trace";
    test_support::run_options options;
    // The leak checker cannot work under a tracer.
    options.env = environment({{"ASAN_OPTIONS", "detect_leaks=0"}});
    options.clean_env = true;
    options.cwd = dir.path();
    options.input = input;
    auto result = test_support::run(
        {"/usr/bin/strace", "-qq", "-e", "trace=openat", "-e", "status=failed", "-o", trace,
         test_support::vorn_binary(), "helper", "argv", "@", "@", "@p", "helper", "cat"},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string expected;
    for (int n = 0; n < entries; ++n) expected += "[e" + std::to_string(n) + "]\n";
    EXPECT_EQ(result.out, expected);
    std::ifstream lines(trace);
    int taken = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/p1") != std::string::npos && line.find("EEXIST") != std::string::npos)
            ++taken;
    }
    // AA.AAA for every entry, and now and then a stale name the jump landed on.
    EXPECT_GE(taken, entries);
    EXPECT_LT(taken, 2 * entries);
    EXPECT_EQ(test_support::list_dir(tmp).size(), static_cast<std::size_t>(stale));
}

// Growing the block of a start's arguments runs out of memory as any other block of
// vorn's does: the fixed message and exit code 1, not a program that failed to start.
TEST_F(process_start_host, no_memory_for_the_arguments_is_out_of_memory) {
    if (test_support::under_asan)
        GTEST_SKIP() << "the checker's runtime must be the first library loaded, not the shim";
    std::string long_word(200, 'w');
    auto result =
        vorn({"helper", "touch", "oom", "out", "@", "@", "@p", "helper", "argv", long_word}, "x\n",
             {{"LD_PRELOAD", VORN_OOM_SHIM},
              {"VORN_OOM_REALLOC_AFTER", dir / "oom"},
              {"VORN_LIMITS", "host"},
              {"NOCMDLINE", "1"}});
    EXPECT_TRUE(test_support::exists(dir / "oom"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "xsystem: Out of memory.!\n");
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

}  // namespace
