// The stage parser: program word, argument tail, redirections (first of each direction
// wins), n>&m handle maps and their start-of-word rule, quotes, and the exact growth
// steps of its buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "execution/xs_buffer.h"
#include "execution/xs_command.h"
#include "tests/growth_watch.h"
#include "tests/test_support.h"

namespace {

// The documented open modes.
constexpr std::uint16_t read_only = 0x0001;
// Expected after a single >. The first output decides the mode along with the name, so "prog > a
// >> b" keeps this value although a >> follows.
constexpr std::uint16_t truncate = 0x0302;
// Expected after >>, and kept when a later > names another file, as in "prog >>a > b".
constexpr std::uint16_t append = 0x0902;

using test_support::grown;
using test_support::growth_watch;

// One n>&m of a stage: 2>&1 is {2, 1}. The test uses from as an index into its expected map, so it
// must be a handle number below xs_handle_count.
struct handle_map {
    int from;
    int to;
};

// One stage and all that the parser must make of it. The members with defaults describe a stage
// without redirections, maps or growth, so a row names only what differs; what it leaves out is
// still checked, against the default.
struct stage_case {
    const char* name;
    std::string stage;
    // Not optional, unlike the paths: even an empty stage must give a program and a tail that are
    // empty strings, not null pointers.
    std::string program;
    std::string args;
    // nullopt means that the stage has no such redirection and the pointer stays null. An empty
    // string is another result: "prog >" has an operator without a name and expects out_path to be
    // "".
    std::optional<std::string> in_path = std::nullopt;
    std::optional<std::string> out_path = std::nullopt;
    // Stays 0 exactly when out_path is absent, so a row that sets a path must set a mode as well.
    std::uint16_t out_flags = 0;
    // Only the handles that change; the test expects every other handle to map to itself.
    std::vector<handle_map> maps = {};
    std::optional<std::string> text = std::nullopt;  // nullopt: the stage as given
    std::vector<std::size_t> grows = {};             // sizes handed to xs_grow, in order
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const stage_case& c, std::ostream* out) {
    *out << c.name;
}

// Compares one field, keeping null and empty apart. The ASSERT in here returns from this helper
// alone, so the caller goes on to check the remaining fields of the row.
void expect_text(const xs_text& actual, const std::optional<std::string>& expected,
                 const char* field) {
    // All the fields are compared by the same lines below, so the trace is what tells which one
    // failed.
    SCOPED_TRACE(field);
    if (!expected) {
        EXPECT_EQ(actual, nullptr);
        return;
    }
    // Has to stop here on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(std::string(actual.get()), *expected);
}

// The parser must take every byte alike, also where the locale makes the pipe splitter
// keep double-byte characters together.
class stage_parser : public ::testing::TestWithParam<stage_case> {
  protected:
    // As a member of the fixture it is set before the test body parses and lasts until the body is
    // done.
    test_support::scoped_env lc_all_{"LC_ALL", "C"};
};

// Parses the row's stage once and compares every field, including those the row does not mention,
// so that a redirection or map that appears where none was written fails too.
TEST_P(stage_parser, fills_every_field) {
    const stage_case& c = GetParam();
    // Must stand before the parse, since the sizes compared at the end are those recorded during
    // it.
    growth_watch watch;
    xs_command_ptr command = xs_parse_command(c.stage.c_str());
    ASSERT_NE(command, nullptr);
    // One stage gives one command. That holds also for the row whose unclosed quoted name contains
    // a bar: the bar belongs to the name.
    EXPECT_EQ(command->next, nullptr);
    // The kept text is the whole stage, redirections included, although these are cut out of args.
    // Only the two rows with leading blanks give a text of their own, " \t prog a" becoming "prog
    // a".
    expect_text(command->text, c.text.value_or(c.stage), "text");
    expect_text(command->program, c.program, "program");
    expect_text(command->args, c.args, "args");
    expect_text(command->in_path, c.in_path, "in_path");
    // Input has a single mode, so the expected flags follow from whether there is a path and the
    // row needs no field for them.
    EXPECT_EQ(command->in_flags, c.in_path ? read_only : 0);
    expect_text(command->out_path, c.out_path, "out_path");
    EXPECT_EQ(command->out_flags, c.out_flags);
    // Starts as the identity: a handle that no n>&m names goes to itself.
    std::int16_t map[xs_handle_count] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Targets are expected as written, not followed through an earlier map: "1>&22>&1" gives
    // map[1] = 2 and map[2] = 1, though handle 1 has already been sent to 2 when the second map is
    // read.
    for (const handle_map& m : c.maps) map[m.from] = static_cast<std::int16_t>(m.to);
    for (int i = 0; i < xs_handle_count; ++i) {
        EXPECT_EQ(command->fd_map[i], map[i]) << "fd_map[" << i << "]";
    }
    // Compares sizes and order, and an empty list demands no growth at all. A program starts with
    // room for 8 bytes and grows by 8, so 16 characters need 17 bytes and give {16, 24}. The tail
    // starts at 32 and grows by 32; a file name starts at 16 and grows by 16.
    EXPECT_EQ(grown, c.grows);
}

// Args is what remains once the program, one blank after it, the redirections and the maps are
// taken out; other blanks stay. In "prog a > out b" the blank before > and the one after out both
// remain, giving "a  b". A map counts only while the tail is empty or ends in a blank, so "x2>&1"
// leaves x2 and writes to a file named &1. Room is checked before the next character is looked at,
// even if it adds nothing to the tail: 31 characters fit at the end of a stage, but a > after them
// already grows the buffer to 64.
const std::vector<stage_case> stage_cases = {
    {.name = "empty", .stage = "", .program = "", .args = ""},
    {.name = "blanks_only", .stage = " \t  ", .program = "", .args = "", .text = ""},
    {.name = "leading_blanks_are_not_kept",
     .stage = " \t prog a",
     .program = "prog",
     .args = "a",
     .text = "prog a"},
    {.name = "one_blank_after_the_program_is_skipped",
     .stage = "prog  a",
     .program = "prog",
     .args = " a"},
    {.name = "tab_after_the_program", .stage = "prog\targ", .program = "prog", .args = "arg"},
    {.name = "quotes_stay_in_the_tail",
     .stage = "prog \"x y\"",
     .program = "prog",
     .args = "\"x y\""},
    // A program word or a name in double quotes is what they hold, blanks included; it
    // ends at the closing quote.
    {.name = "quoted_program_word",
     .stage = "\"C:\\My Scripts\\tool.exe\" x",
     .program = "C:\\My Scripts\\tool.exe",
     .args = "x",
     .grows = {16, 24}},
    {.name = "quoted_program_word_joins_no_text",
     .stage = "\"my prog\"x y",
     .program = "my prog",
     .args = "x y"},
    {.name = "empty_quoted_program_word", .stage = "\"\" x", .program = "", .args = "x"},
    {.name = "unclosed_quote_runs_to_the_end_of_the_stage",
     .stage = "\"my prog x > y",
     .program = "my prog x > y",
     .args = "",
     .grows = {16}},
    {.name = "quote_inside_a_word_ends_it", .stage = "x\"y\" z", .program = "x", .args = "\"y\" z"},
    {.name = "single_quote_ends_the_program_word",
     .stage = "prog'x'",
     .program = "prog",
     .args = "'x'"},
    {.name = "input_before_the_program",
     .stage = "<in prog",
     .program = "",
     .args = " prog",
     .in_path = "in"},
    {.name = "blanks_around_a_redirection_stay",
     .stage = "prog a > out b",
     .program = "prog",
     .args = "a  b",
     .out_path = "out",
     .out_flags = truncate},
    {.name = "append",
     .stage = "prog >>log",
     .program = "prog",
     .args = "",
     .out_path = "log",
     .out_flags = append},
    {.name = "first_output_wins_with_its_mode",
     .stage = "prog > a >> b",
     .program = "prog",
     .args = " ",
     .out_path = "a",
     .out_flags = truncate},
    {.name = "first_append_wins_with_its_mode",
     .stage = "prog >>a > b",
     .program = "prog",
     .args = " ",
     .out_path = "a",
     .out_flags = append},
    {.name = "first_input_wins",
     .stage = "prog < a < b",
     .program = "prog",
     .args = " ",
     .in_path = "a"},
    {.name = "names_end_at_operators",
     .stage = "prog a<b>c",
     .program = "prog",
     .args = "a",
     .in_path = "b",
     .out_path = "c",
     .out_flags = truncate},
    {.name = "redirection_alone",
     .stage = "> out",
     .program = "",
     .args = "",
     .out_path = "out",
     .out_flags = truncate},
    {.name = "map_after_a_blank",
     .stage = "prog x 2>&1",
     .program = "prog",
     .args = "x ",
     .maps = {{2, 1}}},
    {.name = "map_does_not_look_past_its_target",
     .stage = "prog 2>&1x",
     .program = "prog",
     .args = "x",
     .maps = {{2, 1}}},
    {.name = "maps_while_the_tail_is_empty",
     .stage = "prog 1>&22>&1",
     .program = "prog",
     .args = "",
     .maps = {{1, 2}, {2, 1}}},
    {.name = "map_after_a_redirection",
     .stage = "prog >f 2>&1",
     .program = "prog",
     .args = " ",
     .out_path = "f",
     .out_flags = truncate,
     .maps = {{2, 1}}},
    {.name = "highest_and_lowest_handles",
     .stage = "prog 9>&0",
     .program = "prog",
     .args = "",
     .maps = {{9, 0}}},
    {.name = "map_inside_a_word_is_not_a_map",
     .stage = "prog x2>&1",
     .program = "prog",
     .args = "x2",
     .out_path = "&1",
     .out_flags = truncate},
    {.name = "map_needs_a_digit_target",
     .stage = "prog 2>&x",
     .program = "prog",
     .args = "2",
     .out_path = "&x",
     .out_flags = truncate},
    {.name = "high_byte_is_never_a_digit",
     .stage = "prog \xB2>&1",
     .program = "prog",
     .args = "\xB2",
     .out_path = "&1",
     .out_flags = truncate},
    {.name = "handle_number_without_ampersand_redirects_output",
     .stage = "prog 2>err",
     .program = "prog",
     .args = "2",
     .out_path = "err",
     .out_flags = truncate},
    {.name = "double_quotes_protect_operators",
     .stage = "prog \"a>b\"",
     .program = "prog",
     .args = "\"a>b\""},
    {.name = "double_quotes_protect_maps",
     .stage = "prog \"2>&1\"",
     .program = "prog",
     .args = "\"2>&1\""},
    {.name = "single_quotes_do_not_protect",
     .stage = "prog 'a>b'",
     .program = "prog",
     .args = "'a'",
     .out_path = "b",
     .out_flags = truncate},
    {.name = "quoted_output_name",
     .stage = "prog > \"my notes.txt.gz\" x",
     .program = "prog",
     .args = " x",
     .out_path = "my notes.txt.gz",
     .out_flags = truncate},
    {.name = "quoted_input_name",
     .stage = "prog <\"in file\"",
     .program = "prog",
     .args = "",
     .in_path = "in file"},
    {.name = "quoted_name_ends_at_its_quote",
     .stage = "prog >>\"a b\"c",
     .program = "prog",
     .args = "c",
     .out_path = "a b",
     .out_flags = append},
    {.name = "unclosed_quoted_name_runs_to_the_end",
     .stage = "prog >\"a | b 2>&1",
     .program = "prog",
     .args = "",
     .out_path = "a | b 2>&1",
     .out_flags = truncate},
    {.name = "single_quote_ends_a_name_at_once",
     .stage = "prog > 'out file'",
     .program = "prog",
     .args = "'out file'",
     .out_path = "",
     .out_flags = truncate},
    {.name = "operator_at_the_end",
     .stage = "prog >",
     .program = "prog",
     .args = "",
     .out_path = "",
     .out_flags = truncate},
    {.name = "unclosed_quote_copies_the_rest",
     .stage = "prog \"a < b",
     .program = "prog",
     .args = "\"a < b"},
    {.name = "double_byte_pairs_are_not_kept_together",
     .stage = "prog \x83>f",
     .program = "prog",
     .args = "\x83",
     .out_path = "f",
     .out_flags = truncate},

    // Growth: a buffer grows by its step exactly when the next character would leave
    // no room for the NUL.
    {.name = "program_of_7_fits", .stage = "p234567", .program = "p234567", .args = ""},
    {.name = "program_of_8_grows",
     .stage = "p2345678",
     .program = "p2345678",
     .args = "",
     .grows = {16}},
    {.name = "program_of_16_grows_twice",
     .stage = "p" + std::string(15, 'x'),
     .program = "p" + std::string(15, 'x'),
     .args = "",
     .grows = {16, 24}},
    {.name = "args_of_31_fit",
     .stage = "p " + std::string(31, 'a'),
     .program = "p",
     .args = std::string(31, 'a')},
    {.name = "args_of_32_grow",
     .stage = "p " + std::string(32, 'a'),
     .program = "p",
     .args = std::string(32, 'a'),
     .grows = {64}},
    {.name = "args_grow_in_a_redirection_step",
     .stage = "p " + std::string(31, 'a') + ">f",
     .program = "p",
     .args = std::string(31, 'a'),
     .out_path = "f",
     .out_flags = truncate,
     .grows = {64}},
    {.name = "args_grow_in_a_map_step",
     .stage = "p " + std::string(30, 'a') + " 2>&1",
     .program = "p",
     .args = std::string(30, 'a') + " ",
     .maps = {{2, 1}},
     .grows = {64}},
    {.name = "name_of_15_fits",
     .stage = "p >" + std::string(15, 'n'),
     .program = "p",
     .args = "",
     .out_path = std::string(15, 'n'),
     .out_flags = truncate},
    {.name = "name_of_16_grows",
     .stage = "p <" + std::string(16, 'n'),
     .program = "p",
     .args = "",
     .in_path = std::string(16, 'n'),
     .grows = {32}},
};

// Each row becomes a test of its own, so a stage that parses wrongly does not keep the others from
// running.
INSTANTIATE_TEST_SUITE_P(cases, stage_parser, ::testing::ValuesIn(stage_cases),
                         test_support::row_name{});

}  // namespace
