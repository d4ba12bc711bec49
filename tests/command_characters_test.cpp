// Data bytes that would act as syntax in a composed command: every view the executor
// takes of a command (lines, stages, the stage's redirections and maps, the argument
// split), double-byte text, and the interpreter's own syntax on hosts that have it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "execution/xsystem.h"
#include "tests/test_support.h"

namespace {

struct character_case {
    const char* name;
    // The command; text between { and } came from the entry, between [ and ] from a
    // filter line (the markers are not part of it).
    std::string marked;
    bool double_byte;
    const char* interpreter_syntax;
    // The command up to and including the byte refused; empty when none is.
    std::string refused_through;
    // The host turns a backslash of a name into a slash.
    bool backslash_is_separator = true;
};

void PrintTo(const character_case& c, std::ostream* out) {
    *out << c.name;
}

struct composed {
    std::string command;
    std::vector<unsigned char> origin;
};

composed compose(const std::string& marked) {
    composed result;
    unsigned char origin = xs_from_template;
    for (char c : marked) {
        if (c == '{' || c == '[') {
            origin = c == '{' ? xs_from_entry : xs_from_filter;
        } else if (c == '}' || c == ']') {
            origin = xs_from_template;
        } else {
            result.command += c;
            result.origin.push_back(origin);
        }
    }
    result.origin.push_back(xs_from_template);
    return result;
}

class command_characters : public ::testing::TestWithParam<character_case> {};

TEST_P(command_characters, finds_the_first_data_byte_that_acts_as_syntax) {
    const character_case& c = GetParam();
    composed made = compose(c.marked);
    xs_origin_check check{made.origin.data(), c.double_byte, c.backslash_is_separator,
                          c.interpreter_syntax};
    long at = xs_find_command_character(made.command.c_str(), check);
    std::string refused_through = at < 0 ? "" : made.command.substr(0, at + 1);
    EXPECT_EQ(refused_through, c.refused_through);
}

const character_case cases[] = {
    // Without quotes only blanks may separate; everything else that is syntax is refused.
    {"blanks_split_words", "h {two  words\tand tab} x", false, "", ""},
    {"shell_characters_are_text", "h {a;b $(c) `d` & e* ~}", false, "", ""},
    {"leading_dash", "h {-rf}", false, "", ""},
    {"bar", "h {a|b}", false, "", "h a|"},
    {"output_redirection", "h {gt>x.txt}", false, "", "h gt>"},
    {"input_redirection", "h {lt<x}", false, "", "h lt<"},
    {"apostrophe", "h {it's}", false, "", "h it'"},
    {"double_quote", "h {say\"hi}", false, "", "h say\""},
    {"backslash_not_before_a_quote", "h {C:\\new\\}", false, "", ""},
    {"template_syntax_is_not_data", "h {a} | sort > out 2>&1", false, "", ""},
    {"filter_line_too", "h [a|b]", false, "", "h a|"},
    // Between the template's double quotes data is text: a quote, a final backslash,
    // a backslash before an apostrophe, a newline.
    {"quoted_entry_holds_syntax", "h \"{a|b <c> it's $x}\"", false, "", ""},
    {"quoted_double_quote", "h \"{a\"b}\"", false, "", ""},
    {"quoted_final_backslash", "h \"{dir\\}\"", false, "", ""},
    {"quoted_backslash_before_apostrophe", "h \"{it\\'s}\"", false, "", ""},
    {"quoted_quotes_only", "h \"{\"\"\"}\" x", false, "", ""},
    {"quoted_data_in_a_word", "h x\"{a\" b}\"y | h", false, "", ""},
    {"quoted_filter_line", "h \"[a\"|b]\"", false, "", ""},
    // The pair is the template's: a quote of the data neither opens nor closes one.
    {"data_quote_after_the_pair", "h \"{a}\" {b\"c}", false, "", "h \"a\" b\""},
    {"quote_left_open", "h \"{a\"b}", false, "", "h \"a\""},
    {"data_opens_no_pair", "h {\"a}\"", false, "", "h \""},
    {"single_quoted_double_quote", "h '{a\"b}'", false, "", "h 'a\""},
    // Only a parse that is kept for the run knows what is data: several lines refuse.
    {"quoted_double_quote_in_two_lines", "h \"{a\"b}\"\nh", false, "", "h \"a\""},
    {"quoted_backslash_in_two_lines", "h \"{a\\}\"\nh", false, "", "h \"a\\"},
    // Parsed again without origins, the template's backslash would take the apostrophe.
    {"quoted_apostrophe_after_a_template_backslash", "h \"\\{'}\"", false, "", ""},
    {"quoted_apostrophe_after_a_template_backslash_in_two_lines", "h \"\\{'}\"\nh", false, "",
     "h \"\\'"},
    {"quoted_apostrophe_in_two_lines", "h \"{it's}\"\nh", false, "", ""},
    // Single quotes protect nothing from the executor, and a final backslash would
    // take the closing one literally.
    {"single_quoted_blanks", "h '{a b}'", false, "", ""},
    {"single_quoted_bar", "h '{a|b}'", false, "", "h 'a|"},
    {"single_quoted_final_backslash", "h '{dir\\}'", false, "", "h 'dir\\"},
    // A quote the argument split takes literally leaves the entry outside quotes there.
    {"after_an_escaped_quote", "h \\\"{it's}\"", false, "", "h \\\"it'"},
    // Handle maps: a digit of the entry must not become n or m.
    {"entry_digit_as_map_source", "h {a 2}>&1", false, "", "h a 2"},
    {"entry_digit_as_map_target", "h 2>&{1}", false, "", "h 2>&1"},
    {"digit_inside_a_word", "h x{2}>&1", false, "", ""},
    {"digit_as_a_program_word", "h | {2}>&1", false, "", ""},
    {"digit_in_quotes", "h \"{2}\">&1", false, "", ""},
    // Double-byte text: a pair is one character, but no pair may reach past the data.
    {"pair_keeps_its_bar", "h {x\x83|y}", true, "", ""},
    {"bar_after_a_high_byte_in_single_bytes", "h {x\x83|y}", false, "", "h x\x83|"},
    {"pair_keeps_its_backslash", "h \"{\x95\\}\"", true, "", ""},
    {"lead_byte_would_take_the_quote", "h \"{za\xc5\x9b}\"", true, "", "h \"za\xc5\x9b"},
    {"utf8_in_single_bytes", "h \"{za\xc5\x9b}\"", false, "", ""},
    {"pair_with_a_redirection", "h {\x83>}", true, "", "h \x83>"},
    {"blank_inside_a_pair", "h \"{\x83 x}\"", true, "", "h \"\x83"},
    // Lines: a newline outside quotes starts a line with fresh quotes, although the
    // stages of the line before saw a double quote left open.
    {"quotes_end_with_the_line", "h '\"'\n{a|b}", false, "", "h '\"'\na|"},
    {"quoted_newline_stays_in_the_line", "h 'x\n\"{a|b}\"'", false, "", ""},
    {"newline_from_data_in_quotes", "h \"{a\nb}\"", false, "", ""},
    {"newline_from_data", "h {a\nb}", false, "", "h a\n"},
    {"newline_from_data_single_quoted", "h '{a\nb}'", false, "", "h 'a\n"},
    // The program word ends at a quote, so the argument split reads the quotes after it
    // from there: the apostrophe closes a single quote opened after the word.
    {"program_word_cut_at_a_quote", "\\'\\'^'^' \"{'}\" ", false, "", "\\'\\'^'^' \"'"},
    // The interpreter's own syntax, where a host has it, only in stages it runs.
    {"interpreter_syntax_for_a_built_in", "echo {a&b}", false, "&^%", "echo a&"},
    {"interpreter_syntax_for_a_batch_file", "h {a} | job.bat {^}", false, "&^%", "h a | job.bat ^"},
    {"interpreter_syntax_elsewhere", "h {a&b%c^}", false, "&^%", ""},
    {"no_interpreter_syntax_on_posix", "echo {a&b}", false, "", ""},
    // The interpreter reads its line itself: a quote or a newline of the data ends its
    // quotes, whatever vorn's own split would make of them.
    {"interpreter_and_a_quoted_quote", "echo \"{a\"b}\"", false, "&^%", "echo \"a\""},
    {"interpreter_and_a_quoted_newline", "echo \"{a\nb}\"", false, "&^%", "echo \"a\n"},
    {"interpreter_and_a_quoted_final_backslash", "echo \"{a\\}\"", false, "&^%", ""},
    {"quoted_quote_for_a_program", "h \"{a\"b}\"", false, "&^%", ""},
    // A name is used as written or not at all: a blank of the data would end it or be
    // dropped before it, a backslash would become a slash.
    {"blank_ends_an_output_name", "h >{victim.txt x.gz}", false, "", "h >victim.txt "},
    {"tab_ends_an_input_name", "h <{a\tb}", false, "", "h <a\t"},
    {"blank_ends_a_program_word", "h | {a b}", false, "", "h | a "},
    {"blank_dropped_before_a_name", "h > { x}", false, "", "h >  "},
    {"blank_dropped_before_a_program_word", "h |{ x}", false, "", "h | "},
    {"blank_dropped_after_a_quoted_program_word", "\"h\"{ x}", false, "", "\"h\" "},
    {"quoted_name_holds_blanks", "h > \"{my  notes.txt}.gz\" | \"{my\tprog}\"", false, "", ""},
    {"quoted_name_holds_syntax", "h < \"{a|b>c's}\"", false, "", ""},
    {"quoted_name_holds_a_quote", "h > \"{say \"hi\".txt}\" | \"{a\"b}\"", false, "", ""},
    {"backslash_before_a_template_escaped_quote", "h \\\"{a\\}\\\"", false, "", ""},
    {"blanks_in_arguments_still_split", "h {a b} > out", false, "", ""},
    {"backslash_in_an_output_name", "h > {..\\..\\x}", false, "", "h > ..\\"},
    {"backslash_in_a_quoted_name", "h >> \"{\\etc\\x}\"", false, "", "h >> \"\\"},
    {"backslash_in_a_program_word", "h | {bin\\x}", false, "", "h | bin\\"},
    {"backslash_in_a_name_where_it_is_native", "h > {..\\x}", false, "", "", false},
    {"template_backslash_in_a_name", "h > dir\\{x}", false, "", ""},
    {"pair_second_byte_is_no_backslash", "h > {\x95\\x}", true, "", ""},
    {"pair_second_byte_in_single_bytes", "h > {\x95\\x}", false, "", "h > \x95\\"},
    // A blank of the data must not decide whether the command's own n>&m is a map.
    {"blank_before_a_template_map", "h {x }2>&1", false, "", "h x "},
    {"tab_before_a_template_map", "h {x\t}2>&1", false, "", "h x\t"},
    {"template_blank_before_a_map", "h {x} 2>&1", false, "", ""},
    {"no_map_after_a_data_letter", "h {x}2>&1", false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(table, command_characters, ::testing::ValuesIn(cases),
                         test_support::row_name{});

}  // namespace
