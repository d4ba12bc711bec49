// The scheduler of a parallel run on a fake set of workers: entries written whole and in
// entry order however the workers finish, the window of waiting entries, output that
// spills past the memory bounds, the stop rule, a worker lost, and the ways a run is cut
// short. No process is started.
#include "driver/parallel_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// What the worker does with one entry: its output, piece by piece, then its result, or
// its loss; an entry's output may still come after its result.
struct entry_script {
    std::vector<std::pair<int, std::string>> output;  // stream, bytes
    entry_outcome outcome;
    bool lost = false;
    std::size_t late_output = 0;  // pieces of output that come after the result
    bool ended_first = false;     // its output ends before its result comes
};

using script_of = std::function<entry_script(entry_number number)>;
// The same, for the attempt'th time the entry is handed out (from 1).
using attempt_script_of = std::function<entry_script(entry_number number, int attempt)>;

// Workers that finish the most recently handed entry first, so that entries end in the
// reverse of their order whenever several run. A worker runs its jobs in the order they
// were handed: one handed behind another starts once the other's result has come, unless
// a cancel came first, the other's result stopped the run, or the worker was lost.
class fake_pool final : public worker_pool {
  public:
    explicit fake_pool(script_of script) : script_(std::move(script)) {}
    explicit fake_pool(attempt_script_of script) : attempt_script_(std::move(script)) {}

    bool start(int slot) override {
        ++starts;
        if (starts > start_limit) {
            errno = EAGAIN;
            return false;
        }
        if (static_cast<std::size_t>(slot) >= workers_.size())
            workers_.resize(static_cast<std::size_t>(slot) + 1);
        return true;
    }

    bool hand(int slot, int which, const parallel_job& job) override {
        handed.push_back(job.number);
        handed_after_stop += stop_seen ? 1 : 0;
        fake_worker& w = workers_[static_cast<std::size_t>(slot)];
        EXPECT_LT(w.jobs.size(), 2U) << "a third job for worker " << slot;
        queued_behind += w.jobs.empty() ? 0 : 1;
        // An idle worker takes an entry before a busy one queues it.
        if (!w.jobs.empty()) {
            for (const fake_worker& other : workers_) {
                EXPECT_FALSE(other.jobs.empty()) << job.number << " queued while a worker idles";
            }
        }
        for (const fake_job& other : w.jobs) EXPECT_NE(other.which, which);
        fake_job j;
        j.which = which;
        j.number = job.number;
        int attempt = ++attempts_[job.number];
        entry_script s =
            attempt_script_ ? attempt_script_(job.number, attempt) : script_(job.number);
        std::size_t early = s.output.size() - std::min(s.late_output, s.output.size());
        auto add_output = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                pool_event e = event_of(pool_event::kind::output, slot, which);
                e.stream = s.output[i].first;
                texts_.push_back(s.output[i].second);
                e.length = s.output[i].second.size();
                e.bytes = nullptr;  // set when delivered: texts_ may move meanwhile
                j.events.push_back({e, texts_.size() - 1});
            }
        };
        add_output(0, early);
        pool_event end =
            event_of(s.lost ? pool_event::kind::lost : pool_event::kind::result, slot, which);
        end.outcome = s.outcome;
        pool_event closed = event_of(pool_event::kind::output_end, slot, which);
        if (s.ended_first)
            j.events.push_back({closed, npos});
        j.events.push_back({end, npos});
        add_output(early, s.output.size());
        if (!s.ended_first)
            j.events.push_back({closed, npos});
        j.started = w.jobs.empty() || w.head_result_came;
        if (j.started)
            started.push_back(job.number);
        w.jobs.push_back(std::move(j));
        order_.erase(std::remove(order_.begin(), order_.end(), slot), order_.end());
        order_.push_back(slot);
        return true;
    }

    void cancel(int slot) override {
        ++cancels;
        fake_worker& w = workers_[static_cast<std::size_t>(slot)];
        if (!cancel_too_late && w.jobs.size() == 2 && !w.jobs[1].started)
            never_start(w.jobs[1], slot);
    }

    pool_event wait() override {
        if (signal_after_handed != 0 && handed.size() >= signal_after_handed) {
            pool_event e;
            e.what = pool_event::kind::signal;
            e.signal_number = 2;
            return e;
        }
        // The busy worker handed an entry most recently goes first.
        EXPECT_FALSE(order_.empty()) << "a wait with nothing to come";
        if (order_.empty())
            return pool_event{};
        int slot = order_.back();
        fake_worker& w = workers_[static_cast<std::size_t>(slot)];
        fake_job& head = w.jobs.front();
        auto [event, text] = head.events.front();
        head.events.erase(head.events.begin());
        if (text != npos)
            event.bytes = texts_[text].data();
        bool behind = w.jobs.size() == 2;
        if (event.what == pool_event::kind::result) {
            w.head_result_came = true;
            if (event.outcome.stop.stops)
                stop_seen = true;
            if (behind && event.outcome.stop.stops)
                never_start(w.jobs[1], slot);
            else if (behind && !w.jobs[1].started)
                start_behind(w.jobs[1]);
        }
        if (event.what == pool_event::kind::lost && behind) {
            // The pipes sent with it end with the worker, before it is known not started.
            never_start(w.jobs[1], slot);
            w.jobs[1].events.insert(
                w.jobs[1].events.begin(),
                {event_of(pool_event::kind::output_end, slot, w.jobs[1].which), npos});
        }
        if (head.number == 1 && event.what == pool_event::kind::output_end)
            handed_while_first_ran = handed.size();
        if (head.events.empty()) {
            w.jobs.erase(w.jobs.begin());
            w.head_result_came = false;
            if (!w.jobs.empty() && !w.jobs.front().started && !w.jobs.front().cancelled)
                start_behind(w.jobs.front());
            if (w.jobs.empty())
                order_.erase(std::remove(order_.begin(), order_.end(), slot), order_.end());
        }
        return event;
    }

    void signal_all(int /*signal_number*/) override {}
    void end_all() override {}

    std::vector<entry_number> handed;
    std::vector<entry_number> started;
    std::vector<entry_number> not_started;
    int starts = 0;
    int start_limit = 1 << 30;
    int cancels = 0;
    int queued_behind = 0;         // jobs handed to wait behind a running one
    bool cancel_too_late = false;  // the worker has started its next job before a cancel
    bool stop_seen = false;
    int handed_after_stop = 0;
    std::size_t signal_after_handed = 0;  // 0: no signal
    std::size_t handed_while_first_ran = 0;

  private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    attempt_script_of attempt_script_;
    std::map<entry_number, int> attempts_;
    struct fake_job {
        int which = 0;
        entry_number number = 0;
        bool started = false;
        bool cancelled = false;
        std::vector<std::pair<pool_event, std::size_t>> events;
    };
    struct fake_worker {
        std::vector<fake_job> jobs;
        bool head_result_came = false;
    };

    static pool_event event_of(pool_event::kind what, int slot, int which) {
        pool_event e;
        e.what = what;
        e.slot = slot;
        e.job = which;
        return e;
    }

    void start_behind(fake_job& j) {
        j.started = true;
        started.push_back(j.number);
    }

    void never_start(fake_job& j, int slot) {
        j.cancelled = true;
        j.started = true;  // it takes no more part
        j.events = {{event_of(pool_event::kind::not_started, slot, j.which), npos}};
        not_started.push_back(j.number);
    }

    script_of script_;
    std::vector<fake_worker> workers_;
    std::vector<std::string> texts_;
    std::vector<int> order_;
};

// Collects what is written; a write may be told to fail.
class fake_sink final : public output_sink {
  public:
    int write(int stream, const char* bytes, std::size_t length) override {
        if (fail_at != 0 && ++writes >= fail_at)
            return EPIPE;
        (stream == 1 ? out : err).append(bytes, length);
        both.append(bytes, length);
        return 0;
    }
    int write_capacity_note() override { return write(2, note.data(), note.size()); }
    void entry_ended(const job_log_entry& ended) override { ++ended_lines[ended.seq]; }
    static inline const std::string note = "[note on the capacities]\n";
    std::map<std::int64_t, int> ended_lines;  // the job log's lines, by run number
    std::string out;
    std::string err;
    std::string both;
    int writes = 0;
    int fail_at = 0;  // the write that fails, counting from 1; 0: none
};

// An entry that writes its number on both streams, in pieces.
entry_script ordinary(entry_number n) {
    std::string id = std::to_string(n);
    entry_script s;
    s.output = {{1, "out " + id + "\n"}, {2, "err " + id + "\n"}, {1, "more " + id + "\n"}};
    return s;
}

std::string expected_both(entry_number from, entry_number to) {
    std::string text;
    for (entry_number n = from; n <= to; ++n) {
        std::string id = std::to_string(n);
        text += "out " + id + "\nerr " + id + "\nmore " + id + "\n";
    }
    return text;
}

struct scheduler_case {
    const char* name;
    int entries;
    int workers;
    std::size_t window;
    std::size_t entry_memory;
    std::size_t total_memory;
    bool stop_at_first_failure;
    script_of script;
    // What the run came to.
    parallel_end::kind end;
    bool failed;
    run_stop stop;
    int signal_number;
    std::string both;  // everything written, in order
    int handed;        // entries started; -1: every entry
    int starts;        // workers started, restarts included
};

void PrintTo(const scheduler_case& c, std::ostream* out) {
    *out << c.name;
}

class scheduler_rules : public ::testing::TestWithParam<scheduler_case> {};

TEST_P(scheduler_rules, write_in_entry_order_and_end_as_the_rules_say) {
    const scheduler_case& c = GetParam();
    fs::path spill = fs::temp_directory_path() /
                     ("vorn-scheduler-test-" + std::to_string(std::random_device{}()));
    fs::create_directory(spill);
    std::string spill_name = spill.string();
    fake_pool pool(c.script);
    fake_sink sink;
    scheduler_limits limits;
    limits.window = c.window;
    limits.entry_memory = c.entry_memory;
    limits.total_memory = c.total_memory;
    limits.spill_directory = spill_name.c_str();
    limits.stop_at_first_failure = c.stop_at_first_failure;
    parallel_end end;
    {
        parallel_scheduler scheduler(pool, sink, limits);
        scheduler.name_of_input = [](int) { return "list"; };
        ASSERT_EQ(scheduler.start(c.workers), c.workers);
        for (int n = 1; n <= c.entries; ++n) {
            parallel_job job;
            job.number = n;
            if (!scheduler.take(job))
                break;
        }
        end = scheduler.finish();
    }
    EXPECT_EQ(end.what, c.end);
    EXPECT_EQ(end.failed, c.failed);
    EXPECT_EQ(end.stop.stops, c.stop.stops);
    EXPECT_EQ(end.stop.code, c.stop.code);
    EXPECT_EQ(end.stop.signal, c.stop.signal);
    EXPECT_EQ(end.signal_number, c.signal_number);
    EXPECT_EQ(sink.both, c.both);
    // Each entry started once at most; they were handed in order.
    std::vector<entry_number> started = pool.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(std::adjacent_find(started.begin(), started.end()), started.end());
    EXPECT_EQ(static_cast<int>(started.size()), c.handed < 0 ? c.entries : c.handed);
    std::vector<entry_number> handed_first;
    for (entry_number n : pool.handed)
        if (std::find(handed_first.begin(), handed_first.end(), n) == handed_first.end())
            handed_first.push_back(n);
    for (std::size_t i = 0; i < handed_first.size(); ++i)
        EXPECT_EQ(handed_first[i], static_cast<entry_number>(i + 1));
    EXPECT_EQ(pool.handed_after_stop, 0);
    EXPECT_EQ(pool.starts, c.starts);
    // The spill files went with their entries.
    EXPECT_TRUE(fs::is_empty(spill));
    fs::remove_all(spill);
}

entry_outcome failed_with(run_stop stop) {
    return entry_outcome{static_cast<std::int16_t>(0x0300), true, stop};
}

const std::string lost_line = "vorn: error: list:5: Worker ended before the entry's result\n";

const scheduler_case scheduler_cases[] = {
    {"entries_finishing_in_reverse_come_out_in_order",
     40,
     4,
     12,
     64 << 10,
     16 << 20,
     false,
     ordinary,
     parallel_end::kind::finished,
     false,
     {},
     0,
     expected_both(1, 40),
     -1,
     4},
    {"one_worker",
     5,
     1,
     18,
     64 << 10,
     16 << 20,
     false,
     ordinary,
     parallel_end::kind::finished,
     false,
     {},
     0,
     expected_both(1, 5),
     -1,
     1},
    // Past 16 bytes an entry, or 40 in all, output waits in a spill file.
    {"output_past_the_memory_bounds_spills_and_comes_back",
     30,
     6,
     20,
     16,
     40,
     false,
     ordinary,
     parallel_end::kind::finished,
     false,
     {},
     0,
     expected_both(1, 30),
     -1,
     6},
    {"output_after_the_result_still_belongs_to_its_entry",
     12,
     3,
     22,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         s.late_output = 2;
         return s;
     },
     parallel_end::kind::finished,
     false,
     {},
     0,
     expected_both(1, 12),
     -1,
     3},
    {"a_failure_fails_the_run_and_it_goes_on",
     10,
     3,
     22,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 4)
             s.outcome = failed_with({});
         return s;
     },
     parallel_end::kind::finished,
     true,
     {},
     0,
     expected_both(1, 10),
     -1,
     3},
    // With one worker nothing runs beside entry 3: nothing after it starts.
    {"a_stop_starts_nothing_more",
     10,
     1,
     18,
     64 << 10,
     16 << 20,
     true,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 3)
             s.outcome = failed_with({true, 1, 0});
         return s;
     },
     parallel_end::kind::finished,
     true,
     {true, 1, 0},
     0,
     expected_both(1, 3),
     3,
     1},
    // The workers finish the newest entry first: the stop of entry 2 is seen once the
    // window is full, and what ran beside it is written in order after it. Entry 6
    // waited behind entry 2 and never started: its worker starts nothing after a stop.
    {"entries_running_beside_a_stop_are_written",
     30,
     4,
     12,
     64 << 10,
     16 << 20,
     true,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 2)
             s.outcome = failed_with({true, 1, 0});
         return s;
     },
     parallel_end::kind::finished,
     true,
     {true, 1, 0},
     0,
     expected_both(1, 5) + expected_both(7, 12),
     11,
     4},
    // A reader that has gone: the run ends by the signal once the entry is written,
    // before any entry after it.
    {"a_gone_reader_ends_the_run_after_its_entry",
     20,
     4,
     12,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 2)
             s.outcome = entry_outcome{141, false, {true, 1, 13}};
         return s;
     },
     parallel_end::kind::signal,
     false,
     {true, 1, 13},
     13,
     expected_both(1, 2),
     11,
     4},
    // The same for entry 1, the last to finish, its output ended before its result, as a
    // worker's pipes usually do: nothing after it is written.
    {"a_gone_reader_whose_output_ended_first_ends_the_run_after_its_entry",
     20,
     4,
     12,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         s.ended_first = true;
         if (n == 1)
             s.outcome = entry_outcome{141, false, {true, 1, 13}};
         return s;
     },
     parallel_end::kind::signal,
     false,
     {true, 1, 13},
     13,
     expected_both(1, 1),
     11,
     4},
    {"a_lost_worker_fails_its_entry_in_place_and_another_takes_over",
     12,
     3,
     22,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 5) {
             s.output = {{1, "partial 5\n"}};
             s.lost = true;
         }
         return s;
     },
     parallel_end::kind::finished,
     true,
     {},
     0,
     expected_both(1, 4) + "partial 5\n" + lost_line + expected_both(6, 12),
     -1,
     4},
    {"a_lost_worker_with_s_stops_the_run",
     12,
     1,
     18,
     64 << 10,
     16 << 20,
     true,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 5) {
             s.output = {};
             s.lost = true;
         }
         return s;
     },
     parallel_end::kind::finished,
     true,
     {true, 1, 0},
     0,
     expected_both(1, 4) + lost_line,
     5,
     2},
    // Entries 3 and 6 hit a capacity and finish in reverse order: the note follows
    // entry 3, the first in entry order, and only it.
    {"the_capacity_note_follows_the_first_entry_that_hit_one_once",
     10,
     4,
     12,
     64 << 10,
     16 << 20,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         s.outcome.capacity_hit = n == 3 || n == 6;
         return s;
     },
     parallel_end::kind::finished,
     false,
     {},
     0,
     expected_both(1, 3) + fake_sink::note + expected_both(4, 10),
     -1,
     4},
    // The entry that stops the run hit a capacity too: its note is written with it.
    {"the_capacity_note_of_the_entry_that_stops_the_run",
     10,
     1,
     18,
     64 << 10,
     16 << 20,
     true,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 3) {
             s.outcome = failed_with({true, 1, 0});
             s.outcome.capacity_hit = true;
         }
         return s;
     },
     parallel_end::kind::finished,
     true,
     {true, 1, 0},
     0,
     expected_both(1, 3) + fake_sink::note,
     3,
     1},
};

INSTANTIATE_TEST_SUITE_P(rows, scheduler_rules, ::testing::ValuesIn(scheduler_cases),
                         test_support::row_name{});

// The scheduler hands out as many entries as the window holds while the first one runs,
// and not one more.
TEST(scheduler_window, holds_exactly_its_entries_while_the_first_runs) {
    for (std::size_t window : {1u, 5u, 24u}) {
        SCOPED_TRACE(window);
        fake_pool pool(ordinary);
        fake_sink sink;
        scheduler_limits limits;
        limits.window = window;
        parallel_scheduler scheduler(pool, sink, limits);
        ASSERT_EQ(scheduler.start(4), 4);
        for (int n = 1; n <= 60; ++n) {
            parallel_job job;
            job.number = n;
            ASSERT_TRUE(scheduler.take(job));
        }
        parallel_end end = scheduler.finish();
        EXPECT_EQ(end.what, parallel_end::kind::finished);
        EXPECT_EQ(pool.handed_while_first_ran, window);
        EXPECT_EQ(sink.both, expected_both(1, 60));
    }
}

// What a job log is told: every entry whose command ran, once, as its output is written
// (in entry order, however the entries ended), with its run number and the bytes it wrote to
// standard output; not an entry that ran nothing, nor one whose worker was lost.
class ending_sink final : public output_sink {
  public:
    int write(int /*stream*/, const char* /*bytes*/, std::size_t /*length*/) override {
        return write_error;
    }
    int write_capacity_note() override { return 0; }
    void entry_ended(const job_log_entry& ended) override {
        EXPECT_EQ(received.count(ended.seq), 0U) << ended.seq << " ended twice";
        received[ended.seq] = ended.received;
        statuses[ended.seq] = ended.status;
    }
    std::map<std::int64_t, std::uint64_t> received;
    std::map<std::int64_t, std::int16_t> statuses;
    int write_error = 0;  // what every write gives
};

TEST(scheduler_job_log, hears_of_each_entry_that_ran_once) {
    fake_pool pool([](entry_number n) {
        entry_script s = ordinary(n);  // "out N\n" and "more N\n" on standard output
        s.outcome.ran = n % 3 != 0;    // 3 and 6 ran nothing (refused, say)
        s.outcome.status = static_cast<std::int16_t>(n << 8);
        s.lost = n == 4;
        s.late_output = n % 2 == 0 ? 2 : 0;
        return s;
    });
    ending_sink sink;
    scheduler_limits limits;
    limits.window = 4;
    parallel_scheduler scheduler(pool, sink, limits);
    ASSERT_EQ(scheduler.start(2), 2);
    for (int n = 1; n <= 7; ++n) {
        parallel_job job;
        job.number = n;
        job.run_number = 100 + n;
        ASSERT_TRUE(scheduler.take(job));
    }
    EXPECT_EQ(scheduler.finish().what, parallel_end::kind::finished);
    EXPECT_EQ(sink.received,
              (std::map<std::int64_t, std::uint64_t>{{101, 13}, {102, 13}, {105, 13}, {107, 13}}));
    EXPECT_EQ(sink.statuses, (std::map<std::int64_t, std::int16_t>{
                                 {101, 0x100}, {102, 0x200}, {105, 0x500}, {107, 0x700}}));
}

// A log line says an entry is done: one whose output the run never wrote (here the
// reader went before the first entry's output) is not, so a resumed run runs it again.
TEST(scheduler_job_log, hears_of_no_entry_whose_output_was_not_written) {
    fake_pool pool([](entry_number n) {
        entry_script s = ordinary(n);
        s.outcome.ran = true;
        return s;
    });
    ending_sink sink;
    sink.write_error = EPIPE;
    scheduler_limits limits;
    limits.window = 4;
    parallel_scheduler scheduler(pool, sink, limits);
    ASSERT_EQ(scheduler.start(2), 2);
    for (int n = 1; n <= 4; ++n) {
        parallel_job job;
        job.number = n;
        job.run_number = n;
        if (!scheduler.take(job))
            break;
    }
    EXPECT_EQ(scheduler.finish().what, parallel_end::kind::write_failed);
    EXPECT_EQ(sink.received, (std::map<std::int64_t, std::uint64_t>{}));
}

// A busy worker holds the next entry behind the one it runs: the stop rule cancels it,
// unless it has started by then or a later entry has; a worker lost hands it back, and
// another worker runs it in its place.
struct queue_case {
    const char* name;
    int workers;
    bool stop_at_first_failure;
    script_of script;
    bool cancel_too_late;
    std::string both;
    std::vector<entry_number> started;      // sorted
    std::vector<entry_number> not_started;  // sorted
    int cancels;
    int starts;
};

void PrintTo(const queue_case& c, std::ostream* out) {
    *out << c.name;
}

class scheduler_queue : public ::testing::TestWithParam<queue_case> {};

TEST_P(scheduler_queue, the_entry_behind_a_running_one) {
    const queue_case& c = GetParam();
    fake_pool pool(c.script);
    pool.cancel_too_late = c.cancel_too_late;
    fake_sink sink;
    scheduler_limits limits;
    limits.window = 20;
    limits.stop_at_first_failure = c.stop_at_first_failure;
    parallel_scheduler scheduler(pool, sink, limits);
    scheduler.name_of_input = [](int) { return "list"; };
    ASSERT_EQ(scheduler.start(c.workers), c.workers);
    for (int n = 1; n <= 10; ++n) {
        parallel_job job;
        job.number = n;
        if (!scheduler.take(job))
            break;
    }
    parallel_end end = scheduler.finish();
    EXPECT_EQ(end.what, parallel_end::kind::finished);
    EXPECT_EQ(sink.both, c.both);
    std::vector<entry_number> started = pool.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, c.started);
    std::vector<entry_number> not_started = pool.not_started;
    std::sort(not_started.begin(), not_started.end());
    EXPECT_EQ(not_started, c.not_started);
    EXPECT_EQ(pool.cancels, c.cancels);
    EXPECT_EQ(pool.handed_after_stop, 0);
    EXPECT_EQ(pool.starts, c.starts);
}

entry_script stops_at(entry_number n, entry_number at) {
    entry_script s = ordinary(n);
    if (n == at)
        s.outcome = failed_with({true, 1, 0});
    return s;
}

// Two workers: 1 and 2 run, 3 waits behind 1 and 4 behind 2; the worker of 2 and 4
// finishes first.
const queue_case queue_cases[] = {
    {"a_stop_cancels_the_entry_waiting_behind",
     2,
     true,
     [](entry_number n) { return stops_at(n, 2); },
     false,
     expected_both(1, 2),
     {1, 2},
     {3, 4},
     1,
     2},
    {"an_entry_started_before_its_cancel_is_written",
     2,
     true,
     [](entry_number n) { return stops_at(n, 2); },
     true,
     expected_both(1, 3),
     {1, 2, 3},
     {4},
     1,
     2},
    // Entry 4 runs once 2 is done, and 5 waits behind it; 4 stops the run. Entry 3, which
    // waits behind 1, is not cancelled: 4 has started, and what ran stays 1 to 4.
    {"a_stop_spares_an_entry_before_one_that_started",
     2,
     true,
     [](entry_number n) { return stops_at(n, 4); },
     false,
     expected_both(1, 4),
     {1, 2, 3, 4},
     {5},
     0,
     2},
    {"a_lost_workers_waiting_entry_runs_elsewhere_in_its_place",
     2,
     false,
     [](entry_number n) {
         entry_script s = ordinary(n);
         if (n == 2) {
             s.output = {{1, "partial 2\n"}};
             s.lost = true;
         }
         return s;
     },
     false,
     expected_both(1, 1) +
         "partial 2\nvorn: error: list:2: Worker ended before the entry's result\n" +
         expected_both(3, 10),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     {4},
     0,
     3},
};

INSTANTIATE_TEST_SUITE_P(rows, scheduler_queue, ::testing::ValuesIn(queue_cases),
                         test_support::row_name{});

struct cut_case {
    const char* name;
    int fail_write_at;         // 0: none
    std::size_t signal_after;  // entries handed before a signal comes; 0: none
    int start_limit;           // workers that can start, restarts included
    bool lose_entry_3;
    parallel_end::kind end;
    int error;
};

void PrintTo(const cut_case& c, std::ostream* out) {
    *out << c.name;
}

class scheduler_cut : public ::testing::TestWithParam<cut_case> {};

// A run cut short writes nothing more, and says why.
TEST_P(scheduler_cut, writes_nothing_more_and_says_why) {
    const cut_case& c = GetParam();
    fake_pool pool([&c](entry_number n) {
        entry_script s = ordinary(n);
        s.lost = c.lose_entry_3 && n == 3;
        return s;
    });
    pool.signal_after_handed = c.signal_after;
    pool.start_limit = c.start_limit;
    fake_sink sink;
    sink.fail_at = c.fail_write_at;
    scheduler_limits limits;
    limits.window = 10;
    parallel_scheduler scheduler(pool, sink, limits);
    scheduler.name_of_input = [](int) { return "list"; };
    ASSERT_EQ(scheduler.start(1), 1);
    int taken = 0;
    for (int n = 1; n <= 20; ++n) {
        parallel_job job;
        job.number = n;
        if (!scheduler.take(job))
            break;
        ++taken;
    }
    EXPECT_LT(taken, 20);
    parallel_end end = scheduler.finish();
    EXPECT_EQ(end.what, c.end);
    EXPECT_EQ(end.error, c.error);
    int writes_before = sink.writes;
    EXPECT_EQ(scheduler.finish().what, c.end);
    EXPECT_EQ(sink.writes, writes_before);
}

const cut_case cut_cases[] = {
    {"a_write_that_fails", 4, 0, 1 << 30, false, parallel_end::kind::write_failed, EPIPE},
    {"a_signal", 0, 3, 1 << 30, false, parallel_end::kind::signal, 0},
    {"no_worker_can_take_the_lost_ones_place", 0, 0, 1, true, parallel_end::kind::machinery_failed,
     EAGAIN},
};

INSTANTIATE_TEST_SUITE_P(rows, scheduler_cut, ::testing::ValuesIn(cut_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------
// Retries: a failed entry is handed out again under its number; only its last attempt's
// output is written, at its place; its stop waits for that attempt.

// Notes every attempt's start and end: "N:A" handed out, "N:A+" ended to run again,
// "N:A." ended for good.
class fake_watcher final : public run_watcher {
  public:
    void attempt_started(const parallel_job& job, std::int64_t attempt) override {
        seen += std::to_string(job.number) + ":" + std::to_string(attempt) + " ";
    }
    void attempt_ended(const parallel_job& job, std::int64_t attempt,
                       const entry_outcome& /*outcome*/, bool again) override {
        seen += std::to_string(job.number) + ":" + std::to_string(attempt) + (again ? "+ " : ". ");
    }
    std::string seen;
};

// A command that ran and failed.
entry_outcome command_failed(run_stop stop = {}) {
    entry_outcome outcome{static_cast<std::int16_t>(0x0100), true, stop};
    outcome.ran = true;
    return outcome;
}

// Entry 1's attempts write "try N" (past the memory bounds: it spills) and fail up to
// `failures` times; a refused entry fails without having run. Being first, its output
// would go straight out but for the retries.
entry_script flaky(entry_number n, int attempt, int failures, bool ran, bool stop) {
    if (n != 1)
        return ordinary(n);
    entry_script s;
    std::string id = std::to_string(attempt);
    s.output = {{1, "try " + id + "\n"}, {2, "err " + id + std::string(40, '.') + "\n"}};
    if (attempt <= failures)
        s.outcome = command_failed(stop ? run_stop{true, 1, 0} : run_stop{});
    s.outcome.ran = ran;
    return s;
}

std::string attempt_output(int attempt) {
    std::string id = std::to_string(attempt);
    return "try " + id + "\nerr " + id + std::string(40, '.') + "\n";
}

struct retry_case {
    const char* name;
    int retries;
    int failures;  // of entry 1's attempts
    bool ran;      // its command ran (not refused, its filter did not fail)
    bool stop_at_first_failure;
    std::string both;
    std::string attempts;  // of entry 1, as fake_watcher notes them
    bool failed;
    run_stop stop;
    int handed;
};

void PrintTo(const retry_case& c, std::ostream* out) {
    *out << c.name;
}

class scheduler_retries : public ::testing::TestWithParam<retry_case> {};

TEST_P(scheduler_retries, write_only_the_last_attempt_at_its_place) {
    const retry_case& c = GetParam();
    fs::path spill =
        fs::temp_directory_path() / ("vorn-retry-test-" + std::to_string(std::random_device{}()));
    fs::create_directory(spill);
    std::string spill_name = spill.string();
    fake_pool pool([&c](entry_number n, int attempt) {
        return flaky(n, attempt, c.failures, c.ran, c.stop_at_first_failure);
    });
    fake_sink sink;
    fake_watcher watcher;
    scheduler_limits limits;
    limits.window = 6;
    limits.entry_memory = 32;
    limits.spill_directory = spill_name.c_str();
    limits.stop_at_first_failure = c.stop_at_first_failure;
    limits.retries = c.retries;
    parallel_end end;
    {
        parallel_scheduler scheduler(pool, sink, limits);
        scheduler.name_of_input = [](int) { return "list"; };
        scheduler.watcher = &watcher;
        ASSERT_EQ(scheduler.start(2), 2);
        for (int n = 1; n <= 5; ++n) {
            parallel_job job;
            job.number = n;
            job.run_number = n;
            if (!scheduler.take(job))
                break;
        }
        end = scheduler.finish();
    }
    EXPECT_EQ(end.what, parallel_end::kind::finished);
    EXPECT_EQ(sink.both, c.both);
    EXPECT_EQ(end.failed, c.failed);
    EXPECT_EQ(end.stop.stops, c.stop.stops);
    EXPECT_EQ(end.stop.code, c.stop.code);
    std::string of_entry_1;
    std::istringstream words(watcher.seen);
    for (std::string word; words >> word;)
        if (word.rfind("1:", 0) == 0)
            of_entry_1 += word + " ";
    EXPECT_EQ(of_entry_1, c.attempts);
    // Every attempt whose command ran is a line of the job log.
    int attempts = 0;
    for (char ch : c.attempts) attempts += ch == '.' || ch == '+' ? 1 : 0;
    EXPECT_EQ(sink.ended_lines[1], c.ran ? attempts : 0);
    EXPECT_EQ(sink.ended_lines[2], 0);  // ordinary entries ran nothing of a command
    int handed_out = 0;
    for (entry_number n : pool.handed) handed_out += n == 1 ? 0 : 1;
    EXPECT_EQ(handed_out, c.handed);
    // Under -s a failed attempt may or may not stop the run: nothing waits behind one.
    if (c.retries > 0 && c.stop_at_first_failure) {
        EXPECT_EQ(pool.queued_behind, 0);
    }
    if (c.retries > 0 && !c.stop_at_first_failure) {
        EXPECT_GT(pool.queued_behind, 0);
    }
    // The dropped attempts' spill files went with them.
    EXPECT_TRUE(fs::is_empty(spill));
    fs::remove_all(spill);
}

const retry_case retry_cases[] = {
    {"a_retry_that_succeeds_writes_only_its_own_output",
     2,
     1,
     true,
     false,
     attempt_output(2) + expected_both(2, 5),
     "1:1 1:1+ 1:2 1:2. ",
     false,
     {},
     4},
    {"retries_exhausted_fail_the_entry_with_the_last_output",
     2,
     5,
     true,
     false,
     attempt_output(3) + expected_both(2, 5),
     "1:1 1:1+ 1:2 1:2+ 1:3 1:3. ",
     true,
     {},
     4},
    {"without_retries_the_output_streams_as_before",
     0,
     1,
     true,
     false,
     attempt_output(1) + expected_both(2, 5),
     "1:1 1:1. ",
     true,
     {},
     4},
    {"a_refused_entry_is_not_run_again",
     2,
     1,
     false,
     false,
     attempt_output(1) + expected_both(2, 5),
     "1:1 1:1. ",
     true,
     {},
     4},
    // Under -s a failed attempt stops nothing while another may follow.
    {"s_goes_on_past_an_attempt_that_a_retry_mends",
     1,
     1,
     true,
     true,
     attempt_output(2) + expected_both(2, 5),
     "1:1 1:1+ 1:2 1:2. ",
     false,
     {},
     4},
    // The workers finish the newest entry first: what was handed out beside entry 1's
    // attempts ran and is written after it.
    {"s_stops_after_the_last_attempt_fails",
     1,
     5,
     true,
     true,
     attempt_output(2) + expected_both(2, 5),
     "1:1 1:1+ 1:2 1:2. ",
     true,
     {true, 1, 0},
     4},
};

INSTANTIATE_TEST_SUITE_P(rows, scheduler_retries, ::testing::ValuesIn(retry_cases),
                         test_support::row_name{});

// Entry 1 fails and is to run again, but no worker is idle: its own runs entry 3, queued
// behind it, which stops the run. Entry 1 runs no more, and its failed attempt is its
// last, written at its place and failing the run.
TEST(scheduler_retries_stop, a_stop_while_a_retry_waits_makes_the_failed_attempt_the_last) {
    fake_pool pool([](entry_number n, int attempt) {
        entry_script s = flaky(n, attempt, 5, true, false);
        if (n == 3)
            s.outcome = entry_outcome{static_cast<std::int16_t>(0x0001), true, {true, 1, 0}};
        return s;
    });
    fake_sink sink;
    fake_watcher watcher;
    scheduler_limits limits;
    limits.window = 6;
    limits.retries = 1;
    parallel_scheduler scheduler(pool, sink, limits);
    scheduler.name_of_input = [](int) { return "list"; };
    scheduler.watcher = &watcher;
    ASSERT_EQ(scheduler.start(2), 2);
    for (int n = 1; n <= 3; ++n) {
        parallel_job job;
        job.number = n;
        ASSERT_TRUE(scheduler.take(job));
    }
    parallel_end end = scheduler.finish();
    EXPECT_EQ(end.what, parallel_end::kind::finished);
    EXPECT_EQ(pool.handed, (std::vector<entry_number>{1, 2, 3}));
    EXPECT_EQ(sink.both, attempt_output(1) + expected_both(2, 3));
    EXPECT_TRUE(end.failed);
    EXPECT_TRUE(end.stop.stops);
    EXPECT_EQ(watcher.seen, "1:1 2:1 3:1 1:1. 3:1. 2:1. ");
}

// A worker lost is no failed command: its entry is not run again.
TEST(scheduler_retries_lost, a_lost_worker_is_not_retried) {
    fake_pool pool([](entry_number n, int /*attempt*/) {
        entry_script s = ordinary(n);
        s.lost = n == 2;
        return s;
    });
    fake_sink sink;
    scheduler_limits limits;
    limits.window = 6;
    limits.retries = 3;
    parallel_scheduler scheduler(pool, sink, limits);
    scheduler.name_of_input = [](int) { return "list"; };
    ASSERT_EQ(scheduler.start(1), 1);
    for (int n = 1; n <= 3; ++n) {
        parallel_job job;
        job.number = n;
        ASSERT_TRUE(scheduler.take(job));
    }
    parallel_end end = scheduler.finish();
    EXPECT_TRUE(end.failed);
    // Entry 3, which waited behind it and never started, runs elsewhere; 2 runs once.
    EXPECT_EQ(std::count(pool.handed.begin(), pool.handed.end(), 2), 1);
    EXPECT_EQ(sink.both, expected_both(1, 2) +
                             "vorn: error: list:2: Worker ended before the entry's result\n" +
                             expected_both(3, 3));
}

}  // namespace
