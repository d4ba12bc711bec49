// Worker processes for a run of several entries at once. A worker runs the program's
// own code for one entry at a time: on POSIX a fork of vorn after parsing, on Windows
// vorn started again, which parses the same command line and then takes its entries
// from its parent. Either way it talks to its parent over two pipes, one for jobs in
// and one for results out, in records that read the same on both hosts; this header
// is all that the scheduler above sees of the mechanics.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

/// The worker's own ends of its two pipes.
struct worker_channel {
    int jobs = -1;     ///< read: the jobs from the parent; its end: no more jobs
    int results = -1;  ///< write: the results for the parent
};

/// One worker as its parent sees it.
struct worker {
    int jobs = -1;              ///< write: the jobs for the worker
    int results = -1;           ///< read: the worker's results
    std::intptr_t process = 0;  ///< the host's handle of the process (a pid on POSIX)
};

/// What a worker runs: jobs from `channel` until they end. Never returns.
using worker_body = void (*)(worker_channel channel);

/// Starts a worker that runs `body`: on POSIX a fork of this process, which calls
/// `body` at once; on Windows this program started again with the same command line,
/// which finds its channel through worker_channel_given() once it has parsed it.
/// Buffered output is flushed first. The worker holds no end of another worker's pipes.
/// False, with nothing started, when no process or pipe can be made.
bool start_worker(worker& started, int argc, char** argv, worker_body body);

/// In a worker started as a program of its own (Windows): its channel, taken from what
/// its parent handed it at start. Elsewhere a channel whose ends are -1.
worker_channel worker_channel_given();

/// Waits until a result of one of the `count` workers whose `busy` is true can be read,
/// or a termination signal has been noted. Returns the worker's index, or -1 for the
/// signal.
int wait_for_result(const worker* workers, const bool* busy, std::size_t count);

/// Notes a termination signal so that wait_for_result returns at once. Safe in a signal
/// handler.
void note_signal_for_workers(int signal_number);

/// The termination signal noted, or 0.
int signal_noted_for_workers();

/// Sends `signal_number` to the worker, which passes it on to the program it waits
/// for; on Windows, which has no such signals, the worker is ended.
void signal_worker(const worker& target, int signal_number);

/// Closes the parent's end of the worker's jobs: the worker sees the end of its jobs.
void end_jobs(worker& target);

/// Waits for the worker to end and closes what is left of its pipes (after the last
/// worker, what wait_for_result waited on as well).
void wait_for_worker(worker& target);

/// Reads exactly `length` bytes from `fd` into `buffer`, retrying after interruptions.
/// Returns 0, 1 when the input ends before the first byte, or -1 (an error, or an end
/// after some bytes).
int read_exactly(int fd, void* buffer, std::size_t length);

/// Copies the whole of the file `name` (a temporary file of vorn's own: no symbolic link
/// is followed) to handle `to`, byte for byte, as it lies on disk. Returns 0; 1 when the
/// file cannot be opened or read (nothing more is written); -1 when a write to `to`
/// failed, with the reason in errno.
int copy_file_to(const char* name, int to);

/// The size of the file open on `fd`, or -1.
std::int64_t file_size(int fd);

/// The number of processors online, at least 1.
int processor_count();

}  // namespace platform
