// The entry reader: joining continuation lines, entries too long or holding a NUL byte,
// text-mode line ends, numbering and the -f/-t range over several inputs, record
// selection, and inputs that cannot be opened or read. Inputs are read in a child
// process the way the run loop reads them, so that messages and the status are seen as
// a user sees them.
#include "driver/entry_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "tests/test_support.h"

namespace {

using namespace std::string_literals;

const std::string x79(79, 'x');

// Chooses the record as the options do: 0 the whole entry (-0), -1 the last (-l), any
// other number that record (-<num>).
void choose_record(std::int64_t record) {
    driver_settings& s = settings_to_fill();
    s.record = record == 0    ? record_choice::whole_entry
               : record == -1 ? record_choice::last
                              : record_choice::numbered;
    s.record_number = record;
}

void name_files(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_LE(names[i].size(), text_capacity());
        std::strcpy(settings_to_fill().files[i], names[i].c_str());
    }
    settings_to_fill().file_count = static_cast<int>(names.size());
}

// Reads every input as the run loop does and prints one line per entry used: its
// number, a blank and its text. Ends the process with 0 when status is 0, 2 when it is
// 0xFE00 and 3 otherwise.
[[noreturn]] void read_like_the_run_loop() {
    for (int index = 0; index < settings.file_count; ++index) {
        platform::text_stream* stream = open_input(index);
        // With -s the stop rule ends the run there.
        if (driver_state.stop.stops)
            std::exit(1);
        if (stream == nullptr)
            continue;
        for (entry_number number = 1;; ++number) {
            entry_read got = read_entry(stream, index);
            if (got == entry_read::end)
                break;
            if (!in_range(number))
                continue;
            if (got != entry_read::entry) {
                report_skipped_entry(got);
                continue;
            }
            if (settings.record == record_choice::whole_entry || select_record()) {
                std::printf("%lld %s\n", static_cast<long long>(number), driver_texts.entry);
            }
        }
        platform::close_text(stream);
    }
    std::fflush(stdout);
    std::exit(driver_state.status == 0 ? 0 : driver_state.status == code_error ? 2 : 3);
}

// Reads `content` as one input file the way the run loop does and expects the entries
// used (numbered) and the messages; a message means the status is 0xFE00 as well.
void expect_read(const test_support::scratch_dir& dir, const std::string& content, bool nul_entries,
                 const std::string& out, const std::string& err) {
    std::string path = test_support::write_file(dir / "in.txt", content);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        settings_to_fill().nul_entries = nul_entries;
        name_files({path});
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.exit_code, err.empty() ? 0 : 2);
}

// The first such message of a run is followed by the note on the host's capacities.
const std::string too_long_again = "vorn: error: Entry is too long(MAX:79)\n";
const std::string too_long = too_long_again + test_support::limits_note;
const std::string holds_nul = "vorn: error: Entry holds a NUL byte\n";

// One input file read with the default settings.
struct text_case {
    const char* name;
    std::string content;
    std::string out;    // the entries used, numbered
    std::string err{};  // nonempty: the status must be 0xFE00 as well
};

class entry_text : public ::testing::TestWithParam<text_case> {};

TEST_P(entry_text, is_read_joined_and_checked) {
    const text_case& c = GetParam();
    test_support::scratch_dir dir;
    expect_read(dir, c.content, false, c.out, c.err);
}

const text_case text_cases[] = {
    {"plain_lines", "a\nb\n", "1 a\n2 b\n", ""},
    {"empty_input", "", "", ""},
    {"empty_lines_are_empty_entries", "\n\nz\n", "1 \n2 \n3 z\n", ""},
    {"last_line_without_newline", "a\nlast", "1 a\n2 last\n", ""},
    {"two_lines_joined", "abc\\\ndef\n", "1 abcdef\n", ""},
    {"three_lines_joined", "a\\\nb\\\nc\nd\n", "1 abc\n2 d\n", ""},
    {"many_lines_joined",
     [] {
         std::string text;
         for (int i = 0; i < 30; ++i) text += "ab\\\n";
         return text + "c\n";
     }(),
     "1 " +
         [] {
             std::string text;
             for (int i = 0; i < 30; ++i) text += "ab";
             return text;
         }() +
         "c\n",
     ""},
    // The rule looks at the whole entry gathered so far, not at the line alone.
    {"backslash_alone_is_an_entry", "\\\nx\n", "1 \\\n2 x\n", ""},
    {"backslash_alone_continues_a_joined_entry", "a\\\n\\\nb\n", "1 ab\n", ""},
    {"empty_line_after_two_backslashes_joins_on", "a\\\\\n\nb\n", "1 ab\n", ""},
    {"two_backslashes_keep_one", "\\\\\nz\n", "1 \\z\n", ""},
    // An input that ends inside a continued command runs what was gathered.
    {"backslash_on_the_last_line_is_kept", "one\ntwo\\\n", "1 one\n2 two\\\n", ""},
    {"backslash_at_the_very_end_is_kept", "one\ntwo\\", "1 one\n2 two\\\n", ""},
    {"joined_then_ended_keeps_the_last_backslash", "a\\\nb\\\n", "1 ab\\\n", ""},
    {"joined_with_the_last_line_without_newline", "a\\\nb", "1 ab\n", ""},
    // Text mode: a carriage return before a line feed is part of the line end.
    {"crlf_line_ends", "a\r\nb\\\r\nc\r\n", "1 a\n2 bc\n", ""},
    {"lone_carriage_return_is_kept", "a\rb\n", "1 a\rb\n", ""},
    // One physical line is one entry, whatever its length.
    {"line_of_78", std::string(78, 'x') + "\n", "1 " + std::string(78, 'x') + "\n", ""},
    {"line_of_79_and_its_newline", x79 + "\nnext\n", "1 " + x79 + "\n2 next\n", ""},
    {"line_of_79_without_newline", x79, "1 " + x79 + "\n", ""},
    {"line_of_80", std::string(80, 'x') + "\nnext\n", "2 next\n", too_long},
    {"line_of_200", std::string(200, 'x') + "\nnext\n", "2 next\n", too_long},
    {"line_of_80_without_newline", "a\n" + std::string(80, 'x'), "1 a\n", too_long},
    {"joined_to_exactly_79", std::string(40, 'x') + "\\\n" + std::string(39, 'x') + "\n",
     "1 " + x79 + "\n", ""},
    {"backslash_as_the_80th_character_joins", std::string(78, 'x') + "\\\nx\n", "1 " + x79 + "\n",
     ""},
    {"joined_over_79", std::string(50, 'x') + "\\\n" + std::string(40, 'y') + "\nnext\n",
     "2 next\n", too_long},
    {"continuation_over_79", "a\\\n" + x79 + "\nnext\n", "2 next\n", too_long},
    // A line that does not fit still continues when it ends in a backslash: what it
    // joins is skipped with it, or kept when the backslash was all that did not fit.
    {"line_of_80_ending_in_a_backslash_joins", x79 + "\\\n\nnext\n", "1 " + x79 + "\n2 next\n", ""},
    {"long_line_ending_in_a_backslash_takes_its_rest", std::string(100, 'x') + "\\\ntail\nnext\n",
     "2 next\n", too_long},
    {"long_line_ending_in_two_backslashes_takes_two_lines",
     std::string(80, 'x') + "\\\\\n\nrun me\nnext\n", "2 next\n", too_long},
    {"two_long_entries", std::string(90, 'x') + "\nok\n" + std::string(90, 'y') + "\n", "2 ok\n",
     too_long + too_long_again},
    {"nul_byte", "a\0b\nnext\n"s, "2 next\n", holds_nul},
    {"nul_byte_in_a_joined_line", "a\\\n\0b\\\nc\nnext\n"s, "2 next\n", holds_nul},
    {"nul_byte_alone", "\0\n"s, "", holds_nul},
    {"unfinished_last_entry_with_a_nul_byte_is_reported", "ok\n\0\\"s, "1 ok\n", holds_nul},
};

INSTANTIATE_TEST_SUITE_P(files, entry_text, ::testing::ValuesIn(text_cases),
                         test_support::row_name{});

// With a prefix the entries are names: a final backslash belongs to its line (the
// folder a\ of a Windows listing), and joining it with the next would name neither.
class prefixed_entry_text : public ::testing::TestWithParam<text_case> {};

TEST_P(prefixed_entry_text, stands_as_read) {
    const text_case& c = GetParam();
    test_support::scratch_dir dir;
    std::string path = test_support::write_file(dir / "in.txt", c.content);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        std::strcpy(settings_to_fill().prefix, "rd");
        name_files({path});
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.err.empty() ? 0 : 2);
}

const text_case prefixed_text_cases[] = {
    {"folder_and_the_next_line", "a\\\nb\n", "1 a\\\n2 b\n", ""},
    {"last_line_ending_in_a_backslash", "end\\", "1 end\\\n", ""},
    {"two_backslashes_and_crlf", "x\\\\\r\ny\r\n", "1 x\\\\\n2 y\n", ""},
    {"backslash_alone", "\\\n\n", "1 \\\n2 \n", ""},
    {"long_line_ending_in_a_backslash_takes_no_other", std::string(80, 'x') + "\\\nok\n", "2 ok\n",
     too_long},
};

INSTANTIATE_TEST_SUITE_P(names, prefixed_entry_text, ::testing::ValuesIn(prefixed_text_cases),
                         test_support::row_name{});

// The bytes of `units` as UTF-16LE.
std::string utf16(const std::u16string& units) {
    std::string bytes;
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

const std::string unmappable = "vorn: error: Entry holds a character the code page cannot hold\n";

// Byte-order marks and UTF-16, with lines or with -z.
struct encoded_case {
    const char* name;
    bool nul_entries;
    std::string content;
    std::string out;
    std::string err;  // nonempty: the status must be 0xFE00 as well
};

void PrintTo(const encoded_case& c, std::ostream* out) {
    *out << c.name;
}

class entry_encoding : public ::testing::TestWithParam<encoded_case> {};

TEST_P(entry_encoding, is_read_as_the_input_says) {
    const encoded_case& c = GetParam();
    test_support::scratch_dir dir;
    expect_read(dir, c.content, c.nul_entries, c.out, c.err);
}

const encoded_case encoded_cases[] = {
    {"utf8_mark_dropped", false,
     "\xEF\xBB\xBF"
     "a\nb\n",
     "1 a\n2 b\n", ""},
    {"utf8_mark_alone", false, "\xEF\xBB\xBF", "", ""},
    {"utf8_mark_only_at_the_start", false,
     "a\n\xEF\xBB\xBF"
     "b\n",
     "1 a\n2 \xEF\xBB\xBF"
     "b\n",
     ""},
    {"start_of_a_mark_is_text", false, "\xEF\xBBx\n\xFFy\n", "1 \xEF\xBBx\n2 \xFFy\n", ""},
    {"utf16_mark_alone", false, "\xFF\xFE", "", ""},
    {"utf16_lines", false, utf16(u"\uFEFFmy notes.txt\r\nza\u015B\u00E9\n\U0001F600\nlast"),
     "1 my notes.txt\n2 za\xC5\x9B\xC3\xA9\n3 \xF0\x9F\x98\x80\n4 last\n", ""},
    {"utf16_joins_continuation_lines", false, utf16(u"\uFEFFa\\\nb\n"), "1 ab\n", ""},
    {"utf16_lone_carriage_return_kept", false, utf16(u"\uFEFFa\rb\n"), "1 a\rb\n", ""},
    // Broken UTF-16 is no name: the entry is refused and the next one read.
    {"utf16_lone_high_surrogate", false, utf16({0xFEFF, 'a', 0xD800, 'b', '\n', 'c', '\n'}),
     "2 c\n", unmappable},
    {"utf16_lone_low_surrogate", false, utf16({0xFEFF, 0xDC00, '\n', 'c', '\n'}), "2 c\n",
     unmappable},
    {"utf16_odd_last_byte", false, utf16(u"\uFEFFa\n") + "b", "1 a\n", unmappable},
    {"utf16_nul", false, utf16({0xFEFF, 'a', 0, '\n', 'c', '\n'}), "2 c\n", holds_nul},
    {"z_entries", true, "a b\0-rf\0"s, "1 a b\n2 -rf\n", ""},
    {"z_last_entry_without_nul", true, "a\0last"s, "1 a\n2 last\n", ""},
    {"z_keeps_newlines_returns_and_backslashes", true, "a\r\nb\\\0c\0"s, "1 a\r\nb\\\n2 c\n", ""},
    {"z_empty_entries", true, "\0\0"s, "1 \n2 \n", ""},
    // A NUL-ended list holds names as they are: one may begin with those bytes.
    {"z_keeps_a_utf8_mark", true,
     "\xEF\xBB\xBF"
     "a\0b\0"s,
     "1 \xEF\xBB\xBF"
     "a\n2 b\n",
     ""},
    {"z_utf16", true, utf16({0xFEFF, 'a', '\n', 'b', 0, 'c', 0}), "1 a\nb\n2 c\n", ""},
    {"z_entry_too_long", true, std::string(80, 'x') + "\0ok\0"s, "2 ok\n", too_long},
};

INSTANTIATE_TEST_SUITE_P(marks, entry_encoding, ::testing::ValuesIn(encoded_cases),
                         test_support::row_name{});

// Only as many bytes are read ahead as could still be a mark: the first entry of a
// terminal or a slow pipe is used before the next one is written.
TEST(entry_encoding_stdin, reads_no_further_than_a_mark_can_reach) {
    for (const std::string first : {"a\n",
                                    "\xEF"
                                    "b\n"}) {
        int to_reader[2];
        int from_reader[2];
        ASSERT_EQ(::pipe(to_reader), 0);
        ASSERT_EQ(::pipe(from_reader), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(to_reader[0], 0);
            ::dup2(from_reader[1], 1);
            ::close(to_reader[1]);
            ::close(from_reader[0]);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            reset_driver_state();
            settings_to_fill().read_standard_input = true;
            settings_to_fill().file_count = 1;
            read_like_the_run_loop();
        }
        ::close(to_reader[0]);
        ::close(from_reader[1]);
        ASSERT_EQ(::write(to_reader[1], first.data(), first.size()),
                  static_cast<ssize_t>(first.size()));
        // The first entry arrives while the input is still open. The bound only keeps a
        // reader that waits for more from hanging the tests.
        std::string got;
        char buffer[64];
        pollfd ready{from_reader[0], POLLIN, 0};
        while (got.find('\n') == std::string::npos && ::poll(&ready, 1, 60000) == 1) {
            ssize_t n = ::read(from_reader[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(to_reader[1]);
        ::close(from_reader[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(got, "1 " + first) << first;
    }
}

TEST(entry_text_stdin, is_read_in_text_mode_like_a_file) {
    auto result = test_support::in_child(
        [] {
            reset_driver_state();
            settings_to_fill().read_standard_input = true;
            settings_to_fill().file_count = 1;
            read_like_the_run_loop();
        },
        "a\r\nb\\\r\nc\r\n" + std::string(80, 'x') + "\r\nd");
    EXPECT_EQ(result.out, "1 a\n2 bc\n4 d\n");
    EXPECT_EQ(result.err, too_long);
    EXPECT_EQ(result.exit_code, 2);
}

// Several inputs, with range and record settings; every entry read counts, also one
// that was skipped as too long.
struct range_case {
    const char* name;
    std::int16_t first_line;
    std::int16_t last_line;
    std::int16_t record;
    std::vector<std::string> contents;
    std::string out;
    std::string err{};  // nonempty: the status must be 0xFE00 as well
};

class entry_range : public ::testing::TestWithParam<range_case> {};

TEST_P(entry_range, numbers_every_input_from_1) {
    const range_case& c = GetParam();
    test_support::scratch_dir dir;
    std::vector<std::string> paths;
    for (const std::string& content : c.contents) {
        paths.push_back(
            test_support::write_file(dir / ("in" + std::to_string(paths.size())), content));
    }
    auto result = test_support::in_child([&] {
        reset_driver_state();
        name_files(paths);
        settings_to_fill().first_line = c.first_line;
        settings_to_fill().last_line = c.last_line;
        choose_record(c.record);
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.err.empty() ? 0 : 2);
}

const std::vector<std::string> abc_def = {"a\nb\nc\n", "d\ne\nf\n"};

const range_case range_cases[] = {
    {"everything", 1, -1, 0, abc_def, "1 a\n2 b\n3 c\n1 d\n2 e\n3 f\n"},
    {"second_and_third_of_every_file", 2, 3, 0, abc_def, "2 b\n3 c\n2 e\n3 f\n"},
    {"from_after_to_uses_nothing", 3, 2, 0, abc_def, ""},
    {"to_0_uses_nothing", 1, 0, 0, abc_def, ""},
    {"from_0_uses_everything", 0, -1, 0, {"a\nb\n"}, "1 a\n2 b\n"},
    {"from_past_the_end", 4, -1, 0, abc_def, ""},
    {"continued_entry_counts_once", 2, 2, 0, {"a\\\nb\nc\nd\n"}, "2 c\n"},
    // Outside the range a bad entry is out of sight: counted, never reported.
    {"long_entry_before_the_range_counts",
     2,
     2,
     0,
     {std::string(80, 'x') + "\nnext\nlast\n"},
     "2 next\n"},
    {"long_and_nul_entries_after_the_range",
     1,
     1,
     0,
     {"header\n" + std::string(100, 'x') + "\na\0b\n"s},
     "1 header\n"},
    {"nul_entry_before_the_range", 2, -1, 0, {"a\0b\nnext\n"s}, "2 next\n"},
    {"long_entry_inside_the_range",
     1,
     2,
     0,
     {"a\n" + std::string(80, 'x') + "\nc\n"},
     "1 a\n",
     too_long},
    {"nul_entry_inside_the_range_of_the_second_input",
     2,
     2,
     0,
     {"a\n\0\n"s, "b\nc\0\n"s},
     "",
     holds_nul + holds_nul},
    {"entry_without_the_record_counts", 1, -1, 2, {"a b\nc\nd e\n"}, "1 b\n3 e\n"},
    {"empty_entry_has_no_record", 1, -1, 1, {"\na\n"}, "2 a\n"},
};

INSTANTIATE_TEST_SUITE_P(inputs, entry_range, ::testing::ValuesIn(range_cases),
                         test_support::row_name{});

TEST(entry_range_numbers, never_wrap_past_32767) {
    struct row {
        std::int16_t first_line;
        std::int16_t last_line;
        entry_number number;
        bool used;
    };
    const row rows[] = {
        {1, -1, 32767, true},     {1, -1, 32768, true},     {1, -1, 100000, true},
        {1, 32767, 32767, true},  {1, 32767, 32768, false}, {1, 32767, 65537, false},
        {32767, -1, 40000, true}, {1, 10, 65537, false},    {-5, -1, 1, true},
    };
    for (const row& r : rows) {
        reset_driver_state();
        settings_to_fill().first_line = r.first_line;
        settings_to_fill().last_line = r.last_line;
        EXPECT_EQ(in_range(r.number), r.used)
            << "-f" << r.first_line << " -t" << r.last_line << " entry " << r.number;
    }
}

// Record selection works on the entry text alone.
struct record_case {
    const char* name;
    const char* separators;
    std::int16_t record;
    const char* entry;
    std::optional<std::string> record_text;  // nullopt: the entry has no such record
};

class entry_record : public ::testing::TestWithParam<record_case> {};

TEST_P(entry_record, replaces_the_entry_or_skips_it) {
    const record_case& c = GetParam();
    reset_driver_state();
    std::strcpy(settings_to_fill().separators, c.separators);
    choose_record(c.record);
    std::strcpy(driver_texts.entry, c.entry);
    EXPECT_EQ(select_record(), c.record_text.has_value());
    EXPECT_EQ(driver_texts.entry, c.record_text.value_or(c.entry));
}

const record_case record_cases[] = {
    {"second_after_two_blanks", " \t", 2, "a  b", "b"},
    {"second_of_one", " \t", 2, "a", std::nullopt},
    {"first_without_leading_blanks", " \t", 1, " \t lead word", "lead"},
    {"last", " \t", -1, " x y ", "y"},
    {"last_of_one", " \t", -1, "word", "word"},
    {"last_of_blanks_only", " \t", -1, " \t \t", std::nullopt},
    {"first_of_empty", " \t", 1, "", std::nullopt},
    {"below_minus_1_takes_the_first", " \t", -3, "x y z", "x"},
    {"third_of_three", " \t", 3, "x\ty z", "z"},
    {"fourth_of_three", " \t", 4, "x y z", std::nullopt},
    {"comma_first", ",", 1, "a b,c", "a b"},
    {"comma_second", ",", 2, "a b,c", "c"},
    {"runs_of_separators_make_no_empty_records", ",;", 3, ",,a;,b,;,c,,", "c"},
    {"no_separators_first", "", 1, "a b,c", "a b,c"},
    {"no_separators_last", "", -1, " a b ", " a b "},
    {"no_separators_second", "", 2, "a b,c", std::nullopt},
    {"no_separators_empty_entry", "", 1, "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(records, entry_record, ::testing::ValuesIn(record_cases),
                         test_support::row_name{});

TEST(entry_inputs, unopenable_files_are_reported_and_skipped) {
    test_support::scratch_dir dir;
    std::string first = test_support::write_file(dir / "first", "a\n");
    std::string missing = dir / "missing";
    std::string directory = dir / "sub";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    std::string last = test_support::write_file(dir / "last", "b\n");
    auto result = test_support::in_child([&] {
        reset_driver_state();
        name_files({first, missing, directory, last});
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.out, "1 a\n1 b\n");
    EXPECT_EQ(result.err, "vorn: error: Can't open " + missing + "\nvorn: error: Can't open " +
                              directory + "\n");
    EXPECT_EQ(result.exit_code, 2);  // status 0xFE00
}

TEST(entry_inputs, unopenable_file_ends_the_program_with_sudden_exit) {
    test_support::scratch_dir dir;
    std::string missing = dir / "missing";
    std::string good = test_support::write_file(dir / "good", "a\n");
    auto result = test_support::in_child([&] {
        reset_driver_state();
        name_files({missing, good});
        settings_to_fill().stop_at_first_failure = true;
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vorn: error: Can't open " + missing + "\n");
}

TEST(entry_inputs, backslashes_in_file_names_reach_the_file_system_as_slashes) {
    test_support::scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    test_support::write_file(dir / "sub/list.txt", "a\n");
    std::string named = dir.path() + "\\sub\\list.txt";
    std::string missing = dir.path() + "\\sub\\none.txt";
    auto result = test_support::in_child([&] {
        reset_driver_state();
        name_files({named, missing});
        read_like_the_run_loop();
    });
    EXPECT_EQ(result.out, "1 a\n");
    // The message shows the name as it was given.
    EXPECT_EQ(result.err, "vorn: error: Can't open " + missing + "\n");
}

TEST(entry_inputs, read_error_is_reported_and_ends_the_input) {
    test_support::scratch_dir dir;
    std::string after = test_support::write_file(dir / "after", "a\n");
    // Reading a directory, or memory that is not mapped, fails with an error that is not
    // the end of the input.
    auto from_stdin = test_support::in_child([&] {
        reset_driver_state();
        int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ::dup2(directory, 0);
        settings_to_fill().read_standard_input = true;
        settings_to_fill().file_count = 1;
        read_like_the_run_loop();
    });
    EXPECT_EQ(from_stdin.out, "");
    EXPECT_EQ(from_stdin.err, "vorn: error: Can't read -\n");
    EXPECT_EQ(from_stdin.exit_code, 2);

    auto from_file = test_support::in_child([&] {
        reset_driver_state();
        name_files({"/proc/self/mem", after});
        read_like_the_run_loop();
    });
    EXPECT_EQ(from_file.out, "1 a\n");
    EXPECT_EQ(from_file.err, "vorn: error: Can't read /proc/self/mem\n");
    EXPECT_EQ(from_file.exit_code, 2);
}

}  // namespace
