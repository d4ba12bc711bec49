// The pipeline runner: which file every stage reads and writes, redirections and handle
// maps and how they are undone, CMDLINE, the temporary names and files, the status.
//
// The runner works on this process's own handles, so every line runs in a forked child
// whose standard input, output and error are files.
#include "execution/pipeline_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "execution/xs_failure.h"
#include "platform/platform.h"
#include "tests/executor_support.h"
#include "tests/test_support.h"

namespace {

using test_support::exists;
using test_support::list_dir;
using test_support::read_file;
using test_support::scoped_cwd;
using test_support::scoped_env;
using test_support::scratch_dir;
using test_support::write_file;

/// The xsystem status of a program that exited with `code`.
constexpr std::int16_t exit_status(int code) {
    return static_cast<std::int16_t>(code << 8);
}
constexpr std::int16_t not_found = exit_status(255);

struct child_result {
    std::string report;  // what the body returned
    std::string out;     // the child's standard output
    std::string err;     // the child's standard error
};

/// Runs `body` in a child that starts with handles 0, 1 and 2 only (standard input holding
/// `input`), and returns what it reported and what it wrote.
child_result in_runner_child(const std::function<std::string()>& body,
                             const std::string& input = "") {
    scratch_dir box;
    const std::string report_path = box / "report";
    test_support::run_result run = test_support::in_child(
        [&] {
            ::close_range(3, ~0U, 0);
            std::string report = body();
            write_file(report_path, report);
        },
        input);
    EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal;
    return {read_file(report_path).value_or("<no report>"), run.out, run.err};
}

/// "0 1 2"-style list of the open descriptors from `first` to 1023.
std::string open_fds_from(int first) {
    std::string list;
    for (int fd = first; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1)
            continue;
        if (!list.empty())
            list += ' ';
        list += std::to_string(fd);
    }
    return list;
}

/// What handles 0 to 9 refer to (file identity and close-on-exec), or that they are closed.
std::string handles_0_to_9() {
    std::ostringstream text;
    for (int fd = 0; fd < 10; ++fd) {
        struct stat info;
        text << fd << ':';
        if (::fstat(fd, &info) != 0) {
            text << "closed ";
        } else {
            text << info.st_dev << '/' << info.st_ino << '/' << ::fcntl(fd, F_GETFD) << ' ';
        }
    }
    return text.str();
}

/// Which of the named files `fd` refers to: its label, "closed" or "other".
std::string label(int fd, const std::map<std::string, std::string>& files) {
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return "closed";
    for (const auto& [name, path] : files) {
        struct stat other;
        if (::stat(path.c_str(), &other) == 0 && other.st_dev == info.st_dev &&
            other.st_ino == info.st_ino) {
            return name;
        }
    }
    return "other";
}

/// Opens `path` and moves it onto handle `fd`.
void open_onto(const std::string& path, int flags, int fd) {
    int opened = ::open(path.c_str(), flags, 0600);
    ASSERT_GE(opened, 0) << path;
    if (opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

// A stage that reports on standard error which file it reads and writes: the p1 or p2
// pipe file in the directory $2, or another ("own": the runner's own handle).
constexpr const char* where_script = R"sh(which() {
    w=own
    for f in "$2"/p1*; do [ "/proc/self/fd/$1" -ef "$f" ] && w=p1; done
    for f in "$2"/p2*; do [ "/proc/self/fd/$1" -ef "$f" ] && w=p2; done
}
which 0 "$2"; in=$w
which 1 "$2"
echo "$1 $in $w" >&2)sh";

/// The current directory holds the helper program `h`, the script `where` and the files
/// the lines use; TMP is a directory of its own, so leftovers show.
class pipeline_runner_fixture : public ::testing::Test {
  protected:
    pipeline_runner_fixture() {
        test_support::install_helper(dir / "h");
        test_support::write_script(dir / "where", where_script);
    }

    /// Fails when a pipe file is left in TMP or in the current directory.
    void expect_no_pipe_files() {
        EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{});
        for (const std::string& name : list_dir(dir.path())) {
            EXPECT_NE(name.substr(0, 2), "p1") << name;
            EXPECT_NE(name.substr(0, 2), "p2") << name;
        }
    }

    /// Runs `line` in a child; the report is the status.
    child_result run_line(const std::string& line, const std::string& input = "") {
        return in_runner_child(
            [&] {
                return std::to_string(
                    xs_status_word(xs_run_line(test_support::context(), line.c_str(), {})));
            },
            input);
    }

    scratch_dir dir;
    scratch_dir tmp;
    scoped_cwd cwd{dir.path()};
    scoped_env path{"PATH", dir.path()};
    scoped_env tmp_env{"TMP", tmp.path()};
    scoped_env temp_env{"TEMP", std::nullopt};
    scoped_env comspec{"COMSPEC", std::nullopt};
    scoped_env lang{"LANG", "C.UTF-8"};
    scoped_env lc_all{"LC_ALL", std::nullopt};
    scoped_env lc_ctype{"LC_CTYPE", std::nullopt};
    scoped_env cmdline{"CMDLINE", std::nullopt};
    scoped_env nocmdline{"NOCMDLINE", std::nullopt};
};

// ---------------------------------------------------------------------------------
// Whole lines.

struct line_case {
    const char* name;
    std::string line;
    std::string input;
    std::map<std::string, std::string> files;  // written before the line
    std::string out;
    std::string err;
    std::int16_t status;
    std::map<std::string, std::string> after;  // expected contents afterwards
};

class pipeline_runner_lines : public pipeline_runner_fixture,
                              public ::testing::WithParamInterface<line_case> {};

TEST_P(pipeline_runner_lines, runs_the_line) {
    const line_case& c = GetParam();
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    child_result r = run_line(c.line, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.report, std::to_string(c.status));
    for (const auto& [name, content] : c.after) EXPECT_EQ(read_file(dir / name), content) << name;
    expect_no_pipe_files();
}

const line_case line_cases[] = {
    {"one_stage", "h out a", "", {}, "a\n", "", 0, {}},
    // A built-in goes to the interpreter with the same handles as a program would.
    {"a_built_in_with_a_redirection_and_a_map",
     "echo a  b > f 2>&1 | h cat",
     "",
     {},
     "",
     "",
     0,
     {{"f", "a b\n"}}},
    {"exit_code_in_high_byte", "h exit 3", "", {}, "", "", exit_status(3), {}},
    {"exit_code_255", "h exit 255", "", {}, "", "", exit_status(255), {}},
    // Ended by SIGTERM: 128 + 15 in the low byte of the launch result, which becomes the
    // high byte of the status; what lies above it is dropped.
    {"killed_by_a_signal", "h signal 15", "", {}, "", "", exit_status(128 + 15), {}},
    {"four_stages_pass_the_data_on",
     "h cat out a | h cat out b | h cat out c | h cat out d",
     "IN\n",
     {},
     "IN\na\nb\nc\nd\n",
     "",
     0,
     {}},
    // The third stage rewrites the first pipe file: a longer old content must not show.
    {"rewritten_pipe_file_is_emptied",
     "h out aaaaaaaaaaaaaaaa | h out b | h out c | h cat",
     "",
     {},
     "c\n",
     "",
     0,
     {}},
    {"last_stage_decides", "h exit 3 | h exit 4", "", {}, "", "", exit_status(4), {}},
    {"own_output_wins_over_the_pipe", "h out a > f | h cat", "IN\n", {}, "", "", 0, {{"f", "a\n"}}},
    {"own_input_wins_over_the_pipe", "h out a | h cat < g", "", {{"g", "G\n"}}, "G\n", "", 0, {}},
    {"output_truncates",
     "h out new > log",
     "",
     {{"log", "old old old\n"}},
     "",
     "",
     0,
     {{"log", "new\n"}}},
    {"append_keeps_the_content",
     "h out new >> log",
     "",
     {{"log", "old\n"}},
     "",
     "",
     0,
     {{"log", "old\nnew\n"}}},
    {"append_from_a_pipe",
     "h out x | h cat >> log",
     "",
     {{"log", "old\n"}},
     "",
     "",
     0,
     {{"log", "old\nx\n"}}},
    {"error_into_the_output_file", "h out o err e > f 2>&1", "", {}, "", "", 0, {{"f", "o\ne\n"}}},
    {"error_into_the_pipe", "h out o err e 2>&1 | h cat", "", {}, "o\ne\n", "", 0, {}},
    {"error_onto_own_output", "h err e 2>&1", "", {}, "e\n", "", 0, {}},
    // 1 becomes a copy of 2, then 2 a copy of the new 1: no swap.
    {"both_onto_the_former_error", "h out o err e 1>&2 2>&1", "", {}, "", "o\ne\n", 0, {}},
    // A redirection that cannot be opened fails its stage, which does not run: it would
    // read vorn's own input, or write to the terminal.
    {"missing_input_fails_the_stage", "h cat < missing", "IN\n", {}, "", "", not_found, {}},
    {"missing_input_after_a_bar_fails_the_stage",
     "h out a | h cat < missing",
     "IN\n",
     {},
     "",
     "",
     not_found,
     {}},
    {"output_into_a_missing_directory_fails_the_stage",
     "h out a > nodir/f",
     "",
     {},
     "",
     "",
     not_found,
     {}},
    // The failed first stage's pipe file was created empty: no fall-back to own input.
    // The line fails with it, although the last stage succeeded.
    {"first_stage_not_found", "nosuch | h cat out b", "IN\n", {}, "b\n", "", not_found, {}},
    {"last_stage_not_found", "h exit 3 | nosuch", "", {}, "", "", not_found, {}},
    {"cmdline_is_program_blank_args", "h cmdline", "", {}, "CMDLINE=h cmdline\n", "", 0, {}},
    {"cmdline_keeps_the_blank_before_a_bar",
     "h cmdline | h cat",
     "",
     {},
     "CMDLINE=h cmdline \n",
     "",
     0,
     {}},
    {"cmdline_is_set_for_every_stage",
     "h out a | h cmdline",
     "",
     {},
     "CMDLINE=h cmdline\n",
     "",
     0,
     {}},
};

INSTANTIATE_TEST_SUITE_P(table, pipeline_runner_lines, ::testing::ValuesIn(line_cases),
                         test_support::row_name{});

struct placement_case {
    const char* name;
    std::string line;
    std::string err;
};

class pipeline_runner_placement : public pipeline_runner_fixture,
                                  public ::testing::WithParamInterface<placement_case> {};

// Stage k writes the p1 file when k is odd and the p2 file when k is even, and reads what
// stage k - 1 wrote.
TEST_P(pipeline_runner_placement, every_stage_reads_and_writes_its_file) {
    const placement_case& c = GetParam();
    std::string line = c.line;
    for (std::size_t at; (at = line.find("{tmp}")) != std::string::npos;) {
        line.replace(at, 5, tmp.path());
    }
    child_result r = run_line(line);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.report, "0");
    expect_no_pipe_files();
}

const placement_case placement_cases[] = {
    {"one_stage", "where a {tmp}", "a own own\n"},
    {"two_stages", "where a {tmp} | where b {tmp}", "a own p1\nb p1 own\n"},
    {"four_stages", "where a {tmp} | where b {tmp} | where c {tmp} | where d {tmp}",
     "a own p1\nb p1 p2\nc p2 p1\nd p1 own\n"},
};

INSTANTIATE_TEST_SUITE_P(table, pipeline_runner_placement, ::testing::ValuesIn(placement_cases),
                         test_support::row_name{});

TEST_F(pipeline_runner_fixture, a_stage_with_a_redirection_of_its_own_still_empties_the_pipe) {
    child_result r = run_line("h out a | where b " + tmp.path() + " > f | where c " + tmp.path());
    EXPECT_EQ(r.err, "b p1 own\nc p2 own\n");
    EXPECT_EQ(read_file(dir / "f"), "");
    expect_no_pipe_files();
}

struct tmp_case {
    const char* name;
    std::optional<std::string> tmp;     // relative to the current directory unless absolute
    std::optional<std::string> tmpdir;  // the same
    std::string where;                  // the directory the pipe files must be in
};

class pipeline_runner_tmp : public pipeline_runner_fixture,
                            public ::testing::WithParamInterface<tmp_case> {};

TEST_P(pipeline_runner_tmp, puts_the_pipe_files_into_tmp) {
    const tmp_case& c = GetParam();
    std::filesystem::create_directory(dir / "sub");
    scoped_env tmp_value("TMP", c.tmp);
    scoped_env tmpdir_value("TMPDIR", c.tmpdir);
    child_result r = run_line("where a " + c.where + " | where b " + c.where);
    EXPECT_EQ(r.err, "a own p1\nb p1 own\n");
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{});
    expect_no_pipe_files();
}

// Never the current directory, where a listing would show the files.
const tmp_case tmp_cases[] = {
    {"unset", std::nullopt, std::nullopt, "/tmp"},
    {"empty", "", "", "/tmp"},
    {"tmpdir_without_tmp", std::nullopt, "sub", "sub"},
    {"tmpdir_when_tmp_is_empty", "", "sub", "sub"},
    {"tmp_before_tmpdir", "sub", "/nonexistent", "sub"},
    {"without_separator", "sub", std::nullopt, "sub"},
    {"with_slash", "sub/", std::nullopt, "sub"},
    {"with_backslash", "sub\\", std::nullopt, "sub"},
};

INSTANTIATE_TEST_SUITE_P(table, pipeline_runner_tmp, ::testing::ValuesIn(tmp_cases),
                         test_support::row_name{});

// What the runner hands over, one line per failure: kind, name, reason.
std::string handed_over;

void record_failure(const xs_failure& failure) {
    static const char* const kinds[] = {"not_found", "not_started", "interpreter", "pipe_file",
                                        "open_file"};
    handed_over += std::string(kinds[static_cast<int>(failure.kind)]) + " " + failure.name + " " +
                   std::to_string(failure.reason) + "\n";
}

/// Runs `line` in a child with record_failure as the sink; the report is the status and
/// then what was handed over.
child_result run_line_handing_over(const std::string& line, const std::string& input = "") {
    return in_runner_child(
        [&] {
            test_support::context().failure_sink = record_failure;
            std::string status = std::to_string(
                xs_status_word(xs_run_line(test_support::context(), line.c_str(), xs_line_io{})));
            test_support::context().failure_sink = nullptr;
            return status + "\n" + handed_over;
        },
        input);
}

// Without a pipe file the stage that would write it does not run and the next reads
// nothing, not the runner's own input, which may hold the entries still to come; the
// line runs on, the failure is handed over once per file, and the line fails.
TEST_F(pipeline_runner_fixture, a_pipe_file_that_cannot_be_made_is_handed_over_and_fails_the_line) {
    // The longest name that fits is 127 characters: TMP, a backslash and p1AA.AAA.
    std::string fits = dir / "";
    fits.append(118 - fits.size(), 'f');
    std::filesystem::create_directory(fits);
    std::string too_long = dir / "";
    too_long.append(119 - too_long.size(), 'g');
    std::filesystem::create_directory(too_long);
    struct row {
        std::string tmp;
        std::string reported;  // empty: the pipe works
    };
    const std::string missing = dir / "missing";
    const row rows[] = {
        {missing, "pipe_file " + missing + "/p1XXXXXX " + std::to_string(ENOENT) + "\n" +
                      "pipe_file " + missing + "/p2XXXXXX " + std::to_string(ENOENT) + "\n"},
        {too_long, "pipe_file " + too_long + "/p1XXXXXX " + std::to_string(ENAMETOOLONG) + "\n" +
                       "pipe_file " + too_long + "/p2XXXXXX " + std::to_string(ENAMETOOLONG) +
                       "\n"},
        {fits, ""},
    };
    for (const row& c : rows) {
        scoped_env tmp_value("TMP", c.tmp);
        // p1 fails in the first stage and is not tried again in the third.
        child_result r =
            run_line_handing_over("h out a | h cat out b | h cat out c | h cat", "IN\n");
        if (c.reported.empty()) {
            EXPECT_EQ(r.out, "a\nb\nc\n") << c.tmp;
            EXPECT_EQ(r.report, "0\n") << c.tmp;
        } else {
            // Without its pipe file no writing stage runs; the last one reads nothing.
            EXPECT_EQ(r.out, "") << c.tmp;
            EXPECT_EQ(r.report, std::to_string(not_found) + "\n" + c.reported) << c.tmp;
        }
        EXPECT_EQ(list_dir(c.tmp), std::vector<std::string>{}) << c.tmp;
    }
    expect_no_pipe_files();
}

// Pipe files in a directory anyone may write: between two stages someone replaces both
// names (by a link to a file of ours, by a file of their own with the original moved
// away, or by nothing). The line reads and writes vorn's own files all the same: what
// the first stage wrote reaches the end, the intruder's bytes never do, and nothing is
// written through the link.
TEST_F(pipeline_runner_fixture, a_pipe_file_whose_name_is_taken_over_still_carries_the_line) {
    struct row {
        const char* name;
        const char* replace;  // what happens to each pipe file's name $n
    };
    const row rows[] = {
        {"link", "/bin/rm -f \"$n\"; /bin/ln -s \"$PWD/canary\" \"$n\""},
        {"own_file", "/bin/mv \"$n\" gone/; echo intruder > \"$n\""},
        {"removed", "/bin/rm -f \"$n\""},
    };
    for (const row& r : rows) {
        write_file(dir / "canary", "keep me\n");
        std::filesystem::remove_all(dir / "gone");
        std::filesystem::create_directory(dir / "gone");
        // It copies what the stage before wrote, then takes over both names.
        test_support::write_script(
            dir / "swap", std::string("h cat\nfor n in \"$TMP\"/p*; do ") + r.replace + "; done\n");
        child_result result = run_line_handing_over("h out a | swap | h cat | h cat out b");
        EXPECT_EQ(result.out, "a\nb\n") << r.name;
        EXPECT_EQ(result.report, "0\n") << r.name;
        EXPECT_EQ(read_file(dir / "canary"), "keep me\n") << r.name;
        // The names are removed at the end of the line, a link with them, never its target.
        std::vector<std::string> left = list_dir(tmp.path());
        for (const std::string& name : left) {
            EXPECT_EQ(read_file(tmp / name), "intruder\n") << r.name << " " << name;
            ::unlink((tmp / name).c_str());
        }
    }
    expect_no_pipe_files();
}

// Every program that is not found or does not start is handed over, with the stage's
// word as written, in the order of the stages, and fails the line wherever it stands.
TEST_F(pipeline_runner_fixture, hands_over_every_program_that_did_not_run) {
    write_file(dir / "plain.exe", "not a program");
    const std::string long_tail(130, 't');
    struct row {
        std::string line;
        std::optional<std::string> comspec;
        std::string out;
        std::string report;
    };
    const std::string no_shell = dir / "no-shell";
    const row rows[] = {
        {"no-such | gone\\x | h out b", std::nullopt, "b\n",
         std::to_string(not_found) + "\nnot_found no-such 0\nnot_found gone\\x 0\n"},
        {"plain.exe", std::nullopt, "",
         std::to_string(not_found) + "\nnot_started plain.exe " + std::to_string(EACCES) + "\n"},
        {"h " + long_tail + " | h out b", std::nullopt, "b\n",
         std::to_string(not_found) + "\nnot_started h " +
             std::to_string(platform::spawn_tail_too_long) + "\n"},
        {"echo x | h cat out b", no_shell, "b\n",
         "127\ninterpreter " + no_shell + " " + std::to_string(ENOENT) + "\n"},
        {"h out ok", std::nullopt, "ok\n", "0\n"},
    };
    for (const row& c : rows) {
        scoped_env comspec_value("COMSPEC", c.comspec);
        child_result r = run_line_handing_over(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.report, c.report) << c.line;
    }
    expect_no_pipe_files();
}

// Someone else takes the second pipe name before the line writes it: that file is not
// written, read or deleted, and the line takes the next free name.
TEST_F(pipeline_runner_fixture, a_pipe_name_taken_meanwhile_is_left_alone_and_the_next_used) {
    const std::string taken = tmp / "p2AA.AAA";
    child_result r = run_line("h touch " + taken + " out a | h cat out b | h cat", "IN\n");
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_EQ(r.report, "0");
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"p2AA.AAA"});
    EXPECT_EQ(read_file(taken), "");
}

// A signal that ends the program mid-line: its way out deletes the pipe files the line
// has made so far, and only those.
TEST_F(pipeline_runner_fixture, a_signal_mid_line_finds_the_pipe_files_remembered) {
    test_support::write_script(dir / "stop", "kill -TERM $PPID");
    // Taken by someone else, so the line's names are p1AA.AAB and p2AA.AAA.
    write_file(tmp / "p1AA.AAA", "someone else's");
    test_support::run_result r = test_support::in_child([] {
        platform::on_termination_signals([](int) {
            platform::remove_temp_files();
            platform::exit_now(3);
        });
        xs_run_line(test_support::context(), "h out a | stop | h cat", {});
    });
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"p1AA.AAA"});
}

TEST_F(pipeline_runner_fixture, the_command_interpreter_missing_in_the_last_stage_gives_127) {
    scoped_env missing("COMSPEC", dir / "no-such-shell");
    EXPECT_EQ(run_line("h out a | echo hi").report, "127");
    EXPECT_EQ(run_line("echo hi | h exit 4").report, std::to_string(exit_status(4)));
}

TEST_F(pipeline_runner_fixture, an_input_path_feeds_the_first_stage_unless_it_has_its_own) {
    write_file(dir / "given", "GIVEN\n");
    write_file(dir / "g", "G\n");
    struct row {
        std::string line;
        std::string expected;
    };
    for (const row& c : {row{"h cat out a | h cat", "GIVEN\na\n"}, row{"h cat < g", "G\n"}}) {
        child_result r = in_runner_child(
            [&] {
                std::string given = dir / "given";
                std::string status = std::to_string(xs_status_word(xs_run_line(
                    test_support::context(), c.line.c_str(), {.input_path = given.c_str()})));
                // The runner keeps a copy of its own: the caller's text is intact.
                return status + " " + given;
            },
            "IN\n");
        EXPECT_EQ(r.out, c.expected) << c.line;
        EXPECT_EQ(r.report, "0 " + (dir / "given")) << c.line;
    }
}

// ---------------------------------------------------------------------------------
// CMDLINE.

TEST_F(pipeline_runner_fixture, empty_args_give_the_program_and_a_blank) {
    child_result r = in_runner_child([] {
        xs_run_line(test_support::context(), "h out a | h", {});
        const char* value = std::getenv("CMDLINE");
        return std::string(value != nullptr ? value : "<unset>");
    });
    EXPECT_EQ(r.report, "h ");
}

TEST_F(pipeline_runner_fixture, nocmdline_leaves_the_environment_alone_and_is_asked_anew) {
    scoped_env inherited("CMDLINE", "inherited");
    child_result r = in_runner_child([] {
        ::setenv("NOCMDLINE", "", 1);
        xs_run_line(test_support::context(), "h cmdline | h cat", {});
        ::unsetenv("NOCMDLINE");
        xs_run_line(test_support::context(), "h cmdline", {});
        return std::string(test_support::context().cmdline_env != nullptr
                               ? test_support::context().cmdline_env
                               : "<null>");
    });
    EXPECT_EQ(r.out, "CMDLINE=inherited\nCMDLINE=h cmdline\n");
    EXPECT_EQ(r.report, "CMDLINE=h cmdline");
}

// ---------------------------------------------------------------------------------
// Handles.

// After every line handles 0 to 9 are what they were, open or closed, and no descriptor
// of the runner's own is left.
TEST_F(pipeline_runner_fixture, leaves_handles_0_to_9_as_it_found_them) {
    write_file(dir / "three", "3\n");
    write_file(dir / "g", "G\n");
    const std::vector<std::string> lines = {
        "h out a > f",
        "h cat < g | h cat >> log 2>&1",
        "h fds 4>&1",
        "h out a 7>&0 | h cat > f",
        "h out o err e 1>&2 2>&1",
        "h out a 9>&8",
        "h cat < missing > nodir/f",
        "nosuch < g 6>&1 | nosuch > f 4>&3",
        "h out a 0>&3 | h cat 1>&2",
    };
    for (bool own_closed : {false, true}) {
        child_result r = in_runner_child(
            [&] {
                open_onto(dir / "three", O_RDONLY, 3);
                open_onto(dir / "five", O_WRONLY | O_CREAT, 5);
                // Closed standard handles must be closed again after every line.
                if (own_closed) {
                    ::close(0);
                    ::close(1);
                }
                const std::string before = handles_0_to_9();
                std::string report;
                for (const std::string& line : lines) {
                    xs_run_line(test_support::context(), line.c_str(), {});
                    if (handles_0_to_9() != before)
                        report += "changed by: " + line + "\n";
                    std::string private_fds = open_fds_from(10);
                    if (!private_fds.empty())
                        report += line + " left " + private_fds + "\n";
                }
                return report;
            },
            "IN\n");
        EXPECT_EQ(r.report, "") << (own_closed ? "0 and 1 closed" : "0 and 1 open");
    }
    expect_no_pipe_files();
}

struct fds_case {
    const char* name;
    std::string line;
    std::string out;                           // standard output of the line
    std::map<std::string, std::string> after;  // expected contents afterwards
};

class pipeline_runner_fds : public pipeline_runner_fixture,
                            public ::testing::WithParamInterface<fds_case> {};

// A program inherits handles 0, 1 and 2 and what its stage mapped; none of the runner's.
TEST_P(pipeline_runner_fds, a_program_inherits_only_what_its_stage_arranged) {
    const fds_case& c = GetParam();
    write_file(dir / "g", "G\n");
    child_result r = run_line(c.line);
    EXPECT_EQ(r.out, c.out);
    for (const auto& [name, content] : c.after) EXPECT_EQ(read_file(dir / name), content) << name;
}

const fds_case fds_cases[] = {
    {"alone", "h fds", "fds: 0 1 2\n", {}},
    {"in_a_pipe", "h fds | h fds | h cat", "fds: 0 1 2\n", {}},
    {"with_redirections", "h fds < g > f", "", {{"f", "fds: 0 1 2\n"}}},
    {"with_a_map_onto_a_closed_handle", "h fds 5>&1", "fds: 0 1 2 5\n", {}},
    {"with_a_map_in_a_pipe", "h out a | h fds 7>&2 9>&0 | h cat", "fds: 0 1 2 7 9\n", {}},
    // The runner's 3 is closed: the file opened for < must not pass for it.
    {"with_a_map_from_a_handle_the_runner_has_closed", "h fds < g 5>&3", "fds: 0 1 2\n", {}},
};

INSTANTIATE_TEST_SUITE_P(table, pipeline_runner_fds, ::testing::ValuesIn(fds_cases),
                         test_support::row_name{});

// A redirection onto a handle the runner does not have open lands on that handle
// itself when the file is opened; the program must still inherit it.
TEST_F(pipeline_runner_fixture, a_redirection_onto_a_closed_handle_reaches_the_program) {
    write_file(dir / "g", "G\n");
    child_result r = in_runner_child([] {
        ::close(0);
        xs_run_line(test_support::context(), "h cat < g", {});
        ::close(1);
        xs_run_line(test_support::context(), "h out a > f", {});
        return std::string();
    });
    EXPECT_EQ(r.out, "G\n");
    EXPECT_EQ(read_file(dir / "f"), "a\n");
}

TEST_F(pipeline_runner_fixture, leaks_no_descriptor_and_no_file_over_a_thousand_lines) {
    write_file(dir / "g", "G\n");
    child_result r = in_runner_child([] {
        auto count = [] {
            return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator());
        };
        auto before = count();
        // Programs that are not found leave every redirection, map and pipe file of
        // the runner in place, without the cost of starting a thousand processes.
        for (int i = 0; i < 1000; ++i) {
            xs_run_line(test_support::context(),
                        "nosuch < g 5>&1 | nosuch >> log 2>&1 | nosuch > f 3>&1", {});
        }
        return std::to_string(count() - before);
    });
    EXPECT_EQ(r.report, "0");
    expect_no_pipe_files();
}

// What this process's handles refer to, as /proc/PID/fd shows them: "n=target" for each
// of `fds`, "n=closed" for one that is not open.
constexpr const char* peek_script =
    "for n in 0 1 2 3 5 7; do printf '%s=%s\\n' $n \"$(/usr/bin/readlink /proc/$PPID/fd/$n || echo "
    "closed)\"; done >&2";

std::string own_handles() {
    std::string text;
    for (int fd : {0, 1, 2, 3, 5, 7}) {
        char target[4096];
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        text += std::to_string(fd) + "=" +
                (length < 0 ? std::string("closed") : std::string(target, length)) + "\n";
    }
    return text;
}

// The redirections and maps are made for the program alone: while it runs, the runner's
// own handles are what they were before, open or closed.
TEST_F(pipeline_runner_fixture, own_handles_do_not_change_while_a_stage_runs) {
    write_file(dir / "g", "G\n");
    write_file(dir / "three", "3\n");
    test_support::write_script(dir / "peek", peek_script);
    for (const char* line :
         {"peek < g > f 7>&1 5>&0 2>&1", "h out a | peek 3>&0 < g", "peek >> f 1>&2 2>&1"}) {
        child_result r = in_runner_child([&] {
            open_onto(dir / "three", O_RDONLY, 3);
            ::close(5);
            std::string before = own_handles();
            xs_run_line(test_support::context(), line, {});
            return before;
        });
        // With 2>&1 after > f, what the program writes on 2 goes to f.
        std::string seen = r.err + read_file(dir / "f").value_or("");
        EXPECT_EQ(seen, r.report) << line;
        ::unlink((dir / "f").c_str());
    }
}

// Maps apply in ascending n, after the redirections: 1>&2 2>&1 makes both the old 2.
TEST_F(pipeline_runner_fixture, maps_apply_in_ascending_order_in_the_program) {
    const std::map<std::string, std::string> files = {{"a", dir / "a"}, {"b", dir / "b"}};
    child_result r = in_runner_child([&] {
        open_onto(dir / "a", O_WRONLY | O_CREAT, 1);
        open_onto(dir / "b", O_WRONLY | O_CREAT, 2);
        std::string before = label(1, files) + " " + label(2, files);
        // 5 and 8 are closed: 6>&8 gives the program no handle 6.
        xs_run_line(test_support::context(), "h out o err e fds 1>&2 2>&1 5>&1 6>&8", {});
        return before + " " + label(1, files) + " " + label(2, files);
    });
    EXPECT_EQ(r.report, "a b a b");
    EXPECT_EQ(read_file(dir / "a"), "");
    EXPECT_EQ(read_file(dir / "b"), "o\ne\nfds: 0 1 2 5\n");
}

// A file opened for a stage may be numbered far above 32767; the program still gets it,
// and it is closed after the stage.
TEST_F(pipeline_runner_fixture, a_file_numbered_above_32767_reaches_the_program) {
    constexpr int first_high = 32768;
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= first_high + 16) {
        GTEST_SKIP() << "the hard limit of " << limit.rlim_max
                     << " descriptors keeps every handle below 32768";
    }
    write_file(dir / "g", "G\n");
    child_result r = in_runner_child([&] {
        struct rlimit raised = limit;
        raised.rlim_cur = first_high + 16;
        ::setrlimit(RLIMIT_NOFILE, &raised);
        // Every handle from 10 to 32767 taken, so the file lands on 32768.
        for (int fd = platform::first_private_fd; fd < first_high; ++fd) ::dup2(0, fd);
        xs_run_line(test_support::context(), "h cat < g 2>&0", {});
        return std::string(::fcntl(first_high, F_GETFD) != -1 ? "open" : "closed");
    });
    EXPECT_EQ(r.report, "closed");
    EXPECT_EQ(r.out, "G\n");
}

// ---------------------------------------------------------------------------------
// Temporary names.

struct temp_name_case {
    const char* name;
    std::optional<std::string> tmp;
    std::string expected;
};

class pipeline_runner_temp_name : public pipeline_runner_fixture,
                                  public ::testing::WithParamInterface<temp_name_case> {};

TEST_P(pipeline_runner_temp_name, joins_tmp_and_the_pattern) {
    const temp_name_case& c = GetParam();
    scoped_env tmp_value("TMP", c.tmp);
    scoped_env tmpdir_value("TMPDIR", std::nullopt);
    xs_text name = xs_temp_template("p1XXXXXX");
    EXPECT_EQ(std::string(name.get()), c.expected);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"h", "where"}));
}

const temp_name_case temp_name_cases[] = {
    {"unset", std::nullopt, "/tmp/p1XXXXXX"},
    {"empty", "", "/tmp/p1XXXXXX"},
    {"drive", "C:", "C:/p1XXXXXX"},
    {"no_separator", "C:\\TEMP", "C:\\TEMP/p1XXXXXX"},
    {"backslash", "C:\\TEMP\\", "C:\\TEMP\\p1XXXXXX"},
    {"slash", "C:/TEMP/", "C:/TEMP/p1XXXXXX"},
};

INSTANTIATE_TEST_SUITE_P(table, pipeline_runner_temp_name, ::testing::ValuesIn(temp_name_cases),
                         test_support::row_name{});

// The name is made with the file: one taken, even by a dangling link, is passed over
// and never followed.
TEST_F(pipeline_runner_fixture, a_pipe_file_takes_a_free_name) {
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "p1AA.AAA");
    test_support::write_script(dir / "reads",
                               "for n in \"$TMP\"/p1*; do\n"
                               "    [ /proc/self/fd/0 -ef \"$n\" ] && echo \"${n##*/}\"\n"
                               "done\n"
                               "exec h cat");
    child_result r = run_line("h out a | reads");
    EXPECT_TRUE(std::regex_match(r.out, std::regex("p1[A-Z]{2}\\.[A-Z]{3}\na\n"))) << r.out;
    EXPECT_NE(r.out.substr(0, 8), "p1AA.AAA");
    EXPECT_EQ(r.report, "0");
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>{"p1AA.AAA"});
    EXPECT_FALSE(test_support::exists(tmp / "nowhere"));
}

}  // namespace
