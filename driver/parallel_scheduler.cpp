// The scheduler of a parallel run. Entries go out in input order to idle workers; at
// most `window` are between being handed out and being written, so that a slow entry
// holds back a bounded number of others. What an entry writes goes straight out while
// it is the first unwritten entry; before that it waits, as segments (the stream, the
// length, the bytes) that keep the order of its two streams, in memory up to the
// limits, then in a spill file of its own, read back through the handle that made it.
// An entry is written once it has its result and its output has ended.
#include "driver/parallel_scheduler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "driver/driver_state.h"

namespace {

constexpr std::size_t segment_head = 5;  // the stream's byte and four bytes of length
constexpr std::int64_t slot_idle = -1;
constexpr std::int64_t slot_gone = -2;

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
    std::int64_t attempt = 1;  // wide: retries go up to the largest int
    parallel_job job;          // as handed out, its bytes in `bytes` (or none)
    std::string bytes;         // kept where it may run again, or a watcher sees it
    bool again_due = false;    // its attempt failed, and another one may run
    bool outcome_known = false;
    bool output_ended = false;
    bool worker_lost = false;
    entry_outcome outcome;
    std::string kept;  // segments waiting in memory
    platform::owned_fd spill;
    std::uint64_t spilled = 0;

    bool done() const { return outcome_known && output_ended; }
};

struct parallel_scheduler::state {
    state(worker_pool& p, output_sink& s, const scheduler_limits& l)
        : pool(p), sink(s), limits(l), ring(std::max<std::size_t>(l.window, 1)) {}

    worker_pool& pool;
    output_sink& sink;
    scheduler_limits limits;
    std::vector<entry> ring;
    std::vector<std::int64_t> slot_entry;  // the entry's sequence number, or slot_idle/gone
    std::vector<int> idle;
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
        stopping = true;
        // The first stop in entry order says how the run ends: the entries after it ran
        // only because they ran at the same time.
        if (seq < stop_at) {
            stop_at = seq;
            end.stop = outcome.stop;
        }
    }

    // Writes every entry whose turn has come, and what the next one has kept so far.
    void write_ready() {
        while (!cut && first_unwritten < next && of(first_unwritten).done()) {
            entry& e = of(first_unwritten);
            release(e);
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

    // Drops what the failed attempt of the entry in `slot` wrote and hands the entry to
    // the same worker again, under the same number.
    void hand_again(int slot, entry& e) {
        kept_total -= e.kept.size();
        std::string().swap(e.kept);
        e.spill.reset();
        e.spilled = 0;
        e.outcome = entry_outcome{};
        e.outcome_known = false;
        e.output_ended = false;
        e.again_due = false;
        ++e.attempt;
        if (watcher != nullptr)
            watcher->attempt_started(e.job, e.attempt);
        if (!pool.hand(slot, e.job))
            machinery_failed("hand an entry to a worker", errno);
    }

    void slot_done(int slot) {
        std::uint64_t seq = static_cast<std::uint64_t>(slot_entry[static_cast<std::size_t>(slot)]);
        entry& e = of(seq);
        if (!e.done())
            return;
        // A stop elsewhere meanwhile makes this attempt the last.
        const bool again = e.again_due && !stopping && !cut;
        if (e.again_due && !again)
            apply_stop_rule(e.outcome, seq);
        if (watcher != nullptr)
            watcher->attempt_ended(e.job, e.attempt, e.outcome, again);
        if (again) {
            hand_again(slot, e);
            return;
        }
        slot_entry[static_cast<std::size_t>(slot)] = slot_idle;
        // A worker lost is replaced before its slot takes the next entry.
        if (!e.worker_lost || pool.start(slot)) {
            idle.push_back(slot);
        } else {
            slot_entry[static_cast<std::size_t>(slot)] = slot_gone;
            bool any_left = std::any_of(slot_entry.begin(), slot_entry.end(),
                                        [](std::int64_t s) { return s != slot_gone; });
            if (!any_left)
                machinery_failed("start a worker", errno);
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
        std::int64_t at = slot_entry[static_cast<std::size_t>(event.slot)];
        if (at < 0)
            return;
        auto seq = static_cast<std::uint64_t>(at);
        entry& e = of(seq);
        switch (event.what) {
            case kind::output:
                output(e, seq, event.stream, event.bytes, event.length);
                return;
            case kind::output_end:
                e.output_ended = true;
                break;
            case kind::result:
                e.outcome = event.outcome;
                e.outcome_known = true;
                // An attempt that may be followed by another stops nothing yet.
                e.again_due = e.outcome.retryable && e.attempt <= limits.retries && !stopping;
                if (!e.again_due)
                    apply_stop_rule(e.outcome, seq);
                break;
            case kind::lost: {
                // What the entry wrote so far goes out, and the loss is said after it,
                // at the entry's place.
                entry_place place{name_of_input(e.input), e.number, nullptr, 0};
                std::string line = report_line(place, "Worker ended before the entry's result");
                output(e, seq, 2, line.data(), line.size());
                e.worker_lost = true;
                e.outcome = entry_outcome{code_fatal, true, {}};
                if (limits.stop_at_first_failure)
                    e.outcome.stop = run_stop{true, 1, 0};
                e.outcome_known = true;
                apply_stop_rule(e.outcome, seq);
                break;
            }
            default:
                return;
        }
        slot_done(event.slot);
    }

    bool any_busy() const {
        return std::any_of(slot_entry.begin(), slot_entry.end(),
                           [](std::int64_t s) { return s >= 0; });
    }

    void wait_once() {
        if (!any_busy()) {
            machinery_failed("start a worker", errno != 0 ? errno : ECHILD);
            return;
        }
        handle(pool.wait());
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
    s.slot_entry.assign(static_cast<std::size_t>(count), slot_gone);
    int started = 0;
    for (int slot = 0; slot < count; ++slot) {
        if (!s.pool.start(slot))
            break;
        s.slot_entry[static_cast<std::size_t>(slot)] = slot_idle;
        ++started;
    }
    s.slot_entry.resize(static_cast<std::size_t>(started));
    // The idle ones are taken from the back: the first started takes the first entry.
    for (int slot = started - 1; slot >= 0; --slot) s.idle.push_back(slot);
    return started;
}

bool parallel_scheduler::take(const parallel_job& job) {
    state& s = *run_;
    s.name_of_input = name_of_input;
    s.watcher = watcher;
    while (!s.stopping && !s.cut && (s.idle.empty() || s.next - s.first_unwritten >= s.ring.size()))
        s.wait_once();
    if (s.stopping || s.cut)
        return false;
    int slot = s.idle.back();
    s.idle.pop_back();
    entry& e = s.of(s.next);
    e = entry{};
    e.input = job.input;
    e.number = job.number;
    e.job = job;
    // The bytes the caller lent are the next entry's soon: kept where they are needed later.
    e.job.bytes = nullptr;
    if (s.limits.retries > 0 || s.watcher != nullptr) {
        if (job.length > 0)
            e.bytes.assign(job.bytes, job.length);
        e.job.bytes = e.bytes.data();
    }
    s.slot_entry[static_cast<std::size_t>(slot)] = static_cast<std::int64_t>(s.next);
    ++s.next;
    if (s.watcher != nullptr)
        s.watcher->attempt_started(job, 1);
    if (!s.pool.hand(slot, job)) {
        s.machinery_failed("hand an entry to a worker", errno);
        return false;
    }
    return true;
}

parallel_end parallel_scheduler::finish() {
    state& s = *run_;
    while (!s.cut && s.first_unwritten < s.next) s.wait_once();
    return s.end;
}
