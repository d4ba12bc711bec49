// Several entries a command (-n) and the dry run, as a user runs them: the exact argv a
// batch gives a program under -qd with hostile names, the edges of the command and of
// the command tail, refused entries left out where they stand, the same batches under
// -j, and a dry run over a directory of hostile names that runs nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using env_changes = std::map<std::string, std::optional<std::string>>;

// A workspace whose bin holds, besides the helper, a planted "rm" that must never run:
// it leaves "planted-ran" behind.
class entry_run : public ::testing::Test, public test_support::vorn_workspace {
  protected:
    entry_run() { test_support::write_script(bin + "/rm", "touch \"$PWD/planted-ran\""); }

    std::vector<std::string> leftovers() const { return test_support::list_dir(tmp); }
};

struct batch_case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int exit_code;
    std::string out;
    std::string err;
    env_changes env;
    bool sequential_only = false;  // -j starts the next batch before the first one fails
};

void PrintTo(const batch_case& c, std::ostream* out) {
    *out << c.name;
}

class batches : public entry_run, public ::testing::WithParamInterface<batch_case> {};

// The words of `c` with -j3 in front.
std::vector<std::string> at_three_jobs(const std::vector<std::string>& words) {
    std::vector<std::string> with = {"-j3"};
    with.insert(with.end(), words.begin(), words.end());
    return with;
}

// Every row runs as it stands and again with -j3: the batches are made where the
// entries are read, so both streams are those of the sequential run.
TEST_P(batches, take_what_fits_in_entry_order) {
    const batch_case& c = GetParam();
    std::vector<std::vector<std::string>> runs = {c.words};
    if (!c.sequential_only)
        runs.push_back(at_three_jobs(c.words));
    for (const auto& words : runs) {
        auto result = vorn(words, c.input, c.env);
        EXPECT_EQ(result.exit_code, c.exit_code) << words[0];
        EXPECT_EQ(result.out, c.out) << words[0];
        EXPECT_EQ(result.err, c.err) << words[0];
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << words[0];
    }
}

const std::string hostile_names =
    "a b\n-rf\n$(touch x)\nback\\slash\n;rm -rf ~\n\xc3\xbc"
    "ber caf\xc3\xa9\n'q'\nx|y\n<in\n>out\n";

// An entry of `length` characters, all `c`.
std::string of_length(std::size_t length, char c) {
    return std::string(length, c);
}

// "[word]\n" for each word, as the helper's argv prints them.
std::string argv_lines(const std::vector<std::string>& words) {
    std::string lines;
    for (const std::string& word : words) lines += "[" + word + "]\n";
    return lines;
}

const std::string e36 = of_length(36, 'e');
const std::string f36 = of_length(36, 'f');
const std::string g36 = of_length(36, 'g');
const std::string h36 = of_length(36, 'h');
const std::string k1818 = of_length(1818, 'k');

const batch_case batch_cases[] = {
    // Each name one word, quotes and all, three to a command.
    {"hostile_names_quoted",
     {"-E", "-n3", "-qd", "helper", "argv"},
     hostile_names,
     0,
     argv_lines({"a b", "-rf", "$(touch x)"}) +
         argv_lines({"back\\slash", ";rm -rf ~",
                     "\xc3\xbc"
                     "ber caf\xc3\xa9"}) +
         argv_lines({"'q'", "x|y", "<in"}) + argv_lines({">out"}),
     "helper argv \"a b\" \"-rf\" \"$(touch x)\" \n"
     "helper argv \"back\\slash\" \";rm -rf ~\" \"\xc3\xbc"
     "ber caf\xc3\xa9\" \n"
     "helper argv \"'q'\" \"x|y\" \"<in\" \n"
     "helper argv \">out\" \n",
     {}},
    // Unquoted, what would act as syntax is refused where it stands and left out; the
    // blank line names nothing; the batch goes on around them.
    {"refused_entries_left_out_at_their_place",
     {"-E", "-n4", "helper", "argv"},
     "a\nx|y\n\nb\n" + of_length(80, 'L') + "\nc\nd\ne\n",
     1,
     argv_lines({"a", "b", "c", "d"}) + argv_lines({"e"}),
     "vorn: error: <stdin>:2: Entry holds a command character (|): x|y\n"
     "vorn: error: <stdin>:5: Entry is too long(MAX:79): " +
         of_length(79, 'L') + "...\n" + test_support::limits_note +
         "helper argv a b c d \nhelper argv e \n",
     {}},
    // The tail of any start, the interpreter's " -c " included, holds 126: "helper
    // argv" and three entries of 36 characters, each after a blank, give 122 and 4.
    {"tail_full_one_entry_before_it_would_not_fit",
     {"-E", "-n10", "helper", "argv"},
     e36 + "\n" + f36 + "\n" + g36 + "\n" + h36 + "\n",
     0,
     argv_lines({e36, f36, g36}) + argv_lines({h36}),
     "helper argv " + e36 + " " + f36 + " " + g36 + " \nhelper argv " + h36 + " \n",
     {}},
    // The host's capacities leave the tail to the host: nine entries fill the command's
    // 16383 characters to the last (12 for the prefix and its blank, 9 times 1819).
    {"host_command_full_to_its_last_character",
     {"-n20", "helper", "argv"},
     [] {
         std::string input;
         for (int i = 0; i < 10; ++i) input += k1818 + "\n";
         return input;
     }(),
     0,
     argv_lines(std::vector<std::string>(9, k1818)) + argv_lines({k1818}),
     "",
     {{"VORN_LIMITS", "host"}}},
    // An entry whose command alone is over 240 is refused, as without -n; the prefix
    // and the tail leave 78 characters for it. One whose command is too long for a
    // batch's tail runs alone, as without -n: its own tail (the redirection is none of
    // it) is short.
    {"entry_alone_too_long_for_the_command",
     {"-E", "-n5", "helper", "argv", of_length(68, 'p'), "@", "@", "@a", of_length(77, 'o')},
     "s\n" + of_length(79, 'm') + "\nt\n",
     1,
     "",
     "vorn: error: <stdin>:2: Command line is too long(MAX:240): " + of_length(79, 'm') + "\n" +
         test_support::limits_note + "helper argv " + of_length(68, 'p') + " s >> " +
         of_length(77, 'o') + "\nhelper argv " + of_length(68, 'p') + " t >> " +
         of_length(77, 'o') + "\n",
     {}},
    // The batch's status goes through the stop rule once: -s stops after the first.
    {"stop_rule_once_a_batch",
     {"-s", "-E", "-n2", "helper", "exit"},
     "4\n1\n0\n0\n",
     1,
     "",
     "helper exit 4 1 \n",
     {},
     true},
    // -z: a newline in a name is one more character of its argument between the quotes.
    {"newline_in_a_quoted_name",
     {"-z", "-n5", "-qd", "helper", "argv"},
     std::string("a\nb\0c\0", 6),
     0,
     argv_lines({"a\nb", "c"}),
     "",
     {}},
    // -e echoes every entry of the batch before its command.
    {"echo_of_each_entry",
     {"-e", "-n2", "-qs", "helper", "argv"},
     "a b\nc\n",
     0,
     argv_lines({"a b", "c"}),
     "a b\nc\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(several_entries, batches, ::testing::ValuesIn(batch_cases),
                         test_support::row_name{});

// A batch never spans two inputs: each input's entries start a batch of their own.
TEST_F(entry_run, batches_start_anew_with_each_input) {
    test_support::write_file(dir / "first.lst", "3\n0\n");
    test_support::write_file(dir / "second.lst", "0\n");
    for (const char* jobs : {"-j1", "-j2"}) {
        auto result = vorn({jobs, "-E", "-n5", "helper", "argv", "@", "first.lst", "second.lst"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, argv_lines({"3", "0"}) + argv_lines({"0"}));
        EXPECT_EQ(result.err, "helper argv 3 0 \nhelper argv 0 \n");
    }
}

struct fatal_case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
};

void PrintTo(const fatal_case& c, std::ostream* out) {
    *out << c.name;
}

class refused_at_start : public entry_run, public ::testing::WithParamInterface<fatal_case> {};

TEST_P(refused_at_start, before_anything_runs) {
    const fatal_case& c = GetParam();
    auto result = vorn(c.words, "a\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(test_support::exists(dir / "a"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const fatal_case fatal_cases[] = {
    {"entry_at_the_tail",
     {"-n2", "helper", "touch", "@", "@", "@@"},
     "vorn: error: Option -n cannot be used with @@\n"},
    {"filter",
     {"-n2", "helper", "touch", "@", "@", "-sed", "s/a/b/", "x@@"},
     "vorn: error: Option -n cannot be used with a filter\n"},
    {"no_digits", {"-n", "helper", "touch"}, "vorn: error: Illegal number: -n\n"},
    {"zero", {"-n0", "helper", "touch"}, "vorn: error: Illegal number: -n0\n"},
    {"trailing_letter", {"-n2x", "helper", "touch"}, "vorn: error: Illegal number: -n2x\n"},
    {"sign", {"-n-1", "helper", "touch"}, "vorn: error: Illegal number: -n-1\n"},
    {"beyond_31_bits",
     {"-n2147483648", "helper", "touch"},
     "vorn: error: Illegal number: -n2147483648\n"},
};

INSTANTIATE_TEST_SUITE_P(option_n, refused_at_start, ::testing::ValuesIn(fatal_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// The dry run: over a directory of hostile names, `rm -f --` removes nothing, the planted
// rm first on PATH never runs, and TMP stays empty; the commands are written as -E
// writes them, and the run succeeds.

struct dry_case {
    const char* name;
    std::vector<std::string> words;
    int exit_code;
    std::string out;
    std::string err;
};

void PrintTo(const dry_case& c, std::ostream* out) {
    *out << c.name;
}

class dry_run : public entry_run, public ::testing::WithParamInterface<dry_case> {
  protected:
    dry_run() {
        for (const char* name : {"a b", "-rf", "$(touch x)", ";rm canary", "q\"uote", "x|y"})
            test_support::write_file(dir / name, "");
        test_support::write_file(dir / "canary", "keep\n");
    }
};

const std::string listing = "a b\n-rf\n$(touch x)\n;rm canary\nq\"uote\nx|y\n";

TEST_P(dry_run, runs_nothing) {
    const dry_case& c = GetParam();
    for (const auto& words : {c.words, at_three_jobs(c.words)}) {
        auto result = vorn(words, listing);
        EXPECT_EQ(result.exit_code, c.exit_code) << words[0];
        EXPECT_EQ(result.out, c.out) << words[0];
        EXPECT_EQ(result.err, c.err) << words[0];
        for (const char* name : {"a b", "-rf", "$(touch x)", ";rm canary", "q\"uote", "x|y"})
            EXPECT_TRUE(test_support::exists(dir / name)) << name;
        EXPECT_EQ(test_support::read_file(dir / "canary"), "keep\n");
        EXPECT_FALSE(test_support::exists(dir / "planted-ran"));
        EXPECT_FALSE(test_support::exists(dir / "x"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << words[0];
    }
}

const dry_case dry_cases[] = {
    // Between the quotes of -qd every name is one argument, its own quote too.
    {"each_entry_quoted",
     {"--dry-run", "-qd", "rm", "-f", "--"},
     0,
     "",
     "rm -f -- \"a b\" \nrm -f -- \"-rf\" \nrm -f -- \"$(touch x)\" \nrm -f -- \";rm canary\" \n"
     "rm -f -- \"q\"uote\" \nrm -f -- \"x|y\" \n"},
    // To standard output with -S, and -E writes each command once; unquoted, the bar
    // is refused too.
    {"to_standard_output_once",
     {"--dry-run", "-E", "-S", "rm", "-f", "--"},
     1,
     "rm -f -- a b \nrm -f -- -rf \nrm -f -- $(touch x) \nrm -f -- ;rm canary \n",
     "vorn: error: <stdin>:5: Entry holds a command character (\"): q\"uote\n"
     "vorn: error: <stdin>:6: Entry holds a command character (|): x|y\n"},
    // Batches are written as they would run.
    {"batches",
     {"--dry-run", "-n4", "-qd", "rm", "-f", "--"},
     0,
     "",
     "rm -f -- \"a b\" \"-rf\" \"$(touch x)\" \";rm canary\" \nrm -f -- \"q\"uote\" \"x|y\" \n"},
};

INSTANTIATE_TEST_SUITE_P(dry, dry_run, ::testing::ValuesIn(dry_cases), test_support::row_name{});

// The filter still runs, as it only computes the text; its file is gone afterwards and
// the command it gave is written, not run.
TEST_F(entry_run, dry_run_still_runs_the_filter) {
    for (const char* jobs : {"-j1", "-j2"}) {
        auto result =
            vorn({jobs, "--dry-run", "-qd", "rm", "@", "@", "-sed", "s/a/canary/", "@@"}, "a\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "rm \"a\" canary\n");
        EXPECT_FALSE(test_support::exists(dir / "planted-ran"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A redirection's file is not made and no pipe file either: nothing of the command is
// opened.
TEST_F(entry_run, dry_run_opens_nothing_of_the_command) {
    for (const char* jobs : {"-j1", "-j2"}) {
        auto result = vorn({jobs, "--dry-run", "-n2", "helper", "argv", "@", "@", "@p", "helper",
                            "out", "@r", "log.txt"},
                           "a\nb\nc\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "helper argv a b | helper out> log.txt\n"
                  "helper argv c | helper out> log.txt\n");
        EXPECT_FALSE(test_support::exists(dir / "log.txt"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

}  // namespace
