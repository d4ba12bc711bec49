// Several entries at once (-j): the run over workers that the scheduler
// (driver/parallel_scheduler.h) hands entries to, and the loop a worker runs. The process
// mechanics are platform/workers.h's.
#pragma once

#include "platform/platform.h"

/// The most entries -j lets run at once.
inline constexpr int max_jobs = 1024;

/// Runs every input with settings.jobs workers, each running one entry at a time as
/// the sequential loop would, with the null device on standard input. What an entry
/// writes to standard output and standard error reaches vorn through pipes the parent
/// reads, and waits (in bounded memory, then in files of the run's private directory)
/// until every entry before it has been written, then goes out whole. The stop rule
/// starts no further entry; the entries running finish and are written in order. A
/// termination signal is passed on to every worker, which passes it on to its program;
/// once all have ended and the private directory is gone, vorn ends by the signal.
/// Never returns.
[[noreturn]] void run_parallel(int argc, char** argv);

/// The loop of a worker: entries from `channel`, each handled as the sequential loop
/// handles it, its output on the pipes that came with it, its outcome handed back.
/// Ends the process when the jobs end. Never returns.
[[noreturn]] void run_worker(platform::worker_channel channel);
