// The pipeline splitter: cuts at `|` outside double quotes, empty stages, the final
// newline, Shift_JIS pairs under a non-UTF-8 locale and byte-wise splitting under
// UTF-8, the chain, the scratch buffer's growth steps, and lines
// of very many stages.
#include "execution/pipeline_splitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "execution/xs_buffer.h"
#include "tests/growth_watch.h"
#include "tests/test_support.h"

namespace {

using test_support::grown;
using test_support::growth_watch;

// The locale that decides the double-byte rule, set in all three places it is read.
class scoped_locale {
  public:
    explicit scoped_locale(const char* name)
        : lc_all_("LC_ALL", name), lc_ctype_("LC_CTYPE", name), lang_("LANG", name) {}

  private:
    test_support::scoped_env lc_all_;
    test_support::scoped_env lc_ctype_;
    test_support::scoped_env lang_;
};

std::string text_of(const xs_text& text) {
    return text ? std::string(text.get()) : "(null)";
}

// A record of the chain must be exactly what the stage parser makes of that stage.
void expect_record_of_stage(const xs_command& actual, const std::string& stage) {
    SCOPED_TRACE("stage \"" + stage + "\"");
    xs_command_ptr expected = xs_parse_command(stage.c_str());
    EXPECT_EQ(text_of(actual.text), text_of(expected->text));
    EXPECT_EQ(text_of(actual.program), text_of(expected->program));
    EXPECT_EQ(text_of(actual.args), text_of(expected->args));
    EXPECT_EQ(text_of(actual.in_path), text_of(expected->in_path));
    EXPECT_EQ(actual.in_flags, expected->in_flags);
    EXPECT_EQ(text_of(actual.out_path), text_of(expected->out_path));
    EXPECT_EQ(actual.out_flags, expected->out_flags);
    for (int i = 0; i < xs_handle_count; ++i) {
        EXPECT_EQ(actual.fd_map[i], expected->fd_map[i]) << "fd_map[" << i << "]";
    }
}

// Parses `line` and checks the chain against the stage texts, in order.
void expect_stages(const std::string& line, const std::vector<std::string>& stages) {
    xs_command_ptr head = xs_parse_pipeline(line.c_str());
    ASSERT_NE(head, nullptr);
    std::size_t count = 0;
    for (const xs_command* record = head.get(); record != nullptr;
         record = record->next.get(), ++count) {
        if (count < stages.size())
            expect_record_of_stage(*record, stages[count]);
    }
    EXPECT_EQ(count, stages.size());
}

struct line_case {
    const char* name;
    std::string line;
    const char* locale;  // "ja_JP.SJIS": double-byte text; any other: byte-wise
    std::vector<std::string> stages;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const line_case& c, std::ostream* out) {
    *out << c.name;
}

class pipeline_splitter : public ::testing::TestWithParam<line_case> {};

TEST_P(pipeline_splitter, cuts_the_line_into_stages) {
    const line_case& c = GetParam();
    scoped_locale locale(c.locale);
    expect_stages(c.line, c.stages);
}

const std::vector<line_case> line_cases = {
    {"blanks_stay_around_the_bar", "a | b", "C", {"a ", " b"}},
    {"double_quotes_protect_a_bar", "a \"x|y\" | b", "C", {"a \"x|y\" ", " b"}},
    {"single_quotes_do_not", "a 'x|y'", "C", {"a 'x", "y'"}},
    {"unclosed_quote_protects_the_rest", "a \"b|c", "C", {"a \"b|c"}},
    {"empty_line", "", "C", {""}},
    {"lone_bar", "|", "C", {"", ""}},
    {"trailing_bar", "a|", "C", {"a", ""}},
    {"empty_stage_between_bars", "a||b", "C", {"a", "", "b"}},
    {"final_newline_is_dropped", "a\n", "C", {"a"}},
    {"only_the_last_newline_is_dropped", "\n\n", "C", {"\n"}},
    {"inner_newline_belongs_to_its_stage", "a\nb", "C", {"a\nb"}},
    {"redirections_stay_with_their_stage", "a <x | b >>y 2>&1", "C", {"a <x ", " b >>y 2>&1"}},

    // Double-byte text: the second byte is never examined.
    {"pair_keeps_its_bar", "x\x83|y", "ja_JP.SJIS", {"x\x83|y"}},
    {"lead_byte_at_the_end", "x\x83", "ja_JP.SJIS", {"x\x83"}},
    {"pair_keeps_its_quote", "\x83\"|y", "ja_JP.SJIS", {"\x83\"", "y"}},
    {"pair_keeps_the_final_newline", "x\x83\n", "ja_JP.SJIS", {"x\x83\n"}},
    {"lowest_lead_byte", "x\x81|y", "ja_JP.SJIS", {"x\x81|y"}},
    {"highest_lead_byte", "x\xFC|y", "ja_JP.SJIS", {"x\xFC|y"}},
    {"single_byte_katakana_is_no_lead", "x\xA0|y", "ja_JP.SJIS", {"x\xA0", "y"}},
    {"byte_above_the_lead_range", "x\xFD|y", "ja_JP.SJIS", {"x\xFD", "y"}},

    // UTF-8 never puts a bar or a quote inside a character: every byte counts alone.
    {"utf8_bar_after_high_byte_splits", "x\x83|y", "C.UTF-8", {"x\x83", "y"}},
    {"utf8_quote_after_high_byte_quotes", "\x83\"|y", "C.UTF-8", {"\x83\"|y"}},
    {"utf8_final_newline_is_dropped", "x\x83\n", "C.UTF-8", {"x\x83"}},
    // Nor under C, where UTF-8 names are just as common (cron, containers, env -i).
    {"c_locale_bar_after_high_byte_splits", "x\x83|y", "C", {"x\x83", "y"}},
    {"c_locale_quote_after_high_byte_quotes", "\x83\"|y", "C", {"\x83\"|y"}},
};

INSTANTIATE_TEST_SUITE_P(cases, pipeline_splitter, ::testing::ValuesIn(line_cases),
                         test_support::row_name{});

// The scratch buffer grows by 128 when a stage reaches its capacity less 2, before the
// byte is looked at, and serves every stage of the line. The other sizes are the
// argument tail's own steps.
TEST(pipeline_splitter_growth, scratch_grows_in_steps_of_128) {
    struct growth_case {
        const char* name;
        std::string line;
        std::vector<std::size_t> grows;
    };
    const std::string tail_of_123(123, 'a');
    const std::string tail_of_124(124, 'a');
    const std::vector<growth_case> cases = {
        {"stage_of_125_fits", "p " + tail_of_123, {64, 96, 128}},
        {"stage_of_126_grows", "p " + tail_of_124, {256, 64, 96, 128}},
        {"pair_at_the_edge", "p " + tail_of_124 + "\x83|", {256, 64, 96, 128}},
        {"buffer_is_reused",
         "p " + tail_of_124 + "|p " + tail_of_124,
         {256, 64, 96, 128, 64, 96, 128}},
        {"long_stage",
         "p " + std::string(300, 'a'),
         {256, 384, 64, 96, 128, 160, 192, 224, 256, 288, 320}},
    };
    scoped_locale locale("C");
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.name);
        growth_watch watch;
        xs_command_ptr head = xs_parse_pipeline(c.line.c_str());
        EXPECT_EQ(grown, c.grows);
        std::string joined;
        for (const xs_command* record = head.get(); record != nullptr;
             record = record->next.get()) {
            joined += std::string(record->text.get()) + (record->next ? "|" : "");
        }
        EXPECT_EQ(joined, c.line);
    }
}

// A line of very many stages is parsed and released without recursion.
TEST(pipeline_splitter_chain, parses_and_releases_100000_stages) {
    scoped_locale locale("C");
    constexpr std::size_t bars = 100000;
    std::string line;
    for (std::size_t i = 0; i < bars; ++i) line += "a|";
    xs_command_ptr head = xs_parse_pipeline(line.c_str());
    std::size_t count = 0;
    bool all_a = true;
    const xs_command* last = nullptr;
    for (const xs_command* record = head.get(); record != nullptr; record = record->next.get()) {
        if (record->next != nullptr)
            all_a = all_a && std::string(record->program.get()) == "a";
        last = record;
        ++count;
    }
    EXPECT_EQ(count, bars + 1);
    EXPECT_TRUE(all_a);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->text.get(), "");
    head.reset();
}

}  // namespace
