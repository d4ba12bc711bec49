// The job log end to end: its exact columns as a reader that splits at tabs sees them,
// at -j1 (one worker, its programs reading the null device) and under -j; --resume and
// --resume-failed over a listing that changed; hostile names in the Command column that
// match again when resumed; and a run SIGKILLed at random moments and resumed until it
// is done, which leaves whole lines and runs every entry to success exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::vorn_workspace;

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand";

// The log's lines split at tabs, header first; every line must end in a newline.
std::vector<std::vector<std::string>> columns_of(const std::string& log) {
    std::vector<std::vector<std::string>> lines;
    EXPECT_TRUE(log.empty() || log.back() == '\n') << "a line cut short";
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> columns;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            columns.push_back(line.substr(at, tab - at));
        columns.push_back(line.substr(at));
        lines.push_back(columns);
    }
    return lines;
}

std::vector<std::vector<std::string>> log_of(const vorn_workspace& ws) {
    return columns_of(test_support::read_file(ws.dir / "log").value_or(""));
}

// A number with three decimals, optionally padded with blanks in front.
bool is_seconds(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    std::size_t point = text.find('.');
    return first != std::string::npos && point != std::string::npos && point > first &&
           text.size() == point + 4 &&
           text.find_first_not_of("0123456789.", first) == std::string::npos;
}

struct columns_case {
    const char* name;
    const char* jobs;
};

void PrintTo(const columns_case& c, std::ostream* out) {
    *out << c.name;
}

const columns_case columns_cases[] = {{"one_worker", "-j1"}, {"four_workers", "-j4"}};

class job_log_columns : public ::testing::TestWithParam<columns_case> {};

// Entries that are commands: one that writes, one that fails, one not found, one that
// reads its standard input.
TEST_P(job_log_columns, say_each_entry_that_ran) {
    vorn_workspace ws;
    const auto before = std::chrono::system_clock::now();
    auto result = ws.vorn({GetParam().jobs, "--joblog=log"},
                          "helper out hi\nhelper err oops exit 3\nnowhere-to-be-found\n"
                          "helper cat\n");
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(result.out, "hi\n");
    EXPECT_EQ(result.exit_code, 1);
    auto lines = log_of(ws);
    ASSERT_EQ(lines.size(), 5U);
    std::string joined_header;
    for (const auto& column : lines[0])
        joined_header += (joined_header.empty() ? "" : "\t") + column;
    EXPECT_EQ(joined_header, header);
    std::map<std::string, std::vector<std::string>> by_seq;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 9U);
        by_seq[lines[i][0]] = lines[i];
    }
    struct expected_line {
        const char* seq;
        const char* receive;
        const char* exit_value;
        const char* command;
    };
    const expected_line expected[] = {
        // Without a prefix the command is a blank, the entry and a blank.
        {"1", "3", "0", " helper out hi "},
        {"2", "0", "3", " helper err oops exit 3 "},
        {"3", "0", "255", " nowhere-to-be-found "},
        {"4", "0", "0", " helper cat "},
    };
    const double from = std::chrono::duration<double>(before.time_since_epoch()).count();
    const double to = std::chrono::duration<double>(after.time_since_epoch()).count();
    for (const expected_line& e : expected) {
        ASSERT_EQ(by_seq.count(e.seq), 1U) << e.seq;
        const auto& c = by_seq[e.seq];
        EXPECT_EQ(c[1], ":");
        EXPECT_TRUE(is_seconds(c[2])) << c[2];
        EXPECT_GE(std::stod(c[2]), from - 0.001);
        EXPECT_LE(std::stod(c[2]), to);
        EXPECT_TRUE(is_seconds(c[3])) << c[3];
        EXPECT_EQ(c[3].size(), 10U) << c[3];
        EXPECT_LE(std::stod(c[3]), to - from);
        EXPECT_EQ(c[4], "0");
        EXPECT_EQ(c[5], e.receive) << e.command;
        EXPECT_EQ(c[6], e.exit_value) << e.command;
        EXPECT_EQ(c[7], "0");
        EXPECT_EQ(c[8], e.command);
    }
}

INSTANTIATE_TEST_SUITE_P(job_log_run, job_log_columns, ::testing::ValuesIn(columns_cases),
                         test_support::row_name{});

// At -j1 a job log makes the run one worker's: its programs read the null device, as
// under -j, where they would otherwise read vorn's standard input.
TEST(job_log_run, one_worker_programs_read_the_null_device) {
    vorn_workspace ws;
    // An entry refused (data that would be a pipe) runs nothing and has no line.
    test_support::write_file(ws.dir / "list.lst", "a\nx|y\n");
    const std::vector<std::string> words = {"helper", "cat", "out", "@", "list.lst"};
    EXPECT_EQ(ws.vorn(words, "standard input\n").out, "standard input\na\n");
    std::vector<std::string> logged = {"--joblog=log"};
    logged.insert(logged.end(), words.begin(), words.end());
    auto result = ws.vorn(logged, "standard input\n");
    EXPECT_EQ(result.out, "a\n");
    EXPECT_EQ(result.err, "vorn: error: list.lst:2: Entry holds a command character (|): x|y\n");
    EXPECT_EQ(result.exit_code, 1);
    auto lines = log_of(ws);
    ASSERT_EQ(lines.size(), 2U);
    ASSERT_EQ(lines[1].size(), 9U);
    EXPECT_EQ(lines[1][0], "1");
    EXPECT_EQ(lines[1][5], "2");
    EXPECT_EQ(lines[1][8], "helper cat out a ");
}

// Runs `helper touch ENTRY < ENTRY.in` over list.lst with `options`, after removing
// what the last run touched: an entry fails (its stage cannot run) while ENTRY.in is
// missing.
test_support::run_result run_over_list(const vorn_workspace& ws, const std::string& list,
                                       const std::vector<std::string>& options) {
    test_support::write_file(ws.dir / "list.lst", list);
    for (const std::string& name : test_support::list_dir(ws.dir.path()))
        if (name.rfind("ran.", 0) == 0 && name.find(".in") == std::string::npos)
            ::unlink((ws.dir / name).c_str());
    std::vector<std::string> words = options;
    words.insert(words.end(),
                 {"--joblog=log", "helper", "touch", "@", "list.lst", "@", "<", "@@.in"});
    return ws.vorn(words);
}

// What the last run touched.
std::vector<std::string> ran(const vorn_workspace& ws) {
    std::vector<std::string> names;
    for (const std::string& name : test_support::list_dir(ws.dir.path()))
        if (name.rfind("ran.", 0) == 0 && name.find(".in") == std::string::npos)
            names.push_back(name.substr(4));
    return names;
}

TEST(job_log_resume, skips_what_ended_or_succeeded) {
    vorn_workspace ws;
    for (const char* name : {"ran.a.in", "ran.c.in", "ran.new.in", "ran.e.in"})
        test_support::write_file(ws.dir / name, "");
    auto first = run_over_list(ws, "ran.a\nran.b\nran.c\nran.d\n", {"-j2"});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(ran(ws), (std::vector<std::string>{"a", "c"}));
    test_support::write_file(ws.dir / "ran.b.in", "");
    test_support::write_file(ws.dir / "ran.d.in", "");

    // --resume: every entry that ended, whatever its exit code; only the new one runs.
    const std::string listing = "ran.new\nran.a\nran.b\nran.c\nran.d\n";
    auto resumed = run_over_list(ws, listing, {"--resume"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(ran(ws), (std::vector<std::string>{"new"}));

    // --resume-failed: the failures run again, the successes do not.
    auto failed = run_over_list(ws, listing + "ran.e\n", {"-j3", "--resume-failed"});
    EXPECT_EQ(failed.exit_code, 0) << failed.err;
    EXPECT_EQ(ran(ws), (std::vector<std::string>{"b", "d", "e"}));

    // The log went on being appended: one header, 4 + 1 + 3 lines.
    auto lines = log_of(ws);
    ASSERT_EQ(lines.size(), 9U);
    EXPECT_EQ(lines[0][0], "Seq");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i][0], "Seq");

    // Nothing is left to run; without --resume the log begins anew and all of it runs.
    auto done = run_over_list(ws, listing + "ran.e\n", {"--resume-failed"});
    EXPECT_EQ(ran(ws), std::vector<std::string>{});
    EXPECT_EQ(log_of(ws).size(), 9U);
    auto again = run_over_list(ws, "ran.a\nran.c\n", {});
    EXPECT_EQ(ran(ws), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(log_of(ws).size(), 3U);
}

// A log whose last line was cut short (a write that failed) is ended before the next
// line, which then stands alone and matches when resumed; the cut line matches nothing.
TEST(job_log_resume, a_line_cut_short_is_ended_first) {
    vorn_workspace ws;
    for (const char* cut : {"2\t:\t1.000\t0.001\t0\t0\t0\t0\thelper out", "2\t:\t1.0", "2"}) {
        SCOPED_TRACE(cut);
        test_support::write_file(ws.dir / "log", std::string(header) + "\n" + cut);
        auto first = ws.vorn({"--joblog=log", "--resume", "helper", "out"}, "x\n");
        EXPECT_EQ(first.out, "x\n");
        auto second = ws.vorn({"--joblog=log", "--resume", "helper", "out"}, "x\n");
        EXPECT_EQ(second.out, "");
        auto lines = log_of(ws);
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[2].size(), 9U);
        EXPECT_EQ(lines[2][8], "helper out x ");
    }
}

// A command that occurs twice is run twice; the log's one line skips only the first.
TEST(job_log_resume, counts_the_occurrences_of_a_command) {
    vorn_workspace ws;
    auto first = ws.vorn({"--joblog=log", "helper", "out"}, "x\n");
    EXPECT_EQ(first.out, "x\n");
    auto second = ws.vorn({"--joblog=log", "--resume", "helper", "out"}, "x\ny\nx\nx\n");
    EXPECT_EQ(second.out, "y\nx\nx\n");
    auto third = ws.vorn({"--joblog=log", "--resume", "helper", "out"}, "x\ny\nx\nx\nx\n");
    EXPECT_EQ(third.out, "x\n");
}

// Names with a tab, a newline (-z, inside -qd's quotes), a backslash, quotes and UTF-8:
// the Command column holds them escaped on one line, and a resumed run matches them.
TEST(job_log_resume, hostile_names_round_trip) {
    vorn_workspace ws;
    std::string entries;
    // The longest name makes a command longer than a result carries in its record.
    const std::string longest(79, 'n');
    for (const char* name : {"tab\there", "new\nline", "back\\slash", "it's", "caf\xc3\xa9"})
        entries += std::string(name) + '\0';
    entries += longest + '\0';
    auto first = ws.vorn({"-z", "-qd", "--joblog=log", "helper", "argv"}, entries);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "[tab\there]\n[new\nline]\n[back\\slash]\n[it's]\n[caf\xc3\xa9]\n[" +
                             longest + "]\n");
    auto lines = log_of(ws);
    ASSERT_EQ(lines.size(), 7U);
    std::vector<std::string> commands;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 9U);
        commands.push_back(lines[i][8]);
    }
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "helper argv \"back\\\\slash\" ", "helper argv \"caf\xc3\xa9\" ",
                            "helper argv \"it's\" ", "helper argv \"new\\x0Aline\" ",
                            "helper argv \"" + longest + "\" ", "helper argv \"tab\\there\" "}));
    auto resumed = ws.vorn({"-z", "-qd", "--joblog=log", "--resume", "helper", "argv"},
                           entries + std::string("more\0", 5));
    EXPECT_EQ(resumed.out, "[more]\n");
    EXPECT_EQ(resumed.err, "");
}

// With -n a line is a batch's: its Seq the run number of its first entry, its Command
// the batch's; resumed with the same batches, none runs again.
TEST(job_log_resume, batches_are_logged_and_skipped_whole) {
    vorn_workspace ws;
    auto first = ws.vorn({"-n2", "--joblog=log", "helper", "argv"}, "a\nb\nc\n");
    EXPECT_EQ(first.out, "[a]\n[b]\n[c]\n");
    auto lines = log_of(ws);
    ASSERT_EQ(lines.size(), 3U);
    ASSERT_EQ(lines[1].size(), 9U);
    ASSERT_EQ(lines[2].size(), 9U);
    EXPECT_EQ(lines[1][0], "1");
    EXPECT_EQ(lines[1][5], "8");
    EXPECT_EQ(lines[1][8], "helper argv a b ");
    EXPECT_EQ(lines[2][0], "3");
    EXPECT_EQ(lines[2][8], "helper argv c ");
    auto again = ws.vorn({"-n2", "-j2", "--joblog=log", "--resume", "helper", "argv"}, "a\nb\nc\n");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.exit_code, 0);
}

// A dry run makes no log and changes none; resumed, it shows only what is left to run.
TEST(job_log_resume, a_dry_run_only_reads_the_log) {
    vorn_workspace ws;
    auto none = ws.vorn({"--dry-run", "--joblog=log", "helper", "touch"}, "a\n");
    EXPECT_EQ(none.err, "helper touch a \n");
    EXPECT_FALSE(test_support::exists(ws.dir / "log"));
    const std::string log =
        std::string(header) + "\n1\t:\t1.000\t0.001\t0\t0\t0\t0\thelper touch a \n";
    test_support::write_file(ws.dir / "log", log);
    for (const char* jobs : {"-j1", "-j3"}) {
        auto left =
            ws.vorn({jobs, "--dry-run", "--resume", "--joblog=log", "helper", "touch"}, "a\nb\n");
        EXPECT_EQ(left.err, "helper touch b \n") << jobs;
        EXPECT_EQ(test_support::read_file(ws.dir / "log"), log) << jobs;
        EXPECT_FALSE(test_support::exists(ws.dir / "a"));
        EXPECT_FALSE(test_support::exists(ws.dir / "b"));
    }
}

struct refused_case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
};

void PrintTo(const refused_case& c, std::ostream* out) {
    *out << c.name;
}

const refused_case refused_cases[] = {
    {"resume_without_log", {"--resume"}, "vorn: error: Option --resume needs --joblog\n"},
    {"resume_failed_without_log",
     {"--resume-failed"},
     "vorn: error: Option --resume-failed needs --joblog\n"},
    {"resume_with_a_filter",
     {"--joblog=log", "--resume", "helper", "touch", "@", "@", "-helper", "cat", "@@"},
     "vorn: error: Option --resume cannot be used with a filter\n"},
    {"log_is_a_directory", {"--joblog=."}, "vorn: error: Can't open job log .: Is a directory\n"},
    {"log_in_no_directory",
     {"--joblog=none/log"},
     "vorn: error: Can't open job log none/log: No such file or directory\n"},
    {"empty_name", {"--joblog="}, "vorn: error: Option --joblog needs a file name\n"},
};

class job_log_refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(job_log_refused, runs_nothing) {
    const refused_case& c = GetParam();
    vorn_workspace ws;
    std::vector<std::string> words = c.words;
    if (words.size() == 1)
        words.insert(words.end(), {"helper", "touch", "ran"});
    auto result = ws.vorn(words, "a\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(test_support::exists(ws.dir / "ran"));
    EXPECT_FALSE(test_support::exists(ws.dir / "a"));
    EXPECT_EQ(test_support::list_dir(ws.tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(job_log_run, job_log_refused, ::testing::ValuesIn(refused_cases),
                         test_support::row_name{});

std::size_t line_count(const vorn_workspace& ws) {
    std::string log = test_support::read_file(ws.dir / "log").value_or("");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

// Killed (the whole process group, as a cluster's time limit does) after a random number
// of lines, and resumed, until a run ends by itself: every entry succeeded exactly once
// in the log, and the log holds whole lines only.
TEST(job_log_killed, resumes_until_done) {
    vorn_workspace ws;
    constexpr int entries = 150;
    std::string listing;
    for (int i = 1; i <= entries; ++i) listing += "e" + std::to_string(i) + "\n";
    test_support::write_file(ws.dir / "list.lst", listing);
    std::mt19937 random(std::random_device{}());
    struct closer {
        int fd;
        int get() const { return fd; }
        ~closer() { ::close(fd); }
    } null_input{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    int rounds = 0;
    for (;; ++rounds) {
        ASSERT_LT(rounds, entries + 10);
        const std::size_t before = line_count(ws);
        const std::size_t wanted = before + 1 + random() % 25;
        pid_t pid = ws.start_vorn(
            {"-j4", "--joblog=log", "--resume", "helper", "sleep", "20", "out", "@", "list.lst"},
            null_input.get());
        ASSERT_GT(pid, 0);
        int status = 0;
        bool killed = test_support::wait_until(
            pid, [&] { return line_count(ws) >= wanted; }, status);
        if (killed) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::kill(-pid, SIGKILL);  // nothing of it may be left to write the log
        if (!killed) {
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0)
                << test_support::read_file(ws.dir / "stderr").value_or("");
            break;
        }
    }
    auto lines = log_of(ws);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].size(), 9U);
    EXPECT_EQ(lines[0][0], "Seq");
    std::map<std::string, int> succeeded;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 9U) << i;
        EXPECT_EQ(lines[i][6], "0");
        ++succeeded[lines[i][8]];
    }
    ASSERT_EQ(succeeded.size(), static_cast<std::size_t>(entries));
    for (int i = 1; i <= entries; ++i)
        EXPECT_EQ(succeeded["helper sleep 20 out e" + std::to_string(i) + " "], 1) << i;
    EXPECT_GT(rounds, 0) << "never killed";
}

}  // namespace
