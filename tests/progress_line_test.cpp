// The status line of --progress: its text from the counts and the time, its pacing on a
// fake clock (at most one drawing in each interval, cleared on demand, a shorter line
// blanking the end of a longer one, a broken terminal left alone), and the count of
// the entries of named files.
#include "driver/progress_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

struct text_case {
    const char* name;
    progress_counts counts;
    std::int64_t elapsed_ms;
    const char* text;
};

const text_case text_cases[] = {
    {"at_the_start", {0, 0, 40}, 0, "vorn: 0 of 40 done"},
    {"nothing_done_yet", {0, 0, 40}, 900, "vorn: 0 of 40 done, 0.0/s"},
    // 28 left at 3 a second: 9.33 s, rounded up.
    {"with_failures_rate_and_time_left",
     {12, 1, 40},
     4000,
     "vorn: 12 of 40 done, 1 failed, 3.0/s, 10s left"},
    {"no_total_no_time_left", {150, 0, std::nullopt}, 7500, "vorn: 150 done, 20/s"},
    {"a_slow_rate_keeps_a_decimal", {1, 0, 100}, 1500, "vorn: 1 of 100 done, 0.7/s, 2m29s left"},
    {"hours_left", {10, 0, 100000}, 1000, "vorn: 10 of 100000 done, 10/s, 2h46m left"},
    {"all_done", {40, 2, 40}, 2000, "vorn: 40 of 40 done, 2 failed, 20/s, 0s left"},
    // A count that fell short is no total: it is dropped, not shown wrong.
    {"a_total_passed_is_dropped", {41, 0, 40}, 2000, "vorn: 41 done, 20/s"},
};

class progress_text_rows : public ::testing::TestWithParam<text_case> {};

TEST_P(progress_text_rows, shows_the_counts_rate_and_time_left) {
    const text_case& c = GetParam();
    EXPECT_EQ(progress_text(c.counts, c.elapsed_ms), c.text);
}

INSTANTIATE_TEST_SUITE_P(rows, progress_text_rows, ::testing::ValuesIn(text_cases),
                         test_support::row_name{});

// The fake terminal and clock the line draws on.
std::int64_t fake_now = 0;
std::string terminal;
int fail_writes = 0;  // an errno value every write gives, or 0

std::int64_t fake_clock() {
    return fake_now;
}

int fake_write(const char* bytes, std::size_t length) {
    if (fail_writes != 0)
        return fail_writes;
    terminal.append(bytes, length);
    return 0;
}

class progress_pacing : public ::testing::Test {
  protected:
    progress_pacing() {
        fake_now = 1000;
        terminal.clear();
        fail_writes = 0;
    }
    // What was written since the last look.
    std::string written() {
        std::string text = terminal;
        terminal.clear();
        return text;
    }
};

TEST_F(progress_pacing, draws_at_most_once_an_interval_and_clears_on_demand) {
    progress_line line(4, fake_clock, fake_write);
    EXPECT_EQ(written(), "\rvorn: 0 of 4 done");
    fake_now += 50;
    line.entries_done(1, false);
    EXPECT_EQ(written(), "");  // too soon after the last drawing
    // A batch that failed: its entries count, and fail, together.
    fake_now += 50;
    line.entries_done(2, true);
    const std::string shown = "vorn: 3 of 4 done, 2 failed, 30/s, 1s left";
    EXPECT_EQ(written(), "\r" + shown);
    line.clear();
    EXPECT_EQ(written(), "\r" + std::string(shown.size(), ' ') + "\r");
    line.clear();
    EXPECT_EQ(written(), "");  // nothing shown, nothing to clear
    // Cleared, it comes back only when its interval is over.
    fake_now += 99;
    line.entries_done(1, false);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(line.counts().done, 4U);
    EXPECT_EQ(line.counts().failed, 2U);
    fake_now += 1;
    line.entries_done(0, false);
    EXPECT_EQ(written(), "\rvorn: 4 of 4 done, 2 failed, 20/s, 0s left");
}

TEST_F(progress_pacing, a_shorter_line_blanks_the_end_of_the_longer_one) {
    progress_line line(2, fake_clock, fake_write);
    fake_now += 200;
    line.entries_done(1, false);
    line.entries_done(1, false);
    const std::string longer = "vorn: 1 of 2 done, 5.0/s, 1s left";
    EXPECT_EQ(written(), "\rvorn: 0 of 2 done\r" + longer);
    // One more than counted: the total goes, and the line with it gets shorter.
    fake_now += 100;
    line.entries_done(1, false);
    const std::string shorter = "vorn: 3 done, 10/s";
    EXPECT_EQ(written(), "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
    line.clear();
    EXPECT_EQ(written(), "\r" + std::string(shorter.size(), ' ') + "\r");
}

TEST_F(progress_pacing, a_terminal_that_fails_is_left_alone) {
    fail_writes = EIO;
    progress_line line(2, fake_clock, fake_write);
    fail_writes = 0;
    fake_now += 500;
    line.entries_done(1, false);
    line.clear();
    EXPECT_EQ(written(), "");
}

// The named files counted as the run will read them.
struct count_case {
    const char* name;
    std::vector<std::string> files;  // contents
    const char* prefix;
    bool nul_entries;
    std::int64_t first_line;
    std::int64_t last_line;
    std::optional<std::uint64_t> count;
    std::int64_t shard_index = 0;  // --shard=K/N
    std::int64_t shard_count = 1;
    record_choice record = record_choice::whole_entry;
    resume_choice resume = resume_choice::nothing;
};

const count_case count_cases[] = {
    {"lines_of_every_file", {"a\nb\nc\n", "d\ne"}, "rm", false, 1, no_last_line, 5},
    {"empty_files", {"", ""}, "rm", false, 1, no_last_line, 0},
    // -f and -t apply to each input.
    {"within_first_and_last", {"1\n2\n3\n4\n", "1\n2\n"}, "rm", false, 2, 3, 3},
    {"nul_ended", {std::string("a\nb\0c\0", 6)}, "rm", true, 1, no_last_line, 2},
    // Without a prefix, a line ending in a backslash goes on in the next one.
    {"continuation_lines_without_a_prefix",
     {"echo a \\\nb\necho c\n"},
     "",
     false,
     1,
     no_last_line,
     2},
    {"a_final_backslash_with_a_prefix_ends_its_line",
     {"dir\\\nb\n"},
     "rm",
     false,
     1,
     no_last_line,
     2},
    // Of 7 entries shard 0 of 3 runs 1, 4 and 7, shard 2 runs 3 and 6.
    {"the_first_shard", {"1\n2\n3\n4\n", "5\n6\n7\n"}, "rm", false, 1, no_last_line, 3, 0, 3},
    {"the_last_shard", {"1\n2\n3\n4\n", "5\n6\n7\n"}, "rm", false, 1, no_last_line, 2, 2, 3},
    // Which entries lack the record, or the log shows ended, is known only as they are read.
    {"no_count_with_a_record_chosen",
     {"a b\nc\n"},
     "rm",
     false,
     1,
     no_last_line,
     std::nullopt,
     0,
     1,
     record_choice::last},
    {"no_count_where_a_run_resumes",
     {"a\n"},
     "rm",
     false,
     1,
     no_last_line,
     std::nullopt,
     0,
     1,
     record_choice::whole_entry,
     resume_choice::ended},
};

class progress_count : public ::testing::TestWithParam<count_case> {};

TEST_P(progress_count, counts_the_entries_in_range) {
    const count_case& c = GetParam();
    fs::path dir = fs::temp_directory_path() /
                   ("vorn-progress-test-" + std::to_string(std::random_device{}()));
    fs::create_directory(dir);
    reset_driver_state();
    driver_settings& s = settings_to_fill();
    std::strcpy(s.prefix, c.prefix);
    s.nul_entries = c.nul_entries;
    s.first_line = c.first_line;
    s.last_line = c.last_line;
    s.shard_index = c.shard_index;
    s.shard_count = c.shard_count;
    s.record = c.record;
    s.resume = c.resume;
    for (const std::string& content : c.files) {
        std::string name = (dir / ("in" + std::to_string(s.file_count))).string();
        test_support::write_file(name, content);
        std::strcpy(s.files[s.file_count++], name.c_str());
    }
    EXPECT_EQ(count_named_entries(), c.count);
    // Standard input, or a file that is not there, gives no count.
    s.files[0][std::strlen(s.files[0]) - 1] = 'X';
    EXPECT_EQ(count_named_entries(), std::nullopt);
    s.read_standard_input = true;
    EXPECT_EQ(count_named_entries(), std::nullopt);
    reset_driver_state();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(rows, progress_count, ::testing::ValuesIn(count_cases),
                         test_support::row_name{});

}  // namespace
