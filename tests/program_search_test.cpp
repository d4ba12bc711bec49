// The program search and the answers it keeps, on both hosts: a kept answer must be the
// one a fresh search gives, whatever changed in the directories between two searches;
// it is reused only where the directories' times can be trusted.
#include "execution/program_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/executor_support.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// A directory name as users have them: a leading dash, blanks, shell and command
// characters, UTF-8 where the host's names take them (a Windows name holds no ";", the
// separator of PATH there, nor a double quote or "|<>").
const char* const hostile_name =
    platform::path_separator == ':' ? "-my bin ;$x|<>\"'\xc3\xbc" : "-my bin $x&^%'";

// Three PATH directories a, b, c in a directory of a hostile name.
struct search_dirs {
    test_support::scratch_dir dir;
    std::string root = dir / hostile_name;
    std::string path;

    explicit search_dirs(const std::vector<std::string>& files) {
        fs::create_directory(root);
        for (const char* sub : {"a", "b", "c"}) {
            fs::create_directory(*this / sub);
            if (!path.empty())
                path += platform::path_separator;
            path += *this / sub;
        }
        for (const std::string& file : files) test_support::write_file(*this / file, "");
    }
    /// `name` under the hostile directory.
    std::string operator/(const std::string& name) const { return root + "/" + name; }
};

// The found file relative to the scratch directory, or "-" for nothing found.
std::string find(const search_dirs& d, const char* word = "tool") {
    test_support::scoped_env path_env("PATH", d.path);
    char candidate[xs_candidate_size];
    xs_search_result result = test_support::context().search.find(word, candidate);
    if (result.kind == xs_program_kind::none)
        return "-";
    std::string name = candidate;
    std::string prefix = d.root;
    std::string rest = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size() + 1) : name;
    for (char& c : rest) c = c == '\\' ? '/' : c;
    return rest;
}

// Long enough that a directory made now is trusted once it has passed.
void wait_past_the_second() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(platform::directory_time_step) +
                                std::chrono::milliseconds(100));
}

// What a fresh search for "tool" probes in search_dirs when it finds c/tool.exe:
// every kind in a and b (and first in the current directory where the host looks
// there), then ".com" and ".exe" in c.
std::size_t fresh_probes() {
    std::size_t kinds = platform::bare_name_is_program ? 4 : 3;
    std::size_t directories = platform::search_current_directory_first ? 3 : 2;
    return kinds * directories + 2;
}

struct change_case {
    const char* name;
    std::vector<std::string> files;
    std::string before;
    std::function<void(const search_dirs&)> change;
    std::string after;  ///< what a fresh search finds
    std::function<void(const search_dirs&)> prepare = [](const search_dirs&) {};
};

// Between two searches of one process the directories change; the second answer must be
// the fresh one. The directories are made first and left to age past the second, so the
// first answer is kept.
TEST(program_search, a_kept_answer_is_the_one_a_fresh_search_gives) {
    std::vector<change_case> cases = {
        {"nothing_changes", {"b/tool.exe"}, "b/tool.exe", [](const search_dirs&) {}, "b/tool.exe"},
        {"appears_earlier_in_path",
         {"b/tool.exe"},
         "b/tool.exe",
         [](const search_dirs& d) { test_support::write_file(d / "a/tool.com", ""); },
         "a/tool.com"},
        {"an_earlier_kind_appears_beside_it",
         {"b/tool.exe"},
         "b/tool.exe",
         [](const search_dirs& d) { test_support::write_file(d / "b/tool.com", ""); },
         "b/tool.com"},
        {"the_file_found_is_removed",
         {"b/tool.exe", "c/tool.exe"},
         "b/tool.exe",
         [](const search_dirs& d) { fs::remove(d / "b/tool.exe"); },
         "c/tool.exe"},
        {"the_file_found_becomes_a_directory",
         {"b/tool.exe", "c/tool.exe"},
         "b/tool.exe",
         [](const search_dirs& d) {
             fs::remove(d / "b/tool.exe");
             fs::create_directory(d / "b/tool.exe");
         },
         "c/tool.exe"},
        {"a_directory_is_replaced_by_another",
         {"b/tool.exe", "c/tool.exe"},
         "b/tool.exe",
         [](const search_dirs& d) {
             fs::rename(d / "b", d / "old");
             fs::create_directory(d / "b");
         },
         "c/tool.exe"},
        {"nothing_found_then_made",
         {},
         "-",
         [](const search_dirs& d) { test_support::write_file(d / "c/tool.bat", ""); },
         "c/tool.bat"},
        {"a_directory_of_path_is_made",
         {"c/tool.exe"},
         "c/tool.exe",
         [](const search_dirs& d) {
             fs::remove(d / "a");
             fs::create_directory(d / "a");
             test_support::write_file(d / "a/tool.exe", "");
         },
         "a/tool.exe"},
        {"a_missing_directory_of_path_is_made",
         {"c/tool.exe"},
         "c/tool.exe",
         [](const search_dirs& d) {
             fs::create_directory(d / "a");
             test_support::write_file(d / "a/tool.exe", "");
         },
         "a/tool.exe",
         [](const search_dirs& d) { fs::remove(d / "a"); }},
    };
    if (platform::bare_name_is_program) {
        // A file that fails its probe changes, and its directory does not.
        cases.push_back({"a_file_passed_over_becomes_executable",
                         {"a/tool", "b/tool.exe"},
                         "b/tool.exe",
                         [](const search_dirs& d) {
                             fs::permissions(d / "a/tool", fs::perms::owner_exec,
                                             fs::perm_options::add);
                         },
                         "a/tool"});
        cases.push_back(
            {"a_dangling_link_passed_over_gets_its_target",
             {"b/tool.exe"},
             "b/tool.exe",
             [](const search_dirs& d) { test_support::write_file(d / "target", ""); },
             "a/tool.com",
             [](const search_dirs& d) { fs::create_symlink(d / "target", d / "a/tool.com"); }});
    }
    std::vector<std::unique_ptr<search_dirs>> dirs;
    for (const change_case& c : cases) {
        dirs.push_back(std::make_unique<search_dirs>(c.files));
        c.prepare(*dirs.back());
    }
    test_support::scratch_dir here;  // where the host looks first, if it does
    wait_past_the_second();
    test_support::scoped_cwd cwd(here.path());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const change_case& c = cases[i];
        const search_dirs& d = *dirs[i];
        EXPECT_EQ(find(d), c.before) << c.name;
        c.change(d);
        EXPECT_EQ(find(d), c.after) << c.name;
        EXPECT_EQ(find(d), c.after) << c.name << " (again)";
    }
}

// How many files the second of two searches probes.
std::size_t probes_of_a_second_search(const search_dirs& d) {
    find(d);
    std::size_t before = test_support::context().search.probes();
    find(d);
    return test_support::context().search.probes() - before;
}

TEST(program_search, a_kept_answer_probes_only_the_file_found) {
    search_dirs d({"c/tool.exe"});
    wait_past_the_second();
    test_support::scoped_cwd cwd(d.root);
    EXPECT_EQ(probes_of_a_second_search(d), 1U);
}

// A file passed over is watched by its own stamp, so the answer is still kept; a symbolic
// link passed over could change with its target anywhere, so nothing is kept.
TEST(program_search, a_file_passed_over_is_watched_and_a_link_keeps_nothing) {
    if (!platform::bare_name_is_program)
        GTEST_SKIP() << "every file passed over keeps nothing on this host";
    search_dirs watched({"a/tool", "c/tool.exe"});
    search_dirs linked({"c/tool.exe"});
    fs::create_symlink(linked / "missing", linked / "a/tool.com");
    wait_past_the_second();
    test_support::scoped_cwd cwd(watched.root);
    EXPECT_EQ(probes_of_a_second_search(watched), 1U);
    EXPECT_EQ(probes_of_a_second_search(linked), fresh_probes());
}

TEST(program_search, nothing_is_kept_where_directory_times_cannot_be_trusted) {
    search_dirs d({"c/tool.exe"});
    wait_past_the_second();
    auto* trusted = test_support::context().search.directory_times_trusted;
    test_support::context().search.directory_times_trusted = [](const char*) { return false; };
    std::size_t probes = probes_of_a_second_search(d);
    test_support::context().search.directory_times_trusted = trusted;
    EXPECT_EQ(probes, fresh_probes());
}

// A change in the same second (or tick) as the search would leave a directory's times as
// they were: what was changed less than a second before is searched afresh.
TEST(program_search, a_directory_changed_within_the_second_is_not_kept) {
    search_dirs d({"c/tool.exe"});
    EXPECT_EQ(probes_of_a_second_search(d), fresh_probes());
}

TEST(program_search, an_empty_word_probes_nothing) {
    search_dirs d({"a/.com", "a/.exe", "a/.bat"});
    std::size_t before = test_support::context().search.probes();
    test_support::scoped_cwd cwd(d / "a");
    EXPECT_EQ(find(d, ""), "-");
    EXPECT_EQ(test_support::context().search.probes(), before);
}

}  // namespace
