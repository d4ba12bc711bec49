// Worker processes for a run of several entries at once. A worker runs the program's
// own code for one entry at a time: on POSIX a fork of vorn after parsing, on Windows
// vorn started again, which parses the same command line and then takes its entries
// from its parent. Either way it talks to its parent over two channels, jobs in and
// results out, in records that read the same on both hosts; each job comes with the
// write ends of the pipes its entry's output goes to, which the parent made and reads.
// This header is all that the scheduler above sees of the mechanics; platform.h
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class owned_fd;

/// The worker's own ends of its two channels.
struct worker_channel {
    int jobs = -1;     ///< read: the jobs from the parent; its end: no more jobs
    int results = -1;  ///< write: the results for the parent
    /// The run's private directory where the worker was handed it as a program of its
    /// own (Windows); null where it has it from its parent's memory (POSIX).
    const char* temp_directory = nullptr;
};

/// One worker as its parent sees it.
struct worker {
    int jobs = -1;              ///< write: the jobs for the worker
    int results = -1;           ///< read: the worker's results
    std::intptr_t process = 0;  ///< the host's handle of the process (a pid on POSIX)
    /// Windows: the job object the worker and its programs run in, which ends them all
    /// when it is closed (with the run, however it ends); 0 elsewhere.
    std::intptr_t group = 0;
};

/// What a worker runs: jobs from `channel` until they end. Never returns.
using worker_body = void (*)(worker_channel channel);

/// Starts a worker that runs `body`: on POSIX a fork of this process, which calls
/// `body` at once; on Windows this program started again with the same command line,
/// which finds its channel (and pipe_file_directory() as it is now) through
/// worker_channel_given() once it has parsed it.
/// Buffered output is flushed first. The worker holds no end of another worker's pipes.
/// False, with nothing started and the reason in errno, when no process or pipe can be
/// made.
bool start_worker(worker& started, int argc, char** argv, worker_body body);

/// In a worker started as a program of its own (Windows): its channel, taken from what
/// its parent handed it at start. Elsewhere a channel whose ends are -1.
worker_channel worker_channel_given();

/// Sends a job of `length` bytes to the worker, and with it the handles `handles`
/// (`count` of them, at most 2), which the worker receives as its own. False when the
/// worker has gone (never a signal for it) or the job cannot be sent, the reason in
/// errno.
bool send_job(const worker& target, const void* bytes, std::size_t length, const int* handles,
              int count);

/// In a worker: reads the next job's first `length` bytes, and the handles sent with it
/// into `handles` (`count` of them; those not sent stay empty). Returns 0; 1 when the
/// jobs have ended before the first byte; -1 on an error or a job cut short.
int receive_job(const worker_channel& channel, void* bytes, std::size_t length, owned_fd* handles,
                int count);

/// In a worker: copies up to `length` bytes of the next job, as receive_job would read
/// them, without taking them and without waiting. Returns the bytes copied (0 when none
/// has come yet), -1 on an error.
long peek_job(const worker_channel& channel, void* bytes, std::size_t length);

/// Makes a pipe for an entry's output: `read_end` the parent's, `write_end` to send to a
/// worker; neither is inherited by a program. False, the reason in errno, when none can
/// be made.
bool make_output_pipe(owned_fd& read_end, owned_fd& write_end);

/// True when handles `a` and `b` write to the same file (`2>&1`, or both the same
/// terminal), so that one pipe keeps the order of what is written to both.
bool same_output(int a, int b);

/// What wait_for_input saw.
struct input_wait {
    enum class kind {
        ready,   ///< `ready` marks the handles that can be read (data, or their end)
        signal,  ///< a termination signal has been noted
        failed,  ///< the wait itself failed: the reason in `error`
    };
    kind what = kind::failed;
    int error = 0;
};

/// Waits until one of the `count` handles `fds` can be read or has ended, or a
/// termination signal has been noted, and marks in `ready` (1 or 0, one a handle)
/// those that can be read. On Windows the handles are parent's ends that start_worker
/// and make_output_pipe made (read overlapped), and only those.
input_wait wait_for_input(const int* fds, std::size_t count, std::uint8_t* ready);

/// Reads what `fd` holds, at most `length` bytes, after wait_for_input said it can be
/// read. Returns the bytes read, 0 at its end, -1 on an error (errno).
long read_some(int fd, void* buffer, std::size_t length);

#ifdef _WIN32
/// How often wait_for_input has woken with nothing to tell its caller: none of its
/// handles readable and no signal noted. It blocks until there is, so only a stray
/// completion (of a pipe closed while read) counts here; for tests.
std::uint64_t empty_wakes();
#endif

/// Writes the `length` bytes to vorn's own handle `fd`, whole. Returns 0, or the errno
/// value of the failure: EINTR once a termination signal has been noted meanwhile, so
/// that a reader that does not read never holds the run's end back.
int write_output(int fd, const char* bytes, std::size_t length);

/// Notes a termination signal so that wait_for_input returns at once. Safe in a signal
/// handler.
void note_signal_for_workers(int signal_number);

/// The termination signal noted, or 0.
int signal_noted_for_workers();

/// Sends `signal_number` to the worker, which passes it on to the program it waits
/// for; on Windows, which has no such signals, the worker and its programs are ended.
void signal_worker(const worker& target, int signal_number);

/// Ends the worker and every program it started at once (a worker lost, or a run cut
/// short where no signal can be passed on).
void kill_worker(const worker& target);

/// Closes the parent's end of the worker's jobs: the worker sees the end of its jobs.
void end_jobs(worker& target);

/// Waits for the worker to end and closes what is left of its channels.
void wait_for_worker(worker& target);

/// Reads exactly `length` bytes from `fd` into `buffer`, retrying after interruptions.
/// Returns 0, 1 when the input ends before the first byte, or -1 (an error, or an end
/// after some bytes).
int read_exactly(int fd, void* buffer, std::size_t length);

/// Makes the run's private directory from `name_template` (ending in six X's, made
/// into a free name as the temporary files' are): owner only. False, the reason in
/// errno, when none can be made.
bool make_private_directory(char* name_template);

/// Deletes every file in the private directory `name` and the directory itself.
void remove_private_directory(const char* name);

/// A new file in `directory` to read and write, for output that waits: deleted already
/// where the host allows (it goes with its last handle), else named in the directory,
/// which goes with the run. Empty, the reason in errno, when none can be made.
owned_fd make_spill_file(const char* directory);

/// Reads up to `length` bytes of `fd` from `offset` without moving anything else.
/// Returns the bytes read, 0 past the end, -1 on an error.
long read_at(int fd, std::uint64_t offset, void* buffer, std::size_t length);

/// The number of processors online, at least 1.
int processor_count();

}  // namespace platform
