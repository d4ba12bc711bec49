// The capacities in force: which value of VORN_LIMITS chooses which, every boundary of
// them run end to end under both (with the message and the number it shows), a listing
// of real files with long paths, and a start that the host itself refuses.
#include "execution/capacities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/test_support.h"

namespace {

using capacities = xs_capacities;
using test_support::env_changes;
using workspace = test_support::vorn_workspace;

// ---------------------------------------------------------------------------------
// The value of VORN_LIMITS.

struct named_case {
    const char* name;
    const char* value;  ///< null: unset
    const capacities* expected;
};

class capacities_named_value : public ::testing::TestWithParam<named_case> {};

TEST_P(capacities_named_value, chooses_its_capacities) {
    EXPECT_EQ(xs_capacities_named(GetParam().value), GetParam().expected);
}

const named_case named_cases[] = {
    {"unset", nullptr, &xs_original_capacities}, {"empty", "", &xs_original_capacities},
    {"host", "host", &xs_host_capacities},       {"upper_case", "HOST", nullptr},
    {"leading_blank", " host", nullptr},         {"trailing_blank", "host ", nullptr},
    {"other_word", "original", nullptr},         {"number", "4096", nullptr},
};

INSTANTIATE_TEST_SUITE_P(values, capacities_named_value, ::testing::ValuesIn(named_cases),
                         test_support::row_name{});

TEST(vorn_limits, other_value_is_fatal_before_anything_runs) {
    for (const char* value : {"HOST", "host ", "1"}) {
        workspace w;
        test_support::run_result r =
            w.vorn({"helper", "touch"}, "made\n", {{"VORN_LIMITS", value}});
        EXPECT_EQ(r.exit_code, 1) << value;
        EXPECT_EQ(r.out, "") << value;
        EXPECT_EQ(r.err, "vorn: error: VORN_LIMITS must be empty or host\n") << value;
        EXPECT_FALSE(test_support::exists(w.dir / "made")) << value;
    }
}

// ---------------------------------------------------------------------------------
// Helpers for long names.

std::string letters(std::size_t count, char letter) {
    return std::string(count, letter);
}

std::string error(const std::string& what) {
    return "vorn: error: " + what + "\n";
}

std::string too_long_text(const char* what, std::size_t capacity) {
    return std::string(what) + " is too long(MAX:" + std::to_string(capacity) + ")";
}

std::string too_long(const char* what, std::size_t capacity) {
    return error(too_long_text(what, capacity));
}

// What vorn says of entry `number` of standard input.
std::string about_entry(std::size_t number, const std::string& what) {
    return error("<stdin>:" + std::to_string(number) + ": " + what);
}

// A message about a capacity, with the note that follows the first one under the
// original capacities.
std::string noted(const capacities& c, const std::string& err) {
    return c.entry == xs_host_capacities.entry ? err : err + test_support::limits_note;
}

// What vorn says of entry `number`, which it skipped: the entry as read ends the line.
std::string skipped(std::size_t number, const std::string& what, const std::string& entry) {
    return about_entry(number, what + ": " + entry);
}

// An absolute name of exactly `length` characters inside `base`: every directory on the
// way exists (components of at most 200 characters, as the host takes 255), the last
// component does not.
std::string name_of_length(const std::string& base, std::size_t length, char letter) {
    std::string path = base;
    std::size_t rest = length - path.size();  // to add, each slash included
    while (rest > 201) {
        std::size_t component = std::min<std::size_t>(200, rest - 3);
        path += "/" + letters(component, letter);
        ::mkdir(path.c_str(), 0700);
        rest -= component + 1;
    }
    return path + "/" + letters(rest - 1, letter);
}

// ---------------------------------------------------------------------------------
// Every boundary of the capacities, run under each set: one row, two runs.

struct boundary_run {
    std::vector<std::string> words;
    std::string input;
    int exit_code = 0;
    std::string out;
    std::string err;
    env_changes env;
};

struct boundary_case {
    const char* name;
    boundary_run (*make)(const capacities& c, const workspace& w);
};

void PrintTo(const boundary_case& c, std::ostream* out) {
    *out << c.name;
}

struct capacity_mode {
    const char* name;
    std::optional<std::string> value;
    const capacities* in_force;
};

// The capacities each mode must have, written out here rather than taken from the code.
const capacities original_expected{79, 80, 240, 126, 127, 510};
const capacities host_expected{4095, 4095, 16383, xs_no_tail_limit, 4095, 32767};

void PrintTo(const capacity_mode& m, std::ostream* out) {
    *out << m.name;
}

const capacity_mode modes[] = {
    {"original", std::nullopt, &original_expected},
    {"host", "host", &host_expected},
};

// An entry of `length` characters given as three lines joined by trailing backslashes.
std::string joined_lines(std::size_t length) {
    std::size_t piece = length / 3;
    return letters(piece, 'a') + "\\\n" + letters(piece, 'b') + "\\\n" +
           letters(length - 2 * piece, 'c') + "\n";
}

std::string joined_entry(std::size_t length) {
    std::size_t piece = length / 3;
    return letters(piece, 'a') + letters(piece, 'b') + letters(length - 2 * piece, 'c');
}

// Lines are joined where entries are commands (no prefix): "echo " and three lines of
// letters, `length` characters in all once joined.
std::string joined_command_lines(std::size_t length) {
    return "echo " + joined_lines(length - 5);
}

std::string joined_command(std::size_t length) {
    return "echo " + joined_entry(length - 5);
}

// A command of exactly `length` characters from short stages, so that no command tail
// comes near its own limit: "helper argv E" and then `stages` times "| helper argv E",
// the last with a padding word. The last stage's argv is what is printed.
boundary_run command_of_length(std::size_t length, const capacities& c) {
    const std::size_t stages = c.command > xs_original_capacities.command ? 3 : 2;
    // "helper argv " E " " and per stage "| helper argv " E: 13 + E + stages * (14 + E).
    auto fixed = [&](std::size_t entry) { return 13 + entry + stages * (14 + entry); };
    std::size_t entry = (length - 13 - 14 * stages) / (stages + 1);
    // The padding is a blank and at least one character.
    if (length - fixed(entry) == 1)
        --entry;
    std::size_t rest = length - fixed(entry);
    std::string tail;
    for (std::size_t i = 0; i < stages; ++i)
        tail += (i == 0 ? "" : " ") + std::string("@p helper argv @@");
    std::string pad = rest > 0 ? letters(rest - 1, 'w') : "";
    if (rest > 0)
        tail += " " + pad;
    std::string e = letters(entry, 'e');
    boundary_run r{{"helper", "argv", "@", "@", tail}, e + "\n", 0, "[" + e + "]\n", "", {}};
    if (rest > 0)
        r.out += "[" + pad + "]\n";
    return r;
}

// A filter command that makes "helper COMMAND" exactly `length` characters long, of
// stages "helper exit 0 ggg" short enough for any tail limit: each ends before its g's
// and writes nothing, so the filter line is empty.
std::string filter_command_of_length(std::size_t length) {
    // "helper " and "exit 0 " make 14; every further stage adds " | helper exit 0 " (17).
    const std::size_t most_per_stage = 100;
    std::size_t stages = (length - 14 + most_per_stage + 16) / (most_per_stage + 17);
    std::size_t g = length - 14 - 17 * (stages - 1);
    std::string command;
    for (std::size_t i = 0; i < stages; ++i) {
        std::size_t here = g / stages + (i < g % stages ? 1 : 0);
        command += (i == 0 ? "exit 0 " : " | helper exit 0 ") + letters(here, 'g');
    }
    return command;
}

// A TMP whose filter name (TMP, a slash, "vorn" and six characters) is `length`
// characters long, run with a filter.
boundary_run temporary_name_of_length(std::size_t length, const workspace& w) {
    std::string tmp = name_of_length(w.dir.path(), length - 11, 't');
    ::mkdir(tmp.c_str(), 0700);
    return {{"helper", "argv", "@", "@", "-helper", "cat", "@@"},
            "x\n",
            0,
            "[x]\n[x]\n",
            "",
            {{"TMP", tmp}}};
}

// A PATH whose one element makes the helper's bare candidate `length` characters long;
// with an extension it is longer still and counts as not found.
boundary_run candidate_of_length(std::size_t length, const workspace& w) {
    std::string element = name_of_length(w.dir.path(), length - 7, 'n');
    ::mkdir(element.c_str(), 0700);
    // Installed from inside, as its whole name may be too long for the host to take.
    test_support::scoped_cwd inside(element);
    test_support::install_helper("helper");
    return {{"helper", "argv"}, "x\n", 0, "[x]\n", "", {{"PATH", element}}};
}

const std::string e79 = letters(79, 'e');
const std::string w40 = letters(40, 'w');
const std::string w41 = letters(41, 'w');

const boundary_case boundary_cases[] = {
    {"entry_at_capacity",
     [](const capacities& c, const workspace&) {
         std::string e = letters(c.entry, 'e');
         return boundary_run{{"helper", "argv"}, e + "\n", 0, "[" + e + "]\n", "", {}};
     }},
    {"entry_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {"helper", "argv"},
             letters(c.entry + 1, 'e') + "\nz\n",
             1,
             "[z]\n",
             noted(c, skipped(1, too_long_text("Entry", c.entry), letters(c.entry, 'e') + "...")),
             {}};
     }},
    {"joined_entry_at_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {}, joined_command_lines(c.entry), 0, joined_entry(c.entry - 5) + "\n", "", {}};
     }},
    {"joined_entry_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {},
             joined_command_lines(c.entry + 1) + "echo z\n",
             1,
             "z\n",
             noted(c, skipped(1, too_long_text("Entry", c.entry),
                              joined_command(c.entry + 1).substr(0, c.entry) + "...")),
             {}};
     }},
    // Three lines of 50 joined: past the original entry, well inside the host's.
    {"joined_entry_of_150",
     [](const capacities& c, const workspace&) {
         if (c.entry >= 150)
             return boundary_run{{}, joined_command_lines(150), 0, joined_entry(145) + "\n", "",
                                 {}};
         return boundary_run{{},
                             joined_command_lines(150),
                             1,
                             "",
                             noted(c, skipped(1, too_long_text("Entry", c.entry),
                                              joined_command(150).substr(0, c.entry) + "...")),
                             {}};
     }},
    {"prefix_at_capacity",
     [](const capacities& c, const workspace&) {
         std::string p = letters(c.text - 12, 'p');
         return boundary_run{{"helper", "argv", p}, "x\n", 0, "[" + p + "]\n[x]\n", "", {}};
     }},
    {"prefix_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{{"helper", "argv", letters(c.text - 11, 'p')}, "x\n", 1, "",
                             noted(c, too_long("Command", c.text)),         {}};
     }},
    {"template_at_capacity",
     [](const capacities& c, const workspace&) {
         std::string t = letters(c.text, 't');
         return boundary_run{
             {"helper", "argv", "@", "@", t}, "x\n", 0, "[x]\n[" + t + "]\n", "", {}};
     }},
    {"template_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{{"helper", "argv", "@", "@", letters(c.text + 1, 't')},
                             "x\n",
                             1,
                             "",
                             noted(c, too_long("Template", c.text)),
                             {}};
     }},
    {"file_name_at_capacity",
     [](const capacities& c, const workspace& w) {
         std::string name =
             test_support::write_file(name_of_length(w.dir.path(), c.text, 'f'), "x\n");
         return boundary_run{{"helper", "argv", "@", name}, "", 0, "[x]\n", "", {}};
     }},
    {"file_name_over_capacity",
     [](const capacities& c, const workspace& w) {
         std::string name =
             test_support::write_file(name_of_length(w.dir.path(), c.text + 1, 'f'), "x\n");
         return boundary_run{{"helper", "argv", "@", name},           "", 1, "",
                             noted(c, too_long("File name", c.text)), {}};
     }},
    {"command_at_capacity",
     [](const capacities& c, const workspace&) { return command_of_length(c.command, c); }},
    {"command_over_capacity",
     [](const capacities& c, const workspace&) {
         boundary_run r = command_of_length(c.command + 1, c);
         r.exit_code = 1;
         r.out = "";
         r.err = noted(c, skipped(1, too_long_text("Command line", c.command),
                                  r.input.substr(0, r.input.size() - 1)));
         return r;
     }},
    // "helper argv", the entry of 79 and a word: a command tail of 7 + 79 + the word.
    {"tail_of_126",
     [](const capacities&, const workspace&) {
         return boundary_run{{"helper", "argv", "@", "@", w40}, e79 + "\n", 0,
                             "[" + e79 + "]\n[" + w40 + "]\n",  "",         {}};
     }},
    // Only the original capacities check the tail; the host's limit is far away.
    {"tail_of_127",
     [](const capacities& c, const workspace&) {
         if (c.tail == xs_no_tail_limit)
             return boundary_run{{"helper", "argv", "@", "@", w41}, e79 + "\n", 0,
                                 "[" + e79 + "]\n[" + w41 + "]\n",  "",         {}};
         return boundary_run{
             {"helper", "argv", "@", "@", w41},
             e79 + "\n",
             1,
             "",
             noted(c, about_entry(1, "Can't run helper: command tail is too long(MAX:126)")),
             {}};
     }},
    {"filter_line_at_capacity",
     [](const capacities& c, const workspace&) {
         std::string f = letters(c.text, 'f');
         return boundary_run{{"helper", "argv", "@", "@", "-helper", "out " + f, "@@"},
                             "x\n",
                             0,
                             "[x]\n[" + f + "]\n",
                             "",
                             {}};
     }},
    {"filter_line_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {"helper", "argv", "@", "@", "-helper", "out " + letters(c.text + 1, 'f'), "@@"},
             "x\n",
             1,
             "",
             noted(c, skipped(1, too_long_text("Filter output", c.text), "x")),
             {}};
     }},
    {"filter_command_at_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {"helper", "argv", "@", "@", "-helper", filter_command_of_length(c.command), "@@"},
             "x\n",
             0,
             "[x]\n",
             "",
             {}};
     }},
    {"filter_command_over_capacity",
     [](const capacities& c, const workspace&) {
         return boundary_run{
             {"helper", "argv", "@", "@", "-helper", filter_command_of_length(c.command + 1), "@@"},
             "x\n",
             1,
             "",
             noted(c, skipped(1, too_long_text("Command line", c.command), "x")),
             {}};
     }},
    {"temporary_name_at_capacity",
     [](const capacities& c, const workspace& w) { return temporary_name_of_length(c.text, w); }},
    {"temporary_name_over_capacity",
     [](const capacities& c, const workspace& w) {
         boundary_run r = temporary_name_of_length(c.text + 1, w);
         r.exit_code = 1;
         r.out = "";
         r.err = error("Can't make temporary file '" + *r.env["TMP"] + "/vornXXXXXX'");
         return r;
     }},
    {"candidate_at_capacity",
     [](const capacities& c, const workspace& w) { return candidate_of_length(c.name, w); }},
    {"candidate_over_capacity",
     [](const capacities& c, const workspace& w) {
         boundary_run r = candidate_of_length(c.name + 1, w);
         r.exit_code = 1;
         r.out = "";
         r.err = about_entry(1, "Can't find helper");
         return r;
     }},
};

class capacity_boundary
    : public ::testing::TestWithParam<std::tuple<capacity_mode, boundary_case>> {};

TEST_P(capacity_boundary, holds_exactly_its_capacity) {
    const auto& [mode, row] = GetParam();
    workspace w;
    boundary_run r = row.make(*mode.in_force, w);
    r.env["VORN_LIMITS"] = mode.value;
    test_support::run_result got = w.vorn(r.words, r.input, r.env);
    EXPECT_EQ(got.exit_code, r.exit_code);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
    // Nothing is left in TMP: no filter file, no pipe file.
    EXPECT_EQ(test_support::list_dir(w.tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(both, capacity_boundary,
                         ::testing::Combine(::testing::ValuesIn(modes),
                                            ::testing::ValuesIn(boundary_cases)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// ---------------------------------------------------------------------------------
// A listing as find prints it: real files whose paths run from 100 to 4,000 characters,
// their names holding blanks, quotes, bars, a leading dash and UTF-8. With -qd every
// path reaches the program as one word, through a filter that passes it on unchanged.

std::vector<std::string> make_listing(const std::string& root) {
    const std::string component = "it's a \xC3\xBC|dir -x ";
    std::vector<std::string> paths;
    for (std::size_t length : {100u, 255u, 1000u, 2500u, 4000u}) {
        std::string path = ".";
        while (path.size() + 200 < length) {
            path += "/" + component + letters(200 - component.size() - 1, 'd');
            ::mkdir((root + "/" + path).c_str(), 0700);
        }
        std::string file = "/-" + component;
        path += file + letters(length - path.size() - file.size(), 'f');
        test_support::write_file(root + "/" + path, "");
        paths.push_back(path);
    }
    return paths;
}

class long_listing : public ::testing::TestWithParam<capacity_mode> {};

TEST_P(long_listing, runs_every_path_that_fits_as_one_word) {
    const capacity_mode& mode = GetParam();
    workspace w;
    std::vector<std::string> paths = make_listing(w.dir.path());
    std::string listing;
    for (const std::string& path : paths) listing += path + "\n";

    // helper out PATH touch PATH.bak argv PATH: prints the path, makes a copy's name,
    // prints its argv; the two texts after the prefix come through the filter.
    test_support::run_result r = w.vorn({"-qd", "helper", "out", "@", "@", "touch", "\"@@.bak\"",
                                         "argv", "\"@@\"", "-helper", "cat"},
                                        listing, {{"VORN_LIMITS", mode.value}});

    std::string out;
    std::string err;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::size_t entry = mode.in_force->entry;
        bool fits = path.size() <= entry;
        if (fits)
            out += path + "\n[" + path + "]\n";
        else
            err +=
                skipped(i + 1, too_long_text("Entry", entry), path.substr(0, entry) + "...") +
                (err.empty() && entry != xs_host_capacities.entry ? test_support::limits_note : "");
        EXPECT_EQ(test_support::exists(w.dir / (path + ".bak")), fits) << path.size();
        EXPECT_TRUE(test_support::exists(w.dir / path)) << path.size();
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_code, err.empty() ? 0 : 1);
    EXPECT_EQ(test_support::list_dir(w.tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(both, long_listing, ::testing::ValuesIn(modes),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// With no tail limit of vorn's own, the host's is what remains: a start that execve
// refuses (arguments and environment past what the stack limit allows) is a start
// failure, said as such.

TEST(host_capacities, start_refused_by_the_host_is_reported) {
    workspace w;
    std::string e = letters(4000, 'e');
    // With a stack limit of 512 KiB the host takes 128 KiB of arguments and environment:
    // vorn starts with its 110 KiB, the program would need 16 KiB more for its words
    // and as much again for CMDLINE.
    env_changes env = w.environment({{"VORN_LIMITS", "host"}, {"BIG", letters(110000, 'b')}});
    test_support::run_options how;
    how.env = env;
    how.clean_env = true;
    how.cwd = w.dir.path();
    how.input = e + "\n";
    test_support::run_result r = test_support::run(
        {"/bin/sh", "-c", "ulimit -s 512 && exec \"$0\" \"$@\"", test_support::vorn_binary(),
         "helper", "argv", "@", "@", "@@", "@@", "@@"},
        how);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, about_entry(1, "Can't run helper: Argument list too long"));
}

}  // namespace
