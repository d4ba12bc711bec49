// What a listing holds is data: the built vorn, run on real files whose names hold the
// executor's syntax, shell characters, blanks, tabs, a leading dash and UTF-8, under
// the C and a UTF-8 locale, with and without -qd and a filter. Every row checks the
// exact argv the program received, the message and exit code where an entry is
// refused, and that no file was created, emptied or deleted but those the row names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace std::string_literals;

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
    // A Linux name may hold a wildcard character: the program gets it as it is.
    {"wildcards_are_characters",
     {"helper", "argv"},
     "*.txt\n??\n",
     0,
     "[*.txt]\n[??]\n",
     "",
     {},
     {}},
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
    // Between the quotes of -qd a quote or a final backslash of the name is a character.
    {"double_quote_is_a_character_when_quoted",
     {"-qd", "helper", "argv"},
     "say \"hi\".txt\n",
     0,
     "[say \"hi\".txt]\n",
     "",
     {},
     {}},
    {"final_backslash_is_a_character_when_quoted",
     {"-qd", "-1", "helper", "argv"},
     "dir\\ x\n",
     0,
     "[dir\\]\n",
     "",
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
    // A name is used as written or not at all: a blank would end it, and a backslash
    // would become a slash (.\victim.txt is victim.txt).
    {"blank_in_an_output_name_refused",
     {"helper", "argv", "@", "@", "@r", "@@"},
     "victim.txt x.gz\n",
     1,
     "",
     refused("Entry holds a command character ( )", "victim.txt x.gz"),
     {},
     {}},
    {"tab_in_an_output_name_refused",
     {"helper", "argv", "@", "@", "@a", "@@"},
     "tab\there\n",
     1,
     "",
     refused("Entry holds a command character (\\t)", "tab\\there"),
     {},
     {}},
    {"quoted_output_name",
     {"helper", "argv", "@", "@", "@r", "\"@@.gz\""},
     "two  spaces\n",
     0,
     "",
     "",
     {"two  spaces.gz"},
     {}},
    {"quoted_output_name_with_qs",
     {"-qs", "helper", "argv", "@", "@", "@r", "\"@@.gz\""},
     "two  spaces\nit's.txt\n",
     1,
     "",
     "vorn: error: <stdin>:2: Entry holds a command character ('): it's.txt\n",
     {"two  spaces.gz"},
     {}},
    {"backslash_in_an_output_name_refused",
     {"-qd", "helper", "argv", "@", "@", "@r", "\"@@\""},
     ".\\victim.txt\n",
     1,
     "",
     refused("Entry holds a command character (\\)", ".\\victim.txt"),
     {},
     {}},
    {"backslash_in_an_input_name_refused",
     {"helper", "cat", "@", "@", "<@@"},
     ".\\victim.txt\n",
     1,
     "",
     refused("Entry holds a command character (\\)", ".\\victim.txt"),
     {},
     {}},
    {"backslash_from_a_filter_in_a_name_refused",
     {"helper", "argv", "@", "@", "-sed", "s/\\.gz$//", "@r", "@@"},
     ".\\victim.txt.gz\n",
     1,
     "",
     refused("Filter output holds a command character (\\)", ".\\victim.txt.gz"),
     {},
     {}},
    {"backslash_in_an_argument", {"helper", "argv"}, "C:\\new\n", 0, "[C:\\new]\n", "", {}, {}},
    // A blank of the entry must not decide whether the command's 2>&1 is a handle map.
    {"blank_before_a_handle_map_refused",
     {"helper", "argv", "@", "@", "@@2>&1"},
     "victim.txt \n",
     1,
     "",
     refused("Entry holds a command character ( )", "victim.txt "),
     {},
     {}},
    // An entry refused on its own bytes is refused before its filter runs (the filter
    // would create filtered.txt); an entry that passes has its filter run.
    {"filter_does_not_run_for_a_refused_entry",
     {"helper", "argv", "@", "@", "-helper", "touch filtered.txt cat", "@@"},
     jpeg + "\n",
     1,
     "",
     refused_bar,
     {},
     {}},
    {"filter_runs_for_an_entry_that_passes",
     {"-qd", "helper", "argv", "@", "@", "-helper", "touch filtered.txt cat", "@@"},
     "two  spaces\n",
     0,
     "[two  spaces]\n[two]\n[spaces]\n",
     "",
     {"filtered.txt"},
     {}},
    // A name ending in a backslash is one name: joined with the next line it would
    // name a file nobody listed (dir\ and victim.txt made dirvictim.txt).
    {"final_backslash_is_part_of_the_name",
     {"-qd", "helper", "argv"},
     "dir\\\nvictim.txt\n",
     0,
     "[dir\\]\n[victim.txt]\n",
     "",
     {},
     {}},
    {"final_backslash_unquoted",
     {"helper", "argv"},
     "dir\\\nvictim.txt\n",
     0,
     "[dir\\]\n[victim.txt]\n",
     "",
     {},
     {}},
    {"last_line_ending_in_a_backslash_runs",
     {"helper", "argv"},
     "dir\\",
     0,
     "[dir\\]\n",
     "",
     {},
     {}},
    // The quotes of the template hold a name with quotes in a redirection too.
    {"quoted_quote_in_a_redirection_name",
     {"-qd", "helper", "argv", "@", "@", "@r", "\"@@.out\""},
     "say \"hi\".txt\n",
     0,
     "",
     "",
     {"say \"hi\".txt.out"},
     {}},
    // A filter's line is the bytes it wrote: a leading UTF-8 mark stays in the name.
    {"filter_line_keeps_a_leading_mark",
     {"-qd", "helper", "argv", "@", "@", "-helper", "cat", "\"@@\""},
     "x\n\xEF\xBB\xBF"
     "notes.md\n",
     0,
     "[x]\n[x]\n[\xEF\xBB\xBF"
     "notes.md]\n[\xEF\xBB\xBF"
     "notes.md]\n",
     "",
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
// Under a Shift_JIS locale a lead byte and the byte after it are one character: a second
// byte that is `|` or a backslash is neither a bar, nor a separator in a name, nor a
// continuation; under C the same bytes are single characters.

struct double_byte_result {
    int exit_code;
    std::string out;
    std::string err;
    std::vector<std::string> created;
};

struct double_byte_case {
    const char* name;
    std::vector<std::string> words;
    std::string entries;
    double_byte_result shift_jis;
    double_byte_result c;
};

void PrintTo(const double_byte_case& c, std::ostream* out) {
    *out << c.name;
}

const std::string pair_backslash = "\x95\\";  // a Shift_JIS pair whose second byte is 0x5C

const double_byte_case double_byte_cases[] = {
    // Between the quotes of -qd a quote or a final backslash is text in both readings,
    // whether or not a lead byte takes it into a pair.
    {"quoted_final_second_byte_backslash",
     {"-qd", "helper", "argv"},
     pair_backslash + "\n",
     {0, "[" + pair_backslash + "]\n", "", {}},
     {0, "[" + pair_backslash + "]\n", "", {}}},
    {"quoted_quote_after_a_lead_byte",
     {"-qd", "helper", "argv"},
     "\x95\"x \"\\\n",
     {0, "[\x95\"x \"\\]\n", "", {}},
     {0, "[\x95\"x \"\\]\n", "", {}}},
    {"second_byte_backslash_in_a_name",
     {"helper", "argv", "@", "@", "@r", "@@"},
     pair_backslash + "x.txt\n",
     {0, "", "", {pair_backslash + "x.txt"}},
     {1, "", refused("Entry holds a command character (\\)", pair_backslash + "x.txt"), {}}},
    {"second_byte_backslash_ends_no_line",
     {"helper", "argv"},
     pair_backslash + "\nnext\n",
     {0, "[" + pair_backslash + "]\n[next]\n", "", {}},
     {0, "[" + pair_backslash + "]\n[next]\n", "", {}}},
    {"second_byte_bar",
     {"helper", "argv"},
     "x\x83|y\n",
     {0, "[x\x83|y]\n", "", {}},
     {1, "", refused("Entry holds a command character (|)", "x\x83|y"), {}}},
    // The last byte of this UTF-8 name is a lead byte: it would take the closing quote.
    {"lead_byte_before_the_quote",
     {"-qd", "helper", "argv"},
     "za\xc5\x9b\n",
     {1, "", refused("Entry holds a command character (\x9b)", "za\xc5\x9b"), {}},
     {0, "[za\xc5\x9b]\n", "", {}}},
};

using double_byte_param = std::tuple<double_byte_case, bool>;

class entries_as_double_byte_data : public ::testing::TestWithParam<double_byte_param>,
                                    public test_support::vorn_workspace {};

TEST_P(entries_as_double_byte_data, follow_the_locale) {
    const auto& [c, shift_jis] = GetParam();
    test_support::write_file(dir / "victim.txt", "victim.txt\n");
    const double_byte_result& want = shift_jis ? c.shift_jis : c.c;
    auto result = vorn(c.words, c.entries, {{"LC_ALL", shift_jis ? "ja_JP.SJIS" : "C"}});
    EXPECT_EQ(result.exit_code, want.exit_code);
    EXPECT_EQ(result.out, want.out);
    EXPECT_EQ(result.err, want.err);
    std::set<std::string> expected = {"bin", "tmp", "victim.txt"};
    expected.insert(want.created.begin(), want.created.end());
    std::vector<std::string> after = test_support::list_dir(dir.path());
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);
    EXPECT_EQ(test_support::read_file(dir / "victim.txt"), "victim.txt\n");
}

INSTANTIATE_TEST_SUITE_P(table, entries_as_double_byte_data,
                         ::testing::Combine(::testing::ValuesIn(double_byte_cases),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<double_byte_param>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_Shift_JIS" : "_C");
                         });

// ---------------------------------------------------------------------------------
// Commands do not read the listing: with the entries on vorn's standard input, a first
// stage reads an empty input unless it has its own <; with named input files it reads
// vorn's standard input as before.

class listing : public ::testing::Test, public test_support::vorn_workspace {};

// Far more bytes of entries than vorn reads ahead (a buffer of a few KiB), so that a
// command reading vorn's standard input would find entries there; long entries make
// that a few hundred commands.
TEST_F(listing, on_standard_input_every_entry_runs_once) {
    std::string entries;
    std::string expected;
    for (int n = 0; n < 400; ++n) {
        entries += "entry " + std::to_string(n) + " " + std::string(60, 'x') + "\n";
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

// ---------------------------------------------------------------------------------
// -z: a NUL-separated listing, as find -print0 writes it, holds names with newlines and
// quotes as data. Between the quotes of -qd every one of them reaches the program as one
// argument, byte for byte, as xargs -0 hands them on.

class nul_listing : public ::testing::Test, public test_support::vorn_workspace {
  protected:
    // Names that break a listing handled as text, one file each in `listed`.
    const std::vector<std::string> names = {
        "a b",        "tab\there",     "it's.txt",       "say \"hi\".txt", "a|b",
        "<in>",       "semi;colon",    "$(touch pwned)", "back\\slash",    "-rf",
        "za\xc5\x9b", "new\nline.txt", "two  spaces",    "end\\",          "plain.txt"};
    std::string listed = dir / "listed";

    // find's -print0 listing of `listed`, every name made there first.
    std::string make_listing() {
        EXPECT_EQ(::mkdir(listed.c_str(), 0700), 0);
        for (const std::string& name : names) test_support::write_file(listed + "/" + name, name);
        test_support::run_options here;
        here.cwd = dir.path();
        auto found = test_support::run({"/usr/bin/find", "listed", "-type", "f", "-print0"}, here);
        EXPECT_EQ(found.exit_code, 0) << found.err;
        return found.out;
    }

    // Every NUL-ended word of `text`.
    static std::multiset<std::string> words_of(const std::string& text) {
        std::multiset<std::string> words;
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1)
            words.insert(text.substr(start, end - start));
        return words;
    }
};

TEST_F(nul_listing, from_find_reaches_the_program_whole) {
    std::string listing = make_listing();
    std::multiset<std::string> expected;
    for (const std::string& name : names) expected.insert("listed/" + name);
    for (const char* locale : {"C", "C.UTF-8"}) {
        auto result = vorn({"-z", "-qd", "helper", "argvz"}, listing, {{"LC_ALL", locale}});
        EXPECT_EQ(result.exit_code, 0) << locale;
        EXPECT_EQ(result.err, "") << locale;
        // One word per entry, each exactly its name.
        EXPECT_EQ(words_of(result.out), expected) << locale;
        EXPECT_EQ(test_support::list_dir(listed).size(), names.size()) << locale;
        EXPECT_FALSE(test_support::exists(dir / "pwned")) << locale;
    }
}

// Under Shift_JIS the last byte of the UTF-8 name is a lead byte that would take the
// closing quote: that name alone is refused, every other one still arrives whole.
TEST_F(nul_listing, under_double_byte_text_a_lead_byte_before_the_quote_is_refused) {
    std::string listing = make_listing();
    std::multiset<std::string> expected;
    for (const std::string& name : names) {
        if (name != "za\xc5\x9b")
            expected.insert("listed/" + name);
    }
    auto result = vorn({"-z", "-qd", "helper", "argvz"}, listing, {{"LANG", "ja_JP.SJIS"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(": Entry holds a command character (\x9B): listed/za\xC5\x9B\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(words_of(result.out), expected);
}

// A filter's output is the bytes it wrote: sed turning <mark>notes.md into
// <mark>notes.txt must not make cp overwrite an unrelated notes.txt.
TEST_F(nul_listing, a_filter_line_keeps_its_leading_mark) {
    if (!test_support::exists("/bin/sed") || !test_support::exists("/bin/cp"))
        GTEST_SKIP() << "no sed or cp";
    const std::string marked =
        "\xEF\xBB\xBF"
        "notes";
    test_support::write_file(dir / (marked + ".md"), "new\n");
    test_support::write_file(dir / "notes.txt", "keep me\n");
    for (const bool nul_ended : {true, false}) {
        SCOPED_TRACE(nul_ended ? "-z" : "lines");
        std::vector<std::string> words = {"-qd",  "/bin/cp",        "@",     "@",
                                          "-sed", "s/\\.md$/.txt/", "\"@@\""};
        if (nul_ended)
            words.insert(words.begin(), "-z");
        // In lines a mark at the start would be the input's own: there the name is the
        // second line, after an empty one (which runs nothing).
        auto result = vorn(words, nul_ended ? marked + ".md" : "\n" + marked + ".md\n");
        EXPECT_EQ(test_support::read_file(dir / "notes.txt"), "keep me\n");
        EXPECT_EQ(test_support::read_file(dir / (marked + ".txt")), "new\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        ::unlink((dir / (marked + ".txt")).c_str());
    }
}

// The same listing through a real gzip, when the host has one: every file gets its .gz
// beside it, under its own name.
TEST_F(nul_listing, reaches_gzip_as_xargs_0_would) {
    if (!test_support::exists("/bin/gzip"))
        GTEST_SKIP() << "no gzip";
    std::string listing = make_listing();
    auto result = vorn({"-z", "-qd", "/bin/gzip", "-k", "--"}, listing, {});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        expected.push_back(name);
        expected.push_back(name + ".gz");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::list_dir(listed), expected);
}

TEST_F(nul_listing, without_a_prefix_one_entry_is_one_command) {
    auto result = vorn({"-z"}, "helper out ran\0helper out a\nhelper touch planted\0"s);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "ran\n");
    EXPECT_EQ(result.err,
              "vorn: error: <stdin>:2: Entry holds a command character (\\x0A): helper out "
              "a\\x0Ahelper touch planted\n");
    EXPECT_FALSE(test_support::exists(dir / "planted"));
}

}  // namespace
