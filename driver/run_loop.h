// The spine of the program: parse the command line, then read every input entry by
// entry and run one composed command per entry.
#pragma once

#include "driver/entry_reader.h"

/// Installs the signal handlers, parses the words and runs every input; never returns:
/// it always ends through leave_program, with exit code 1 when any status of the run
/// had a nonzero high byte (a command or filter that failed, a program not found, an
/// input not opened, an entry reported and skipped), else 0.
[[noreturn]] void run_vorn(int argc, char** argv);

/// Handles the entry just read, which lies in the -f/-t range, as the run does: reports
/// a skipped one, chooses the record, and runs the command unless the entry names
/// nothing. Every message said meanwhile names it (`input`, `number`).
void handle_entry(entry_read got, const char* input, entry_number number);

/// The name messages give input `index`: "<stdin>" for standard input, else the file.
const char* input_name(int index);

/// What takes each entry in range: false stops the reading of every input.
using entry_taker = bool (*)(entry_read got, int input, entry_number number);

/// Reads every input in command-line order, and each of its entries up to its end or
/// past -t, handing every entry in the -f/-t range to `take` until it says stop.
void read_inputs(entry_taker take);
