// The spine of the program: parse the command line, then read every input entry by
// entry and run one composed command per entry.
#pragma once

/// Installs the signal handlers, parses the words and runs every input; never returns:
/// it always ends through leave_program, with exit code 1 when any status of the run
/// had a nonzero high byte (a command or filter that failed, a program not found, an
/// input not opened, an entry reported and skipped), else 0.
[[noreturn]] void run_vorn(int argc, char** argv);

/// True when the run's entries go to workers (driver/parallel_run.h) rather than the
/// sequential loop: under -j above 1, and whenever an entry's output must be held and
/// counted, as a job log's Receive column counts it, or held until an attempt is the
/// last (--retries), or the parent must own the terminal (a drawn --progress line):
/// then at -j1 as one worker.
bool runs_in_workers();
