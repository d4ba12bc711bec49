// Several entries at once. The parent reads the inputs as the sequential loop does and
// hands each entry in range, as a job record, to an idle worker; a worker handles it
// exactly as the sequential loop would, with its standard output and standard error on
// temporary files of its own, and sends back a result record: the status, whether the
// entry failed, whether the stop rule would have ended the program (and with what
// code), and the names of the files that hold what it wrote. The parent writes those
// files, whole and in entry order, and deletes them.
//
// At most `window` entries are between being handed out and being written, so that a
// slow entry holds back a bounded number of files, and memory stays flat however many
// entries there are.
#include "driver/parallel_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/entry_reader.h"
#include "driver/run_loop.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace {

// What the parent sends for one entry; the entry's bytes follow.
struct job_record {
    std::int64_t number = 0;  ///< as -f and -t count it
    std::int32_t input = 0;   ///< the input's index
    std::int32_t got = 0;     ///< the entry_read that read_entry gave
    std::uint64_t length = 0;
    std::int64_t encoding = 0;  ///< of the entry's input, platform::entry_encoding()
};

// What a worker sends back for one entry; the names of the files that hold its
// standard output and standard error follow (a length of 0: it wrote nothing there).
struct result_record {
    std::int16_t status = 0;
    std::uint8_t failed = 0;  ///< a status of the entry had a nonzero high byte
    std::uint8_t left = 0;    ///< the stop rule or a fatal error would have ended the run
    std::int32_t code = 0;    ///< the code it would have left with
    std::uint32_t name_length[2] = {0, 0};
};

constexpr char output_template[2][9] = {"j1XXXXXX", "j2XXXXXX"};

// ---------------------------------------------------------------------------------
// The worker's side.

struct worker_side {
    platform::worker_channel channel;
    std::unique_ptr<char[]> name[2];  // the files now on handles 1 and 2
    int slot[2] = {-1, -1};           // their slots among the files a signal deletes
    std::size_t name_size = 0;
    bool handing_back = false;
    std::string record;  // the result record and its names, kept from entry to entry
};

worker_side worker_files;

// Makes a new file for handle `which` (1 or 2) and puts it there. Signals are held by
// the caller, so that the file is never left behind unremembered.
void make_output_file(int which) {
    worker_side& w = worker_files;
    char* name = w.name[which - 1].get();
    const char* directory = platform::pipe_file_directory();
    int written = std::snprintf(name, w.name_size, "%s%s%s", directory,
                                platform::temp_joint(directory), output_template[which - 1]);
    platform::owned_fd file;
    if (written > 0 && static_cast<std::size_t>(written) < w.name_size)
        file = platform::create_temp_handle(name);
    if (!file) {
        platform::hold_termination_signals(false);
        fatal_error("Can't make temporary file '%s'", name);
    }
    w.slot[which - 1] = platform::remember_temp_file(name);
    platform::dup_onto(file.get(), which);
}

// Sends the result of the entry just handled: `left` when the program would have ended
// there, with `code`. A file that holds output goes to the parent with it, and a new one
// takes its handle (the null device when the worker leaves).
void hand_back(bool left, int code) {
    worker_side& w = worker_files;
    if (w.handing_back)
        return;
    w.handing_back = true;
    std::fflush(platform::stdout_stream());
    std::fflush(platform::stderr_stream());
    result_record result;
    result.status = driver_state.status;
    result.failed = driver_state.failed ? 1 : 0;
    result.left = left ? 1 : 0;
    result.code = code;
    w.record.assign(sizeof result, '\0');
    // From here until the record is sent, the files handed over are nobody's to delete
    // but the parent's, which learns of them only from the record.
    platform::hold_termination_signals(true);
    for (int which = 1; which <= 2; ++which) {
        if (platform::file_size(which) <= 0)
            continue;
        const char* name = w.name[which - 1].get();
        result.name_length[which - 1] = static_cast<std::uint32_t>(std::strlen(name));
        w.record += name;
        platform::forget_temp_file(w.slot[which - 1]);
        w.slot[which - 1] = -1;
        // The handle is moved off the file before the parent reads it, so that no host
        // keeps it from being deleted.
        if (!left) {
            make_output_file(which);
        } else {
            platform::owned_fd null =
                platform::open_file(platform::null_device, platform::o_wronly);
            if (null)
                platform::dup_onto(null.get(), which);
        }
    }
    std::memcpy(w.record.data(), &result, sizeof result);
    platform::write_all(w.channel.results, w.record.data(), w.record.size());
    platform::hold_termination_signals(false);
    w.handing_back = false;
}

// The worker's ends of its pipes, closed on its way out.
void close_channel() {
    worker_side& w = worker_files;
    for (int* end : {&w.channel.jobs, &w.channel.results}) {
        if (*end >= 0)
            platform::close_fd(*end);
        *end = -1;
    }
}

void worker_leaving(int code) {
    parallel_hooks.leaving = nullptr;
    hand_back(true, code);
    close_channel();
}

}  // namespace

[[noreturn]] void run_worker(platform::worker_channel channel) {
    worker_side& w = worker_files;
    w.channel = channel;
    parallel_hooks = {};
    // No command of a parallel run reads vorn's standard input: several would race for it.
    if (platform::owned_fd null = platform::open_file(platform::null_device, platform::o_rdonly))
        platform::dup_onto(null.get(), 0);
    w.name_size = run_executor().limits().name + 1;
    for (auto& name : w.name) name.reset(new char[w.name_size]);
    platform::hold_termination_signals(true);
    make_output_file(1);
    make_output_file(2);
    platform::hold_termination_signals(false);
    parallel_hooks.leaving = worker_leaving;
    for (;;) {
        job_record job;
        if (platform::read_exactly(channel.jobs, &job, sizeof job) != 0 ||
            job.length > entry_capacity() ||
            platform::read_exactly(channel.jobs, driver_texts.entry, job.length) != 0) {
            // The jobs have ended: the worker's own files go with it.
            parallel_hooks = {};
            close_channel();
            leave_program(0);
        }
        driver_texts.entry[job.length] = '\0';
        driver_texts.entry_length = job.length;
        platform::set_entry_encoding(static_cast<int>(job.encoding));
        driver_state.status = 0;
        driver_state.failed = false;
        handle_entry(static_cast<entry_read>(job.got), input_name(job.input), job.number);
        hand_back(false, 0);
    }
}

namespace {

// ---------------------------------------------------------------------------------
// The parent's side.

// An entry handed out and not yet written.
struct waiting_entry {
    bool done = false;
    int input = 0;  // where the entry was read, for a message about it
    entry_number number = 0;
    std::string name[2];  // the files of its output; empty: none
};

struct scheduler {
    std::vector<platform::worker> workers;
    std::unique_ptr<bool[]> busy;       // has a job out
    std::vector<std::uint64_t> job_of;  // the sequence number of its job
    std::vector<int> idle;
    std::vector<waiting_entry> waiting;  // a ring of `window` entries
    std::uint64_t first_unwritten = 0;
    std::uint64_t next = 0;
    std::vector<char> job_bytes;
    bool stopping = false;
    bool left_failed = false;
    // Set while the parent waits or reads or writes, when a signal may end the run at once
    // from the handler: none of the state above is being changed then.
    volatile std::sig_atomic_t safe = 0;
    bool writing = false;  // copying an entry's output to vorn's own
};

scheduler run;

// A name read back from a result record during the ending; kept out of the stack of a
// handler.
char drained_name[xs_largest_name + 1];

// Reads the names of a result into `into`, or, without `into`, deletes the files they
// name (a run that is ending). False when the record is cut short.
bool read_names(int fd, const result_record& result, std::string* into) {
    for (int which = 0; which < 2; ++which) {
        std::uint32_t length = result.name_length[which];
        if (length == 0)
            continue;
        if (length > xs_largest_name)
            return false;
        if (into != nullptr) {
            into[which].resize(length);
            if (platform::read_exactly(fd, into[which].data(), length) != 0)
                return false;
        } else {
            if (platform::read_exactly(fd, drained_name, length) != 0)
                return false;
            drained_name[length] = '\0';
            platform::unlink_file(drained_name);
        }
    }
    return true;
}

// Ends the run at once: every worker gets `signal_number` (its program too), the
// results still on their way and every file that waits are deleted. Only steps that are
// safe in a signal handler, on memory that is not being changed.
void abandon(int signal_number) {
    platform::ignore_termination_signals();
    for (platform::worker& worker : run.workers) platform::signal_worker(worker, signal_number);
    for (platform::worker& worker : run.workers) {
        platform::end_jobs(worker);
        result_record result;
        while (worker.results >= 0 &&
               platform::read_exactly(worker.results, &result, sizeof result) == 0 &&
               read_names(worker.results, result, nullptr)) {
        }
        platform::wait_for_worker(worker);
    }
    for (std::uint64_t seq = run.first_unwritten; seq < run.next; ++seq) {
        waiting_entry& entry = run.waiting[seq % run.waiting.size()];
        for (const std::string& name : entry.name)
            if (!name.empty())
                platform::unlink_file(name.c_str());
    }
    run.first_unwritten = run.next;
}

[[noreturn]] void abandon_and_end(int signal_number) {
    parallel_hooks = {};
    abandon(signal_number);
    leave_program_on_signal(signal_number);
    platform::exit_now(1);
}

void enter_safe() {
    run.safe = 1;
    if (int noted = platform::signal_noted_for_workers(); noted != 0)
        abandon_and_end(noted);
}

void leave_safe() {
    run.safe = 0;
}

void parent_signal(int signal_number) {
    if (run.safe != 0)
        abandon_and_end(signal_number);
    platform::note_signal_for_workers(signal_number);
}

// Copies the file `name` to handle `to` (1 or 2) and deletes it.
void write_output(std::string& name, int to) {
    if (name.empty())
        return;
    run.writing = true;
    enter_safe();
    int copied = platform::copy_file_to(name.c_str(), to);
    if (copied < 0) {
        // A reader that has gone sent a signal too: that ends the run as it ends.
        if (int noted = platform::signal_noted_for_workers(); noted != 0)
            abandon_and_end(noted);
        leave_safe();
        leave_on_write_error(to == 1 ? platform::stdout_stream() : platform::stderr_stream());
    }
    leave_safe();
    run.writing = false;
    platform::unlink_file(name.c_str());
    name.clear();
}

// Writes every entry whose turn has come.
void write_ready() {
    while (run.first_unwritten < run.next) {
        waiting_entry& entry = run.waiting[run.first_unwritten % run.waiting.size()];
        if (!entry.done)
            return;
        write_output(entry.name[0], 1);
        write_output(entry.name[1], 2);
        entry.done = false;
        ++run.first_unwritten;
    }
}

bool any_busy() {
    for (std::size_t i = 0; i < run.workers.size(); ++i)
        if (run.busy[i])
            return true;
    return false;
}

// Waits for one result and writes what has become ready.
void take_result() {
    enter_safe();
    int index = platform::wait_for_result(run.workers.data(), run.busy.get(), run.workers.size());
    leave_safe();
    if (index < 0)
        abandon_and_end(platform::signal_noted_for_workers());
    auto i = static_cast<std::size_t>(index);
    platform::worker& worker = run.workers[i];
    waiting_entry& entry = run.waiting[run.job_of[i] % run.waiting.size()];
    result_record result;
    bool whole = platform::read_exactly(worker.results, &result, sizeof result) == 0 &&
                 read_names(worker.results, result, entry.name);
    if (!whole) {
        // A worker that ended in the middle of an entry (out of memory, killed): what
        // the entry wrote is lost, so that is said; the entry failed and the run ends.
        driver_state.entry_at = {input_name(entry.input), entry.number, nullptr, 0};
        report("Worker ended before the entry's result");
        driver_state.entry_at = {};
        result = result_record{};
        result.failed = 1;
        result.left = 1;
        result.code = 1;
    }
    entry.done = true;
    run.busy[i] = false;
    // A worker that left, or has gone, takes no more jobs.
    if (result.left == 0 && whole)
        run.idle.push_back(index);
    if (result.failed != 0)
        driver_state.failed = true;
    driver_state.status = result.status;
    if (result.left != 0) {
        run.stopping = true;
        if (result.code != 0)
            run.left_failed = true;
    }
    write_ready();
}

// Lets every entry handed out finish, writes them all, and ends the workers.
void finish_run() {
    while (any_busy()) take_result();
    write_ready();
    for (platform::worker& worker : run.workers) platform::end_jobs(worker);
    for (platform::worker& worker : run.workers) platform::wait_for_worker(worker);
}

bool hand_out(entry_read got, int input, entry_number number) {
    while (!run.stopping &&
           (run.idle.empty() || run.next - run.first_unwritten >= run.waiting.size()))
        take_result();
    if (run.stopping)
        return false;
    int index = run.idle.back();
    run.idle.pop_back();
    auto i = static_cast<std::size_t>(index);
    job_record job;
    job.number = number;
    job.input = input;
    job.got = static_cast<std::int32_t>(got);
    job.length = driver_texts.entry_length;
    job.encoding = platform::entry_encoding();
    std::memcpy(run.job_bytes.data(), &job, sizeof job);
    std::memcpy(run.job_bytes.data() + sizeof job, driver_texts.entry, job.length);
    waiting_entry& entry = run.waiting[run.next % run.waiting.size()];
    entry.done = false;
    entry.input = input;
    entry.number = number;
    run.job_of[i] = run.next;
    ++run.next;
    run.busy[i] = true;
    // A worker that has gone before it could take the job is said by its missing result.
    static_cast<void>(
        platform::write_all(run.workers[i].jobs, run.job_bytes.data(), sizeof job + job.length));
    return true;
}

// Reading an input may wait as long as its writer: a signal meanwhile ends the run.
bool take_entry(entry_read got, int input, entry_number number) {
    leave_safe();
    bool more = hand_out(got, input, number);
    enter_safe();
    return more;
}

void parent_leaving(int /*code*/) {
    // A fatal error of the run (with -s an input that cannot be opened): the entries
    // running finish and are written; a failed write of their output ends them instead.
    static int depth = 0;
    ++depth;
    if (depth == 1 && !run.writing) {
        leave_safe();
        run.stopping = true;
        finish_run();
    } else {
        abandon(platform::signal_noted_for_workers() != 0 ? platform::signal_noted_for_workers()
                                                          : SIGTERM);
    }
    parallel_hooks = {};
}

}  // namespace

[[noreturn]] void run_parallel(int argc, char** argv) {
    const auto count = static_cast<std::size_t>(settings.jobs);
    run.workers.resize(count);
    run.busy.reset(new bool[count]());
    run.job_of.assign(count, 0);
    run.waiting.resize(2 * count + 16);
    run.job_bytes.resize(sizeof(job_record) + entry_capacity() + 1);
    parallel_hooks.signal = parent_signal;
    parallel_hooks.leaving = parent_leaving;
    for (std::size_t i = 0; i < count; ++i) {
        if (!platform::start_worker(run.workers[i], argc, argv, run_worker)) {
            run.workers.resize(i);
            if (i == 0)
                fatal_error("Can't start a worker: %s", std::strerror(errno));
            break;
        }
        run.idle.push_back(static_cast<int>(i));
    }
    // The idle ones are taken from the back: the first started takes the first entry.
    std::reverse(run.idle.begin(), run.idle.end());
    enter_safe();
    read_inputs(take_entry);
    leave_safe();
    finish_run();
    parallel_hooks = {};
    leave_program(driver_state.failed || run.left_failed ? 1 : 0);
}
