// Several entries at once (-j): a scheduler that hands entries to worker processes in
// input order and writes what each entry wrote, whole and in that order, and the loop
// a worker runs. The process mechanics are platform/workers.h's.
#pragma once

#include "platform/workers.h"

/// The most entries -j lets run at once.
inline constexpr int max_jobs = 1024;

/// Runs every input with driver_state.jobs workers, each running one entry at a time as
/// the sequential loop would, with the null device on standard input. What an entry
/// writes to standard output and standard error is kept in a private temporary file
/// until every entry before it has been written, then copied whole to vorn's own stream
/// and deleted. A failure with -s, or a status that ends the run, starts no further
/// entry; the entries running finish and are written in order. A termination signal is
/// passed on to every worker, which passes it on to its program; once all have ended
/// and every temporary file is deleted, vorn ends by the signal. Never returns.
[[noreturn]] void run_parallel(int argc, char** argv);

/// The loop of a worker: entries from `channel`, each handled as the sequential loop
/// handles it, its output in files of its own that the result hands to the parent.
/// Ends the process when the jobs end. Never returns.
[[noreturn]] void run_worker(platform::worker_channel channel);
