// The decisions of a run of several entries at once, apart from its processes: which
// worker takes the next entry, how many entries may wait, what is written when, and how
// the run ends. The workers are reached through worker_pool, and the output goes out
// through output_sink, so that a test puts its own in their place and pins the rules
// without starting a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/entry_run.h"
#include "driver/job_log.h"
#include "platform/platform.h"

/// One entry as it is handed to a worker.
struct parallel_job {
    entry_number number = 0;  ///< as -f and -t count it
    int input = 0;            ///< the input's index
    entry_read got = entry_read::entry;
    const char* bytes = nullptr;  ///< the entry as read (it may hold NUL bytes)
    std::size_t length = 0;
    int encoding = 0;  ///< of the entry's input, as platform::entry_encoding() gives it
    /// -n: the job is a batch (entry_batch) of this many records, which `bytes` holds,
    /// each ended by a NUL; 0: one entry, as read.
    std::size_t batch_count = 0;
    std::int64_t run_number = 0;  ///< its number over the run (the job log's Seq)
};

/// What the workers tell the scheduler, one thing at a time. A worker holds up to two
/// entries, its `job` 0 and 1: the one it runs and the next, which waits behind it.
struct pool_event {
    enum class kind {
        output,       ///< `bytes` the entry of `slot`'s `job` wrote to vorn's `stream` (1 or 2)
        output_end,   ///< the output of that entry has ended
        result,       ///< what that entry came to (`outcome`)
        lost,         ///< the worker of `slot` ended without the result of that entry
        not_started,  ///< that entry never started: its worker was cancelled, stopped or lost
        signal,       ///< a termination signal (`signal_number`) was noted
        failed,       ///< the machinery failed (`doing`, errno value `error`)
    };
    kind what = kind::failed;
    int slot = -1;
    int job = 0;
    int stream = 1;
    const char* bytes = nullptr;
    std::size_t length = 0;
    entry_outcome outcome;
    std::string_view command;  ///< with a result: the command that ran, when one did
    int signal_number = 0;
    int error = 0;
    const char* doing = "";
};

/// The workers of a run, as the scheduler sees them. An entry handed to a slot ends
/// with both its result (or its loss) and the end of its output, in either order, or
/// with "not started" alone. A worker runs its entries in the order they were handed;
/// one handed while another runs waits in the worker's channel, so that the worker goes
/// on without a round trip to its parent. When a worker is lost, the entry whose result
/// was due is lost and the one behind it did not start. Once a result stops the run,
/// the worker starts nothing more: the entry behind it did not start.
class worker_pool {
  public:
    virtual ~worker_pool() = default;
    /// Starts the worker of `slot` (again, after one was lost). False, the reason in
    /// errno, when it cannot start.
    virtual bool start(int slot) = 0;
    /// Hands `job` to the worker of `slot` as its job `which` (0 or 1, not in use there):
    /// to run at once, or behind the entry it runs. Never waits for the worker. False,
    /// the reason in errno, when no worker could take it.
    virtual bool hand(int slot, int which, const parallel_job& job) = 0;
    /// The run stops: the entry waiting behind the running one of `slot` is not to start
    /// if its worker has not started it yet. Either way its end comes as an event.
    virtual void cancel(int slot) = 0;
    /// Waits for the next event of the busy workers.
    virtual pool_event wait() = 0;
    /// Passes `signal_number` on to every worker (and so to its program).
    virtual void signal_all(int signal_number) = 0;
    /// Tells every worker that no job comes any more and waits for them all.
    virtual void end_all() = 0;
};

/// Where the output of the entries goes.
class output_sink {
  public:
    virtual ~output_sink() = default;
    /// Writes `length` bytes to vorn's `stream` (1 or 2). Returns 0, or the errno value
    /// of the failure (EINTR: a termination signal was noted meanwhile).
    virtual int write(int stream, const char* bytes, std::size_t length) = 0;
    /// Writes the run's note on the host's capacities to vorn's standard error. Returns
    /// 0, or the errno value of the failure.
    virtual int write_capacity_note() = 0;
    /// Says that an entry whose command ran has ended (its result and the end of its
    /// output are in), as the job log records it: when it ends, not in entry order.
    virtual void entry_ended(const job_log_entry& /*ended*/) {}
};

/// What the scheduler tells as a run goes (the job log, the progress line): each
/// attempt of an entry as it is handed out and as it ends.
class run_watcher {
  public:
    virtual ~run_watcher() = default;
    /// Attempt `attempt` (from 1) of `job` has been handed to a worker (it may wait
    /// behind the worker's running entry; one that never starts, its worker lost or the
    /// run stopped, has no end, and may be handed out again).
    virtual void attempt_started(const parallel_job& job, std::int64_t attempt) = 0;
    /// Attempt `attempt` of `job` came to `outcome` (its result, or its worker lost, and
    /// the end of its output are in); `again`: the entry runs once more, and what this
    /// attempt wrote is dropped. Called before the entry's output is written.
    virtual void attempt_ended(const parallel_job& job, std::int64_t attempt,
                               const entry_outcome& outcome, bool again) = 0;
};

/// The bounds a scheduler keeps.
struct scheduler_limits {
    std::size_t window = 0;               ///< entries between handed out and written
    std::size_t entry_memory = 64 << 10;  ///< output kept in memory for one entry
    std::size_t total_memory = 16 << 20;  ///< output kept in memory for all of them
    const char* spill_directory = "";     ///< where output over those bounds waits
    bool stop_at_first_failure = false;   ///< -s: a lost worker stops the run too
    /// --retries: an entry whose command failed (may_retry) is handed
    /// out again, to the next idle worker, up to this many times, unless the run stops
    /// meanwhile (its failed attempt is then its last); its output is held until an
    /// attempt is its last, and only the last attempt's is written. Under -s, or with one
    /// worker, nothing waits behind a running entry: a failed attempt does not stop the
    /// run until it is the last, which its worker cannot tell, and one at a time an
    /// entry's attempts come before the next entry.
    int retries = 0;
};

/// How a parallel run ended.
struct parallel_end {
    enum class kind {
        finished,          ///< every entry handed out has been written (`failed`, `stop`)
        signal,            ///< by a signal (`signal_number`): noted, or the stop rule's
        write_failed,      ///< a write of the output failed (`error`; EPIPE: the reader has gone)
        machinery_failed,  ///< the workers' machinery failed (`doing`, `error`)
    };
    kind what = kind::finished;
    bool failed = false;
    run_stop stop;
    int signal_number = 0;
    int error = 0;
    int stream = 1;
    const char* doing = "";
};

/// Hands entries to the workers of `pool` in input order, keeps what each writes until
/// every entry before it has been written (in memory within the limits, then in spill
/// files), writes it whole and in entry order to `sink`, and applies the stop rule to the
/// results. An idle worker takes the next entry first; while none is, a busy worker takes
/// it to run next. The first entry in entry order whose outcome hit a capacity is followed by
/// the run's note on the host's capacities, once. A worker lost fails its entry with "Worker ended
/// before the entry's result" at the entry's place, and a new one takes its slot; the
/// entry that waited behind it goes to another worker (a lost entry is not run again).
/// Once the run stops, an entry that had not started is dropped: neither written nor
/// counted. The stop rule of an entry that runs again waits for its last attempt.
class parallel_scheduler {
  public:
    parallel_scheduler(worker_pool& pool, output_sink& sink, const scheduler_limits& limits);
    ~parallel_scheduler();
    parallel_scheduler(const parallel_scheduler&) = delete;
    parallel_scheduler& operator=(const parallel_scheduler&) = delete;

    /// Starts `count` workers. Returns how many started (fewer when one would not: the
    /// run goes on with those); 0, the reason in errno, when none did.
    int start(int count);

    /// Hands `job` to a worker once one is idle and the window has room, writing what
    /// has become ready meanwhile. False once the run stops (the stop rule, a signal, a
    /// failure): nothing more is to be handed out.
    bool take(const parallel_job& job);

    /// Lets every entry handed out end and writes it (unless the run was cut short),
    /// and says how the run ended. The workers are not ended here.
    parallel_end finish();

    /// The names messages give input `index`; input_name unless a test says otherwise.
    const char* (*name_of_input)(int index) = input_name;

    /// Told of every attempt, when set.
    run_watcher* watcher = nullptr;

  private:
    struct entry;
    struct state;
    std::unique_ptr<state> run_;
};
