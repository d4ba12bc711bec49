// The shell completions in completion/: each script loaded by its own shell, asked for
// the options at "vorn -" and for the command word, and kept in step with the grammar's
// long options. A shell that is not installed skips its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

using words = std::vector<std::string>;

// The shell's path, or empty when it is not installed.
std::string find_shell(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (platform::probe_executable(path.c_str()))
            return path;
    }
    return "";
}

// The answers to the questions of a run, each ended by a line "--end--".
std::vector<words> answers_of(const std::string& text) {
    std::vector<words> answers(1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "--end--") {
            answers.emplace_back();
            continue;
        }
        // fish adds a tab and the description.
        answers.back().push_back(line.substr(0, line.find('\t')));
    }
    answers.pop_back();
    return answers;
}

bool holds(const words& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A program of the test's own on PATH, so that the command word has a known candidate,
// and the script to load in VORN_COMPLETION.
class completion : public ::testing::Test {
  protected:
    completion() { test_support::write_script(bin.path() + "/vorn-probe-tool", "exit 0"); }

    std::vector<words> ask(const std::string& shell, const char* script, const std::string& code) {
        test_support::run_options options;
        options.env = {
            {"PATH", bin.path() + ":/usr/bin:/bin"},
            {"HOME", bin.path()},
            {"XDG_CONFIG_HOME", bin.path()},
            {"XDG_DATA_HOME", bin.path()},
            {"VORN_COMPLETION", std::string(test_support::source_dir()) + "/completion/" + script}};
        test_support::run_result result = test_support::run({shell, "-c", code}, options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return answers_of(result.out);
    }

    // The options offered at "vorn -": the original letters, the new ones and every long
    // option of the grammar.
    static void expect_the_options(const words& offered) {
        for (const char* option : {"-e", "-E", "-S", "-s", "-l", "-z", "-j", "-o", "-qd", "-qs",
                                   "-F", "-f", "-t", "-h", "-x"})
            EXPECT_TRUE(holds(offered, option)) << option;
        for (const long_option& option : long_options())
            EXPECT_TRUE(holds(offered, std::string("--") + option.name)) << option.name;
    }

    test_support::scratch_dir bin;
};

TEST_F(completion, bash_offers_options_then_commands_then_nothing_of_its_own) {
    std::string bash = find_shell("bash");
    if (bash.empty())
        GTEST_SKIP() << "bash is not installed";
    std::vector<words> answers = ask(
        bash, "vorn.bash",
        "source \"$VORN_COMPLETION\"; "
        "ask() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _vorn; "
        "printf '%s\\n' \"${COMPREPLY[@]}\" --end--; }; "
        "ask vorn -; ask vorn -e @ vorn-probe; ask vorn ls --h; complete -p vorn; echo --end--");
    ASSERT_EQ(answers.size(), 4U);
    expect_the_options(answers[0]);
    EXPECT_EQ(answers[1], words{"vorn-probe-tool"});
    // After the command word its words are its own: no option of vorn's is offered.
    EXPECT_EQ(answers[2], words{});
    EXPECT_EQ(answers[3], words{"complete -F _vorn vorn"});
}

TEST_F(completion, fish_offers_options_then_commands_then_nothing_of_its_own) {
    std::string fish = find_shell("fish");
    if (fish.empty())
        GTEST_SKIP() << "fish is not installed";
    std::vector<words> answers =
        ask(fish, "vorn.fish",
            "source $VORN_COMPLETION; for line in 'vorn -' 'vorn -e @ vorn-probe' 'vorn ls --h'; "
            "complete --do-complete $line; echo --end--; end");
    ASSERT_EQ(answers.size(), 3U);
    expect_the_options(answers[0]);
    EXPECT_EQ(answers[1], words{"vorn-probe-tool"});
    EXPECT_FALSE(holds(answers[2], "--help"));
}

// zsh completes only inside its line editor: tests/zsh_complete.zsh types the line and a
// tab into an interactive zsh on a pseudo-terminal and prints what reaches compadd.
TEST_F(completion, zsh_offers_options_then_commands_then_nothing_of_its_own) {
    std::string zsh = find_shell("zsh");
    if (zsh.empty())
        GTEST_SKIP() << "zsh is not installed";
    const std::string probe = std::string(test_support::source_dir()) + "/tests/zsh_complete.zsh";
    const std::string directory = std::string(test_support::source_dir()) + "/completion";
    std::vector<words> answers;
    for (const char* line : {"-", "-e vorn-probe", "ls --h"}) {
        test_support::run_options options;
        options.env = {{"PATH", bin.path() + ":/usr/bin:/bin"},
                       {"HOME", bin.path()},
                       {"VORN_COMPLETION_DIR", directory}};
        options.cwd = bin.path();
        test_support::run_result result = test_support::run({zsh, "-f", probe, line}, options);
        EXPECT_EQ(result.exit_code, 0) << line << ": " << result.err;
        answers.push_back(answers_of(result.out + "--end--\n").at(0));
    }
    // zsh offers -q and then its d or s.
    words options = answers[0];
    if (holds(options, "-q"))
        options.insert(options.end(), {"-qd", "-qs"});
    expect_the_options(options);
    EXPECT_EQ(answers[1], words{"vorn-probe-tool"});
    EXPECT_EQ(answers[2], words{});
}

}  // namespace
