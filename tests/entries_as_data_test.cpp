// What a listing holds is data: the built vorn, run on real files whose names hold the
// executor's syntax, shell characters, blanks, tabs, a leading dash and UTF-8, under
// the C and a UTF-8 locale, with and without -qd and a filter. Every row checks the
// exact argv the program received, the message and exit code where an entry is
// refused, and that no file was created, emptied or deleted but those the row names.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/test_support.h"

namespace {

const std::string jpeg = "holiday|rm -f victim.txt|.jpeg";
const std::string jpg = "holiday|rm -f victim.txt|.jpg";

// The files every run starts with; each holds its own name and a newline.
const std::vector<std::string> hostile_files = {
    "victim.txt",     jpeg,    "gt>x.txt", "lt<victim.txt",        "it's.txt",  "two  spaces",
    "say \"hi\".txt", "dir\\", "C:\\new",  "semi;colon $HOME (x)", "tab\there", "-rf",
    "za\xc5\x9b",
};

struct data_case {
    const char* name;
    std::vector<std::string> words;
    std::string entries;  // the listing on standard input
    int exit_code;
    std::string out;
    std::string err;
    std::vector<std::string> created;
    std::vector<std::string> removed;
};

void PrintTo(const data_case& c, std::ostream* out) {
    *out << c.name;
}

// What vorn says of the first entry of standard input, refused: the entry as read ends it.
std::string refused(const std::string& what, const std::string& entry) {
    return "vorn: error: <stdin>:1: " + what + ": " + entry + "\n";
}
const std::string refused_bar = refused("Entry holds a command character (|)", jpeg);

const data_case data_cases[] = {
    {"quoted_bars", {"-qd", "helper", "argv"}, jpeg + "\n", 0, "[" + jpeg + "]\n", "", {}, {}},
    {"bars_refused", {"helper", "argv"}, jpeg + "\n", 1, "", refused_bar, {}, {}},
    {"redirection_refused",
     {"helper", "argv"},
     "gt>x.txt\n",
     1,
     "",
     refused("Entry holds a command character (>)", "gt>x.txt"),
     {},
     {}},
    {"quoted_redirections",
     {"-qd", "helper", "argv"},
     "gt>x.txt\nlt<victim.txt\n",
     0,
     "[gt>x.txt]\n[lt<victim.txt]\n",
     "",
     {},
     {}},
    {"quoted_apostrophe", {"-qd", "helper", "argv"}, "it's.txt\n", 0, "[it's.txt]\n", "", {}, {}},
    {"apostrophe_refused",
     {"helper", "argv"},
     "it's.txt\n",
     1,
     "",
     refused("Entry holds a command character (')", "it's.txt"),
     {},
     {}},
    {"quoted_blanks", {"-qd", "helper", "argv"}, "two  spaces\n", 0, "[two  spaces]\n", "", {}, {}},
    {"blanks_split", {"helper", "argv"}, "two  spaces\n", 0, "[two]\n[spaces]\n", "", {}, {}},
    {"double_quote_refused_also_quoted",
     {"-qd", "helper", "argv"},
     "say \"hi\".txt\n",
     1,
     "",
     refused("Entry holds a command character (\")", "say \"hi\".txt"),
     {},
     {}},
    // A line ending in a backslash continues on the next one; the record of -1 can
    // still end in one.
    {"final_backslash_refused_when_quoted",
     {"-qd", "-1", "helper", "argv"},
     "dir\\ x\n",
     1,
     "",
     refused("Entry holds a command character (\\)", "dir\\ x"),
     {},
     {}},
    {"backslashes",
     {"-1", "helper", "argv"},
     "dir\\ x\nC:\\new\n",
     0,
     "[dir\\]\n[C:\\new]\n",
     "",
     {},
     {}},
    {"shell_characters",
     {"helper", "argv"},
     "semi;colon $HOME (x)\n",
     0,
     "[semi;colon]\n[$HOME]\n[(x)]\n",
     "",
     {},
     {}},
    {"interpreter_takes_them_as_text",
     {"echo"},
     "semi;colon $(touch pwned) `touch p2`\n",
     0,
     "semi;colon $(touch pwned) `touch p2`\n",
     "",
     {},
     {}},
    {"quoted_tab", {"-qd", "helper", "argv"}, "tab\there\n", 0, "[tab\there]\n", "", {}, {}},
    {"tab_splits", {"helper", "argv"}, "tab\there\n", 0, "[tab]\n[here]\n", "", {}, {}},
    {"leading_dash", {"-qd", "helper", "argv"}, "-rf\n", 0, "[-rf]\n", "", {}, {}},
    {"utf8", {"-qd", "helper", "argv"}, "za\xc5\x9b\n", 0, "[za\xc5\x9b]\n", "", {}, {}},
    {"utf8_in_a_filter",
     {"-qd", "helper", "argv", "@", "@", "-sed", "s/a/o/", "\"@@\""},
     "za\xc5\x9b\n",
     0,
     "[za\xc5\x9b]\n[zo\xc5\x9b]\n",
     "",
     {},
     {}},
    {"quoted_filter_output",
     {"-qd", "helper", "argv", "@", "@", "-sed", "s/\\.jpeg$/.jpg/", "\"@@\""},
     jpeg + "\n",
     0,
     "[" + jpeg + "]\n[" + jpg + "]\n",
     "",
     {},
     {}},
    {"rename_with_the_manual_page_form",
     {"-qd", "mv", "@", "@", "-sed", "s/\\.jpeg$/.jpg/", "\"@@\""},
     jpeg + "\n",
     0,
     "",
     "",
     {jpg},
     {jpeg}},
    {"filter_output_refused",
     {"-qd", "helper", "argv", "@", "@", "-sed", "s/\\.jpeg$/.jpg/", "@@"},
     jpeg + "\n",
     1,
     "",
     refused("Filter output holds a command character (|)", jpeg),
     {},
     {}},
    {"filter_output_apostrophe_refused",
     {"helper", "argv", "@", "@", "-sed", "\"s/x/'/\"", "@@"},
     "x\n",
     1,
     "",
     refused("Filter output holds a command character (')", "x"),
     {},
     {}},
    {"refused_entry_then_the_next_runs",
     {"helper", "argv"},
     jpeg + "\nit\n",
     1,
     "[it]\n",
     refused_bar,
     {},
     {}},
    {"refused_entry_stops_with_s",
     {"-s", "helper", "argv"},
     jpeg + "\nit\n",
     1,
     "",
     refused_bar,
     {},
     {}},
    {"refused_entry_is_not_echoed",
     {"-E", "helper", "argv"},
     jpeg + "\n",
     1,
     "",
     refused_bar,
     {},
     {}},
    // Without a prefix the entry is the command, to run as written.
    {"entry_as_the_command", {}, "helper argv a|helper argv b >b.txt\n", 0, "", "", {"b.txt"}, {}},
};

using data_param = std::tuple<data_case, const char*>;

class entries_as_data : public ::testing::TestWithParam<data_param>,
                        public test_support::vorn_workspace {};

TEST_P(entries_as_data, reach_the_program_as_written_or_are_refused) {
    const auto& [c, locale] = GetParam();
    for (const std::string& name : hostile_files) test_support::write_file(dir / name, name + "\n");
    std::set<std::string> expected(hostile_files.begin(), hostile_files.end());
    expected.insert({"bin", "tmp"});
    for (const std::string& name : c.removed) expected.erase(name);
    expected.insert(c.created.begin(), c.created.end());

    auto result = vorn(c.words, c.entries, {{"LC_ALL", locale}});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> after = test_support::list_dir(dir.path());
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);
    for (const std::string& name : hostile_files) {
        if (expected.count(name) != 0) {
            EXPECT_EQ(test_support::read_file(dir / name), name + "\n") << name;
        }
    }
    EXPECT_EQ(test_support::list_dir(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(table, entries_as_data,
                         ::testing::Combine(::testing::ValuesIn(data_cases),
                                            ::testing::Values("C", "C.UTF-8")),
                         [](const ::testing::TestParamInfo<data_param>& row) {
                             std::string locale = std::get<1>(row.param);
                             for (char& c : locale)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return std::string(std::get<0>(row.param).name) + "_" + locale;
                         });

// ---------------------------------------------------------------------------------
// Commands do not read the listing: with the entries on vorn's standard input, a first
// stage reads an empty input unless it has its own <; with named input files it reads
// vorn's standard input as before.

class listing : public ::testing::Test, public test_support::vorn_workspace {};

// Far more entries than vorn reads ahead, so that a command reading vorn's standard
// input would find entries there.
TEST_F(listing, on_standard_input_every_entry_runs_once) {
    std::string entries;
    std::string expected;
    for (int n = 0; n < 3000; ++n) {
        entries += "entry " + std::to_string(n) + "\n";
        expected += "ran\n";
    }
    // The helper prints "ran", copies its standard input and stops before the entry.
    auto result = vorn({"helper", "out", "ran", "cat", "exit", "0"}, entries);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes of output";
    // An input of its own that cannot be opened fails the command, which never starts,
    // rather than leaving it the listing.
    result = vorn({"helper", "out", "ran", "cat", "exit", "0", "@", "@", "<missing"}, entries);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
}

TEST_F(listing, a_stage_of_its_own_or_later_reads_as_it_says) {
    test_support::write_file(dir / "given.txt", "given\n");
    test_support::write_file(dir / "list.txt", "a\nb\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::string out;
    };
    const row rows[] = {
        {"own_input",
         {"helper", "cat", "exit", "0", "@", "@", "<given.txt"},
         "a\nb\n",
         "given\ngiven\n"},
        {"pipe",
         {"helper", "out", "x", "exit", "0", "@", "@", "@p", "helper", "cat"},
         "a\nb\n",
         "x\nx\n"},
        // The first command takes what vorn's standard input holds, the second its end.
        {"named_input_file", {"helper", "cat", "exit", "0", "@", "list.txt"}, "IN\n", "IN\n"},
    };
    for (const row& r : rows) {
        auto result = vorn(r.words, r.input, {});
        EXPECT_EQ(result.out, r.out) << r.name;
        EXPECT_EQ(result.exit_code, 0) << r.name;
    }
}

}  // namespace
