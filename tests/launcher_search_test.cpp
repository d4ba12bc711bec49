// Whether a stage's program word goes to the command interpreter as the files stand: a
// built-in, a word naming a batch file, or a word whose search finds a batch file before
// any other kind. The same on both hosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "execution/launcher.h"
#include "platform/platform.h"
#include "tests/executor_support.h"
#include "tests/test_support.h"

namespace {

struct search_case {
    std::string name;
    std::vector<std::string> files;  ///< made in the scratch directory
    std::vector<std::string> path;   ///< PATH elements, directories of the scratch directory
    std::string word;                ///< the program word; "DIR" stands for the scratch directory
    bool interpreter;
};

void PrintTo(const search_case& c, std::ostream* out) {
    *out << c.name;
}

class finds_interpreter : public ::testing::TestWithParam<search_case> {};

TEST_P(finds_interpreter, follows_the_search) {
    const search_case& c = GetParam();
    test_support::scratch_dir dir;
    test_support::scratch_dir elsewhere;  // the current directory, holding nothing
    for (const char* sub : {"a", "b"}) std::filesystem::create_directory(dir / sub);
    for (const std::string& file : c.files) test_support::write_file(dir / file, "");
    std::string path;
    for (const std::string& element : c.path) {
        if (!path.empty())
            path += platform::path_separator;
        path += dir / element;
    }
    test_support::scoped_env path_env("PATH", path);
    test_support::scoped_cwd cwd(elsewhere.path());
    std::string word = c.word.rfind("DIR", 0) == 0 ? dir.path() + c.word.substr(3) : c.word;
    EXPECT_EQ(xs_finds_interpreter(test_support::context().search, word.c_str()), c.interpreter);
}

const search_case search_cases[] = {
    {"a_built_in", {}, {"a"}, "echo", true},
    {"a_named_batch_file", {}, {"a"}, "run.BAT", true},
    {"a_batch_file_on_path", {"a/tool.bat"}, {"a"}, "tool", true},
    {"exe_before_bat_in_one_directory", {"a/tool.exe", "a/tool.bat"}, {"a"}, "tool", false},
    {"the_first_directory_that_holds_it", {"a/tool.com", "b/tool.bat"}, {"a", "b"}, "tool", false},
    {"on_to_the_next_directory", {"b/tool.bat"}, {"a", "b"}, "tool", true},
    {"an_extension_is_taken_as_given", {"a/tool.bat"}, {"a"}, "tool.exe", false},
    {"a_directory_part_is_searched_alone", {"a/tool.bat"}, {}, "DIR/a/tool", true},
    {"nothing_found", {}, {"a", "b"}, "tool", false},
    // The interpreter itself is given the interpreter's syntax, wherever it lies.
    {"the_interpreter_itself", {}, {"a"}, "cmd", true},
    {"the_interpreter_by_a_path_in_any_case", {}, {}, "C:\\Windows\\system32\\CMD.EXE", true},
    {"a_name_that_only_begins_like_it", {}, {"a"}, "cmdx", false},
    {"a_directory_named_like_it", {}, {}, "cmd\\tool.exe", false},
};

INSTANTIATE_TEST_SUITE_P(cases, finds_interpreter, ::testing::ValuesIn(search_cases),
                         test_support::row_name{});

// A word that names COMSPEC's file is the interpreter too: as COMSPEC says, or by its
// name with or without the extension; with COMSPEC unset only cmd's own names are.
TEST(interpreter_word, knows_comspec_by_its_name) {
    test_support::scratch_dir dir;
    std::string comspec = dir / "x/Shell.exe";
    struct row {
        std::string word;
        bool interpreter;
    };
    const std::vector<row> rows = {
        {comspec, true},   {"shell", true},      {"SHELL.EXE", true},
        {"shellx", false}, {"shell.com", false}, {"she", false},
    };
    {
        test_support::scoped_env env("COMSPEC", comspec);
        for (const row& r : rows)
            EXPECT_EQ(xs_is_interpreter(r.word.c_str()), r.interpreter) << r.word;
    }
    test_support::scoped_env env("COMSPEC", std::nullopt);
    EXPECT_FALSE(xs_is_interpreter("shell"));
    EXPECT_TRUE(xs_is_interpreter("cmd"));
}

// Where the interpreter is cmd.exe its own internal commands are built-ins too (`move`
// was looked for on disk); elsewhere they are programs like any other.
TEST(interpreter_word, knows_the_host_interpreters_own_commands) {
    struct row {
        const char* word;
        bool cmd_only;  ///< a built-in of cmd.exe alone; otherwise no built-in at all
    };
    const std::vector<row> rows = {
        {"move", true},     {"MKLINK", true},   {"Call", true},   {"start", true},
        {"pushd", true},    {"popd", true},     {"title", true},  {"keys", true},
        {"assoc", true},    {"ftype", true},    {"dpath", true},  {"endlocal", true},
        {"setlocal", true}, {"color", true},    {"move.", true},  {"start\\x", true},
        {"mover", false},   {"starter", false}, {"calls", false}, {"pop", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(xs_is_internal(r.word), r.cmd_only && platform::interpreter_is_cmd ? 1 : 0)
            << r.word;
}

}  // namespace
