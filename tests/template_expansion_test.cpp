// Template expansion and command composition without a filter run: the special words,
// the quote, the blanks, the 240-character limit, the origins of the bytes, and the
// filter's file made at the first entry.
#include "driver/template_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "execution/xsystem.h"
#include "tests/test_support.h"

namespace {

// The four texts the driver starts from and the command they must give. The blanks in command
// count: the entry is followed by one even when the tail is empty.
struct expansion_case {
    const char* name;
    const char* prefix;
    const char* tail;
    const char* quote;
    const char* entry;
    const char* command;
};

// Fills the driver's shared state as if the options and one entry had been read. The copies are
// not bounded, so a row's texts must fit the fields they go to.
void set_up(const char* prefix, const char* tail, const char* quote, const char* entry) {
    // Comes first, because the state is global and would otherwise carry over from the row before.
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

// Runs the two steps in the order they depend on: expand_tail replaces the special words of the
// tail, then compose_command joins prefix, quoted entry and expanded tail.
TEST_P(expansion, composes_the_command_text) {
    const expansion_case& c = GetParam();
    set_up(c.prefix, c.tail, c.quote, c.entry);
    ASSERT_TRUE(expand_tail());
    ASSERT_TRUE(compose_command());
    EXPECT_EQ(std::string(driver_texts.command.text), c.command);
    EXPECT_EQ(driver_state.status, 0);
    // These rows name no filter, so expansion has no reason to make a temporary file.
    EXPECT_FALSE(driver_state.temp_made);
}

// Special words are recognised per word, and only blanks separate words: in "x\t@@ \t@r" the tab
// makes "\t@r" a plain word, while the @@ after the first tab is still replaced. An operator joins
// the word before it without a blank, so "out @p more" gives "out| more". Of several @@ in a word
// the first alone is replaced, so "@@@" becomes "E@".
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
    // Marks has one character for each byte of the command. The first row composes mv "a b" xa by|
    // a b.bak: four bytes of prefix, blank and quote, then eee for the entry, and so on.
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
    // The rows share one test, so a failed ASSERT in one ends the test before the later rows.
    for (const row& r : rows) {
        set_up(r.prefix, r.tail, r.quote, r.entry);
        ASSERT_TRUE(expand_tail());
        ASSERT_TRUE(compose_command());
        std::string marks;
        const marked_text& command = driver_texts.command;
        for (std::size_t i = 0; command.text[i] != '\0'; ++i) {
            char c = command.text[i];
            // The origin is asked first, so a bar shows as | only when it is the command's own;
            // one from an entry would show as e.
            marks += command.origin[i] == xs_from_entry ? 'e' : c == '|' ? '|' : '.';
        }
        EXPECT_EQ(marks, r.marks) << command.text;
    }
}

// The limit cases run in a child: the report goes to standard error, and with -s it
// stops the run (the child's exit code 1).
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
                    std::strlen(driver_texts.expanded_tail.text), driver_texts.command.text);
        std::fflush(stdout);
        std::exit(driver_state.stop.stops ? 1 : 0);
    });
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.reported ? "vorn: error: Command line is too long(MAX:240)\n" +
                                           test_support::limits_note
                                     : "");
}

// Lengths chosen to meet the limit with the two blanks that join the parts: 80 + 1 + 79 + 1 + 79
// is 240, and t80 in place of t79 makes 241.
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
    {"too_long_with_sudden_exit_stops_the_run", p80, t80, e79, true, "1 0 " + error_status + " 80 ",
     1, true},
};

INSTANTIATE_TEST_SUITE_P(capacities, limits, ::testing::ValuesIn(limit_cases),
                         test_support::row_name{});

// The tail has no word that needs the filter, yet the file must exist after expansion. The filter
// program named does not exist, and the empty error output goes with its not being started.
TEST(temp_name, is_made_at_the_first_entry_even_when_no_word_runs_the_filter) {
    // Belongs to the parent, so the directory outlasts the child and can be listed afterwards.
    test_support::scratch_dir dir;
    auto result = test_support::in_child([&] {
        set_up("cmd", "x @p y", "", "E");
        ::setenv("TMP", dir.path().c_str(), 1);
        // Set after set_up, which begins by resetting the driver's state.
        settings_to_fill().filter = filter_pair::given;
        settings_to_fill().filter_program = "no-such-filter";
        settings_to_fill().filter_command = "s/a/b/";
        bool expanded = expand_tail();
        std::printf("%d %d %s", expanded, driver_state.temp_used, driver_texts.expanded_tail.text);
    });
    EXPECT_EQ(result.out, "1 1 x| y");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::list_dir(dir.path()), std::vector<std::string>{"vornAA.AAA"});
}

// -o: the entry and its quotes are left out after the prefix; @@ alone places it, and
// the 240 characters count only what is there.
TEST(entry_only_in_tail, composes_the_prefix_and_the_tail) {
    struct row {
        std::string prefix;
        const char* tail;
        const char* quote;
        std::string entry;
        std::string command;
    } rows[] = {
        {"mkdir -p", "\"homes/@@\"", "\"", "ann", "mkdir -p \"homes/ann\""},
        {"mv", "@@ @@.bak", "'", "a b", "mv a b a b.bak"},
        {"cat", "@@ @r out", "", "-n", "cat -n> out"},
        {"", "@@", "", "x", " x"},
        // Written twice the entry would not fit; -o leaves room for it once more.
        {p80, "@@ @@", "", e79, p80 + " " + e79 + " " + e79},
    };
    for (const row& r : rows) {
        set_up(r.prefix.c_str(), r.tail, r.quote, r.entry.c_str());
        settings_to_fill().entry_only_in_tail = true;
        ASSERT_TRUE(expand_tail()) << r.tail;
        ASSERT_TRUE(compose_command()) << r.tail;
        EXPECT_EQ(std::string(driver_texts.command.text), r.command);
        // What came from the entry is marked as such, and nothing else.
        const marked_text& command = driver_texts.command;
        std::size_t from_entry = 0;
        for (std::size_t i = 0; i < command.length; ++i)
            from_entry += command.origin[i] == xs_from_entry ? 1 : 0;
        EXPECT_EQ(from_entry, r.entry.size() * (std::strstr(r.tail, "@@ @@") ? 2 : 1)) << r.tail;
    }
}

// The documented run, on names a listing really holds: each lands inside homes/, and none
// is an argument of its own, an option, or a second directory.
TEST(entry_only_in_tail, end_to_end_makes_only_the_named_directories) {
    test_support::vorn_workspace w;
    test_support::write_file(w.dir / "users", "ann\nb c\n-rf\n\xC3\xBC\n");
    ASSERT_EQ(::mkdir((w.dir / "homes").c_str(), 0755), 0);
    auto result = w.vorn({"-o", "mkdir", "-p", "@", "users", "@", "\"homes/@@\""});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test_support::list_dir(w.dir / "homes"),
              (std::vector<std::string>{"-rf", "ann", "b c", "\xC3\xBC"}));
    for (const char* stray : {"ann", "b", "c", "-rf", "-p"})
        EXPECT_FALSE(test_support::exists(w.dir / stray)) << stray;

    auto argv = w.vorn({"-oqd", "helper", "argv", "@", "users", "@", "[@@]"});
    EXPECT_EQ(argv.exit_code, 0);
    EXPECT_EQ(argv.out, "[[ann]]\n[[b]\n[c]]\n[[-rf]]\n[[\xC3\xBC]]\n");
}

}  // namespace
