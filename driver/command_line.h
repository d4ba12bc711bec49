// The command-line grammar: options, the command prefix, the input files, the filter
// pair and the tail template, separated by lone `@` words.
#pragma once

#include <span>

struct driver_settings;

/// A long option: a whole word before the first command word, `--NAME`, or for one that
/// takes a value `--NAME=VALUE` or `--NAME VALUE` (the next word, whatever it holds).
/// Names are never abbreviated.
struct long_option {
    const char* name;  ///< without the two dashes
    bool takes_value;
    /// Applies the option; `value` is null for one that takes none. May end the program.
    void (*take)(driver_settings& filled, const char* value);
};

/// The long options of the command line, in the order -h and --help show them.
std::span<const long_option> long_options();

/// Takes the long option word argv[at] (it begins with "--" and has a name) by `options`
/// and gives the index of the last word it used: `at`, or `at + 1` when its value is the
/// next word. Fatal: "Illegal option --NAME" for a name not in `options` (the word up to
/// any '='), "Option --NAME needs a value" when a value is missing, "Option --NAME takes
/// no value" for "--NAME=..." of one that takes none.
int take_long_option(std::span<const long_option> options, driver_settings& filled, int argc,
                     char** argv, int at);

/// Walks the argument words (argv[1] to argv[argc - 1]) and fills the settings
/// (settings_to_fill). Ends the program itself on a fatal error and for -h and -x. On
/// return file_count is at least 1. A filter program left without its command is not
/// an error here: it shows as filter_pair::lacks_command, for the caller to say.
void parse_command_line(int argc, char** argv);
