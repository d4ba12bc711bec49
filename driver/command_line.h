// The command-line grammar: options, the command prefix, the input files, the filter
// pair and the tail template, separated by lone `@` words.
#pragma once

/// Walks the argument words (argv[1] to argv[argc - 1]) and fills the settings
/// (settings_to_fill). Ends the program itself on a fatal error and for -h and -x. On
/// return file_count is at least 1. A filter program left without its command is not
/// an error here: it shows as filter_pair::lacks_command, for the caller to say.
void parse_command_line(int argc, char** argv);
