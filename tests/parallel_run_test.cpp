// Several entries at once (-j), end to end: what the run writes, on both streams, and
// its exit code are those of the one-at-a-time run, whatever order the entries finish
// in; the entries really overlap; -s, signals and a reader that goes away end the run
// with nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::vorn_workspace;

struct order_case {
    const char* name;
    std::vector<std::string> words;  // after -jN
    std::string input;               // standard input
    std::map<std::string, std::string> files;
    std::map<std::string, std::optional<std::string>> env;
};

void PrintTo(const order_case& c, std::ostream* out) {
    *out << c.name;
}

// Commands that finish out of order: the first sleeps longest.
std::string out_of_order_commands() {
    std::string listing;
    for (int i = 0; i < 12; ++i) {
        listing += "helper sleep " + std::to_string((12 - i) * 7) + " out o" + std::to_string(i) +
                   " err e" + std::to_string(i) + " exit " + (i % 5 == 3 ? "3" : "0") + "\n";
    }
    return listing;
}

const std::string hostile_names =
    "it's  two.txt\n"
    "a|b\n"
    "<in> out\n"
    "back\\slash\n"
    "semi;colon $HOME $(touch planted-ran)\n"
    "-rf\n"
    "caf\xC3\xA9 \xE2\x98\x83\n"
    "say \"hi\"\n"
    "tab\there\n"
    "\n";

const order_case order_cases[] = {
    {"commands_on_both_streams_finishing_out_of_order", {}, out_of_order_commands(), {}, {}},
    {"failing_not_found_refused_too_long_and_nul",
     {},
     "helper out a exit 2\nno-such-program x\nhelper sleep 30 err slow\n" + std::string(90, 'x') +
         std::string("\nhelper out \0nul\nhelper signal 15\nhelper out last\n", 50),
     {},
     {}},
    {"hostile_names_as_arguments", {"helper", "argv"}, hostile_names, {}, {}},
    {"hostile_names_quoted_with_qd", {"-qd", "helper", "argv"}, hostile_names, {}, {}},
    {"filter_per_entry",
     {"helper", "argv", "@", "@", "-helper", "sleep 10 cat", "[@@]", "@@"},
     hostile_names,
     {},
     {}},
    {"filter_that_fails",
     {"helper", "out", "@", "@", "-helper", "err failed exit 4", "@@"},
     "a\nb\nc\n",
     {},
     {}},
    {"pipes_and_redirections",
     {},
     "helper sleep 40 out p1 | helper cat\nhelper out p2 | helper cat | helper cat\n"
     "helper out p3 > mid.txt\nhelper out x | no-such-filter\nhelper cat < no-such-file\n",
     {},
     {}},
    {"pipes_from_the_template",
     {"helper", "out", "@", "@", "@@", "@p", "helper", "cat", "@p", "helper", "cat"},
     "one\ntwo\nthree\nfour\n",
     {},
     {}},
    {"echo_entry", {"-e", "helper", "sleep", "@", "@", "@@", "out", "@@"}, "30\n1\n20\n", {}, {}},
    {"echo_command_on_stdout",
     {"-E", "-S", "helper", "sleep", "@", "@", "@@", "err", "@@"},
     "30\n1\n20\n",
     {},
     {}},
    {"named_inputs_with_range",
     {"-f2", "-t4", "helper", "out", "@", "a.lst", "missing.lst", "b.lst"},
     "",
     {{"a.lst", "a1\na2\na3\na4\na5\n"}, {"b.lst", "b1\nb2\n"}},
     {}},
    {"records_and_separators", {"-2", "-F,", "helper", "argv"}, "a,b,c\nd\n,e,f\n", {}, {}},
    {"utf8_in_the_c_locale", {"helper", "argv"}, hostile_names, {}, {{"LANG", "C"}}},
    {"host_capacities",
     {"helper", "argv"},
     std::string(200, 'y') + "\nshort\n",
     {},
     {{"VORN_LIMITS", "host"}}},
};

class parallel_order : public ::testing::TestWithParam<order_case> {};

// The ground truth is the run of one entry at a time, which the other tests pin.
TEST_P(parallel_order, is_that_of_one_at_a_time) {
    const order_case& c = GetParam();
    vorn_workspace ws;
    std::string canary = test_support::write_file(ws.dir / "canary", "keep\n");
    // A program of the listing's name in the current directory must never run.
    test_support::write_script(ws.dir / "helper", "touch planted-ran");
    for (const auto& [name, content] : c.files) test_support::write_file(ws.dir / name, content);
    auto run = [&](const std::string& jobs) {
        std::vector<std::string> words = {jobs};
        words.insert(words.end(), c.words.begin(), c.words.end());
        return ws.vorn(words, c.input, c.env);
    };
    auto one = run("-j1");
    EXPECT_FALSE(one.out.empty() && one.err.empty());
    for (const char* jobs : {"-j2", "-j4", "-j16"}) {
        SCOPED_TRACE(jobs);
        auto many = run(jobs);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.exit_code, one.exit_code);
        EXPECT_EQ(many.signal, 0);
        EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
    }
    EXPECT_TRUE(test_support::exists(canary));
    EXPECT_FALSE(test_support::exists(ws.dir / "planted-ran"));
}

INSTANTIATE_TEST_SUITE_P(rows, parallel_order, ::testing::ValuesIn(order_cases),
                         test_support::row_name{});

TEST(parallel_jobs, options_as_given) {
    vorn_workspace ws;
    struct row {
        std::vector<std::string> words;
        int exit_code;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{"-j", "helper", "out"}, 0, "a\nb\n", ""},
        {{"-j0", "helper", "out"}, 0, "a\nb\n", ""},
        {{"-j1024", "helper", "out"}, 0, "a\nb\n", ""},
        {{"-j1025", "helper", "out"}, 1, "", "vorn: error: Too many jobs(MAX:1024)\n"},
        {{"-j-2", "helper", "out"}, 1, "", "vorn: error: Illegal number: -j-2\n"},
        {{"-j99999", "helper", "out"}, 1, "", "vorn: error: Too many jobs(MAX:1024)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words[0]);
        auto result = ws.vorn(r.words, "a\nb\n");
        EXPECT_EQ(result.exit_code, r.exit_code);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
}

// With named inputs too, a parallel run's commands read the null device: several
// would race for vorn's standard input.
TEST(parallel_jobs, commands_read_nothing) {
    vorn_workspace ws;
    test_support::write_file(ws.dir / "list.lst", "1\n2\n3\n");
    auto result = ws.vorn({"-j4", "helper", "cat", "out", "@", "list.lst"}, "standard input\n");
    EXPECT_EQ(result.out, "1\n2\n3\n");
    EXPECT_EQ(result.exit_code, 0);
}

// Every entry waits until all of them have started: the run can only end well when
// that many run at the same time. The bound keeps a broken run from hanging.
TEST(parallel_jobs, entries_run_at_the_same_time) {
    vorn_workspace ws;
    for (int n : {4, 16}) {
        SCOPED_TRACE(n);
        std::string listing;
        std::string want;
        for (int i = 1; i <= n; ++i) {
            std::string id = std::to_string(n) + "." + std::to_string(i);
            listing += "barrier " + id + " " + std::to_string(n) + "\n";
            want += "met " + id + "\n";
        }
        // Each waits for started-N.1 ... started-N.N.
        test_support::write_script(ws.bin + "/barrier",
                                   "touch \"started-$1\"\n"
                                   "n=${1%%.*}\n"
                                   "for k in $(seq 1 \"$2\"); do\n"
                                   "  w=0\n"
                                   "  while [ ! -e \"started-$n.$k\" ]; do\n"
                                   "    sleep 0.01; w=$((w + 1))\n"
                                   "    [ $w -gt 2000 ] && { echo \"alone $1\"; exit 1; }\n"
                                   "  done\n"
                                   "done\n"
                                   "echo \"met $1\"\n");
        auto met = ws.vorn({"-j" + std::to_string(n)}, listing);
        EXPECT_EQ(met.out, want);
        EXPECT_EQ(met.exit_code, 0);
    }
}

// After a failure no new entry starts; the one running finishes and is written in order.
TEST(parallel_jobs, stop_at_a_failure_with_s) {
    vorn_workspace ws;
    std::string input = "helper sleep 100 out 1\nhelper out 2 err failed exit 3\n";
    for (int i = 3; i <= 40; ++i)
        input += "helper touch ran-" + std::to_string(i) + " out " + std::to_string(i) + "\n";
    auto result = ws.vorn({"-s", "-j2"}, input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "failed\n");
    // Entry 1 was still running when 2 failed; whatever the other worker took meanwhile
    // comes after it, in order, and nothing near the end started.
    ASSERT_EQ(result.out.substr(0, 4), "1\n2\n");
    std::string rest = result.out.substr(4);
    std::string expected;
    for (int i = 3; expected.size() < rest.size(); ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(rest, expected);
    EXPECT_LT(rest.size(), 12U);
    EXPECT_FALSE(test_support::exists(ws.dir / "ran-40"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// Starts vorn with `words`, its standard input a file that holds `entries`.
pid_t start_on_entries(const vorn_workspace& ws, const std::vector<std::string>& words,
                       const std::string& entries) {
    std::string path = test_support::write_file(ws.dir / "entries", entries);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = ws.start_vorn(words, fd);
    ::close(fd);
    return pid;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct signal_case {
    const char* name;
    int number;
    bool to_group;  // as a terminal sends it: to vorn, its workers and their programs
};

void PrintTo(const signal_case& c, std::ostream* out) {
    *out << c.name;
}

class parallel_signal : public ::testing::TestWithParam<signal_case> {};

// Eight entries with filters and pipes, each waiting in its second stage: the signal to
// vorn alone reaches every program, and vorn ends by it with no process and no file left.
TEST_P(parallel_signal, ends_every_entry_and_leaves_nothing) {
    const int signal_number = GetParam().number;
    vorn_workspace ws;
    std::string input;
    for (int i = 1; i <= 8; ++i) input += "m" + std::to_string(i) + "\n";
    // A core limit that lets a core be written: vorn sets its own to 0 before it ends by
    // SIGQUIT, as it has cleaned up.
    struct rlimit core_before {};
    ::getrlimit(RLIMIT_CORE, &core_before);
    struct rlimit core_allowed = core_before;
    core_allowed.rlim_cur = core_before.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core_allowed);
    pid_t pid = start_on_entries(ws,
                                 {"-j8", "helper", "touch", "@", "@", "-helper", "cat", "@@", "@p",
                                  "helper", "sleep", "60000"},
                                 input);
    ::setrlimit(RLIMIT_CORE, &core_before);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ready = test_support::wait_until(
        pid,
        [&] {
            for (int i = 1; i <= 8; ++i)
                if (!test_support::exists(ws.dir / ("m" + std::to_string(i))))
                    return false;
            return true;
        },
        status);
    if (ready) {
        ::usleep(100000);
        ::kill(GetParam().to_group ? -pid : pid, signal_number);
        status = wait_for_exit(pid);
    }
    bool group_left = ::kill(-pid, 0) == 0;
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_FALSE(group_left);
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "");
}

const signal_case signal_cases[] = {
    {"sigint", SIGINT, false},   {"sigterm", SIGTERM, false},
    {"sighup", SIGHUP, false},   {"sigint_from_the_terminal", SIGINT, true},
    {"sigpipe", SIGPIPE, false}, {"sigquit_from_the_terminal", SIGQUIT, true},
};

INSTANTIATE_TEST_SUITE_P(termination, parallel_signal, ::testing::ValuesIn(signal_cases),
                         test_support::row_name{});

// A fatal error of the run with -s (an input that cannot be opened) lets the entries
// already running finish and writes them; a failed write of their output ends the run.
TEST(parallel_jobs, fatal_errors_of_the_run) {
    vorn_workspace ws;
    test_support::write_file(ws.dir / "a.lst", "a\nb\nc\n");
    auto stopped = ws.vorn(
        {"-s", "-j4", "helper", "sleep", "50", "out", "@", "a.lst", "missing.lst", "a.lst"});
    EXPECT_EQ(stopped.out, "a\nb\nc\n");
    EXPECT_EQ(stopped.err, "vorn: error: Can't open missing.lst\n");
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});

    test_support::run_options o;
    o.env = ws.environment();
    o.clean_env = true;
    o.cwd = ws.dir.path();
    auto full = test_support::run(
        {"/bin/sh", "-c", "\"$0\" -j2 helper out @ a.lst a.lst > /dev/full; echo \"exit $?\"",
         test_support::vorn_binary()},
        o);
    EXPECT_EQ(full.out, "exit 1\n");
    EXPECT_EQ(full.err, "vorn: error: Can't write standard output: No space left on device\n");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// The processes `pid` started, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
    std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> found;
    std::istringstream listed(test_support::read_file(path).value_or(""));
    for (pid_t child = 0; listed >> child;) found.push_back(child);
    return found;
}

// The state letter and process group of `pid` as /proc gives them; 0 when it is gone.
char process_state(pid_t pid, pid_t* group = nullptr) {
    std::optional<std::string> stat =
        test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
    if (name_end == std::string::npos)
        return 0;
    std::istringstream fields(stat->substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t in_group = 0;
    fields >> state >> parent >> in_group;
    if (group != nullptr)
        *group = in_group;
    return state;
}

// True once `pid` has ended: gone, or a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
    char state = process_state(pid);
    return state == 0 || state == 'Z';
}

// True while a process of group `group` runs (its zombies do not count: whoever adopted
// an orphan may reap it late).
bool group_runs(pid_t group) {
    for (const auto& found : std::filesystem::directory_iterator("/proc")) {
        const std::string name = found.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t in_group = 0;
        char state = process_state(static_cast<pid_t>(std::stol(name)), &in_group);
        if (in_group == group && state != 0 && state != 'Z')
            return true;
    }
    return false;
}

// A worker killed in the middle of an entry (SIGKILL, as the kernel's out-of-memory
// killer sends it): that entry fails, which is said at its place, and the run goes on
// with a new worker; the exit code is 1. The program the worker had started ends with
// it: it never writes again, and no process of the run is left.
TEST(parallel_jobs, a_worker_that_dies_is_reported) {
    vorn_workspace ws;
    pid_t pid = start_on_entries(ws, {"-j2"},
                                 "helper out a\n"
                                 "helper touch started await go touch orphan-wrote out orphan\n"
                                 "helper await go touch canary out c\nhelper out d\n");
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t orphan = 0;
    bool ready = test_support::wait_until(
        pid,
        [&] {
            if (!test_support::exists(ws.dir / "started"))
                return false;
            // The worker whose program waits for "go" and has not written yet.
            for (pid_t worker : children_of(pid)) {
                for (pid_t program : children_of(worker)) {
                    std::string line =
                        test_support::read_file("/proc/" + std::to_string(program) + "/cmdline")
                            .value_or("");
                    if (line.find("orphan-wrote") == std::string::npos)
                        continue;
                    ::kill(worker, SIGKILL);
                    orphan = program;
                    return true;
                }
            }
            return false;
        },
        status);
    if (ready) {
        // Once the worker has ended, its program may go on no further; only then may
        // the entries that wait for "go" go on.
        ready = test_support::wait_until(
            pid, [&] { return process_gone(orphan); }, status);
        test_support::write_file(ws.dir / "go", "");
        if (ready)
            status = wait_for_exit(pid);
    }
    bool group_left = group_runs(pid);
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(group_left);
    EXPECT_TRUE(process_gone(orphan));
    EXPECT_FALSE(test_support::exists(ws.dir / "orphan-wrote"));
    EXPECT_TRUE(test_support::exists(ws.dir / "canary"));
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "a\nc\nd\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"),
              "vorn: error: <stdin>:2: Worker ended before the entry's result\n");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// The worker running a program whose command line holds `mark`, or 0.
pid_t worker_running(pid_t vorn, const std::string& mark) {
    for (pid_t worker : children_of(vorn))
        for (pid_t program : children_of(worker))
            if (test_support::read_file("/proc/" + std::to_string(program) + "/cmdline")
                    .value_or("")
                    .find(mark) != std::string::npos)
                return worker;
    return 0;
}

// True while vorn's process waits in poll for its workers: it has handed out every entry
// it can.
bool parent_waits(pid_t vorn) {
    return test_support::read_file("/proc/" + std::to_string(vorn) + "/wchan")
               .value_or("")
               .find("poll") != std::string::npos;
}

// At -j2 entries 1 and 2 run, 3 waits behind 1 and 4 behind 2. The worker of 2 is
// killed: 2 fails at its place, and 4, which it never started, runs on the worker that
// takes its place, once.
TEST(parallel_jobs, the_entry_behind_a_lost_one_runs_once_elsewhere) {
    vorn_workspace ws;
    pid_t pid = start_on_entries(ws, {"-j2"},
                                 "helper await go out a\n"
                                 "helper await never touch lost-wrote out b\n"
                                 "helper out c\nhelper out d\n");
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t lost = 0;
    bool ready = test_support::wait_until(
        pid,
        [&] {
            lost = worker_running(pid, "lost-wrote");
            return lost != 0 && worker_running(pid, "go") != 0 && parent_waits(pid);
        },
        status);
    if (ready) {
        ::kill(lost, SIGKILL);
        ready = test_support::wait_until(
            pid, [&] { return process_gone(lost); }, status);
        test_support::write_file(ws.dir / "go", "");
        if (ready)
            status = wait_for_exit(pid);
    }
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "a\nc\nd\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"),
              "vorn: error: <stdin>:2: Worker ended before the entry's result\n");
    EXPECT_FALSE(test_support::exists(ws.dir / "lost-wrote"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// With -s at -j2: 3 waits behind 1 and 4 behind 2, and 2 fails while 1 still runs. Neither
// 3 nor 4 starts: the worker of 2 starts nothing after its stop, and 3 is cancelled
// before 1 ends.
TEST(parallel_jobs, a_stop_cancels_the_entries_waiting_behind) {
    vorn_workspace ws;
    pid_t pid = start_on_entries(ws, {"-s", "-j2"},
                                 "helper await go out 1\n"
                                 "helper await fail out 2 err failed exit 3\n"
                                 "helper touch ran-3 out 3\nhelper touch ran-4 out 4\n");
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t failing = 0;
    bool ready = test_support::wait_until(
        pid,
        [&] {
            failing = worker_running(pid, "fail");
            return failing != 0 && worker_running(pid, "go") != 0 && parent_waits(pid);
        },
        status);
    if (ready) {
        test_support::write_file(ws.dir / "fail", "");
        // The failure is seen once its worker has ended and vorn waits again.
        ready = test_support::wait_until(
            pid, [&] { return process_gone(failing) && parent_waits(pid); }, status);
        test_support::write_file(ws.dir / "go", "");
        if (ready)
            status = wait_for_exit(pid);
    }
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready) << test_support::read_file(ws.dir / "stderr").value_or("");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "1\n2\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "failed\n");
    EXPECT_FALSE(test_support::exists(ws.dir / "ran-3"));
    EXPECT_FALSE(test_support::exists(ws.dir / "ran-4"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// Whoever reads the output goes away after one line: vorn ends by SIGPIPE at every
// width, in silence, with nothing left behind.
TEST(parallel_jobs, reader_that_goes_away) {
    vorn_workspace ws;
    std::string input;
    for (int i = 1; i <= 2000; ++i) input += "line" + std::to_string(i) + "\n";
    std::string list = test_support::write_file(ws.dir / "list", input);
    for (const char* jobs : {"-j1", "-j2", "-j8"}) {
        SCOPED_TRACE(jobs);
        test_support::run_options o;
        o.env = ws.environment();
        o.clean_env = true;
        o.cwd = ws.dir.path();
        const std::string script =
            "{ \"$0\" \"$1\" helper out @ list 2>err; echo $? > status; } | head -1; "
            "echo \"tmp: $(ls tmp)\"";
        auto result =
            test_support::run({"/bin/sh", "-c", script, test_support::vorn_binary(), jobs}, o);
        EXPECT_EQ(result.out, "line1\ntmp: \n");
        EXPECT_EQ(test_support::read_file(ws.dir / "status"), "141\n");
        EXPECT_EQ(test_support::read_file(ws.dir / "err"), "");
        EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
    }
}

// Whatever a command does with its streams reaches vorn's output whole: reopening
// /dev/stdout and /dev/stderr (which truncated a file the output waited in), appending
// to them, tee, and more than the memory an entry may keep. With 2>&1 one entry's
// lines keep their order across both streams.
TEST(parallel_jobs, output_through_dev_stdout_and_dev_stderr_arrives_whole) {
    vorn_workspace ws;
    test_support::write_script(ws.bin + "/w",
                               "echo out1 \"$1\"\n"
                               "echo err1 \"$1\" >&2\n"
                               "echo err2 \"$1\" >/dev/stderr\n"
                               "echo out2 \"$1\" >/dev/stdout\n"
                               "echo out3 \"$1\" >>/dev/stdout\n"
                               "echo tee \"$1\" | tee /dev/stderr\n"
                               "[ \"$1\" = 'big one' ] && seq 1 40000\n"
                               "echo last \"$1\"\n");
    std::string entries = "A\nbig one\n$HOME;|<x>\n-rf\ncaf\xC3\xA9\n";
    for (int i = 0; i < 10; ++i) entries += "n" + std::to_string(i) + "\n";
    test_support::write_file(ws.dir / "list", entries);
    // vorn's streams are pipes, as in `vorn ... 2>&1 | less`: a program that reopens
    // /dev/stdout then opens the pipe, not a file that it would truncate.
    const char* separate = "(\"$0\" \"$1\" -e -qd w @ list | cat > out) 2>&1 | cat > err";
    const char* joined = "\"$0\" \"$1\" -e -qd w @ list 2>&1 | cat > out; : > err";
    for (const char* shape : {separate, joined}) {
        SCOPED_TRACE(shape);
        std::string one;
        for (const char* jobs : {"-j1", "-j3", "-j16"}) {
            SCOPED_TRACE(jobs);
            test_support::run_options o;
            o.env = ws.environment();
            o.clean_env = true;
            o.cwd = ws.dir.path();
            auto result = test_support::run(
                {"/bin/sh", "-c", std::string(shape), test_support::vorn_binary(), jobs}, o);
            EXPECT_EQ(result.exit_code, 0);
            std::string got = test_support::read_file(ws.dir / "out").value_or("") + "|" +
                              test_support::read_file(ws.dir / "err").value_or("");
            EXPECT_EQ(got.find('\0'), std::string::npos);
            if (one.empty())
                one = got;
            EXPECT_TRUE(got == one) << got.size() << " bytes, at one at a time " << one.size();
            EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
        }
        // The canary came whole: every number of the big entry, in order.
        std::string numbers;
        for (int i = 1; i <= 40000; ++i) numbers += std::to_string(i) + "\n";
        EXPECT_NE(one.find("tee big one\n" + numbers + "last big one\n"), std::string::npos);
        EXPECT_NE(one.find("out1 n9\n"), std::string::npos);
    }
}

// A worker killed while it waits for its next entry loses nothing: another takes the
// entry, no message, exit code 0, and no write to the dead one ends vorn.
TEST(parallel_jobs, an_idle_worker_killed_loses_nothing) {
    vorn_workspace ws;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    pid_t pid = ws.start_vorn({"-j3", "helper", "out"}, ends[0]);
    ::close(ends[0]);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ready = test_support::wait_until(
        pid, [&] { return children_of(pid).size() == 3; }, status);
    if (ready) {
        // Once the worker is dead (its handles closed), however long a loaded machine
        // takes to end it.
        pid_t victim = children_of(pid).front();
        ::kill(victim, SIGKILL);
        for (int waited = 0; waited < 5000 * test_support::time_factor; ++waited) {
            char state = process_state(victim);
            if (state == 0 || state == 'Z')
                break;
            ::usleep(1000);
        }
        ASSERT_EQ(::write(ends[1], "a\nb\nc\n", 6), 6);
    }
    ::close(ends[1]);
    if (ready)
        status = wait_for_exit(pid);
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_support::read_file(ws.dir / "stdout"), "a\nb\nc\n");
    EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "");
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// A signal while vorn waits for its input ends the run at once and in silence: the
// read it cut short is no failure of the input.
TEST(parallel_jobs, a_signal_while_the_input_waits) {
    for (int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        vorn_workspace ws;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        pid_t pid = ws.start_vorn({"-j2", "helper", "out"}, ends[0]);
        ::close(ends[0]);
        ASSERT_GT(pid, 0);
        int status = 0;
        // Once the workers run and vorn waits in its read of the input.
        auto reading = [&] {
            std::string call =
                test_support::read_file("/proc/" + std::to_string(pid) + "/syscall").value_or("");
            return children_of(pid).size() == 2 &&
                   call.rfind(std::to_string(SYS_read) + " ", 0) == 0;
        };
        bool ready = test_support::wait_until(pid, reading, status);
        if (ready) {
            ::kill(pid, number);
            status = wait_for_exit(pid);
        }
        ::close(ends[1]);
        bool group_left = ::kill(-pid, 0) == 0;
        ::kill(-pid, SIGKILL);
        ASSERT_TRUE(ready);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_FALSE(group_left);
        EXPECT_EQ(test_support::read_file(ws.dir / "stderr"), "");
        EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
    }
}

// A directory for temporary files that cannot be used: one message, exit code 1,
// however many workers would have started.
TEST(parallel_jobs, no_private_directory_is_one_message) {
    vorn_workspace ws;
    auto result = ws.vorn({"-j8", "helper", "out"}, "a\nb\n", {{"TMP", "/nonexistent"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "vorn: error: Can't make temporary directory /nonexistent/jXXXXXX: No such file or "
              "directory\n");
}

// A long run with a worker killed every 500 entries: each entry whose worker died is
// said at its place (what its program wrote before may come too), every other entry is
// written whole and in order, and the killed workers' filter files go with the run.
TEST(parallel_jobs, workers_killed_through_a_long_run) {
    vorn_workspace ws;
    const int entries = 2000;
    std::string input;
    for (int i = 1; i <= entries; ++i) input += std::to_string(i) + "\n";
    pid_t pid =
        start_on_entries(ws, {"-j8", "helper", "out", "@", "@", "-helper", "cat", "out @@"}, input);
    ASSERT_GT(pid, 0);
    int kills = 0;
    int status = 0;
    std::size_t lines_seen = 0;
    bool ended = !test_support::wait_until(
        pid,
        [&] {
            std::string out = test_support::read_file(ws.dir / "stdout").value_or("");
            std::size_t lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
            if (lines >= lines_seen + 1000) {  // two lines an entry
                lines_seen = lines;
                std::vector<pid_t> workers = children_of(pid);
                if (!workers.empty()) {
                    ::kill(workers[static_cast<std::size_t>(kills) % workers.size()], SIGKILL);
                    ++kills;
                }
            }
            return false;
        },
        status);
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_GE(kills, 2);
    std::istringstream out(test_support::read_file(ws.dir / "stdout").value_or(""));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    std::string err = test_support::read_file(ws.dir / "stderr").value_or("");
    int lost = 0;
    int written = 0;
    std::size_t at = 0;
    // Each entry writes its number twice: once itself, once as the filter gave it. One
    // whose worker was killed wrote at most the start of that, as its program died with
    // the worker, and its loss is said.
    for (int number = 1; number <= entries; ++number) {
        const std::string id = std::to_string(number);
        int seen = 0;
        for (; at < lines.size() && lines[at] == id; ++at) ++seen;
        if (seen == 2) {
            ++written;
            continue;
        }
        EXPECT_LT(seen, 2) << id;
        EXPECT_NE(
            err.find("vorn: error: <stdin>:" + id + ": Worker ended before the entry's result\n"),
            std::string::npos)
            << id;
        ++lost;
    }
    EXPECT_EQ(at, lines.size()) << "out of order from line " << at + 1;
    // A worker killed loses the one entry it ran, no other.
    EXPECT_GE(written, entries - kills);
    // vorn's own lines: a sanitizer's runtime may add its own in a sanitized build.
    int said = 0;
    std::istringstream err_lines(err);
    for (std::string line; std::getline(err_lines, line);)
        said += line.rfind("vorn: ", 0) == 0 ? 1 : 0;
    EXPECT_LE(lost, said);
    EXPECT_LE(said, kills) << err;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), said > 0 ? 1 : 0);
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// --retries: a failed entry runs again; only its last attempt's output is written, at
// its place in entry order, at one entry at a time too.

// Fails the first time it is run on a name (keyed on a file of its own), and says which
// attempt it is on both streams.
const char* fails_once_script =
    "if [ -e \"./$1.tried\" ]; then printf 'second [%s]\\n' \"$1\"; "
    "printf 'second err\\n' >&2; exit 0; fi\n"
    ": > \"./$1.tried\"; printf 'first [%s]\\n' \"$1\"; printf 'first err\\n' >&2; exit 5\n";

const std::vector<std::string> retried_names = {
    "it's  two.txt",    "a|b", "<in> out",    "back\\slash",
    "semi;colon $HOME", "-rf", "caf\xC3\xA9", "say \"hi\""};

TEST(parallel_retries, only_the_last_attempt_is_written_in_entry_order) {
    std::string listing;
    std::string want;
    for (const std::string& name : retried_names) {
        listing += name + "\n";
        want += "second [" + name + "]\n";
    }
    std::string want_err;
    for (std::size_t i = 0; i < retried_names.size(); ++i) want_err += "second err\n";
    for (const char* jobs : {"-j1", "-j3"}) {
        for (const char* locale : {"C.UTF-8", "C"}) {
            SCOPED_TRACE(std::string(jobs) + " " + locale);
            vorn_workspace ws;
            test_support::write_script(ws.bin + "/fails-once", fails_once_script);
            std::string canary = test_support::write_file(ws.dir / "canary", "keep\n");
            auto result =
                ws.vorn({jobs, "--retries=1", "-qd", "fails-once"}, listing, {{"LANG", locale}});
            EXPECT_EQ(result.out, want);
            EXPECT_EQ(result.err, want_err);
            EXPECT_EQ(result.exit_code, 0);
            for (const std::string& name : retried_names)
                EXPECT_TRUE(test_support::exists(ws.dir / (name + ".tried"))) << name;
            EXPECT_TRUE(test_support::exists(canary));
            EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
        }
    }
}

// Each attempt is noted in "runs"; an entry that always fails runs 1 + N times and
// fails the run with its last output, a refused entry and a failed filter run once.
TEST(parallel_retries, exhausted_refused_and_filtered_entries) {
    vorn_workspace ws;
    test_support::write_script(ws.bin + "/always-fails",
                               "printf '%s\\n' \"$1\" >> runs; echo \"out $1\"; exit 2\n");
    test_support::write_script(ws.bin + "/bad-filter",
                               "printf 'filter\\n' >> runs; echo 'filter failed' >&2; exit 1\n");
    struct row {
        std::vector<std::string> words;
        std::string input;
        std::string out;
        std::string err;
        std::string runs;  // every attempt noted
    };
    const row rows[] = {
        {{"--retries=2", "always-fails"}, "x\ny\n", "out x\nout y\n", "", "x\nx\nx\ny\ny\ny\n"},
        {{"--retries", "0", "always-fails"}, "x\n", "out x\n", "", "x\n"},
        // The data would be syntax: refused before anything runs, and not run again.
        {{"--retries=3", "always-fails"},
         "a|b\n",
         "",
         "vorn: error: <stdin>:1: Entry holds a command character (|): a|b\n",
         ""},
        {{"--retries=3", "always-fails", "@", "@", "-bad-filter", "x", "@@"},
         "x\n",
         "",
         "filter failed\nvorn: error: <stdin>:1: Filter failed (exit 1)\n",
         "filter\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words[0] + " " + r.input);
        std::error_code ignored;
        std::filesystem::remove(ws.dir / "runs", ignored);
        auto result = ws.vorn(r.words, r.input);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(test_support::read_file(ws.dir / "runs").value_or(""), r.runs);
    }
}

// A timeout is a failure like any other: the entry runs again, and what its attempt that
// timed out wrote, the message included, is dropped.
TEST(parallel_retries, an_attempt_that_timed_out_runs_again) {
    vorn_workspace ws;
    test_support::write_script(ws.bin + "/hangs-once",
                               "if [ -e \"./$1.tried\" ]; then echo \"second $1\"; exit 0; fi\n"
                               ": > \"./$1.tried\"; echo \"first $1\"; exec sleep 60\n");
    const int scaled = test_support::time_factor;
    auto result =
        ws.vorn({"--timeout=" + std::to_string(scaled), "--retries=1", "hangs-once"}, "a\n");
    EXPECT_EQ(result.out, "second a\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// --progress: on a terminal one status line, drawn, redrawn as entries end, cleared
// before other output there and at the end; nothing elsewhere.

TEST(parallel_progress, drawn_redrawn_and_cleared_on_a_terminal) {
    vorn_workspace ws;
    // Each entry takes longer than the line's interval, so every end redraws it.
    test_support::write_file(ws.dir / "list", "a\nb\nc\n");
    for (bool stdout_too : {false, true}) {
        SCOPED_TRACE(stdout_too ? "standard output on the terminal too" : "standard output a file");
        int master = -1;
        int slave = -1;
        char terminal[256];
        ASSERT_EQ(::openpty(&master, &slave, terminal, nullptr, nullptr), 0);
        termios mode{};
        ASSERT_EQ(::tcgetattr(slave, &mode), 0);
        ::cfmakeraw(&mode);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
        int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::vector<std::string> argv = {test_support::vorn_binary(),
                                         "--progress",
                                         "helper",
                                         "sleep",
                                         "150",
                                         "out",
                                         "@",
                                         "list",
                                         "@",
                                         "err",
                                         "@@"};
        test_support::run_options how;
        how.env = ws.environment();
        how.clean_env = true;
        how.cwd = ws.dir.path();
        std::string out_path = stdout_too ? std::string(terminal) : ws.dir / "out";
        pid_t pid = test_support::start_program(argv, how, input, out_path, terminal);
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
        // The line of nothing done, then for each entry: the line taken off, the entry's
        // output, the line with the entry counted; at the end the line taken off.
        const std::string line = "vorn: [0-9] of 3 done(, [0-9.]+/s, [0-9]+s left)? *";
        const std::string blanks = "\r +\r";
        std::regex expected("\rvorn: 0 of 3 done(" + blanks + "([abc]\n)+\r" + line + ")+" +
                            blanks);
        EXPECT_TRUE(std::regex_match(shown, expected)) << shown;
        EXPECT_NE(shown.find("\rvorn: 3 of 3 done"), std::string::npos) << shown;
        // Without the line what is left is the entries' output, whole and in order.
        std::string output = std::regex_replace(shown, std::regex("\r(vorn: [^\r\n]*| +\r)"), "");
        EXPECT_EQ(output, stdout_too ? "a\na\nb\nb\nc\nc\n" : "a\nb\nc\n");
        if (!stdout_too) {
            EXPECT_EQ(test_support::read_file(ws.dir / "out"), "a\nb\nc\n");
        }
    }
}

// Where standard error is no terminal there is no line, and the run is that of one
// entry at a time.
TEST(parallel_progress, nothing_where_standard_error_is_no_terminal) {
    vorn_workspace ws;
    auto plain = ws.vorn({"helper", "out", "@", "@", "err", "@@"}, "a\nb\n");
    auto progress = ws.vorn({"--progress", "helper", "out", "@", "@", "err", "@@"}, "a\nb\n");
    EXPECT_EQ(progress.out, "a\nb\n");
    EXPECT_EQ(progress.err, "a\nb\n");
    EXPECT_EQ(progress.out, plain.out);
    EXPECT_EQ(progress.err, plain.err);
    EXPECT_EQ(progress.exit_code, 0);
}

}  // namespace
