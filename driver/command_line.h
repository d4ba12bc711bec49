// The command-line grammar: options, the command prefix, the input files, the filter
// pair and the tail template, separated by lone `@` words.
#pragma once

/// Walks the argument words (argv[1] to argv[argc - 1]) and fills driver_state. Ends
/// the program itself on a fatal error and for -h and -x. On return file_count is at
/// least 1.
void parse_command_line(int argc, char** argv);
