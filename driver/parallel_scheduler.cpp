// The scheduler of a parallel run. Entries go out in input order to idle workers; at
// most `window` are between being handed out and being written, so that a slow entry
// holds back a bounded number of others. What an entry writes goes straight out while
// it is the first unwritten entry; before that it waits, as segments (the stream, the
// length, the bytes) that keep the order of its two streams, in memory up to the
// limits, then in a spill file of its own, read back through the handle that made it.
// An entry is written once it has its result and its output has ended. A worker holds at
// most two entries: the one it runs and the next, handed to it before it asks, so that it
// never waits for its parent between two entries.
#include "driver/parallel_scheduler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "driver/driver_state.h"

namespace {

constexpr std::size_t segment_head = 5;  // the stream's byte and four bytes of length
constexpr std::int64_t job_free = -1;

void put_head(char* at, int stream, std::size_t length) {
    at[0] = static_cast<char>(stream);
    auto value = static_cast<std::uint32_t>(length);
    std::memcpy(at + 1, &value, sizeof value);
}

std::size_t read_head(const char* at, int& stream) {
    stream = static_cast<unsigned char>(at[0]);
    std::uint32_t value = 0;
    std::memcpy(&value, at + 1, sizeof value);
    return value;
}

}  // namespace

struct parallel_scheduler::entry {
    int input = 0;
    entry_number number = 0;
    bool outcome_known = false;
    bool output_ended = false;
    bool dropped = false;      // never started, and the run stops: nothing to write
    std::int64_t attempt = 1;  // wide: retries go up to the largest int
    bool again_due = false;    // its attempt failed, and another one may run
    bool retry_due = false;    // its failed attempt is over, and it waits for an idle worker
    entry_outcome outcome;
    // A job handed to wait behind another, kept to hand again if its worker is lost; and
    // every job where it may run again or a watcher sees it.
    parallel_job job;
    std::string bytes;
    std::string kept;  // segments waiting in memory
    platform::owned_fd spill;
    std::uint64_t spilled = 0;
    std::int64_t run_number = 0;
    std::uint64_t received = 0;  // the bytes it wrote to standard output
    std::string command;         // the command that ran, when one did

    bool done() const { return dropped || (outcome_known && output_ended && !retry_due); }
};

namespace {

// What the scheduler knows of one worker.
struct worker_state {
    std::int64_t job[2] = {job_free, job_free};  // the entries' sequence numbers
    int waiting = -1;   // the job handed behind a running one, until that one's result
    bool lost = false;  // replaced once both its jobs are free
    bool gone = false;  // could not be replaced

    bool idle() const { return job[0] == job_free && job[1] == job_free; }
    bool holds_one() const { return (job[0] == job_free) != (job[1] == job_free); }
};

}  // namespace

struct parallel_scheduler::state {
    state(worker_pool& p, output_sink& s, const scheduler_limits& l)
        : pool(p), sink(s), limits(l), ring(std::max<std::size_t>(l.window, 1)) {}

    worker_pool& pool;
    output_sink& sink;
    scheduler_limits limits;
    std::vector<entry> ring;
    std::vector<worker_state> workers;
    std::vector<int> idle;             // workers holding nothing, the next to take at the back
    std::vector<std::uint64_t> again;  // entries of a lost worker to hand again, oldest first
    std::vector<std::uint64_t> retries_due;  // entries to run again, oldest first
    static constexpr std::uint64_t none_started = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t newest_started = none_started;  // the newest entry that may have started
    std::size_t scan = 0;  // where the search for a busy worker to queue on starts
    std::uint64_t first_unwritten = 0;
    std::uint64_t next = 0;
    std::size_t kept_total = 0;
    bool stopping = false;
    bool cut = false;  // the run ends at once: nothing more is written
    bool capacity_noted = false;
    parallel_end end;
    std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max();  // first stop's entry
    std::vector<char> buffer;
    const char* (*name_of_input)(int) = input_name;
    run_watcher* watcher = nullptr;

    entry& of(std::uint64_t seq) { return ring[seq % ring.size()]; }

    void cut_short(parallel_end::kind what) {
        if (cut)
            return;
        cut = true;
        end.what = what;
    }

    void machinery_failed(const char* doing, int error) {
        if (cut)
            return;
        end.doing = doing;
        end.error = error;
        cut_short(parallel_end::kind::machinery_failed);
    }

    void put(int stream, const char* bytes, std::size_t length) {
        if (cut || length == 0)
            return;
        write_failed(sink.write(stream, bytes, length), stream);
    }

    // Ends the run as the failed write of `stream` with errno value `error` says (0:
    // it did not fail).
    void write_failed(int error, int stream) {
        if (error == 0)
            return;
        if (error == EINTR) {
            end.signal_number = platform::signal_noted_for_workers();
            cut_short(parallel_end::kind::signal);
            return;
        }
        end.error = error;
        end.stream = stream;
        cut_short(parallel_end::kind::write_failed);
    }

    // Keeps output of an entry that is not first yet.
    void keep(entry& e, int stream, const char* bytes, std::size_t length) {
        while (length > 0) {
            std::size_t piece = std::min<std::size_t>(length, 1U << 30);
            std::size_t cost = piece + segment_head;
            bool in_memory = !e.spill && e.kept.size() + cost <= limits.entry_memory &&
                             kept_total + cost <= limits.total_memory;
            char head[segment_head];
            put_head(head, stream, piece);
            if (in_memory) {
                e.kept.append(head, segment_head);
                e.kept.append(bytes, piece);
                kept_total += cost;
            } else {
                if (!e.spill) {
                    e.spill = platform::make_spill_file(limits.spill_directory);
                    if (!e.spill) {
                        machinery_failed("make a file for waiting output", errno);
                        return;
                    }
                }
                if (platform::write_all(e.spill.get(), head, segment_head) != 0 ||
                    platform::write_all(e.spill.get(), bytes, piece) != 0) {
                    machinery_failed("keep waiting output", errno);
                    return;
                }
                e.spilled += cost;
            }
            bytes += piece;
            length -= piece;
        }
    }

    // Writes what the entry has kept, in memory and then in its spill file, and lets it
    // go: from now on its output goes straight out.
    void release(entry& e) {
        for (std::size_t at = 0; at + segment_head <= e.kept.size();) {
            int stream = 1;
            std::size_t length = read_head(e.kept.data() + at, stream);
            put(stream, e.kept.data() + at + segment_head, length);
            at += segment_head + length;
        }
        kept_total -= e.kept.size();
        if (e.kept.capacity() > 4096)
            std::string().swap(e.kept);
        else
            e.kept.clear();
        if (e.spill) {
            buffer.resize(64 << 10);
            std::uint64_t at = 0;
            while (at < e.spilled && !cut) {
                char head[segment_head];
                if (platform::read_at(e.spill.get(), at, head, segment_head) !=
                    static_cast<long>(segment_head)) {
                    machinery_failed("read waiting output back", errno);
                    break;
                }
                int stream = 1;
                std::size_t left = read_head(head, stream);
                at += segment_head;
                while (left > 0 && !cut) {
                    long got = platform::read_at(e.spill.get(), at, buffer.data(),
                                                 std::min(left, buffer.size()));
                    if (got <= 0) {
                        machinery_failed("read waiting output back", got < 0 ? errno : EIO);
                        break;
                    }
                    put(stream, buffer.data(), static_cast<std::size_t>(got));
                    at += static_cast<std::uint64_t>(got);
                    left -= static_cast<std::size_t>(got);
                }
            }
            e.spill.reset();
            e.spilled = 0;
        }
    }

    // While another attempt may follow, the entry's output waits whatever its turn.
    bool held(const entry& e) const { return e.attempt <= limits.retries; }

    void output(entry& e, std::uint64_t seq, int stream, const char* bytes, std::size_t length) {
        if (seq == first_unwritten && !held(e) && e.kept.empty() && !e.spill)
            put(stream, bytes, length);
        else
            keep(e, stream, bytes, length);
    }

    void apply_stop_rule(const entry_outcome& outcome, std::uint64_t seq) {
        end.failed = end.failed || outcome.failed;
        if (!outcome.stop.stops)
            return;
        // The first stop in entry order says how the run ends: the entries after it ran
        // only because they ran at the same time.
        if (seq < stop_at) {
            stop_at = seq;
            end.stop = outcome.stop;
        }
        if (!stopping) {
            stopping = true;
            cancel_waiting();
        }
    }

    // Writes every entry whose turn has come, and what the next one has kept so far.
    void write_ready() {
        while (!cut && first_unwritten < next && of(first_unwritten).done()) {
            entry& e = of(first_unwritten);
            release(e);
            // The log hears of an entry once its output is out: a run cut short before
            // then has not done it, and a resumed run runs it again.
            if (e.outcome.ran && !cut)
                sink.entry_ended({e.run_number, e.outcome.start_ms, e.outcome.runtime_ms,
                                  e.received, e.outcome.status, e.command});
            if (e.outcome.capacity_hit && !capacity_noted && !cut) {
                capacity_noted = true;
                write_failed(sink.write_capacity_note(), 2);
            }
            if (first_unwritten == stop_at && end.stop.signal != 0) {
                end.signal_number = end.stop.signal;
                cut_short(parallel_end::kind::signal);
            }
            e = entry{};
            ++first_unwritten;
        }
        if (!cut && first_unwritten < next && !held(of(first_unwritten)))
            release(of(first_unwritten));
    }

    // No entry that waits behind another starts once the run stops, unless a later one
    // has started already: what ran stays the first entries, as at one entry at a time.
    // Those to hand again after a loss are dropped.
    void cancel_waiting() {
        for (std::size_t w = 0; w < workers.size(); ++w) {
            int which = workers[w].waiting;
            if (which < 0)
                continue;
            workers[w].waiting = -1;
            auto seq = static_cast<std::uint64_t>(workers[w].job[which]);
            if (newest_started == none_started || seq > newest_started)
                pool.cancel(static_cast<int>(w));
        }
        for (std::uint64_t seq : again) of(seq).dropped = true;
        again.clear();
        // An entry waiting to run again runs no more: its last attempt is the one that
        // failed, whose output it kept.
        std::vector<std::uint64_t> last;
        last.swap(retries_due);
        for (std::uint64_t seq : last) {
            entry& e = of(seq);
            e.retry_due = false;
            if (watcher != nullptr)
                watcher->attempt_ended(e.job, e.attempt, e.outcome, false);
            apply_stop_rule(e.outcome, seq);
        }
        write_ready();
    }

    // Frees the job of `slot` once its entry is done, and replaces a lost worker once it
    // holds nothing. An entry whose failed attempt may be followed by another keeps that
    // attempt's output and outcome (the last, should the run stop meanwhile) and waits
    // for an idle worker.
    void job_done(int slot, int which) {
        worker_state& w = workers[static_cast<std::size_t>(slot)];
        auto seq = static_cast<std::uint64_t>(w.job[which]);
        entry& e = of(seq);
        if (!e.done())
            return;
        // A stop elsewhere meanwhile makes this attempt the last.
        const bool once_more = e.again_due && !stopping && !cut;
        if (e.again_due && !once_more)
            apply_stop_rule(e.outcome, seq);
        e.again_due = false;
        if (once_more) {
            e.retry_due = true;
            retries_due.insert(std::upper_bound(retries_due.begin(), retries_due.end(), seq), seq);
        } else if (watcher != nullptr && !e.dropped) {
            watcher->attempt_ended(e.job, e.attempt, e.outcome, false);
        }
        free_job(slot, which);
    }

    void free_job(int slot, int which) {
        worker_state& w = workers[static_cast<std::size_t>(slot)];
        w.job[which] = job_free;
        if (w.waiting == which)
            w.waiting = -1;
        if (w.idle()) {
            if (!w.lost) {
                idle.push_back(slot);
            } else if (pool.start(slot)) {
                w.lost = false;
                idle.push_back(slot);
            } else {
                w.gone = true;
                bool any_left = std::any_of(workers.begin(), workers.end(),
                                            [](const worker_state& s) { return !s.gone; });
                if (!any_left)
                    machinery_failed("start a worker", errno);
            }
        }
        write_ready();
    }

    void handle(const pool_event& event) {
        using kind = pool_event::kind;
        if (event.what == kind::signal) {
            end.signal_number = event.signal_number;
            cut_short(parallel_end::kind::signal);
            return;
        }
        if (event.what == kind::failed) {
            machinery_failed(event.doing, event.error);
            return;
        }
        if (event.slot < 0 || static_cast<std::size_t>(event.slot) >= workers.size() ||
            (event.job != 0 && event.job != 1))
            return;
        worker_state& w = workers[static_cast<std::size_t>(event.slot)];
        std::int64_t at = w.job[event.job];
        if (at < 0)
            return;
        auto seq = static_cast<std::uint64_t>(at);
        entry& e = of(seq);
        switch (event.what) {
            case kind::output:
                if (event.stream == 1)
                    e.received += event.length;
                output(e, seq, event.stream, event.bytes, event.length);
                return;
            case kind::output_end:
                e.output_ended = true;
                break;
            case kind::result:
                // The job behind it runs now, past cancelling; or never, when this
                // result stops the run.
                if (w.waiting == 1 - event.job) {
                    w.waiting = -1;
                    if (!event.outcome.stop.stops)
                        started(static_cast<std::uint64_t>(w.job[1 - event.job]));
                }
                e.outcome = event.outcome;
                e.command.assign(event.command);
                e.outcome_known = true;
                // An attempt that may be followed by another stops nothing yet.
                e.again_due = may_retry(e.outcome) && e.attempt <= limits.retries && !stopping;
                if (!e.again_due)
                    apply_stop_rule(e.outcome, seq);
                break;
            case kind::lost: {
                // What the entry wrote so far goes out, and the loss is said after it,
                // at the entry's place.
                entry_place place{name_of_input(e.input), e.number, nullptr, 0};
                std::string line = report_line(place, "Worker ended before the entry's result");
                output(e, seq, 2, line.data(), line.size());
                w.lost = true;
                e.outcome = entry_outcome{code_fatal, true, {}};
                if (limits.stop_at_first_failure)
                    e.outcome.stop = run_stop{true, 1, 0};
                e.outcome_known = true;
                apply_stop_rule(e.outcome, seq);
                break;
            }
            case kind::not_started:
                // Its pipes may have ended with its worker: that said nothing of it.
                e.output_ended = false;
                // Dropped once the run stops; else another worker runs it in its place.
                if (stopping || cut)
                    e.dropped = true;
                else
                    again.insert(std::upper_bound(again.begin(), again.end(), seq), seq);
                free_job(event.slot, event.job);
                return;
            default:
                return;
        }
        job_done(event.slot, event.job);
    }

    bool any_busy() const {
        return std::any_of(workers.begin(), workers.end(),
                           [](const worker_state& w) { return !w.idle(); });
    }

    void wait_once() {
        if (!any_busy()) {
            machinery_failed("start a worker", errno != 0 ? errno : ECHILD);
            return;
        }
        handle(pool.wait());
    }

    void started(std::uint64_t seq) {
        if (seq > newest_started || newest_started == none_started)
            newest_started = seq;
    }

    // A worker to take the next entry: an idle one, else one that runs a single entry
    // and is not about to be replaced. False when none can.
    bool pick(int& slot, int& which) {
        while (!idle.empty()) {
            int w = idle.back();
            worker_state& worker = workers[static_cast<std::size_t>(w)];
            if (!worker.idle() || worker.lost || worker.gone) {
                idle.pop_back();
                continue;
            }
            slot = w;
            which = 0;
            return true;
        }
        // With retries nothing waits behind a running entry under -s, where a failed
        // attempt may or may not stop the run (its worker cannot tell), nor with one
        // worker, whose entries run one at a time: an entry's attempts come before the
        // next entry. An entry to run again goes to the next idle worker: nothing queues
        // meanwhile, or it could wait for the window's end.
        const bool one_at_a_time = limits.stop_at_first_failure || workers.size() == 1;
        if ((limits.retries > 0 && one_at_a_time) || !retries_due.empty())
            return false;
        for (std::size_t k = 0; k < workers.size(); ++k) {
            std::size_t w = (scan + k) % workers.size();
            const worker_state& worker = workers[w];
            if (worker.lost || worker.gone || !worker.holds_one())
                continue;
            scan = w + 1;
            slot = static_cast<int>(w);
            which = worker.job[0] == job_free ? 0 : 1;
            return true;
        }
        return false;
    }

    // Hands entry `seq` to `slot` as its job `which`.
    bool hand(int slot, int which, std::uint64_t seq, const parallel_job& job) {
        worker_state& w = workers[static_cast<std::size_t>(slot)];
        if (w.idle()) {
            idle.pop_back();
            started(seq);
        } else {
            // It waits behind the other: kept, to hand again should its worker be lost.
            const entry& other = of(static_cast<std::uint64_t>(w.job[1 - which]));
            if (!other.outcome_known)
                w.waiting = which;
            else
                started(seq);
            entry& e = of(seq);
            if (job.bytes != e.bytes.data() || job.length != e.bytes.size())
                e.bytes.assign(job.bytes, job.length);
            e.job = job;
            e.job.bytes = e.bytes.data();
        }
        w.job[which] = static_cast<std::int64_t>(seq);
        if (watcher != nullptr)
            watcher->attempt_started(job, of(seq).attempt);
        if (!pool.hand(slot, which, job)) {
            machinery_failed("hand an entry to a worker", errno);
            return false;
        }
        return true;
    }

    // Hands each entry due to run again to an idle worker, while there is one: what its
    // failed attempt wrote is dropped, and the entry runs under the same number.
    void hand_retries() {
        while (!retries_due.empty() && !stopping && !cut) {
            if (idle.empty())
                return;
            int slot = idle.back();
            const worker_state& worker = workers[static_cast<std::size_t>(slot)];
            if (!worker.idle() || worker.lost || worker.gone) {
                idle.pop_back();
                continue;
            }
            std::uint64_t seq = retries_due.front();
            retries_due.erase(retries_due.begin());
            entry& e = of(seq);
            if (watcher != nullptr)
                watcher->attempt_ended(e.job, e.attempt, e.outcome, true);
            // Every attempt is a line of the job log; only the last one's output is written.
            if (e.outcome.ran)
                sink.entry_ended({e.run_number, e.outcome.start_ms, e.outcome.runtime_ms,
                                  e.received, e.outcome.status, e.command});
            e.received = 0;
            e.command.clear();
            kept_total -= e.kept.size();
            std::string().swap(e.kept);
            e.spill.reset();
            e.spilled = 0;
            e.outcome = entry_outcome{};
            e.outcome_known = false;
            e.output_ended = false;
            e.retry_due = false;
            ++e.attempt;
            if (!hand(slot, 0, seq, e.job))
                return;
        }
    }

    // Hands again the entries a lost worker held behind its running one, while a worker
    // can take them.
    void hand_again() {
        int slot = 0;
        int which = 0;
        while (!again.empty() && !stopping && !cut && pick(slot, which)) {
            std::uint64_t seq = again.front();
            again.erase(again.begin());
            entry& e = of(seq);
            parallel_job job = e.job;
            if (!hand(slot, which, seq, job))
                return;
        }
    }
};

parallel_scheduler::parallel_scheduler(worker_pool& pool, output_sink& sink,
                                       const scheduler_limits& limits)
    : run_(std::make_unique<state>(pool, sink, limits)) {}

parallel_scheduler::~parallel_scheduler() = default;

int parallel_scheduler::start(int count) {
    state& s = *run_;
    s.name_of_input = name_of_input;
    s.watcher = watcher;
    int started = 0;
    for (int slot = 0; slot < count; ++slot) {
        if (!s.pool.start(slot))
            break;
        ++started;
    }
    s.workers.assign(static_cast<std::size_t>(started), worker_state{});
    // The idle ones are taken from the back: the first started takes the first entry.
    for (int slot = started - 1; slot >= 0; --slot) s.idle.push_back(slot);
    return started;
}

bool parallel_scheduler::take(const parallel_job& job) {
    state& s = *run_;
    s.name_of_input = name_of_input;
    s.watcher = watcher;
    int slot = 0;
    int which = 0;
    for (;;) {
        s.hand_again();
        s.hand_retries();
        if (s.stopping || s.cut)
            return false;
        if (s.again.empty() && s.next - s.first_unwritten < s.ring.size() && s.pick(slot, which))
            break;
        s.wait_once();
    }
    std::uint64_t seq = s.next++;
    entry& e = s.of(seq);
    e = entry{};
    e.input = job.input;
    e.number = job.number;
    e.run_number = job.run_number;
    // The bytes the caller lent are the next entry's soon: kept where they are needed later.
    if (s.limits.retries > 0 || s.watcher != nullptr) {
        if (job.length > 0)
            e.bytes.assign(job.bytes, job.length);
        e.job = job;
        e.job.bytes = e.bytes.data();
        return s.hand(slot, which, seq, e.job);
    }
    return s.hand(slot, which, seq, job);
}

parallel_end parallel_scheduler::finish() {
    state& s = *run_;
    while (!s.cut && s.first_unwritten < s.next) {
        s.hand_again();
        s.hand_retries();
        if (!s.cut && s.first_unwritten < s.next)
            s.wait_once();
    }
    return s.end;
}
