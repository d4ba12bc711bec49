// The exact texts of -h and -x, and how their letters combine with others; --help and
// --version, which write to standard output and succeed.
#include "driver/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "tests/test_support.h"

namespace {

const std::string usage_text =
    "vorn ver 2.50 Copyright (C) the vorn developers\n"
    "Execute command for each entry in file(s)\n"
    "Usage: vorn [<options>] [command [option ...] [@ [file [...]] [@\n"
    "       [-<filter> <filter-command>] {command|@@} ...]]]\n"
    "<options>\n"
    " -e        : echo back target filename.      -S        : echo back to stdout.\n"
    " -E        : echo back executing command string.\n"
    " -s        : sudden exit mode. (exit when system's return code is not 0.)\n"
    " -<num>    : specify use record number. (default: use all records in a line.)\n"
    " -l        : specify last record.\n"
    " -z        : entries end at NUL bytes. (find -print0, git ls-files -z)\n"
    " -j<num>   : run num entries at once, output in entry order. (-j: one per CPU.)\n"
    " -o        : entry only at @@ in the tail, not after the command.\n"
    " -n<num>   : up to num entries a command, as many as fit. (no @@, no filter.)\n"
    " -F<token> : specify a token separating records. (default: space and tab.)\n"
    " -f<line>  : file line number from.          -t<line>  : file line number to.\n"
    " -qd       : enclose entry by double quote.  -qs       : also by single quote.\n"
    " -h        : print this message.             -x        : display examples.\n"
    " --help    : this message to stdout.         --version : version and licence.\n"
    " --dry-run : show each command as -E does, run none. (filters still run.)\n"
    " --timeout=<sec> : end an entry still running after sec seconds. (e.g. 2.5)\n"
    " --shard=K/N   : only the entries whose run number less 1 is K modulo N.\n"
    " --joblog=FILE : a line in FILE for each entry as it ends: times, exit, command.\n"
    " --resume      : skip entries FILE shows ended. --resume-failed : succeeded.\n"
    " --retries=<num> : run a failed entry again, up to num times; last output only.\n"
    " --progress      : a status line on the terminal (standard error).\n"
    "<filter>\n"
    " compile entries of file(s). to use compiled image, use \"@@\".\n"
    " any command can be specified. like 'sed','awk','perl'...etc.\n"
    "<filter-command>\n"
    " command of filter. only one command can be specified. like 's/foo/bar/'.\n"
    "<special characters>\n"
    " @@ - target filename.  @p - pipe(|).  @r - redirection(>).  @a - append(>>).\n";

const std::string examples_text =
    "<examples>\n"
    " Display all MAG files.\n"
    "    %ls -1 *.mag | vorn mag\n"
    " Convert FIN format files.(*.FIN -> *.MAN)\n"
    "    %dir /b *.fin | vorn -E fin -mss @ @ -sed 's/\\.FIN/\\.MAN/' @r @@\n"
    " Pass each files to the filter command.\n"
    "    %ls -1 *.c | vorn sed \"'s/foo/bar/g'\" @ @ @p pcp @@\n"
    " Copy found files to one directory in MSDOS\n"
    "    %where vorn.* | vorn -E copy @ @ a:\\archive\\\n";

test_support::run_result parse_in_child(std::vector<std::string> words) {
    return test_support::in_child([&] {
        reset_driver_state();
        words.insert(words.begin(), "vorn");
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        parse_command_line(static_cast<int>(words.size()), argv.data());
    });
}

struct help_case {
    const char* name;
    std::vector<std::string> words;
    int exit_code;
    std::string err;
};

class help_text : public ::testing::TestWithParam<help_case> {};

TEST_P(help_text, writes_only_to_standard_error) {
    const help_case& c = GetParam();
    auto result = parse_in_child(c.words);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
}

const help_case help_cases[] = {
    {"h", {"-h"}, 1, usage_text},
    {"x", {"-x"}, 1, examples_text},
    {"hx_prints_only_the_usage", {"-hx"}, 1, usage_text},
    {"xh_prints_only_the_examples", {"-xh"}, 1, examples_text},
    {"h_after_another_letter", {"-eh"}, 1, usage_text},
    {"h_after_a_number_is_ignored", {"-3h"}, 0, ""},
    {"illegal_letter_before_h", {"-yh"}, 1, "vorn: error: Illegal option y\n"},
    {"h_after_the_command_is_a_command_word", {"cmd", "-h"}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(letters, help_text, ::testing::ValuesIn(help_cases),
                         test_support::row_name{});

const std::string version_text =
    "vorn 2.50\n"
    "Copyright (c) 2026 the vorn developers\n"
    "License MIT: you may use, copy, change, sell and hand on vorn if this notice\n"
    "goes with it; the file LICENSE holds the whole text.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

struct long_option_case {
    const char* name;
    std::vector<std::string> words;
    int exit_code;
    std::string out;
    std::string err;
};

class long_options : public ::testing::TestWithParam<long_option_case> {};

TEST_P(long_options, are_whole_words_before_the_command) {
    const long_option_case& c = GetParam();
    auto result = parse_in_child(c.words);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

const long_option_case long_option_cases[] = {
    {"help", {"--help"}, 0, usage_text, ""},
    {"version", {"--version"}, 0, version_text, ""},
    {"help_after_options", {"-e", "-qd", "--help"}, 0, usage_text, ""},
    {"the_first_of_the_two_wins", {"--version", "--help"}, 0, version_text, ""},
    // An option word before them is still read letter by letter, and can fail first.
    {"illegal_letter_before_help", {"-y", "--help"}, 1, "", "vorn: error: Illegal option y\n"},
    {"not_a_whole_word", {"--helpme"}, 1, "", "vorn: error: Illegal option --helpme\n"},
    {"after_the_command_a_command_word", {"cmd", "--version"}, 0, "", ""},
    {"as_a_file_name", {"cmd", "@", "--help"}, 0, "", ""},
    // On POSIX /? is a name like any other: a program could be called that.
    {"posix_slash_question_mark_is_a_command", {"/?"}, 0, "", ""},
};

INSTANTIATE_TEST_SUITE_P(words, long_options, ::testing::ValuesIn(long_option_cases),
                         test_support::row_name{});

// What was asked for on standard output and did not arrive is a failure.
TEST(long_options_output, that_cannot_be_written_fails) {
    for (const char* word : {"--help", "--version"}) {
        auto result =
            test_support::run({"/bin/sh", "-c", std::string("exec \"$0\" ") + word + " >/dev/full",
                               test_support::vorn_binary()});
        EXPECT_EQ(result.exit_code, 1) << word;
    }
}

}  // namespace
