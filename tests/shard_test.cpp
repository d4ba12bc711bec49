// --shard=K/N end to end: N runs over one listing together run every entry exactly
// once, with what the one run without shards writes; the run number counts every entry
// in range that has the chosen record, whatever happens to it later, so every shard
// numbers the listing alike; an entry of another shard is neither run nor reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::vorn_workspace;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct shard_case {
    const char* name;
    std::vector<std::string> options;  // before the command
    std::map<std::string, std::string> inputs;
    std::vector<int> counts;  // the N's tried
};

void PrintTo(const shard_case& c, std::ostream* out) {
    *out << c.name;
}

// Names as listings hold them: blanks, quotes, a leading dash, shell characters, UTF-8.
const std::string hostile_listing =
    "plain\n"
    "with blank\n"
    "-leading dash\n"
    "it's \"quoted\"\n"
    "semi;colon $HOME\n"
    "caf\xc3\xa9\n"
    "back\\slash\n"
    "tab\there\n";

const shard_case shard_cases[] = {
    {"one_listing", {}, {{"a.lst", hostile_listing}}, {1, 2, 4, 7}},
    {"range_of_each_input",
     {"-f2", "-t6"},
     {{"a.lst", hostile_listing}, {"b.lst", "b1\nb2\nb3\nb4\nb5\nb6\nb7\nb8\nb9\n"}},
     {2, 4, 7}},
    {"inputs_of_unequal_length",
     {},
     {{"a.lst", "a1\na2\na3\na4\na5\na6\na7\na8\na9\na10\na11\n"},
      {"b.lst", "b1\n"},
      {"c.lst", "c1\nc2\nc3\n"}},
     {2, 4, 7}},
    // Refused entries (data that would be a pipe or a redirection, one too long, a blank
    // one) are reported once over the shards, by the shard they fall to.
    {"refused_entries",
     {},
     {{"a.lst", "ok1\nx|y\nok2\n" + std::string(100, 'L') + "\nok3\nz>w\n \nok4\n"}},
     {2, 4, 7}},
    {"records_chosen", {"-2"}, {{"a.lst", "a b\nlone\nc d e\nf\ng h\ni j\n"}}, {2, 4}},
    {"under_j", {"-j3"}, {{"a.lst", hostile_listing}, {"b.lst", "x|y\nb1\nb2\n"}}, {1, 2, 4, 7}},
};

class shard_runs : public ::testing::TestWithParam<shard_case> {};

TEST_P(shard_runs, together_run_every_entry_once) {
    const shard_case& c = GetParam();
    vorn_workspace ws;
    std::vector<std::string> files;
    for (const auto& [name, content] : c.inputs) {
        test_support::write_file(ws.dir / name, content);
        files.push_back(name);
    }
    auto words_for = [&](const std::vector<std::string>& shard) {
        std::vector<std::string> words = c.options;
        words.insert(words.end(), shard.begin(), shard.end());
        words.insert(words.end(), {"helper", "argv"});
        words.push_back("@");
        words.insert(words.end(), files.begin(), files.end());
        return words;
    };
    const auto whole = ws.vorn(words_for({}));
    std::vector<std::string> expected = lines_of(whole.out);
    std::vector<std::string> expected_err = lines_of(whole.err);
    std::sort(expected.begin(), expected.end());
    std::sort(expected_err.begin(), expected_err.end());
    ASSERT_GT(expected.size(), 1U);
    for (int n : c.counts) {
        std::vector<std::string> got;
        std::vector<std::string> got_err;
        for (int k = 0; k < n; ++k) {
            auto part =
                ws.vorn(words_for({"--shard=" + std::to_string(k) + "/" + std::to_string(n)}));
            for (auto& line : lines_of(part.out)) got.push_back(line);
            for (auto& line : lines_of(part.err)) got_err.push_back(line);
            EXPECT_EQ(part.exit_code, part.err.empty() ? 0 : 1) << k << "/" << n << part.err;
        }
        std::sort(got.begin(), got.end());
        std::sort(got_err.begin(), got_err.end());
        EXPECT_EQ(got, expected) << "N=" << n;
        EXPECT_EQ(got_err, expected_err) << "N=" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(shard, shard_runs, ::testing::ValuesIn(shard_cases),
                         test_support::row_name{});

// The numbering itself: an entry without the chosen record is not numbered, a refused or
// too long one is, and an entry out of the -f/-t range is not.
TEST(shard_numbering, counts_entries_in_range_with_the_record) {
    vorn_workspace ws;
    // Run numbers: "x a"=1, "y"=-, too long=2, "z |b"=3 (refused later), "w c"=4,
    // "v d"=5; "u e" is past -t.
    test_support::write_file(ws.dir / "a.lst", "skipped first\nx a\ny\n" + std::string(100, 'L') +
                                                   " q\nz |b\nw c\nv d\nu e\n");
    auto shard = [&](const char* which) {
        return ws.vorn({"-f2", "-t7", "-2", which, "helper", "out", "@", "a.lst"});
    };
    auto first = shard("--shard=0/2");  // 1, 3, 5
    EXPECT_EQ(first.out, "a\nd\n");
    EXPECT_EQ(first.err, "vorn: error: a.lst:5: Entry holds a command character (|): z |b\n");
    EXPECT_EQ(first.exit_code, 1);
    auto second = shard("--shard=1/2");  // 2, 4
    EXPECT_EQ(second.out, "c\n");
    EXPECT_EQ(second.err, "vorn: error: a.lst:4: Entry is too long(MAX:79): " +
                              std::string(79, 'L') + "...\n" + test_support::limits_note);
    EXPECT_EQ(second.exit_code, 1);
}

struct shard_word_case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
};

void PrintTo(const shard_word_case& c, std::ostream* out) {
    *out << c.name;
}

const shard_word_case shard_word_cases[] = {
    {"k_not_below_n",
     {"--shard=4/4"},
     "vorn: error: Shard 4/4 does not exist: K must be below N\n"},
    {"no_slash", {"--shard=3"}, "vorn: error: Illegal number: 3\n"},
    {"letters", {"--shard=1/x"}, "vorn: error: Illegal number: 1/x\n"},
    {"sign", {"--shard=-1/4"}, "vorn: error: Illegal number: -1/4\n"},
    {"blank", {"--shard", " 1/4"}, "vorn: error: Illegal number:  1/4\n"},
    {"empty_k", {"--shard=/4"}, "vorn: error: Illegal number: /4\n"},
    {"zero_shards", {"--shard=0/0"}, "vorn: error: Illegal number: 0/0\n"},
    {"beyond_range",
     {"--shard=0/2147483648"},
     "vorn: error: Number is out of range(MAX:2147483647)\n"},
    {"value_in_the_next_word",
     {"--shard", "5/4"},
     "vorn: error: Shard 5/4 does not exist: K must be below N\n"},
};

class shard_words : public ::testing::TestWithParam<shard_word_case> {};

TEST_P(shard_words, are_fatal) {
    const shard_word_case& c = GetParam();
    vorn_workspace ws;
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"helper", "touch", "ran"});
    auto result = ws.vorn(words, "a\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(test_support::exists(ws.dir / "ran"));
}

INSTANTIATE_TEST_SUITE_P(shard, shard_words, ::testing::ValuesIn(shard_word_cases),
                         test_support::row_name{});

}  // namespace
