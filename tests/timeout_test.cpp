// --timeout with real processes: an entry's programs are one process group, ended at
// the deadline (SIGTERM, then SIGKILL for what ignores it), their output kept at the
// entry's place; the next entry runs, -s stops; signals still reach the group; and a
// program that asks the terminal still can, as the terminal's foreground group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::env_changes;
using test_support::time_factor;

// A timeout of `tenths` tenths of a second, grown with the build, as written on the
// command line. Long enough for a program to start and set its signals up on a loaded
// machine, and for an entry that sleeps 0 ms to end well before it.
std::string seconds(int tenths) {
    int scaled = tenths * time_factor;
    return std::to_string(scaled / 10) + "." + std::to_string(scaled % 10);
}

// True when the process `pid` has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    std::size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

// The pids a helper's `pid FILE` wrote.
std::vector<pid_t> pids_in(const std::string& path) {
    std::istringstream text(test_support::read_file(path).value_or(""));
    std::vector<pid_t> pids;
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    return pids;
}

// Waits, a bounded while, until `holds` does.
bool eventually(const std::function<bool()>& holds) {
    for (int tries = 0; tries < 20000 * time_factor; ++tries) {
        if (holds())
            return true;
        ::usleep(500);
    }
    return false;
}

// Waits, a bounded while, until every process of `pids` has ended.
bool all_ended(const std::vector<pid_t>& pids) {
    return eventually([&] {
        for (pid_t pid : pids)
            if (!ended(pid))
                return false;
        return true;
    });
}

class timeout : public ::testing::Test, public test_support::vorn_workspace {};

// A program still running at the deadline is ended with every process of its group, the
// one it started too: SIGTERM first (the leader here traps it), SIGKILL for what ignores
// it. Whichever start the host allows and however the wait can watch the program.
struct group_case {
    const char* name;
    std::vector<std::string> started_by;
    bool leader_traps;  // the leader ends at SIGTERM; else it ignores it and needs SIGKILL
};

class timeout_group : public ::testing::TestWithParam<group_case>,
                      public test_support::vorn_workspace {};

TEST_P(timeout_group, ends_the_program_and_every_process_it_started) {
    const group_case& c = GetParam();
    started_by = c.started_by;
    // Short names relative to the workspace, where vorn runs: the prefix and the tail
    // hold 80 characters each. The entry is the child's sleep.
    std::string pids = "p";
    std::string trapped = "t";
    std::vector<std::string> words = {"--timeout=" + seconds(10),
                                      "helper",
                                      "ignore",
                                      "15",
                                      "fork",
                                      "pid",
                                      pids,
                                      "sleep",
                                      "@",
                                      "@",
                                      "join",
                                      "pid",
                                      pids};
    if (c.leader_traps)
        words.insert(words.end(), {"trap", "15", trapped});
    words.insert(words.end(), {"out", "started", "sleep", "60000"});
    auto result = vorn(words, "60000\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "started\n");
    EXPECT_EQ(result.err, "vorn: error: <stdin>:1: Timed out after " + seconds(10) + " s\n");
    EXPECT_EQ(test_support::exists(dir / trapped), c.leader_traps);
    std::vector<pid_t> group = pids_in(dir / pids);
    EXPECT_EQ(group.size(), 2u);
    EXPECT_TRUE(all_ended(group));
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

const group_case group_cases[] = {
    {"leader_traps_sigterm", {}, true},
    {"all_ignore_sigterm", {}, false},
    {"without_clone3_or_pidfds", {"refuse", "clone3", "refuse", "pidfd_open"}, false},
};

INSTANTIATE_TEST_SUITE_P(group, timeout_group, ::testing::ValuesIn(group_cases),
                         test_support::row_name{});

// What an entry wrote before its deadline stays, at its place; nothing of it runs after
// the stage that was ended (a later stage, the command after a filter); the next entry
// runs unless -s stops the run; the pipe file is gone.
struct entry_case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> command;
    std::string out;
    std::string err;
};

class timeout_entries : public ::testing::TestWithParam<entry_case>,
                        public test_support::vorn_workspace {};

TEST_P(timeout_entries, keep_what_was_written_and_run_nothing_after) {
    const entry_case& c = GetParam();
    std::vector<std::string> words = c.options;
    words.insert(words.begin(), "--timeout=" + seconds(5));
    words.insert(words.end(), c.command.begin(), c.command.end());
    auto result = vorn(words, "60000\n0\n");
    std::string message = "Timed out after " + seconds(5) + " s\n";
    std::string err = c.err;
    for (std::size_t at; (at = err.find("TIMED OUT\n")) != std::string::npos;)
        err.replace(at, 10, message);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, err);
    EXPECT_FALSE(test_support::exists(dir / "later"));
    EXPECT_FALSE(test_support::exists(dir / "later60000"));
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

// The first stage writes, then sleeps as long as the entry says.
const std::vector<std::string> one_stage = {"helper", "out", "said", "err", "told", "sleep"};
const std::vector<std::string> two_stages = {"helper", "out",     "said", "err", "told",
                                             "sleep",  "@",       "@",    "@p",  "helper",
                                             "touch",  "later@@", "cat"};

const entry_case entry_cases[] = {
    {"sequential",
     {},
     one_stage,
     "said\nsaid\n",
     "told\nvorn: error: <stdin>:1: TIMED OUT\ntold\n"},
    {"parallel",
     {"-j2"},
     one_stage,
     "said\nsaid\n",
     "told\nvorn: error: <stdin>:1: TIMED OUT\ntold\n"},
    {"stop_at_the_first_failure",
     {"-s"},
     one_stage,
     "said\n",
     "told\nvorn: error: <stdin>:1: TIMED OUT\n"},
    // The next stage of the pipe does not run: later60000 is never made.
    {"a_pipe", {}, two_stages, "said\n", "told\nvorn: error: <stdin>:1: TIMED OUT\ntold\n"},
    // The filter's time is the entry's: a filter that hangs runs no command.
    {"a_filter_that_hangs",
     {},
     {"helper", "touch", "later", "@", "@", "-helper", "sleep 60000", "@@"},
     "",
     "vorn: error: <stdin>:1: TIMED OUT\nvorn: error: <stdin>:2: TIMED OUT\n"},
};

INSTANTIATE_TEST_SUITE_P(entries, timeout_entries, ::testing::ValuesIn(entry_cases),
                         test_support::row_name{});

// A termination signal sent to vorn alone still reaches the program's whole group, which
// the terminal no longer reaches through vorn's own; vorn then ends by it.
TEST_F(timeout, a_signal_to_vorn_reaches_the_whole_group) {
    std::string entries = test_support::write_file(dir / "entries", "60000\n");
    int input = ::open(entries.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid =
        start_vorn({"--timeout=60", "helper", "fork", "trap", "15", "cg", "touch", "cs", "sleep",
                    "@", "@", "join", "trap", "15", "g", "touch", "s", "sleep", "60000"},
                   input);
    ::close(input);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ready = test_support::wait_until(
        pid, [&] { return test_support::exists(dir / "s") && test_support::exists(dir / "cs"); },
        status);
    if (ready) {
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, &status, 0) < 0) {
        }
    }
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(dir / "stderr").value_or("");
    EXPECT_TRUE(test_support::exists(dir / "g"));
    EXPECT_TRUE(eventually([&] { return test_support::exists(dir / "cg"); }));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

// vorn as a job-control shell starts it: a session whose controlling terminal is a
// pseudo-terminal, vorn a job (a process group) of its own in the foreground, on
// handles 0 to 2. The shell, like any, takes the terminal back when the job stops,
// says "stopped?", reads one line (the user's "fg") and continues the job; it ends with
// the job's exit code, or 128 + the signal that ended it. Each of `replies` is typed
// once the terminal shows one prompt more (a line ending in "?").
struct terminal_run {
    std::string shown;
    int status = -1;
};

[[noreturn]] void be_the_shell(const std::string& terminal, const std::string& cwd,
                               std::vector<char*>& argv, std::vector<char*>& environment) {
    ::setsid();
    int tty = ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::chdir(cwd.c_str()) != 0)
        ::_exit(120);
    for (int number : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) ::signal(number, SIG_IGN);
    pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(tty, ::getpid());
        for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
        ::close(tty);
        for (int number :
             {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTTOU, SIGTTIN, SIGTSTP, SIGQUIT})
            ::signal(number, SIG_DFL);
        ::execve(argv[0], argv.data(), environment.data());
        ::_exit(121);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(tty, job);
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job)
            ::_exit(122);
        if (!WIFSTOPPED(status))
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        ::tcsetpgrp(tty, ::getpgrp());
        (void)!::write(tty, "stopped?\n", 9);
        char line[64];
        (void)!::read(tty, line, sizeof line);
        ::tcsetpgrp(tty, job);
        ::kill(-job, SIGCONT);
    }
}

terminal_run run_on_terminal(const test_support::vorn_workspace& ws,
                             const std::vector<std::string>& words,
                             const std::vector<std::string>& replies) {
    terminal_run run;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    std::string terminal = ::ptsname(master);
    std::vector<std::string> argv = {test_support::vorn_binary()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> environment;
    for (const auto& [name, value] : ws.environment())
        if (value)
            environment.push_back(name + "=" + *value);
    std::vector<char*> argv_pointers;
    for (std::string& word : argv) argv_pointers.push_back(word.data());
    argv_pointers.push_back(nullptr);
    std::vector<char*> environment_pointers;
    for (std::string& entry : environment) environment_pointers.push_back(entry.data());
    environment_pointers.push_back(nullptr);
    pid_t shell = ::fork();
    if (shell == 0)
        be_the_shell(terminal, ws.dir.path(), argv_pointers, environment_pointers);
    std::size_t typed = 0;
    bool gone = false;
    for (int rounds = 0; rounds < 600 * time_factor; ++rounds) {
        struct pollfd watched = {master, POLLIN, 0};
        if (::poll(&watched, 1, 100) > 0) {
            char buffer[512];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                run.shown.append(buffer, static_cast<std::size_t>(n));
            else if (gone)
                break;
        } else if (gone) {
            break;
        }
        std::size_t prompts = 0;
        for (std::size_t at = 0; (at = run.shown.find("?\r\n", at)) != std::string::npos; ++at)
            ++prompts;
        for (; typed < prompts && typed < replies.size(); ++typed)
            (void)!::write(master, replies[typed].data(), replies[typed].size());
        if (!gone && ::waitpid(shell, &run.status, WNOHANG) == shell)
            gone = true;
    }
    if (!gone) {
        ::kill(shell, SIGKILL);
        ::waitpid(shell, &run.status, 0);
    }
    ::close(master);
    return run;
}

// A program in a group of its own that reads the terminal is its foreground group
// while it runs, so it can ask (as rm -i does), and vorn takes the terminal back for
// the next one. The terminal's Ctrl-C and Ctrl-Z then reach the program alone: Ctrl-C
// ends the run too once the program has gone, and Ctrl-Z stops vorn's job with it, so
// the shell can take the terminal and continue the job, as without --timeout.
struct terminal_case {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::string> answers;  // what the terminal shows the programs answering
    int exit_code;                     // the shell's: vorn's, or 128 + the signal
};

class timeout_terminal : public ::testing::TestWithParam<terminal_case>,
                         public test_support::vorn_workspace {};

TEST_P(timeout_terminal, a_program_can_ask_it) {
    const terminal_case& c = GetParam();
    std::string list = test_support::write_file(dir / "list", "a\nb\n");
    terminal_run run = run_on_terminal(
        *this, {"--timeout=" + seconds(50), "helper", "ask", "out", "@", list}, c.replies);
    std::vector<std::string> answers;
    for (std::size_t at = 0; (at = run.shown.find("answer: ", at)) != std::string::npos; ++at)
        answers.push_back(run.shown.substr(at, run.shown.find_first_of("\r\n", at) - at));
    EXPECT_EQ(answers, c.answers) << run.shown;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.exit_code)
        << run.status << ": " << run.shown;
    EXPECT_EQ(run.shown.find("Timed out"), std::string::npos) << run.shown;
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

const terminal_case terminal_cases[] = {
    {"both_asked", {"yes\n", "no\n"}, {"answer: yes", "answer: no"}, 0},
    {"control_c_ends_the_run", {"\x03"}, {}, 128 + SIGINT},
    {"control_z_stops_the_job", {"\x1a", "fg\nyes\n", "no\n"}, {"answer: yes", "answer: no"}, 0},
};

INSTANTIATE_TEST_SUITE_P(terminal, timeout_terminal, ::testing::ValuesIn(terminal_cases),
                         test_support::row_name{});

}  // namespace
