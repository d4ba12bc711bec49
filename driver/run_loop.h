// The spine of the program: parse the command line, then read every input entry by
// entry and run one composed command per entry.
#pragma once

/// Installs the signal handlers, parses the words and runs every input; never returns:
/// it always ends through leave_program.
[[noreturn]] void run_vorn(int argc, char** argv);
