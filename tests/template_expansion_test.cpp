// Template expansion and command composition without a filter run: the special words,
// the quote, the blanks, the 240-character limit, and the filter's temporary name.
#include "driver/template_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>

#include "driver/driver_state.h"
#include "execution/xsystem.h"
#include "tests/test_support.h"

namespace {

struct expansion_case {
    const char* name;
    const char* prefix;
    const char* tail;
    const char* quote;
    const char* entry;
    const char* command;
};

void set_up(const char* prefix, const char* tail, const char* quote, const char* entry) {
    reset_driver_state();
    std::strcpy(settings_to_fill().prefix, prefix);
    std::strcpy(settings_to_fill().tail, tail);
    std::strcpy(settings_to_fill().quote, quote);
    std::strcpy(driver_texts.entry, entry);
}

// Failures name the row rather than dumping its bytes.
void PrintTo(const expansion_case& c, std::ostream* out) {
    *out << c.name;
}

class expansion : public ::testing::TestWithParam<expansion_case> {};

TEST_P(expansion, composes_the_command_text) {
    const expansion_case& c = GetParam();
    set_up(c.prefix, c.tail, c.quote, c.entry);
    ASSERT_TRUE(expand_tail());
    ASSERT_TRUE(compose_command());
    EXPECT_EQ(std::string(driver_texts.command), c.command);
    EXPECT_EQ(driver_state.status, 0);
    EXPECT_FALSE(driver_state.temp_made);
}

const expansion_case expansion_cases[] = {
    {"entry_alone_ends_in_a_blank", "mag", "", "", "A.MAG", "mag A.MAG "},
    {"pipe_into_a_second_command", "sed 's/foo/bar/g'", "@p pcp @@", "", "X.C",
     "sed 's/foo/bar/g' X.C | pcp X.C"},
    {"plain_tail_word", "copy", "a:\\archive\\", "", "F.TXT", "copy F.TXT a:\\archive\\"},
    {"double_quote_around_the_entry", "type", "", "\"", "My File", "type \"My File\" "},
    {"only_the_first_at_at_of_a_word", "cmd", "x@@y@@z", "", "E", "cmd E xEy@@z"},
    {"operator_takes_no_blank_before_it", "cmd", "out @p more", "", "E", "cmd E out| more"},
    {"operators_in_either_case", "cmd", "@R out @A log @P more @r", "", "E",
     "cmd E > out>> log| more>"},
    {"near_operators_are_plain_words", "cmd", "@px p@ @ @@@ @", "", "E", "cmd E @px p@ @ E@ @"},
    {"replacement_is_never_quoted", "mv", "@@ old/@@.bak", "'", "a b", "mv 'a b' a b old/a b.bak"},
    {"empty_prefix_and_tail", "", "", "", "E", " E "},
    {"empty_entry", "cmd", "[@@]", "", "", "cmd  []"},
    {"tabs_stay_inside_words", "cmd", "x\t@@ \t@r", "", "E", "cmd E x\tE \t@r"},
    {"runs_of_blanks_separate_like_one", "cmd", "  a   @@  ", "", "E", "cmd E a E"},
    {"special_words_only_in_the_tail", "copy @@ x", "", "", "E", "copy @@ x E "},
};

INSTANTIATE_TEST_SUITE_P(worked_examples, expansion, ::testing::ValuesIn(expansion_cases),
                         test_support::row_name{});

// Which bytes of the command came from the entry (e); the rest is the command's own
// text (.), the quotes around the entry included.
TEST(command_origin, marks_every_byte_of_the_entry) {
    struct row {
        const char* prefix;
        const char* tail;
        const char* quote;
        const char* entry;
        std::string marks;
    };
    const row rows[] = {
        {"mv", "x@@y @p @@.bak", "\"", "a b", "....eee...eee.|.eee...."},
        {"cmd", "", "'", "", "......."},
        {"", "@r @@", "", "E", ".e...e"},
    };
    for (const row& r : rows) {
        set_up(r.prefix, r.tail, r.quote, r.entry);
        ASSERT_TRUE(expand_tail());
        ASSERT_TRUE(compose_command());
        std::string marks;
        for (std::size_t i = 0; driver_texts.command[i] != '\0'; ++i) {
            char c = driver_texts.command[i];
            marks += driver_texts.command_origin[i] == xs_from_entry ? 'e' : c == '|' ? '|' : '.';
        }
        EXPECT_EQ(marks, r.marks) << driver_texts.command;
    }
}

// The limit cases run in a child: the report goes to standard error, and with -s it
// ends the program.
struct limit_case {
    const char* name;
    std::string prefix;
    std::string tail;
    std::string entry;
    bool sudden_exit;
    std::string out;  // "<expand> <compose> <status> <length of expanded tail> <command>"
    int exit_code;
    bool reported;
};

void PrintTo(const limit_case& c, std::ostream* out) {
    *out << c.name;
}

class limits : public ::testing::TestWithParam<limit_case> {};

TEST_P(limits, only_the_command_limit_bites_and_it_is_reported) {
    const limit_case& c = GetParam();
    auto result = test_support::in_child([&] {
        set_up(c.prefix.c_str(), c.tail.c_str(), "", c.entry.c_str());
        settings_to_fill().stop_at_first_failure = c.sudden_exit;
        bool expanded = expand_tail();
        bool composed = expanded && compose_command();
        std::printf("%d %d %d %zu %s", expanded, composed, driver_state.status,
                    std::strlen(driver_texts.expanded_tail), driver_texts.command);
    });
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.reported ? "vorn: error: Command line is too long(MAX:240)\n" : "");
}

const std::string p80(80, 'p');
const std::string t79(79, 't');
const std::string t80(80, 't');
const std::string e78(78, 'e');
const std::string e79(79, 'e');
const std::string error_status = std::to_string(code_error);

const limit_case limit_cases[] = {
    {"command_of_exactly_240", p80, t79, e79, false, "1 1 0 79 " + p80 + " " + e79 + " " + t79, 0,
     false},
    {"command_of_241", p80, t80, e79, false, "1 0 " + error_status + " 80 ", 0, true},
    // Three replacements fill the expanded tail to exactly 240; the command is then too
    // long, but nothing is written past either text.
    {"expanded_tail_of_exactly_240", "", "@@ @@ @@ xxx", e78, false,
     "1 0 " + error_status + " 240 ", 0, true},
    {"expanded_tail_over_240", "", "@@ @@ @@ @@", e79, false, "0 0 " + error_status + " 239 ", 0,
     true},
    {"operator_over_240", "", "@@ @@ @@ @a", e79, false, "0 0 " + error_status + " 239 ", 0, true},
    {"too_long_with_sudden_exit_ends_the_run", p80, t80, e79, true, "", 1, true},
};

INSTANTIATE_TEST_SUITE_P(capacities, limits, ::testing::ValuesIn(limit_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// The filter's temporary name.

struct temp_name_case {
    const char* name;
    const char* tmp;     // relative to the scratch directory; null: unset
    const char* temp;    // likewise
    const char* tmpdir;  // likewise
    const char* expected;
};

void PrintTo(const temp_name_case& c, std::ostream* out) {
    *out << c.name;
}

class temp_name_source : public ::testing::TestWithParam<temp_name_case> {};

// The created file, as the file system names it.
std::string on_disk(std::string name) {
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    return name;
}

TEST_P(temp_name_source, is_made_from_the_environment_and_created_privately) {
    const temp_name_case& c = GetParam();
    test_support::scratch_dir dir;
    ::mkdir((dir / "a").c_str(), 0700);
    ::mkdir((dir / "b").c_str(), 0700);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        if (c.tmp != nullptr) {
            ::setenv("TMP", (dir.path() + c.tmp).c_str(), 1);
        } else {
            ::unsetenv("TMP");
        }
        if (c.temp != nullptr) {
            ::setenv("TEMP", (dir.path() + c.temp).c_str(), 1);
        } else {
            ::unsetenv("TEMP");
        }
        if (c.tmpdir != nullptr) {
            ::setenv("TMPDIR", (dir.path() + c.tmpdir).c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        make_temp_name();
        std::printf("%d %d %s", driver_state.temp_made ? 1 : 0, driver_state.temp_used,
                    driver_state.temp_name);
    });
    std::string expected = dir.path() + c.expected;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "1 1 " + expected);
    struct stat info {};
    ASSERT_EQ(::stat(on_disk(expected).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

const temp_name_case temp_name_cases[] = {
    {"from_tmp", "/a", nullptr, nullptr, "/a/vornAA.AAA"},
    {"tmp_before_temp", "/a", "/b", nullptr, "/a/vornAA.AAA"},
    {"from_temp_without_tmp", nullptr, "/b", nullptr, "/b/vornAA.AAA"},
    {"temp_before_tmpdir", nullptr, "/b", "/a", "/b/vornAA.AAA"},
    {"from_tmpdir_alone", nullptr, nullptr, "/a", "/a/vornAA.AAA"},
    {"final_backslash_is_not_doubled", "/a\\", nullptr, nullptr, "/a\\vornAA.AAA"},
    {"final_slash_is_not_doubled", "/a/", nullptr, nullptr, "/a/vornAA.AAA"},
};

INSTANTIATE_TEST_SUITE_P(environment, temp_name_source, ::testing::ValuesIn(temp_name_cases),
                         test_support::row_name{});

TEST(temp_name, defaults_to_tmp_when_neither_variable_is_set) {
    auto result = test_support::in_child([] {
        reset_driver_state();
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
        ::unsetenv("TMPDIR");
        make_temp_name();
        std::printf("%s", driver_state.temp_name);
    });
    ASSERT_EQ(result.exit_code, 0);
    ASSERT_EQ(result.out.size(), std::strlen("/tmp/vornAA.AAA"));
    EXPECT_EQ(result.out.substr(0, 9), "/tmp/vorn");
    EXPECT_TRUE(test_support::exists(on_disk(result.out)));
    ::unlink(on_disk(result.out).c_str());
}

// AA.AAA is tried first; a dangling link there counts as taken and is never followed,
// and the name then taken is another one of the same form.
TEST(temp_name, passes_over_names_that_exist_and_never_follows_a_link) {
    test_support::scratch_dir dir;
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "vornAA.AAA").c_str()), 0);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        ::setenv("TMP", dir.path().c_str(), 1);
        make_temp_name();
        std::printf("%s", driver_state.temp_name);
    });
    const std::string prefix = dir.path() + "/vorn";
    ASSERT_EQ(result.out.substr(0, prefix.size()), prefix);
    std::string name = result.out.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]{2}\\.[A-Z]{3}"))) << name;
    EXPECT_NE(name, "AA.AAA");
    EXPECT_FALSE(test_support::exists(dir / "target"));
    EXPECT_TRUE(test_support::exists(dir / ("vorn" + name)));
}

TEST(temp_name, fits_in_80_characters_or_is_a_fatal_error) {
    test_support::scratch_dir dir;
    // The name is the directory, a slash, "vorn" and six characters.
    std::string fits = dir.path() + "/" + std::string(80 - 11 - dir.path().size() - 1, 'd');
    ASSERT_EQ(::mkdir(fits.c_str(), 0700), 0);
    std::string too_long = fits + "d";
    ASSERT_EQ(::mkdir(too_long.c_str(), 0700), 0);
    struct row {
        std::string tmp;
        int exit_code;
        std::string err;
    };
    const row rows[] = {
        {fits, 0, ""},
        {too_long, 1, "vorn: error: Can't make temporary file '" + too_long + "/vornXXXXXX'\n"},
        {dir / "missing", 1,
         "vorn: error: Can't make temporary file '" + dir / "missing" + "/vornXXXXXX'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tmp);
        auto result = test_support::in_child([&] {
            reset_driver_state();
            ::setenv("TMP", r.tmp.c_str(), 1);
            make_temp_name();
        });
        EXPECT_EQ(result.exit_code, r.exit_code);
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_EQ(test_support::list_dir(fits), std::vector<std::string>{"vornAA.AAA"});
    EXPECT_TRUE(test_support::list_dir(too_long).empty());
}

TEST(temp_name, is_made_at_the_first_entry_even_when_no_word_runs_the_filter) {
    test_support::scratch_dir dir;
    auto result = test_support::in_child([&] {
        set_up("cmd", "x @p y", "", "E");
        ::setenv("TMP", dir.path().c_str(), 1);
        settings_to_fill().filter = filter_pair::given;
        settings_to_fill().filter_program = "no-such-filter";
        settings_to_fill().filter_command = "s/a/b/";
        bool expanded = expand_tail();
        std::printf("%d %d %s", expanded, driver_state.temp_used, driver_texts.expanded_tail);
    });
    EXPECT_EQ(result.out, "1 1 x| y");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::list_dir(dir.path()), std::vector<std::string>{"vornAA.AAA"});
}

}  // namespace
