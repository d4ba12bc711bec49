// The spine of the program: parse the command line, then read every input entry by
// entry and run one composed command per entry.
#pragma once

/// Installs the signal handlers, parses the words and runs every input; never returns:
/// it always ends through leave_program, with exit code 1 when the high byte of the
/// last status is nonzero, else 0.
[[noreturn]] void run_vorn(int argc, char** argv);
