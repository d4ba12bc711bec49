// The command-line grammar: the @ states, option letters and their values, the filter
// pair, and the fatal errors.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "tests/test_support.h"

namespace {

// Argument words that stay alive while the settings point into them.
class arguments {
  public:
    explicit arguments(const std::vector<std::string>& words) : words_(words) {
        words_.insert(words_.begin(), "vorn");
        for (auto& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

struct parsed {
    std::string prefix;
    std::string tail;
    std::vector<std::string> files;  // empty: standard input
    record_choice record = record_choice::whole_entry;
    std::int64_t record_number = 0;
    echo_choice echo_mode = echo_choice::nothing;
    bool stop_at_first_failure = false;
    int first_line = 1;
    int last_line = -1;
    std::string quote;
    std::string separators = " \t";
    std::string filter_program;  // empty: no complete filter pair
    std::string filter_command;
    bool to_stdout = false;
    bool nul_entries = false;
    bool entry_only_in_tail = false;
    int retries = 0;
    bool progress = false;
};

// -<n>: record n.
void take_record(parsed& p, std::int64_t n) {
    p.record = record_choice::numbered;
    p.record_number = n;
}

struct grammar_case {
    const char* name;
    std::vector<std::string> words;
    parsed expected;
};

class command_line : public ::testing::TestWithParam<grammar_case> {};

TEST_P(command_line, fills_the_settings) {
    const grammar_case& c = GetParam();
    reset_driver_state();
    arguments args(c.words);
    parse_command_line(args.argc(), args.argv());
    const parsed& e = c.expected;
    EXPECT_EQ(settings.prefix, e.prefix);
    EXPECT_EQ(settings.tail, e.tail);
    if (e.files.empty()) {
        EXPECT_TRUE(settings.read_standard_input);
        EXPECT_EQ(settings.file_count, 1);
    } else {
        EXPECT_FALSE(settings.read_standard_input);
        ASSERT_EQ(settings.file_count, static_cast<int>(e.files.size()));
        for (std::size_t i = 0; i < e.files.size(); ++i) EXPECT_EQ(settings.files[i], e.files[i]);
    }
    EXPECT_EQ(settings.record, e.record);
    EXPECT_EQ(settings.record_number, e.record_number);
    EXPECT_EQ(settings.echo_mode, e.echo_mode);
    EXPECT_EQ(settings.stop_at_first_failure, e.stop_at_first_failure);
    EXPECT_EQ(settings.first_line, e.first_line);
    EXPECT_EQ(settings.last_line, e.last_line);
    EXPECT_EQ(settings.quote, e.quote);
    EXPECT_EQ(settings.separators, e.separators);
    EXPECT_EQ(settings.filter == filter_pair::given, !e.filter_program.empty());
    if (!e.filter_program.empty()) {
        EXPECT_EQ(settings.filter_program, e.filter_program);
        EXPECT_EQ(settings.filter_command, e.filter_command);
    }
    EXPECT_EQ(settings.echo_stream, e.to_stdout ? stdout : stderr);
    EXPECT_EQ(settings.nul_entries, e.nul_entries);
    EXPECT_EQ(settings.entry_only_in_tail, e.entry_only_in_tail);
    EXPECT_EQ(settings.retries, e.retries);
    EXPECT_EQ(settings.progress, e.progress);
}

parsed with(void (*change)(parsed&)) {
    parsed p;
    change(p);
    return p;
}

const grammar_case grammar_cases[] = {
    {"no_argument", {}, {}},
    {"retries_and_progress", {"--retries=3", "--progress", "rm"}, with([](parsed& p) {
         p.retries = 3;
         p.progress = true;
         p.prefix = "rm";
     })},
    // The value as the next word, whatever it is; the largest there is.
    {"retries_as_the_next_word", {"--retries", "2147483647", "rm"}, with([](parsed& p) {
         p.retries = 2147483647;
         p.prefix = "rm";
     })},
    {"one_command", {"mag"}, with([](parsed& p) { p.prefix = "mag"; })},
    // A first word with a blank and a separator whose directory is there is one program
    // name, quoted so that the command keeps it whole; other words with a blank are a
    // program and its options, as are later words.
    {"a_program_path_with_a_blank", {"/tmp/my tool", "-x"}, with([](parsed& p) {
         p.prefix = "\"/tmp/my tool\" -x";
     })},
    {"a_program_path_with_a_tab_and_backslashes", {"\\tmp\\my\ttool"}, with([](parsed& p) {
         p.prefix = "\"\\tmp\\my\ttool\"";
     })},
    {"a_program_right_under_the_root", {"/my tool"}, with([](parsed& p) {
         p.prefix = "\"/my tool\"";
     })},
    {"a_path_whose_directory_is_not_there", {"/no such dir/tool x"}, with([](parsed& p) {
         p.prefix = "/no such dir/tool x";
     })},
    {"a_program_and_its_options", {"gzip -9"}, with([](parsed& p) { p.prefix = "gzip -9"; })},
    {"a_program_and_a_path_option", {"tar -C /dst"}, with([](parsed& p) {
         p.prefix = "tar -C /dst";
     })},
    {"a_later_word_is_not_quoted", {"cat", "/tmp/a b"}, with([](parsed& p) {
         p.prefix = "cat /tmp/a b";
     })},
    {"filter_example",
     {"-E", "fin", "-mss", "@", "@", "-sed", "'s/\\.FIN/\\.MAN/'", "@r", "@@"},
     with([](parsed& p) {
         p.echo_mode = echo_choice::command;
         p.prefix = "fin -mss";
         p.filter_program = "sed";
         p.filter_command = "'s/\\.FIN/\\.MAN/'";
         p.tail = "@r @@";
     })},
    {"pipe_example", {"sed", "'s/foo/bar/g'", "@", "@", "@p", "pcp", "@@"}, with([](parsed& p) {
         p.prefix = "sed 's/foo/bar/g'";
         p.tail = "@p pcp @@";
     })},
    {"copy_example", {"-E", "copy", "@", "@", "a:\\archive\\"}, with([](parsed& p) {
         p.echo_mode = echo_choice::command;
         p.prefix = "copy";
         p.tail = "a:\\archive\\";
     })},
    {"records_and_files", {"-2", "-F,", "type", "@", "a.lst", "b.lst"}, with([](parsed& p) {
         take_record(p, 2);
         p.separators = ",";
         p.prefix = "type";
         p.files = {"a.lst", "b.lst"};
     })},
    {"lone_at_before_command_is_ignored", {"@", "list.txt"}, with([](parsed& p) {
         p.prefix = "list.txt";
     })},
    {"command_and_one_at", {"cmd", "@"}, with([](parsed& p) { p.prefix = "cmd"; })},
    {"command_and_two_ats", {"cmd", "@", "@"}, with([](parsed& p) { p.prefix = "cmd"; })},
    {"echo_then_record", {"-e3"}, with([](parsed& p) {
         p.echo_mode = echo_choice::entry;
         take_record(p, 3);
     })},
    {"record_ends_the_word", {"-3e"}, with([](parsed& p) { take_record(p, 3); })},
    // The original options read their digits and ignore the rest of the word.
    {"last_line_ignores_what_follows_its_digits", {"-t2e3", "-f1x"}, with([](parsed& p) {
         p.last_line = 2;
         p.first_line = 1;
     })},
    {"last_record_then_number", {"-l5"}, with([](parsed& p) { take_record(p, 5); })},
    {"number_then_last_record_ignored", {"-5l"}, with([](parsed& p) { take_record(p, 5); })},
    {"zero_restores_whole_entry", {"-l", "-0"}, {}},
    {"t_without_number", {"-t"}, with([](parsed& p) { p.last_line = 0; })},
    {"t_minus_one_restores", {"-t5", "-t-1"}, {}},
    {"f_without_number", {"-f"}, with([](parsed& p) { p.first_line = 0; })},
    {"value_in_same_word_only", {"-f", "10"}, with([](parsed& p) {
         p.first_line = 0;
         p.prefix = "10";
     })},
    {"atol_skips_blanks_and_sign", {"-f +12x", "-t -3"}, with([](parsed& p) {
         p.first_line = 12;
         p.last_line = -3;
     })},
    {"sixteen_bit_bounds", {"-f-32768", "-t32767", "-32767"}, with([](parsed& p) {
         p.first_line = -32768;
         p.last_line = 32767;
         take_record(p, 32767);
     })},
    {"q_alone_and_qx_leave_quote", {"-q", "-qx"}, {}},
    {"qd_then_qs", {"-qd", "-qs"}, with([](parsed& p) { p.quote = "'"; })},
    {"qd", {"-qd"}, with([](parsed& p) { p.quote = "\""; })},
    {"F_alone_empties_separators", {"-F"}, with([](parsed& p) { p.separators = ""; })},
    {"combined_letters", {"-esS"}, with([](parsed& p) {
         p.echo_mode = echo_choice::entry;
         p.stop_at_first_failure = true;
         p.to_stdout = true;
     })},
    {"z_combines_with_letters", {"-zqd"}, with([](parsed& p) {
         p.nul_entries = true;
         p.quote = "\"";
     })},
    {"z_after_the_command_is_a_command_word", {"find", "-z"}, with([](parsed& p) {
         p.prefix = "find -z";
     })},
    {"last_echo_setting_wins", {"-E", "-e"}, with([](parsed& p) {
         p.echo_mode = echo_choice::entry;
     })},
    {"dash_alone_sets_nothing", {"-", "x"}, with([](parsed& p) { p.prefix = "x"; })},
    {"option_after_command_is_a_command_word", {"del", "-s"}, with([](parsed& p) {
         p.prefix = "del -s";
     })},
    {"dash_word_among_files_is_a_file", {"c", "@", "-x", "@"}, with([](parsed& p) {
         p.prefix = "c";
         p.files = {"-x"};
     })},
    {"special_words_before_the_tail_are_command_words", {"copy", "@@", "x"}, with([](parsed& p) {
         p.prefix = "copy @@ x";
     })},
    {"incomplete_filter_pair_counts_nothing", {"c", "@", "@", "t", "-sed"}, with([](parsed& p) {
         p.prefix = "c";
         p.tail = "t";
     })},
    {"second_filter_pair_replaces_the_first",
     {"c", "@", "@", "-a", "1", "-b", "2", "@@"},
     with([](parsed& p) {
         p.prefix = "c";
         p.filter_program = "b";
         p.filter_command = "2";
         p.tail = "@@";
     })},
    {"filter_command_may_start_with_dash", {"c", "@", "@", "-sort", "-r", "x"}, with([](parsed& p) {
         p.prefix = "c";
         p.filter_program = "sort";
         p.filter_command = "-r";
         p.tail = "x";
     })},
    {"empty_first_command_word_still_counts", {"", "x"}, with([](parsed& p) { p.prefix = " x"; })},
    {"o_with_the_entry_inside_a_tail_word",
     {"-oqd", "mkdir", "-p", "@", "users", "@", "\"homes/@@\""},
     with([](parsed& p) {
         p.entry_only_in_tail = true;
         p.quote = "\"";
         p.prefix = "mkdir -p";
         p.files = {"users"};
         p.tail = "\"homes/@@\"";
     })},
    {"o_after_the_command_is_a_command_word", {"rm", "-o", "@", "@", "x"}, with([](parsed& p) {
         p.prefix = "rm -o";
         p.tail = "x";
     })},
    {"a_long_option_after_the_command_is_a_command_word", {"cmd", "--bogus"}, with([](parsed& p) {
         p.prefix = "cmd --bogus";
     })},
    {"prefix_of_80_characters_fits",
     {std::string(40, 'a'), std::string(39, 'b')},
     with([](parsed& p) { p.prefix = std::string(40, 'a') + " " + std::string(39, 'b'); })},
};

INSTANTIATE_TEST_SUITE_P(grammar, command_line, ::testing::ValuesIn(grammar_cases),
                         test_support::row_name{});

struct fatal_case {
    const char* name;
    std::vector<std::string> words;
    const char* message;
    bool about_a_capacity = false;  // followed by the note on VORN_LIMITS=host
};

class command_line_fatal : public ::testing::TestWithParam<fatal_case> {};

TEST_P(command_line_fatal, reports_and_exits_1) {
    const fatal_case& c = GetParam();
    auto result = test_support::in_child([&] {
        reset_driver_state();
        arguments args(c.words);
        parse_command_line(args.argc(), args.argv());
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string("vorn: error: ") + c.message + "\n" +
                              (c.about_a_capacity ? test_support::limits_note : ""));
    EXPECT_EQ(result.out, "");
}

std::vector<std::string> file_words(int count) {
    std::vector<std::string> words = {"c", "@"};
    for (int i = 0; i < count; ++i) words.push_back("f" + std::to_string(i));
    return words;
}

const fatal_case fatal_cases[] = {
    {"illegal_letter", {"-y"}, "Illegal option y"},
    {"double_dash", {"--"}, "Illegal option -"},
    {"unknown_long_option", {"-e", "--bogus", "cmd"}, "Illegal option --bogus"},
    {"unknown_long_option_with_a_value", {"--bogus=1"}, "Illegal option --bogus"},
    {"long_option_abbreviated", {"--vers"}, "Illegal option --vers"},
    {"long_option_in_capitals", {"--HELP"}, "Illegal option --HELP"},
    {"long_option_without_a_value_given_one", {"--help=yes"}, "Option --help takes no value"},
    {"o_without_a_tail", {"-o", "rm"}, "Option -o needs @@ in the tail"},
    {"o_with_a_tail_without_at_at",
     {"-o", "rm", "@", "@", "-f", "@p"},
     "Option -o needs @@ in the tail"},
    // The filter command is no tail word: its @@ is text for the filter.
    {"o_with_at_at_only_in_the_filter_command",
     {"-o", "mv", "@", "@", "-sed", "s/@@/x/", "y"},
     "Option -o needs @@ in the tail"},
    {"illegal_after_good_letters", {"-esy"}, "Illegal option y"},
    {"token_too_long", {"-F" + std::string(129, ',')}, "Specified token is too long(MAX:128)"},
    {"too_many_ats", {"c", "@", "@", "t", "@"}, "Too many @'s"},
    {"too_many_files", file_words(201), "Too many files(MAX:200)"},
    {"command_too_long",
     {std::string(40, 'a'), std::string(40, 'b')},
     "Command is too long(MAX:80)",
     true},
    {"template_too_long",
     {"c", "@", "@", std::string(81, 't')},
     "Template is too long(MAX:80)",
     true},
    {"a_quote_in_a_program_path",
     {"/tmp/my \"tool\""},
     "Program name holds a quote (\"): /tmp/my \"tool\""},
    {"a_quoted_program_path_too_long",
     {"/tmp/" + std::string(74, 'a') + " b"},
     "Command is too long(MAX:80)",
     true},
    {"file_name_too_long", {"c", "@", std::string(81, 'f')}, "File name is too long(MAX:80)", true},
    // Keeping the low 16 bits would make -f39999 -25537, a range that takes every entry.
    {"first_line_over_16_bits", {"-f39999"}, "Number is out of range(MAX:32767)", true},
    {"last_line_over_16_bits", {"-t32768"}, "Number is out of range(MAX:32767)", true},
    {"last_line_under_16_bits", {"-t-32769"}, "Number is out of range(MAX:32767)", true},
    {"record_over_16_bits", {"-65537"}, "Number is out of range(MAX:32767)", true},
    {"number_past_64_bits", {"-f99999999999999999999"}, "Number is out of range(MAX:32767)", true},
    // The numbers of the newer options are digits and nothing else.
    {"jobs_of_letters", {"-jabc"}, "Illegal number: -jabc"},
    {"jobs_with_a_letter_after", {"-j2x"}, "Illegal number: -j2x"},
    {"jobs_negative", {"-j-1"}, "Illegal number: -j-1"},
    {"jobs_with_a_sign", {"-j+2"}, "Illegal number: -j+2"},
    {"jobs_after_a_blank", {"-j 2"}, "Illegal number: -j 2"},
    {"jobs_after_other_letters", {"-sj4e"}, "Illegal number: -sj4e"},
    {"jobs_past_64_bits", {"-j99999999999999999999"}, "Too many jobs(MAX:1024)"},
    // A timeout is seconds above 0, with at most three decimals.
    {"timeout_zero", {"--timeout=0"}, "Illegal number: 0"},
    {"timeout_zero_with_decimals", {"--timeout", "0.000"}, "Illegal number: 0.000"},
    {"timeout_of_four_decimals", {"--timeout=1.2345"}, "Illegal number: 1.2345"},
    {"timeout_without_a_whole_part", {"--timeout=.5"}, "Illegal number: .5"},
    {"timeout_without_decimals_after_the_stop", {"--timeout=1."}, "Illegal number: 1."},
    {"timeout_with_an_exponent", {"--timeout=1e3"}, "Illegal number: 1e3"},
    {"timeout_negative", {"--timeout=-1"}, "Illegal number: -1"},
    {"timeout_with_a_blank", {"--timeout= 1"}, "Illegal number:  1"},
    {"timeout_empty", {"--timeout="}, "Illegal number: "},
    {"timeout_past_its_range", {"--timeout=2147483648"}, "Number is out of range(MAX:2147483647)"},
    {"retries_of_letters", {"--retries=abc"}, "Illegal number: abc"},
    {"retries_negative", {"--retries", "-1", "rm"}, "Illegal number: -1"},
    {"retries_with_a_letter_after", {"--retries=2x"}, "Illegal number: 2x"},
    {"retries_empty", {"--retries="}, "Illegal number: "},
    {"retries_past_the_largest",
     {"--retries=2147483648"},
     "Number is out of range(MAX:2147483647)"},
    {"retries_without_a_value", {"--retries"}, "Option --retries needs a value"},
    {"progress_given_a_value", {"--progress=1"}, "Option --progress takes no value"},
};

INSTANTIATE_TEST_SUITE_P(errors, command_line_fatal, ::testing::ValuesIn(fatal_cases),
                         test_support::row_name{});

// The timeout as the deadline counts it, and as its message shows it.
TEST(command_line_timeout, is_taken_in_nanoseconds_and_kept_as_written) {
    struct accepted {
        std::vector<std::string> words;
        std::int64_t nanoseconds;
        const char* shown;
    };
    const accepted values[] = {
        {{"--timeout=2", "c"}, 2'000'000'000, "2"},
        {{"--timeout", "0.25", "c"}, 250'000'000, "0.25"},
        {{"--timeout=007.5", "c"}, 7'500'000'000, "007.5"},
        {{"--timeout=0.001", "c"}, 1'000'000, "0.001"},
        {{"--timeout=2147483647.999", "c"}, 2'147'483'647'999'000'000, "2147483647.999"},
    };
    for (const accepted& value : values) {
        reset_driver_state();
        arguments args(value.words);
        parse_command_line(args.argc(), args.argv());
        EXPECT_EQ(settings.timeout, value.nanoseconds) << value.shown;
        EXPECT_STREQ(settings.timeout_text, value.shown);
        EXPECT_STREQ(settings.prefix, "c");
    }
    reset_driver_state();
    EXPECT_EQ(settings.timeout, 0);
}

TEST(command_line_limits, token_of_128_and_200_files_are_accepted) {
    reset_driver_state();
    arguments token({"-F" + std::string(128, ',')});
    parse_command_line(token.argc(), token.argv());
    EXPECT_EQ(std::string(settings.separators), std::string(128, ','));

    reset_driver_state();
    arguments files(file_words(200));
    parse_command_line(files.argc(), files.argv());
    EXPECT_EQ(settings.file_count, 200);
    EXPECT_STREQ(settings.files[199], "f199");
}

// With the host's capacities the three numbers are 64-bit, and so is their bound.
TEST(command_line_limits, numbers_are_64_bit_with_the_host_capacities) {
    auto in_range = test_support::in_child([] {
        run_executor().set_limits(xs_host_capacities);
        reset_driver_state();
        arguments args({"-f39999", "-t9223372036854775807", "-9223372036854775807"});
        parse_command_line(args.argc(), args.argv());
        std::printf("%lld %lld %lld", static_cast<long long>(settings.first_line),
                    static_cast<long long>(settings.last_line),
                    static_cast<long long>(settings.record_number));
    });
    EXPECT_EQ(in_range.out, "39999 9223372036854775807 9223372036854775807");
    EXPECT_EQ(in_range.err, "");
    for (const char* word : {"-t9223372036854775808", "-f-9223372036854775809"}) {
        auto out_of_range = test_support::in_child([word] {
            run_executor().set_limits(xs_host_capacities);
            reset_driver_state();
            arguments args({word});
            parse_command_line(args.argc(), args.argv());
        });
        EXPECT_EQ(out_of_range.exit_code, 1) << word;
        EXPECT_EQ(out_of_range.err,
                  "vorn: error: Number is out of range(MAX:9223372036854775807)\n")
            << word;
    }
}

// The long-option grammar with options of a test's own, one that takes a value and one
// that does not: what each is handed, and how many words it used.
std::string long_options_taken;

const long_option test_long_options[] = {
    {"count", true,
     [](driver_settings&, const char* value) {
         long_options_taken += std::string("count=[") + value + "]";
     }},
    {"count-all", false, [](driver_settings&, const char*) { long_options_taken += "count-all"; }},
};

struct long_option_case {
    const char* name;
    std::vector<std::string> words;  // the option word first
    int last_used;                   // the index of the last word taken, argv[0] being vorn
    std::string taken;               // what the option was handed; empty: fatal, `message`
    std::string message;
};

class long_option_grammar : public ::testing::TestWithParam<long_option_case> {};

TEST_P(long_option_grammar, takes_whole_words_and_their_values) {
    const long_option_case& c = GetParam();
    auto result = test_support::in_child([&] {
        reset_driver_state();
        long_options_taken.clear();
        arguments args(c.words);
        int last =
            take_long_option(test_long_options, settings_to_fill(), args.argc(), args.argv(), 1);
        std::printf("%d %s", last, long_options_taken.c_str());
    });
    if (c.taken.empty()) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "vorn: error: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, std::to_string(c.last_used) + " " + c.taken);
        EXPECT_EQ(result.err, "");
    }
}

const long_option_case long_option_cases[] = {
    {"value_after_an_equals_sign", {"--count=3", "cmd"}, 1, "count=[3]", ""},
    {"value_in_the_next_word", {"--count", "3", "cmd"}, 2, "count=[3]", ""},
    {"next_word_taken_whatever_it_holds", {"--count", "-x"}, 2, "count=[-x]", ""},
    {"next_word_may_be_a_lone_at", {"--count", "@"}, 2, "count=[@]", ""},
    {"only_the_first_equals_sign_ends_the_name", {"--count=a=b c"}, 1, "count=[a=b c]", ""},
    {"empty_value_after_the_equals_sign", {"--count="}, 1, "count=[]", ""},
    {"a_name_that_begins_with_another", {"--count-all", "x"}, 1, "count-all", ""},
    {"value_missing_at_the_end", {"--count"}, 0, "", "Option --count needs a value"},
    {"no_abbreviation", {"--cou=3"}, 0, "", "Illegal option --cou"},
    {"no_longer_name", {"--counts", "3"}, 0, "", "Illegal option --counts"},
    {"a_value_where_none_is_taken", {"--count-all=1"}, 0, "", "Option --count-all takes no value"},
};

INSTANTIATE_TEST_SUITE_P(words, long_option_grammar, ::testing::ValuesIn(long_option_cases),
                         test_support::row_name{});

}  // namespace
