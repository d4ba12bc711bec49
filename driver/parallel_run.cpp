// Several entries at once over real workers. The parent reads the inputs as the
// sequential loop does and gives each entry in range to the scheduler, which hands it
// to a worker through host_pool: a job record and the entry's bytes, with the write ends
// of new pipes for the entry's output (one pipe for both streams where vorn's two are
// the same file). The worker puts them on its handles 1 and 2, handles the entry
// exactly as the sequential loop would, lets them go and sends back a result record. An
// entry's output has ended when every writer of its pipes has gone: its programs and
// anything they left running too.
//
// A busy worker may be handed its next entry, which waits in its channel, so that it
// goes on at once after a result. Once the run stops, the parent sends a cancel behind
// such an entry; the worker looks, without waiting, whether one follows before it starts
// an entry, and answers "not started" if so. A job and a cancel are written whole to a
// channel that holds far more than two jobs of the largest entry and a cancel, which is
// the most that ever waits there, so the parent never waits for a worker to read.
//
// Every file of the run (waiting output, the workers' pipe files and filter files) lies
// in a private directory the parent makes at start and removes on every way out.
#include "driver/parallel_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/entry_run.h"
#include "driver/job_log.h"
#include "driver/parallel_scheduler.h"
#include "driver/progress_line.h"
#include "platform/platform.h"

namespace {

// What the parent sends for one entry; the entry's bytes follow.
struct job_record {
    std::int64_t number = 0;  ///< as -f and -t count it
    std::int32_t input = 0;   ///< the input's index
    std::int32_t got = 0;     ///< the entry_read that read_entry gave
    std::uint64_t length = 0;
    std::int64_t encoding = 0;      ///< of the entry's input, platform::entry_encoding()
    std::uint64_t batch_count = 0;  ///< a batch of this many records (-n); 0: one entry
};

// The `got` of a record that cancels the job before it (it has no bytes).
constexpr std::int32_t job_cancel = -1;

// What a worker sends back for one entry.
struct result_record {
    std::int16_t status = 0;
    std::uint8_t failed = 0;           ///< a status of the entry had a nonzero high byte
    std::uint8_t stops = 0;            ///< the stop rule (or a fatal error) stops the run
    std::int32_t code = 0;             ///< the code it asks for
    std::int32_t signal = 0;           ///< the signal it asks the run to end by, or 0
    std::uint8_t capacity_hit = 0;     ///< a capacity message of the entry wants the run's note
    std::uint8_t not_started = 0;      ///< the job was cancelled before it started
    std::uint8_t ran = 0;              ///< its command ran
    std::uint8_t unused = 0;           ///< the record's padding, written as zero
    std::int64_t start_ms = 0;         ///< when the worker began it, milliseconds since the epoch
    std::int64_t runtime_ms = 0;       ///< how long it took
    std::uint64_t command_length = 0;  ///< the bytes of its command (a job log's)
    /// The command's first bytes; the rest, if any, follows the record. Most commands fit,
    /// so that the parent reads a result in one go.
    char command_start[88] = {};
};
static_assert(sizeof(result_record) == 128, "a result record has no padding of its own");

// The most bytes a job's entry or batch holds: a batch's records fit in a command.
std::size_t largest_job() {
    return std::max(room_for(entry_capacity()), room_for(command_capacity()) + 1);
}

// True when --retries may hand the entry of `outcome` out again: its stop, if any, is
// not decided yet.
bool may_run_again(const entry_outcome& outcome) {
    return may_retry(outcome) && settings.retries > 0;
}

// ---------------------------------------------------------------------------------
// The worker's side.

platform::worker_channel worker_ends;
// The null device, kept open for the worker's output between entries.
platform::owned_fd null_output;
// A batch's records (-n), which a command holds.
std::vector<char> batch_records;

void put_null_on_output() {
    if (!null_output)
        null_output = platform::dup_private(
            platform::open_file(platform::null_device, platform::o_wronly).get());
    if (null_output) {
        platform::dup_onto(null_output.get(), 1);
        platform::dup_onto(null_output.get(), 2);
    }
}

// Sends what the entry came to, once its output handles have let the entry's pipes go.
void hand_back(const entry_outcome& outcome) {
    std::fflush(platform::stdout_stream());
    std::fflush(platform::stderr_stream());
    put_null_on_output();
    result_record result;
    result.status = outcome.status;
    result.failed = outcome.failed ? 1 : 0;
    result.stops = outcome.stop.stops ? 1 : 0;
    result.code = outcome.stop.code;
    result.signal = outcome.stop.signal;
    result.capacity_hit = outcome.capacity_hit ? 1 : 0;
    result.ran = outcome.ran ? 1 : 0;
    result.start_ms = outcome.start_ms;
    result.runtime_ms = outcome.runtime_ms;
    // The job log's Command column is the command as the worker composed it: with a
    // filter only the worker knows it.
    std::string_view command;
    if (outcome.ran && settings.job_log != nullptr)
        command = driver_texts.command.text;
    result.command_length = command.size();
    const std::size_t start = std::min(command.size(), sizeof result.command_start);
    if (start > 0)
        std::memcpy(result.command_start, command.data(), start);
    // One write, so that the parent never sees a record without its command.
    static std::string sent;
    sent.assign(reinterpret_cast<const char*>(&result), sizeof result);
    sent.append(command.substr(start));
    platform::write_all(worker_ends.results, sent.data(), sent.size());
}

// Sends "not started" for a job that was cancelled.
void hand_back_not_started() {
    result_record result;
    result.not_started = 1;
    platform::write_all(worker_ends.results, reinterpret_cast<const char*>(&result), sizeof result);
}

// True when a cancel waits right behind the job just read.
bool cancel_follows(const platform::worker_channel& channel) {
    job_record next;
    return platform::peek_job(channel, &next, sizeof next) == static_cast<long>(sizeof next) &&
           next.got == job_cancel;
}

// The worker's end: its jobs have ended, or its run stops. Its own files go with it.
[[noreturn]] void worker_done(const platform::worker_channel& channel) {
    parallel_hooks = {};
    null_output.reset();
    platform::close_fd(channel.jobs);
    platform::close_fd(worker_ends.results);
    leave_program(0);
}

// A fatal error in the worker (its message is on the entry's standard error): the
// entry failed and the run stops, as it would have at one entry at a time.
void worker_leaving(int code) {
    parallel_hooks.leaving = nullptr;
    hand_back(entry_outcome{driver_state.status, true, run_stop{true, code != 0 ? 1 : 0, 0},
                            driver_state.capacity_hit});
    platform::close_fd(worker_ends.results);
    worker_ends.results = -1;
}

// ---------------------------------------------------------------------------------
// The parent's side.

// One of a worker's two jobs.
struct job_pipes {
    platform::owned_fd output[2];  // read ends of the entry's pipes; [1] empty: one for both
};

struct worker_slot {
    platform::worker process;
    job_pipes job[2];
    int due[2] = {0, 0};  // the jobs whose results are due, in the order they were handed
    int due_count = 0;
    bool stopped = false;  // its result stopped the run: it starts nothing more
};

// What a pool's wait is watching: whose handle, and which.
struct watched_handle {
    int slot;
    int job;
    int which;  // 0 the results, 1 and 2 the output pipes
};

class host_pool final : public worker_pool {
  public:
    host_pool(int argc, char** argv, int count, bool one_pipe)
        : argc_(argc), argv_(argv), one_pipe_(one_pipe), slots_(static_cast<std::size_t>(count)) {
        buffer_.resize(64 << 10);
        job_bytes_.resize(sizeof(job_record) + largest_job() + 1);
    }

    bool start(int slot) override {
        worker_slot& w = slots_[static_cast<std::size_t>(slot)];
        w.due_count = 0;
        w.stopped = false;
        return platform::start_worker(w.process, argc_, argv_, run_worker);
    }

    bool hand(int slot, int which, const parallel_job& job) override {
        worker_slot& w = slots_[static_cast<std::size_t>(slot)];
        job_pipes& pipes = w.job[which];
        platform::owned_fd write_end[2];
        for (int k = 0; k < (one_pipe_ ? 1 : 2); ++k)
            if (!platform::make_output_pipe(pipes.output[k], write_end[k]))
                return false;
        job_record record;
        record.number = job.number;
        record.input = job.input;
        record.got = static_cast<std::int32_t>(job.got);
        record.length = job.length;
        record.encoding = job.encoding;
        record.batch_count = job.batch_count;
        std::memcpy(job_bytes_.data(), &record, sizeof record);
        std::memcpy(job_bytes_.data() + sizeof record, job.bytes, job.length);
        const int handles[2] = {write_end[0].get(), write_end[1].get()};
        const int count = one_pipe_ ? 1 : 2;
        const std::size_t length = sizeof record + job.length;
        if (!platform::send_job(w.process, job_bytes_.data(), length, handles, count)) {
            if (w.due_count > 0) {
                // It holds an entry: its loss is told by its results, and this job, never
                // received, did not start.
                platform::kill_worker(w.process);
                w.due[w.due_count++] = which;
                return true;
            }
            // A worker that went while it was idle lost no entry: another takes its place.
            platform::kill_worker(w.process);
            platform::wait_for_worker(w.process);
            if (!start(slot) ||
                !platform::send_job(w.process, job_bytes_.data(), length, handles, count))
                return false;
        }
        w.due[w.due_count++] = which;
        return true;
    }

    void cancel(int slot) override {
        worker_slot& w = slots_[static_cast<std::size_t>(slot)];
        if (w.stopped || w.due_count < 2)
            return;
        job_record record;
        record.got = job_cancel;
        // A worker that has gone is told by its results.
        platform::send_job(w.process, &record, sizeof record, nullptr, 0);
    }

    pool_event wait() override {
        if (!pending_.empty()) {
            pool_event event = pending_.back();
            pending_.pop_back();
            return event;
        }
        for (;;) {
            watched_.clear();
            fds_.clear();
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                worker_slot& w = slots_[i];
                auto slot = static_cast<int>(i);
                if (w.due_count > 0) {
                    watched_.push_back({slot, w.due[0], 0});
                    fds_.push_back(w.process.results);
                }
                for (int job = 0; job < 2; ++job) {
                    for (int which = 1; which <= 2; ++which) {
                        if (w.job[job].output[which - 1]) {
                            watched_.push_back({slot, job, which});
                            fds_.push_back(w.job[job].output[which - 1].get());
                        }
                    }
                }
            }
            ready_.assign(fds_.size(), 0);
            platform::input_wait waited =
                platform::wait_for_input(fds_.data(), fds_.size(), ready_.data());
            pool_event event;
            if (waited.what == platform::input_wait::kind::signal) {
                event.what = pool_event::kind::signal;
                event.signal_number = platform::signal_noted_for_workers();
                return event;
            }
            if (waited.what == platform::input_wait::kind::failed) {
                event.doing = "wait for the workers";
                event.error = waited.error;
                return event;
            }
            // One handle at a time, starting past the last one read, so that no worker
            // waits behind a busy one.
            const std::size_t first = next_;
            for (std::size_t k = 0; k < fds_.size(); ++k) {
                std::size_t i = (first + k) % fds_.size();
                if (ready_[i] == 0)
                    continue;
                next_ = i + 1;
                if (read_one(watched_[i], event))
                    return event;
            }
        }
    }

    void signal_all(int signal_number) override {
        for (worker_slot& w : slots_) platform::signal_worker(w.process, signal_number);
    }

    void end_all() override {
        // What nobody will read any more: a program still writing it stops there.
        for (worker_slot& w : slots_)
            for (job_pipes& job : w.job)
                for (platform::owned_fd& end : job.output) end.reset();
        for (worker_slot& w : slots_) platform::end_jobs(w.process);
        for (worker_slot& w : slots_) platform::wait_for_worker(w.process);
    }

  private:
    // The job behind the one whose result came last never starts: its worker has gone
    // or stops. Its pipes go now, so that nothing of it is taken for the next job there.
    void not_started_behind(worker_slot& w, int slot) {
        for (int k = 0; k < w.due_count; ++k) {
            int job = w.due[k];
            for (platform::owned_fd& end : w.job[job].output) end.reset();
            pool_event event;
            event.what = pool_event::kind::not_started;
            event.slot = slot;
            event.job = job;
            pending_.push_back(event);
        }
        w.due_count = 0;
    }

    // Reads the handle `h` said to be ready; true when that made an event.
    bool read_one(const watched_handle& h, pool_event& event) {
        worker_slot& w = slots_[static_cast<std::size_t>(h.slot)];
        event.slot = h.slot;
        event.job = h.job;
        if (h.which == 0) {
            result_record result;
            w.due[0] = w.due[1];
            --w.due_count;
            if (platform::read_exactly(w.process.results, &result, sizeof result) != 0) {
                // Gone without its result (killed, out of memory): another takes its place.
                platform::kill_worker(w.process);
                platform::wait_for_worker(w.process);
                not_started_behind(w, h.slot);
                event.what = pool_event::kind::lost;
                return true;
            }
            if (result.not_started != 0) {
                for (platform::owned_fd& end : w.job[h.job].output) end.reset();
                event.what = pool_event::kind::not_started;
                return true;
            }
            event.what = pool_event::kind::result;
            event.outcome.status = result.status;
            event.outcome.failed = result.failed != 0;
            event.outcome.stop = run_stop{result.stops != 0, result.code, result.signal};
            event.outcome.capacity_hit = result.capacity_hit != 0;
            event.outcome.ran = result.ran != 0;
            event.outcome.start_ms = result.start_ms;
            event.outcome.runtime_ms = result.runtime_ms;
            // A length no command has is a worker that has gone wrong: it is lost.
            const bool fits = result.command_length <= room_for(command_capacity());
            const std::size_t start = std::min<std::size_t>(fits ? result.command_length : 0,
                                                            sizeof result.command_start);
            command_.assign(result.command_start, start);
            if (fits)
                command_.resize(result.command_length);
            if (!fits || (command_.size() > start &&
                          platform::read_exactly(w.process.results, command_.data() + start,
                                                 command_.size() - start) != 0)) {
                platform::kill_worker(w.process);
                platform::wait_for_worker(w.process);
                not_started_behind(w, h.slot);
                event.what = pool_event::kind::lost;
                return true;
            }
            event.command = command_;
            // A failed attempt that may run again keeps its worker (see run_worker).
            if (result.stops != 0 && !may_run_again(event.outcome)) {
                w.stopped = true;
                not_started_behind(w, h.slot);
            }
            return true;
        }
        job_pipes& pipes = w.job[h.job];
        platform::owned_fd& pipe = pipes.output[h.which - 1];
        long got = platform::read_some(pipe.get(), buffer_.data(), buffer_.size());
        if (got < 0) {
            event.what = pool_event::kind::failed;
            event.doing = "read an entry's output";
            event.error = errno;
            return true;
        }
        if (got > 0) {
            event.what = pool_event::kind::output;
            event.stream = h.which;
            event.bytes = buffer_.data();
            event.length = static_cast<std::size_t>(got);
            return true;
        }
        pipe.reset();
        if (pipes.output[0] || pipes.output[1])
            return false;
        event.what = pool_event::kind::output_end;
        return true;
    }

    int argc_;
    char** argv_;
    bool one_pipe_;
    std::vector<worker_slot> slots_;
    std::vector<char> buffer_;
    std::vector<char> job_bytes_;
    std::string command_;  // the command of the last result read
    std::vector<watched_handle> watched_;
    std::vector<int> fds_;
    std::vector<std::uint8_t> ready_;
    std::vector<pool_event> pending_;
    std::size_t next_ = 0;
};

class host_sink final : public output_sink {
  public:
    explicit host_sink(bool one_pipe) : one_pipe_(one_pipe) {}
    int write(int stream, const char* bytes, std::size_t length) override {
        // The status line leaves the terminal before anything else is written there.
        if (stream == 2 || one_pipe_)
            clear_progress_line();
        return platform::write_output(one_pipe_ ? 1 : stream, bytes, length);
    }
    int write_capacity_note() override {
        clear_progress_line();
        return write_host_capacities_note();
    }
    void entry_ended(const job_log_entry& ended) override {
        if (run_job_log().is_open())
            run_job_log().append(ended);
    }

  private:
    bool one_pipe_;
};

// The milliseconds of a monotonic clock, for the status line.
std::int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The status line goes to standard error; a write it cannot make is no failure of the
// run's own output.
int write_to_terminal(const char* bytes, std::size_t length) {
    return platform::write_output(2, bytes, length);
}

// Counts every entry whose last attempt has ended on the status line.
class progress_watcher final : public run_watcher {
  public:
    explicit progress_watcher(progress_line& line) : line_(line) {}
    void attempt_started(const parallel_job& /*job*/, std::int64_t /*attempt*/) override {}
    void attempt_ended(const parallel_job& job, std::int64_t /*attempt*/,
                       const entry_outcome& outcome, bool again) override {
        // A batch of -n holds several entries, all of which its command ran on.
        if (!again)
            line_.entries_done(job.batch_count > 0 ? job.batch_count : 1, outcome.failed);
    }

  private:
    progress_line& line_;
};

// The run's private directory, and what the way out of a fatal error must end.
char private_directory[xs_largest_name + 1];
host_pool* running_pool = nullptr;
parallel_scheduler* running_scheduler = nullptr;

void remove_private_directory() {
    if (private_directory[0] != '\0')
        platform::remove_private_directory(private_directory);
    private_directory[0] = '\0';
}

// Ends every worker at once and removes every file of the run.
void abandon(int signal_number) {
    if (running_pool != nullptr) {
        host_pool* pool = running_pool;
        running_pool = nullptr;
        pool->signal_all(signal_number);
        pool->end_all();
    }
    remove_private_directory();
}

void parent_leaving(int /*code*/) {
    parallel_hooks.leaving = nullptr;
    abandon(SIGTERM);
}

void note_signal(int signal_number) {
    platform::note_signal_for_workers(signal_number);
}

bool take_batch(const entry_batch& batch) {
    if (platform::signal_noted_for_workers() != 0)
        return false;
    // What the log shows as done is skipped before any worker sees it.
    if (log_skips_batch(batch))
        return true;
    parallel_job job;
    job.run_number = batch.run_number;
    job.number = batch.number;
    job.input = batch.input;
    job.bytes = batch.records;
    job.length = batch.length;
    job.encoding = platform::entry_encoding();
    job.batch_count = batch.count;
    return running_scheduler->take(job);
}

bool take_entry(entry_read got, int input, entry_number number) {
    if (platform::signal_noted_for_workers() != 0)
        return false;
    if (got == entry_read::entry && log_skips_entry())
        return true;
    parallel_job job;
    job.run_number = driver_state.run_number;
    job.number = number;
    job.input = input;
    job.got = got;
    job.bytes = driver_texts.entry;
    job.length = driver_texts.entry_length;
    job.encoding = platform::entry_encoding();
    return running_scheduler->take(job);
}

void make_private_directory() {
    const char* directory = platform::pipe_file_directory();
    int needed = std::snprintf(private_directory, sizeof private_directory, "%s%sjXXXXXX",
                               directory, platform::temp_joint(directory));
    if (needed < 0 || static_cast<std::size_t>(needed) >= sizeof private_directory ||
        !platform::make_private_directory(private_directory)) {
        int error = needed < 0 || static_cast<std::size_t>(needed) >= sizeof private_directory
                        ? ENAMETOOLONG
                        : errno;
        std::snprintf(private_directory, sizeof private_directory, "%s%sjXXXXXX", directory,
                      platform::temp_joint(directory));
        char shown[xs_largest_name + 1];
        std::memcpy(shown, private_directory, sizeof shown);
        private_directory[0] = '\0';
        fatal_error("Can't make temporary directory %s: %s", shown, std::strerror(error));
    }
}

}  // namespace

[[noreturn]] void run_worker(platform::worker_channel channel) {
    worker_ends = channel;
    parallel_hooks = {};
    // The parent's status line is the parent's: a worker writes only to its entry's pipes.
    shown_progress = nullptr;
    if (channel.temp_directory != nullptr)
        platform::set_temp_directory(channel.temp_directory);
    // The worker ends as the sequential run does: the signal passed on to its program.
    platform::on_termination_signals(leave_program_on_signal);
    // No command of a parallel run reads vorn's standard input: several would race for it.
    if (platform::owned_fd null = platform::open_file(platform::null_device, platform::o_rdonly))
        platform::dup_onto(null.get(), 0);
    put_null_on_output();
    parallel_hooks.leaving = worker_leaving;
    batch_records.resize(largest_job() + 1);
    for (;;) {
        job_record job;
        platform::owned_fd output[2];
        int received = platform::receive_job(channel, &job, sizeof job, output, 2);
        if (received == 0 && job.got == job_cancel && job.length == 0)
            continue;  // its job had started already
        if (received != 0 ||
            job.length > (job.batch_count > 0 ? largest_job() : room_for(entry_capacity())) ||
            !output[0] ||
            platform::read_exactly(channel.jobs,
                                   job.batch_count > 0 ? batch_records.data() : driver_texts.entry,
                                   job.length) != 0)
            worker_done(channel);
        if (cancel_follows(channel)) {
            output[0].reset();
            output[1].reset();
            hand_back_not_started();
            continue;
        }
        if (job.batch_count == 0) {
            driver_texts.entry[job.length] = '\0';
            driver_texts.entry_length = job.length;
        }
        platform::set_entry_encoding(static_cast<int>(job.encoding));
        platform::dup_onto(output[0].get(), 1);
        platform::dup_onto(output[1] ? output[1].get() : output[0].get(), 2);
        output[0].reset();
        output[1].reset();
        driver_state.status = 0;
        driver_state.failed = false;
        driver_state.stop = {};
        entry_outcome outcome;
        if (job.batch_count > 0) {
            batch_records[job.length] = '\0';
            entry_batch batch;
            batch.records = batch_records.data();
            batch.length = job.length;
            batch.count = job.batch_count;
            batch.input = job.input;
            batch.number = job.number;
            outcome = handle_batch(batch);
        } else {
            outcome =
                handle_entry(static_cast<entry_read>(job.got), input_name(job.input), job.number);
        }
        hand_back(outcome);
        // The run stops: this worker starts nothing more, whatever waits in its channel
        // (under -s with retries nothing waits there). A failed attempt under -s stops the run
        // only once it is the last, which the parent alone knows: the worker stays to
        // be handed the entry again, or to be ended.
        if (outcome.stop.stops && !may_run_again(outcome))
            worker_done(channel);
    }
}

[[noreturn]] void run_parallel(int argc, char** argv) {
    make_private_directory();
    // The workers' pipe files and filter files lie there too.
    platform::set_temp_directory(private_directory);
    parallel_hooks.leaving = parent_leaving;
    // Read for resuming before the first entry; the workers never hold it.
    if (settings.job_log != nullptr)
        run_job_log().open(settings.job_log, settings.resume, !settings.dry_run);
    // The parent's handler only notes a signal: the run ends in the loop below.
    platform::on_termination_signals(note_signal);
    const bool one_pipe = platform::same_output(1, 2);
    host_pool pool(argc, argv, settings.jobs, one_pipe);
    host_sink sink(one_pipe);
    scheduler_limits limits;
    limits.window = 2 * static_cast<std::size_t>(settings.jobs) + 16;
    limits.spill_directory = private_directory;
    limits.stop_at_first_failure = settings.stop_at_first_failure;
    limits.retries = settings.retries;
    parallel_scheduler scheduler(pool, sink, limits);
    running_pool = &pool;
    running_scheduler = &scheduler;
    if (scheduler.start(settings.jobs) == 0) {
        int error = errno;
        fatal_error("Can't start a worker: %s", std::strerror(error));
    }
    // Drawn once the workers have started: they hold no status line of their own.
    std::optional<progress_line> progress;
    std::optional<progress_watcher> watcher;
    if (settings.progress) {
        progress.emplace(count_named_entries(), clock_ms, write_to_terminal);
        watcher.emplace(*progress);
        scheduler.watcher = &*watcher;
        shown_progress = &*progress;
    }
    read_entries(take_entry, take_batch);
    parallel_end end = scheduler.finish();
    // Taken off before anything that follows: the end of the run, its messages.
    clear_progress_line();
    shown_progress = nullptr;
    if (int noted = platform::signal_noted_for_workers();
        noted != 0 && end.what != parallel_end::kind::signal) {
        end.what = parallel_end::kind::signal;
        end.signal_number = noted;
    }
    running_scheduler = nullptr;
    switch (end.what) {
        case parallel_end::kind::finished:
            running_pool = nullptr;
            pool.end_all();
            remove_private_directory();
            parallel_hooks = {};
            end_run(driver_state.failed || end.failed,
                    end.stop.stops ? end.stop : driver_state.stop);
        case parallel_end::kind::signal:
            abandon(end.signal_number);
            parallel_hooks = {};
            end_run(true, run_stop{true, 1, end.signal_number});
        case parallel_end::kind::write_failed:
            abandon(end.error == EPIPE && platform::broken_pipe_signal != 0
                        ? platform::broken_pipe_signal
                        : SIGTERM);
            parallel_hooks = {};
            errno = end.error;
            leave_on_write_error(end.stream == 1 ? platform::stdout_stream()
                                                 : platform::stderr_stream());
        case parallel_end::kind::machinery_failed:
            break;
    }
    abandon(SIGTERM);
    parallel_hooks = {};
    fatal_error("Can't %s: %s", end.doing, std::strerror(end.error));
}
