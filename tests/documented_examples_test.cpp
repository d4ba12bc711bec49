// Every example command of README.md and docs/vorn.1, run as written by /bin/sh on
// files the test makes, with the built vorn first on PATH and real tools after it. A
// command in a document that the table does not know, or a row whose command is no
// longer in its document, fails too: an example cannot rot unnoticed.
#include "tests/documented_examples.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

struct example {
    const char* name;
    const char* document;                           ///< relative to the source tree
    std::string command;                            ///< exactly as the document shows it
    std::map<std::string, std::string> given = {};  ///< files made first, in work/
    std::string input = {};                         ///< the shell's standard input
    std::string out = {};
    std::string err = {};
    int exit_code = 0;
    /// Afterwards: the content of a file of work/, or nullopt for one that must not exist.
    std::map<std::string, std::optional<std::string>> files = {};
    std::map<std::string, std::string> holding = {};      ///< a file and a text it holds
    std::vector<std::string> old = {};                    ///< given files dated ten days back
    std::vector<std::string> directories = {};            ///< directories of work/ made by it
    std::map<std::string, std::string> environment = {};  ///< as a scheduler sets it
};

void PrintTo(const example& e, std::ostream* out) {
    *out << e.name;
}

const char* const readme = "README.md";
const char* const manual = "docs/vorn.1";

// Stand-ins for the programs an example names that no system has: they print their name
// and arguments.
const char* const stand_ins[] = {"mag", "fin", "cmake"};

// The cluster recipes' listing and files, and what sha256sum prints for each file.
std::map<std::string, std::string> cluster_files(std::map<std::string, std::string> more = {}) {
    more.insert({{"files.txt", "a.txt\nb c.txt\nc.txt\nd.txt\ne.txt\nf.txt\n"},
                 {"a.txt", "a\n"},
                 {"b c.txt", "b c\n"},
                 {"c.txt", "c\n"},
                 {"d.txt", "d\n"},
                 {"e.txt", "e\n"},
                 {"f.txt", "f\n"}});
    return more;
}

std::string sum_of(const std::string& name) {
    static const std::map<std::string, std::string> sums = {
        {"a.txt", "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7"},
        {"b c.txt", "f3f50556729d565802ded5f60db431aa0ce95d21c02e41f2cbe76fa122820800"},
        {"c.txt", "a3a5e715f0cc574a73c3f9bebb6bc24f32ffd5b67b387244c2c909da779a1478"},
        {"d.txt", "8d74beec1be996322ad76813bafb92d40839895d6dd7ee808b17ca201eac98be"},
        {"e.txt", "a2bbdb2de53523b8099b37013f251546f3d65dbe7a0774fa41af0a4176992fd4"},
        {"f.txt", "092fcfbbcfca3b5be7ae1b5e58538e92c35ab273ae13664fed0d67484c8e78a6"},
    };
    return sums.at(name) + "  " + name + "\n";
}

// A line of a job log: the entry numbered `seq`, whose file is `name`, ended with `exit`.
struct logged {
    const char* seq;
    const char* name;
    const char* exit;
};

// A job log of `lines`.
std::string job_log_of(std::initializer_list<logged> lines) {
    std::string log = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
    for (const logged& line : lines)
        log += std::string(line.seq) + "\t:\t1798929767.220\t     0.010\t0\t72\t" + line.exit +
               "\t0\tsha256sum \"" + line.name + "\" \n";
    return log;
}

const char* const slurm_line =
    "vorn --shard=$SLURM_ARRAY_TASK_ID/4 -j8 --joblog=log.$SLURM_ARRAY_TASK_ID --resume-failed -qd "
    "sha256sum < files.txt";

const example examples[] = {
    // README.md
    {.name = "readme_first_run",
     .document = readme,
     .command = "cmake --preset default && cmake --build --preset default && printf "
                "'a.txt\\nb.txt\\n' | build/vorn -E echo found @ @ here",
     .out = "cmake --preset default\ncmake --build --preset default\n"
            "found a.txt here\nfound b.txt here\n",
     .err = "echo found a.txt here\necho found b.txt here\n"},
    {.name = "readme_gzip",
     .document = readme,
     .command = "ls -1 *.txt | vorn -qd gzip -9",
     .given = {{"a.txt", "a\n"}, {"my notes.txt", "n\n"}},
     .files = {{"a.txt", std::nullopt}, {"my notes.txt", std::nullopt}},
     .holding = {{"a.txt.gz", ""}, {"my notes.txt.gz", ""}}},
    {.name = "readme_copy_to_bak",
     .document = readme,
     .command = "ls -1 *.txt | vorn -qd cp @ @ '\"@@.bak\"'",
     .given = {{"a.txt", "a\n"}, {"my notes.txt", "n\n"}},
     .files = {{"a.txt.bak", "a\n"}, {"my notes.txt.bak", "n\n"}}},
    {.name = "readme_append_counts",
     .document = readme,
     .command = "ls -1 *.c | vorn -qd wc -l @ @ @a counts.txt",
     .given = {{"a.c", "x\n"}, {"b c.c", "y\nz\n"}},
     .files = {{"counts.txt", "1 a.c\n2 b c.c\n"}}},
    {.name = "readme_pipe",
     .document = readme,
     .command = "ls -1 *.c | vorn -qd cat @ @ @p 'grep -c main'",
     .given = {{"a.c", "int main;\n"}, {"b.c", "main\nmain\n"}},
     .out = "1\n2\n"},
    {.name = "readme_filter",
     .document = readme,
     .command = "ls -1 *.md | vorn -qd -E cp @ @ -sed 's/\\.md$/.txt/' '\"@@\"'",
     .given = {{"a.md", "a\n"}, {"my notes.md", "n\n"}},
     .err = "cp \"a.md\" \"a.txt\"\ncp \"my notes.md\" \"my notes.txt\"\n",
     .files = {{"a.txt", "a\n"}, {"my notes.txt", "n\n"}}},
    {.name = "readme_records",
     .document = readme,
     .command = "vorn -2 -F, echo @ users.csv",
     .given = {{"users.csv", "1,alice\n2,bob\n"}},
     .out = "alice\nbob\n"},
    {.name = "readme_entry_only_in_the_tail",
     .document = readme,
     .command = "vorn -o mkdir -p @ users @ '\"homes/@@\"'",
     .given = {{"users", "ann\nb c\n"}, {"homes/.keep", ""}},
     .files = {{"ann", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}},
     .directories = {"homes/ann", "homes/b c"}},
    {.name = "readme_several_entries_a_command",
     .document = readme,
     .command = "find . -name '*.o' | VORN_LIMITS=host vorn -n1000 -qd rm -f --",
     .given = {{"a.o", ""}, {"sub dir/b.o", ""}, {"keep.c", "x\n"}},
     .files = {{"a.o", std::nullopt}, {"sub dir/b.o", std::nullopt}, {"keep.c", "x\n"}}},
    {.name = "readme_dry_run",
     .document = readme,
     .command = "ls -1 | vorn --dry-run -qd rm -f --",
     .given = {{"a b", ""}, {"c", ""}},
     .err = "rm -f -- \"a b\" \nrm -f -- \"c\" \n",
     .files = {{"a b", ""}, {"c", ""}}},
    {.name = "readme_nul_ended",
     .document = readme,
     .command = "find . -name '*.txt' -print0 | vorn -z -qd wc -l",
     // One name per run of find: the order of several is the file system's.
     .given = {{"new\nline.txt", "x\n"}, {"a b.md", "y\n"}},
     // wc itself quotes the name with the newline as it shows it.
     .out = "1 './new'$'\\n''line.txt'\n"},
    {.name = "readme_host_limits",
     .document = readme,
     .command = "find . -name '*.txt' | VORN_LIMITS=host vorn -qd wc -l",
     .given = {{std::string(60, 'd') + "/" + std::string(60, 'e') + "/x.txt", "x\n"}},
     .out = "1 ./" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/x.txt\n"},
    {.name = "readme_several_at_once",
     .document = readme,
     .command = "ls -1 *.txt | vorn -j4 -qd wc -l",
     .given = {{"a.txt", "a\n"}, {"b c.txt", "1\n2\n"}, {"d.txt", ""}},
     .out = "1 a.txt\n2 b c.txt\n0 d.txt\n"},
    // Standard error is no terminal here: the line is not drawn.
    {.name = "readme_retries_and_progress",
     .document = readme,
     .command = "ls -1 *.log | vorn -j4 --retries=2 --progress -qd gzip -9",
     .given = {{"a.log", "a\n"}, {"my run.log", "n\n"}},
     .files = {{"a.log", std::nullopt}, {"my run.log", std::nullopt}},
     .holding = {{"a.log.gz", ""}, {"my run.log.gz", ""}}},
    {.name = "readme_timeout",
     .document = readme,
     .command = "ls -1 *.sh | vorn --timeout=30 sh",
     .given = {{"a.sh", "echo a ran\n"}, {"b.sh", "echo b ran\n"}},
     .out = "a ran\nb ran\n"},
    {.name = "readme_shard",
     .document = readme,
     .command = "ls -1 *.txt | vorn --shard=0/2 -qd wc -l",
     .given = {{"a.txt", "a\n"}, {"b.txt", "1\n2\n"}, {"c.txt", ""}},
     .out = "1 a.txt\n0 c.txt\n"},
    {.name = "readme_job_log",
     .document = readme,
     .command = "ls -1 *.txt | vorn --joblog=gz.log -j4 -qd gzip -9",
     .given = {{"a.txt", "a\n"}, {"b c.txt", "b\n"}},
     .files = {{"a.txt", std::nullopt}, {"b c.txt", std::nullopt}},
     .holding = {{"a.txt.gz", ""}, {"gz.log", "\tgzip -9 \"b c.txt\" \n"}}},
    // Task 1 of 4 takes the entries numbered 2 and 6; run again, only what its log does
    // not show succeeded (b c.txt was cut off by the signal that ended the task).
    {.name = "readme_slurm_task",
     .document = readme,
     .command = slurm_line,
     .given = cluster_files(),
     .out = sum_of("b c.txt") + sum_of("f.txt"),
     .holding = {{"log.1", "\t0\t0\tsha256sum \"f.txt\" \n"}},
     .environment = {{"SLURM_ARRAY_TASK_ID", "1"}}},
    {.name = "readme_slurm_task_resumed",
     .document = readme,
     .command = slurm_line,
     .given =
         cluster_files({{"log.1", job_log_of({{"6", "f.txt", "0"}, {"2", "b c.txt", "143"}})}}),
     .out = sum_of("b c.txt"),
     .holding = {{"log.1", "\t0\t0\tsha256sum \"b c.txt\" \n"}},
     .environment = {{"SLURM_ARRAY_TASK_ID", "1"}}},
    {.name = "readme_kubernetes_index",
     .document = readme,
     .command = "vorn --shard=$JOB_COMPLETION_INDEX/4 -j8 --joblog=log.$JOB_COMPLETION_INDEX "
                "--resume-failed -qd sha256sum < files.txt >> out.$JOB_COMPLETION_INDEX",
     .given = cluster_files({{"out.3", "earlier\n"}}),
     .files = {{"out.3", "earlier\n" + sum_of("d.txt")}},
     .holding = {{"log.3", "\tsha256sum \"d.txt\" \n"}},
     .environment = {{"JOB_COMPLETION_INDEX", "3"}}},
    {.name = "readme_htcondor_process",
     .document = readme,
     .command =
         "vorn --shard=$TASK/4 -j8 --joblog=log.$TASK --resume-failed -qd sha256sum < files.txt >> "
         "out.$TASK",
     .given = cluster_files(),
     .files = {{"out.0", sum_of("a.txt") + sum_of("e.txt")}},
     .environment = {{"TASK", "0"}}},
    // The log shows a.txt done: only the other file is compressed.
    {.name = "readme_resume",
     .document = readme,
     .command = "ls -1 *.txt | vorn --joblog=gz.log --resume -j4 -qd gzip -9",
     .given = {{"a.txt", "a\n"},
               {"b c.txt", "b\n"},
               {"gz.log",
                std::string(
                    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n") +
                    "1\t:\t1798929767.220\t     0.010\t0\t0\t0\t0\tgzip -9 \"a.txt\" \n"}},
     .files = {{"a.txt", "a\n"}, {"b c.txt", std::nullopt}, {"a.txt.gz", std::nullopt}},
     .holding = {{"b c.txt.gz", ""}, {"gz.log", "\tgzip -9 \"b c.txt\" \n"}}},
    // docs/vorn.1
    {.name = "manual_job_log",
     .document = manual,
     .command = "ls -1 *.txt | vorn --joblog=gz.log -j4 -qd gzip -9",
     .given = {{"a.txt", "a\n"}, {"b c.txt", "b\n"}},
     .files = {{"a.txt", std::nullopt}, {"b c.txt", std::nullopt}},
     .holding = {{"a.txt.gz", ""}, {"gz.log", "\tgzip -9 \"b c.txt\" \n"}}},
    // The log shows a.txt done: only the other file is compressed.
    {.name = "manual_resume",
     .document = manual,
     .command = "ls -1 *.txt | vorn --joblog=gz.log --resume -j4 -qd gzip -9",
     .given = {{"a.txt", "a\n"},
               {"b c.txt", "b\n"},
               {"gz.log",
                std::string(
                    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n") +
                    "1\t:\t1798929767.220\t     0.010\t0\t0\t0\t0\tgzip -9 \"a.txt\" \n"}},
     .files = {{"a.txt", "a\n"}, {"b c.txt", std::nullopt}, {"a.txt.gz", std::nullopt}},
     .holding = {{"b c.txt.gz", ""}, {"gz.log", "\tgzip -9 \"b c.txt\" \n"}}},
    {.name = "manual_several_at_once",
     .document = manual,
     .command = "ls -1 *.txt | vorn -j4 -qd wc -l",
     .given = {{"a.txt", "a\n"}, {"b c.txt", "1\n2\n"}, {"d.txt", ""}},
     .out = "1 a.txt\n2 b c.txt\n0 d.txt\n"},
    {.name = "manual_filter_fragment",
     .document = manual,
     .command = "vorn -E fin -mss @ @ -sed 's/\\.fin$/.man/' @r @@",
     .input = "a.fin\n",
     .err = "fin -mss a.fin > a.man\n",
     .files = {{"a.man", "fin -mss a.fin\n"}}},
    {.name = "manual_rename_jpeg",
     .document = manual,
     .command = "ls -1 *.jpeg | vorn -qd mv @ @ -sed 's/\\.jpeg$/.jpg/' '\"@@\"'",
     .given = {{"a b.jpeg", "1"}, {"x|y <z>.jpeg", "2"}},
     .files = {{"a b.jpg", "1"},
               {"x|y <z>.jpg", "2"},
               {"a b.jpeg", std::nullopt},
               {"x|y <z>.jpeg", std::nullopt}}},
    {.name = "manual_mag",
     .document = manual,
     .command = "ls -1 *.mag | vorn mag",
     .given = {{"a.mag", ""}, {"b.mag", ""}},
     .out = "mag a.mag\nmag b.mag\n"},
    {.name = "manual_fin",
     .document = manual,
     .command = "ls -1 *.fin | vorn -E fin -mss @ @ -sed 's/\\.fin$/.man/' @r @@",
     .given = {{"a.fin", ""}, {"b.fin", ""}},
     .err = "fin -mss a.fin > a.man\nfin -mss b.fin > b.man\n",
     .files = {{"a.man", "fin -mss a.fin\n"}, {"b.man", "fin -mss b.fin\n"}}},
    {.name = "manual_diff",
     .document = manual,
     .command = "ls -1 *.c | vorn sed \"'s/foo/bar/g'\" @ @ @p diff @@ /dev/stdin",
     .given = {{"a.c", "int foo;\n"}, {"b.c", "int x;\n"}},
     .out = "1c1\n< int foo;\n---\n> int bar;\n",
     .exit_code = 1},
    {.name = "manual_copy_found",
     .document = manual,
     .command = "find src -name '*.txt' | vorn -E cp @ @ archive/",
     .given = {{"src/a.txt", "a\n"}, {"archive/.keep", ""}},
     .err = "cp src/a.txt archive/\n",
     .files = {{"archive/a.txt", "a\n"}}},
    {.name = "manual_compress_old_logs",
     .document = manual,
     .command = "find logs -name '*.log' -mtime +7 |\n    vorn -s -e gzip -c @ @ @r @@.gz",
     .given = {{"logs/old.log", "old\n"}, {"logs/new.log", "new\n"}},
     .err = "logs/old.log\n",
     .files = {{"logs/new.log.gz", std::nullopt}, {"logs/old.log", "old\n"}},
     .holding = {{"logs/old.log.gz", "\x1f\x8b"}},
     .old = {"logs/old.log"}},
    {.name = "manual_edit_in_place",
     .document = manual,
     .command = "grep -l oldname *.h | vorn -E sed -i \"'s/oldname/newname/g'\"",
     .given = {{"a.h", "oldname\n"}, {"b.h", "other\n"}},
     .err = "sed -i 's/oldname/newname/g' a.h \n",
     .files = {{"a.h", "newname\n"}, {"b.h", "other\n"}}},
    {.name = "manual_compile_log",
     .document = manual,
     .command = "ls -1 *.c | vorn gcc -c @ @ @a build.log '2>&1'",
     .given = {{"bad.c", "int x = ;\n"}, {"good.c", "int y;\n"}},
     .exit_code = 1,
     .holding = {{"build.log", "bad.c:1:"}, {"good.o", ""}}},
    {.name = "manual_remove_listed",
     .document = manual,
     .command = "vorn -f2 -2 -e rm @ old-files.txt",
     .given = {{"old-files.txt", "id file\n1 a.tmp\n2 b.tmp\n"},
               {"a.tmp", ""},
               {"b.tmp", ""},
               {"keep.tmp", ""}},
     .err = "a.tmp\nb.tmp\n",
     .files = {{"a.tmp", std::nullopt}, {"b.tmp", std::nullopt}, {"keep.tmp", ""}}},
    {.name = "manual_extensions",
     .document = manual,
     .command = "ls -1 | vorn -l -F. echo",
     .given = {{"README", ""}, {"a.tar.gz", ""}},
     .out = "README\ngz\n"},
    {.name = "manual_slurm_job_script",
     .document = manual,
     .command = "#!/bin/sh\n#SBATCH --array=0-3 --cpus-per-task=8 --time=12:00:00\n"
                "#SBATCH --output=out.%a --open-mode=append\ni=$SLURM_ARRAY_TASK_ID\n"
                "vorn --shard=$i/4 -j8 --joblog=log.$i --resume-failed \\\n"
                "    -qd sha256sum < files.txt",
     .given = cluster_files(),
     .out = sum_of("c.txt"),
     .holding = {{"log.2", "\tsha256sum \"c.txt\" \n"}},
     .environment = {{"SLURM_ARRAY_TASK_ID", "2"}}},
    {.name = "manual_kubernetes_container",
     .document = manual,
     .command = "i=$JOB_COMPLETION_INDEX\nvorn --shard=$i/4 -j8 --joblog=log.$i --resume-failed "
                "\\\n    -qd sha256sum < files.txt >> out.$i",
     .given = cluster_files(),
     .files = {{"out.0", sum_of("a.txt") + sum_of("e.txt")}},
     .environment = {{"JOB_COMPLETION_INDEX", "0"}}},
    // Process 1 held and released: its log shows b c.txt done.
    {.name = "manual_htcondor_script",
     .document = manual,
     .command = "#!/bin/sh\nvorn --shard=$TASK/4 -j8 --joblog=log.$TASK --resume-failed \\\n"
                "    -qd sha256sum < files.txt >> out.$TASK",
     .given = cluster_files({{"log.1", job_log_of({{"2", "b c.txt", "0"}})}}),
     .files = {{"out.1", sum_of("f.txt")}},
     .holding = {{"log.1", "\tsha256sum \"f.txt\" \n"}},
     .environment = {{"TASK", "1"}}},
    {.name = "manual_commands_file",
     .document = manual,
     .command = "vorn < commands.txt",
     .given = {{"commands.txt", "echo one\ntouch made.txt\n"}},
     .out = "one\n",
     .files = {{"made.txt", ""}}},
};

// The login shell of every user, as the example's -l -F: takes it: the last non-empty
// colon-separated field of every line of /etc/passwd.
std::string last_fields_of_passwd() {
    std::ifstream in("/etc/passwd");
    std::string shells;
    for (std::string line; std::getline(in, line);) {
        std::string last;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ':');)
            if (!field.empty())
                last = field;
        if (!last.empty())
            shells += last + "\n";
    }
    return shells;
}

class documented_example : public ::testing::TestWithParam<example> {
  protected:
    // root/bin: vorn, build/vorn's stand-in target and the stand-ins; root/work: the
    // working directory; root/tmp: TMP.
    test_support::run_result run(const std::string& command, const std::string& input,
                                 const std::map<std::string, std::string>& environment = {}) {
        test_support::run_options options;
        options.input = input;
        options.clean_env = true;
        options.cwd = work;
        test_support::env_changes changes = {{"PATH", bin + ":/usr/bin:/bin"}, {"TMP", tmp}};
        changes.insert(environment.begin(), environment.end());
        options.env = test_support::vorn_env(changes);
        return test_support::run({"/bin/sh", "-c", command}, options);
    }

    void SetUp() override {
        for (const std::string& sub : {bin, work, tmp, work + "/build"})
            fs::create_directories(sub);
        fs::create_symlink(test_support::vorn_binary(), bin + "/vorn");
        fs::create_symlink(test_support::vorn_binary(), work + "/build/vorn");
        for (const char* name : stand_ins)
            test_support::write_script(bin + "/" + name, std::string("echo ") + name + " \"$@\"");
    }

    test_support::scratch_dir root;
    std::string bin = root / "bin";
    std::string work = root / "work";
    std::string tmp = root / "tmp";
};

TEST_P(documented_example, runs_as_written) {
    const example& e = GetParam();
    for (const auto& [name, content] : e.given) {
        fs::create_directories(fs::path(work + "/" + name).parent_path());
        test_support::write_file(work + "/" + name, content);
    }
    for (const std::string& name : e.old)
        fs::last_write_time(work + "/" + name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
    // The build directory's vorn is only for the first example of the README.
    if (std::string(e.name) != "readme_first_run")
        fs::remove_all(work + "/build");

    test_support::run_result result = run(e.command, e.input, e.environment);
    EXPECT_EQ(result.out, e.out);
    EXPECT_EQ(result.err, e.err);
    EXPECT_EQ(result.exit_code, e.exit_code);
    for (const auto& [name, content] : e.files)
        EXPECT_EQ(test_support::read_file(work + "/" + name), content) << name;
    for (const std::string& name : e.directories)
        EXPECT_TRUE(fs::is_directory(work + "/" + name)) << name;
    for (const auto& [name, text] : e.holding) {
        std::optional<std::string> content = test_support::read_file(work + "/" + name);
        ASSERT_TRUE(content.has_value()) << name;
        EXPECT_NE(content->find(text), std::string::npos) << name << ": " << *content;
    }
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(table, documented_example, ::testing::ValuesIn(examples),
                         test_support::row_name{});

// The one example on a file the test cannot make: its output is the system's own.
TEST_F(documented_example, login_shells_of_the_password_file) {
    const std::string command = "vorn -l -F: echo @ /etc/passwd";
    test_support::run_result result = run(command, "");
    EXPECT_EQ(result.out, last_fields_of_passwd());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
}

// The table and the documents name the same commands.
TEST(documented_examples, are_the_ones_in_the_table) {
    for (const char* document : {readme, manual}) {
        std::vector<std::string> found = test_support::documented_examples(
            std::string(test_support::source_dir()) + "/" + document);
        std::set<std::string> in_document(found.begin(), found.end());
        std::set<std::string> in_table;
        for (const example& e : examples)
            if (std::string(e.document) == document)
                in_table.insert(e.command);
        if (std::string(document) == manual)
            in_table.insert("vorn -l -F: echo @ /etc/passwd");
        EXPECT_EQ(in_document, in_table) << document;
    }
}

}  // namespace
