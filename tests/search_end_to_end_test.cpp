// Which program vorn runs for a word, end to end on a POSIX host: a program planted in
// the listing's directory never runs unless PATH names that directory, for the command and
// for the filter alike; and a run that reuses its search answers from entry to entry runs
// exactly what a fresh search finds after the directories change between two entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

using test_support::env_changes;
using test_support::vorn_workspace;

// A program that prints its label and then its arguments, each after a "+".
void write_labelled(const std::string& path, const std::string& label) {
    test_support::write_script(path, "printf '%s' '" + label + "'; printf '+%s' \"$@\"; echo");
}

// The listing's directory holds programs named as the system's; each would leave
// planted-ran behind. bin/ holds the system's stand-ins; COMSPEC records in the same way
// that it was chosen for a planted batch file.
class planted : public ::testing::Test, public vorn_workspace {
  protected:
    planted() {
        for (const char* name : {"cat", "gzip", "sed"}) write_labelled(bin + "/" + name, name);
        for (const char* name : {"cat", "gzip.exe"})
            test_support::write_script(dir / name, "touch planted-ran; echo planted");
        test_support::write_file(dir / "sed.bat", "touch planted-ran\n");
        test_support::write_script(dir / "shell", "touch planted-ran; echo shell");
    }
    env_changes path(const std::string& value) const {
        return {{"PATH", value + ":/usr/bin:/bin"}, {"COMSPEC", dir / "shell"}};
    }
};

struct planted_case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string path;  ///< PATH before /usr/bin:/bin; "BIN" stands for bin/
    std::string out;
    bool planted_runs;
};

void PrintTo(const planted_case& c, std::ostream* out) {
    *out << c.name;
}

class planted_program : public planted, public ::testing::WithParamInterface<planted_case> {};

TEST_P(planted_program, runs_only_where_path_names_its_directory) {
    const planted_case& c = GetParam();
    std::string path = c.path;
    for (std::size_t at = path.find("BIN"); at != std::string::npos; at = path.find("BIN"))
        path.replace(at, 3, bin);
    auto result = vorn(c.words, c.input, this->path(path));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test_support::exists(dir / "planted-ran"), c.planted_runs);
}

const planted_case planted_cases[] = {
    {"command",
     {"cat"},
     "my file.txt\n-n\na;b$c\n\xc3\xbc.txt\n",
     "BIN",
     "cat+my+file.txt\ncat+-n\ncat+a;b$c\ncat+\xc3\xbc.txt\n",
     false},
    {"command_of_an_entry_without_prefix",
     {},
     "gzip -c x\nsed 1d\n",
     "BIN",
     "gzip+-c+x\nsed+1d\n",
     false},
    {"a_planted_exe", {"gzip", "-d"}, "x.gz\n", "BIN", "gzip+-d+x.gz\n", false},
    {"a_planted_batch_file", {"sed", "-n"}, "x\n", "BIN", "sed+-n+x\n", false},
    {"filter_program",
     {"helper", "argv", "@", "@", "-sed", "s/x/y/", "@@"},
     "x\n",
     "BIN",
     "[x]\n[sed+s/x/y/]\n",
     false},
    {"path_names_dot", {"cat"}, "x\n", ".:BIN", "planted\n", true},
    {"path_starts_with_an_empty_element", {"cat"}, "x\n", ":BIN", "planted\n", true},
    {"an_empty_element_after_bin", {"cat"}, "x\n", "BIN::", "cat+x\n", false},
    {"filter_program_with_dot_first",
     {"helper", "argv", "@", "@", "-gzip", "-c", "@@"},
     "x\n",
     ".:BIN",
     "[x]\n[planted]\n",
     true},
};

INSTANTIATE_TEST_SUITE_P(cases, planted_program, ::testing::ValuesIn(planted_cases),
                         test_support::row_name{});

// An empty program word names no program: the kinds alone (".com", ...) are never tried,
// not even where PATH names the directory that holds them.
TEST_F(planted, an_empty_program_word_is_not_found_and_probes_nothing) {
    for (const char* name : {".com", ".exe"})
        test_support::write_script(dir / name, "touch planted-ran");
    test_support::write_file(dir / ".bat", "touch planted-ran\n");
    for (const char* line : {"\"\" x", "\"\""}) {
        auto result = vorn({}, std::string(line) + "\n", path(":BIN"));
        EXPECT_EQ(result.err, "vorn: error: <stdin>:1: Can't find \"\"\n") << line;
        EXPECT_EQ(result.exit_code, 1) << line;
        EXPECT_FALSE(test_support::exists(dir / "planted-ran")) << line;
    }
}

// A first word with a blank in a path whose directory is there is one program name:
// "my tools/run" never runs a planted "my", by its full name or from the current
// directory, and the program gets exactly its arguments. -E shows the word quoted.
TEST_F(planted, a_program_path_with_a_blank_is_one_word) {
    ::mkdir((dir / "my tools").c_str(), 0755);
    test_support::install_helper(dir / "my tools/run");
    test_support::write_script(dir / "my", "touch planted-ran; echo planted");
    auto full = vorn({dir / "my tools/run", "argv"}, "a b\n", path(".:BIN"));
    EXPECT_EQ(full.out, "[a]\n[b]\n");
    EXPECT_EQ(full.err, "");
    EXPECT_EQ(full.exit_code, 0);
    auto relative = vorn({"-E", "my tools/run", "argv"}, "x  y\n", path(".:BIN"));
    EXPECT_EQ(relative.out, "[x]\n[y]\n");
    EXPECT_EQ(relative.err, "\"my tools/run\" argv x  y \n");
    EXPECT_EQ(relative.exit_code, 0);
    EXPECT_FALSE(test_support::exists(dir / "planted-ran"));
}

// ---------------------------------------------------------------------------------

struct change_case {
    const char* name;
    std::string change;  ///< shell commands run between the two entries, in the workspace
    std::string second;  ///< what the second entry runs, as a fresh search finds it
    /// What the workspace holds besides (made before the directories age).
    std::function<void(const std::string& dir)> prepare = [](const std::string&) {};
};

// PATH is early (a stand-in for /usr/local/bin), late and later, then bin/; late and
// later hold tool. The listing runs tool, then the change, then tool again. made/ holds
// the programs a change puts in place, each labelled with where it goes.
class changing_path : public vorn_workspace {
  public:
    explicit changing_path(const change_case& c) {
        for (const char* sub : {"early", "late", "later", "made"})
            ::mkdir((dir / sub).c_str(), 0755);
        write_labelled(dir / "late/tool", "late/tool");
        write_labelled(dir / "later/tool", "later/tool");
        write_labelled(dir / "made/tool.com", "early/tool.com");
        write_labelled(dir / "made/tool.exe", "late/tool.exe");
        test_support::write_script(bin + "/change", c.change);
        c.prepare(dir.path());
    }
    env_changes path() const {
        return {{"PATH", dir / "early" + ":" + dir / "late" + ":" + dir / "later" + ":" + bin +
                             ":/usr/bin:/bin"}};
    }
};

TEST(search_end_to_end, a_run_runs_what_a_fresh_search_finds_after_a_change) {
    const change_case cases[] = {
        {"nothing_changes", ":", "late/tool+2"},
        {"appears_earlier_in_path", "cp -p made/tool.com early/", "early/tool.com+2"},
        {"an_earlier_kind_beside_it", "cp -p made/tool.exe late/", "late/tool.exe+2"},
        {"the_file_found_is_removed", "rm late/tool", "later/tool+2"},
        {"it_loses_its_execute_bit", "chmod a-x late/tool", "later/tool+2"},
        {"it_becomes_a_directory", "rm late/tool && mkdir late/tool", "later/tool+2"},
        {"its_directory_is_replaced", "mv late late.old && mkdir late", "later/tool+2"},
        // Root searches a directory without search permission all the same.
        {"its_directory_loses_search_permission", "chmod a-x late",
         ::geteuid() == 0 ? "late/tool+2" : "later/tool+2"},
        // A file passed over changes, and its directory does not.
        {"a_file_passed_over_becomes_executable", "chmod a+x early/tool", "early/tool+2",
         [](const std::string& dir) {
             write_labelled(dir + "/early/tool", "early/tool");
             ::chmod((dir + "/early/tool").c_str(), 0644);
         }},
        {"a_dangling_link_gets_its_target", "cp -p made/early-tool made/target", "early/tool+2",
         [](const std::string& dir) {
             write_labelled(dir + "/made/early-tool", "early/tool");
             ASSERT_EQ(::symlink("../made/target", (dir + "/early/tool").c_str()), 0);
         }},
    };
    std::vector<std::unique_ptr<changing_path>> runs;
    for (const change_case& c : cases) runs.push_back(std::make_unique<changing_path>(c));
    // Directories changed less than a second before a search are searched afresh: let them
    // age, so that the first entry's answer is kept.
    std::this_thread::sleep_for(std::chrono::nanoseconds(platform::directory_time_step) +
                                std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const change_case& c = cases[i];
        const changing_path& run = *runs[i];
        auto result = run.vorn({}, "tool 1\nchange\ntool 2\n", run.path());
        // A fresh run, which has kept nothing, finds the same.
        auto fresh = run.vorn({}, "tool 2\n", run.path());
        EXPECT_EQ(result.out, "late/tool+1\n" + c.second + "\n") << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(fresh.out, c.second + "\n") << c.name;
        ::chmod((run.dir / "late").c_str(), 0755);  // so the scratch directory can go
    }
}

// A kept answer that does not start moves the search on from the directory after it, as
// a fresh search does: a ".exe" that opens but is no program is found first every time.
TEST(search_end_to_end, a_kept_answer_that_does_not_start_goes_on_to_the_next_directory) {
    changing_path run({"nothing_changes", ":", ""});
    test_support::write_file(run.dir / "late/tool.exe", "not a program\n");
    std::this_thread::sleep_for(std::chrono::nanoseconds(platform::directory_time_step) +
                                std::chrono::milliseconds(100));
    auto result = run.vorn({}, "tool 1\ntool 2\ntool 3\n", run.path());
    EXPECT_EQ(result.out, "later/tool+1\nlater/tool+2\nlater/tool+3\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
}

// A program file that lacks the execute permission is named as what cannot run, not as
// missing, whether the word names its directory or PATH finds it; nothing else runs.
TEST_F(planted, a_file_without_the_execute_permission_is_denied) {
    test_support::write_file(dir / "noexec", "touch planted-ran\n");
    test_support::write_file(bin + "/tool", "touch planted-ran\n");
    ::chmod((dir / "noexec").c_str(), 0644);
    ::chmod((bin + "/tool").c_str(), 0644);
    for (const char* word : {"./noexec", "tool"}) {
        auto result = vorn({word}, "a b\n", path(bin));
        EXPECT_EQ(result.err, std::string("vorn: error: <stdin>:1: Can't run ") + word +
                                  ": Permission denied\n");
        EXPECT_EQ(result.exit_code, 1) << word;
        EXPECT_FALSE(test_support::exists(dir / "planted-ran")) << word;
    }
}

// A script without "#!" runs under /bin/sh as its file, with the words the command gives
// it: entries stay data in the shell too.
TEST_F(planted, a_script_without_its_first_line_runs_under_the_shell) {
    test_support::write_file(bin + "/tool", "exec '" + bin + "/helper' argv \"$0\" \"$@\"\n");
    ::chmod((bin + "/tool").c_str(), 0755);
    auto result = vorn({"-qd", "tool", "-x"}, "b c\n$(touch canary)\n-n\n", path(bin));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    const std::string tool = "[" + bin + "/tool]\n[-x]\n";
    EXPECT_EQ(result.out, tool + "[b c]\n" + tool + "[$(touch canary)]\n" + tool + "[-n]\n");
    EXPECT_FALSE(test_support::exists(dir / "canary"));
}

}  // namespace
