// The driver's settings (fixed once the command line is read) and its run state, the
// fixed working texts of one entry, and the routines every way through the driver ends
// in: fatal_error and entry_error (report an error), check_status (the stop rule) and
// leave_program (the only way out). The texts below are sized once, by the capacities
// in force at start; the driver allocates nothing per entry.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/marked_text.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

/// The program's own name, used in messages, the temporary name and the help texts.
inline constexpr char program_name[] = "vorn";

/// The one executor of the run, which every command and filter line goes through; it
/// holds the capacities in force.
xs_executor& run_executor();

/// Capacities, in characters without the terminating NUL. The first four are the
/// capacities in force (run_executor().limits()); the -F set and the number of files are
/// fixed.
inline std::size_t text_capacity() {  ///< prefix, tail, file names, temp_name
    return run_executor().limits().text;
}
inline std::size_t command_capacity() {  ///< the composed command, the filter command line
    return run_executor().limits().command;
}
inline std::size_t entry_capacity() {  ///< one entry, continuation lines joined
    return run_executor().limits().entry;
}
inline std::size_t filter_line_capacity() {  ///< the filter's first output line
    return run_executor().limits().text;
}
inline constexpr std::size_t separators_capacity = 128;  ///< the -F set

/// The bytes a text of `capacity` counted characters may take (platform::counted_length):
/// what its buffer holds besides the NUL.
constexpr std::size_t room_for(std::size_t capacity) {
    return capacity * platform::bytes_per_counted_character;
}
inline constexpr int max_files = 200;

/// The statuses that fatal_error and entry_error store.
inline constexpr std::int16_t code_fatal = static_cast<std::int16_t>(0xFF00);
inline constexpr std::int16_t code_error = static_cast<std::int16_t>(0xFE00);

/// The entry a message is about: the run loop sets it while it handles one entry, so
/// that every message said meanwhile names it.
struct entry_place {
    const char* input = nullptr;  ///< the input's name in messages; null: no entry
    std::int64_t number = 0;      ///< the entry's number, as -f and -t count it
    const char* text = nullptr;   ///< the entry as read (it may hold NUL bytes)
    std::size_t length = 0;       ///< the bytes of text
};

/// What -e and -E echo before each command.
enum class echo_choice {
    nothing,
    entry,    ///< -e: the entry (the record taken from it)
    command,  ///< -E: the composed command
};

/// Which part of an entry is used: -<num> and -l.
enum class record_choice {
    whole_entry,  ///< no record option, or -0
    last,         ///< -l
    numbered,     ///< -<num>: record record_number
};

/// What the tail's filter words gave.
enum class filter_pair {
    none,
    given,          ///< a filter program and its command: entries pass through the filter
    lacks_command,  ///< the last filter program has no command after it
};

/// -t's "no upper limit".
inline constexpr std::int64_t no_last_line = -1;

/// What --resume and --resume-failed skip of the entries the job log shows.
enum class resume_choice {
    nothing,    ///< neither: the log is begun anew
    ended,      ///< --resume: every entry the log shows as ended
    succeeded,  ///< --resume-failed: only those that succeeded
};

/// What the command line asked for. parse_command_line fills it (through
/// settings_to_fill); from then on the driver only reads it (through settings).
struct driver_settings {
    // The texts below hold text_capacity() characters and their NUL, in the block that
    // size_driver_texts makes.
    char* prefix = nullptr;
    char* tail = nullptr;
    char* files[max_files] = {};  ///< only the first file_count are set
    int file_count = 0;
    bool read_standard_input = false;  ///< no file was named: file_count is 1, files unset
    filter_pair filter = filter_pair::none;
    const char* filter_program = nullptr;  ///< points into an argument word, after its dash
    const char* filter_command = nullptr;  ///< points into an argument word
    char separators[separators_capacity + 1] = " \t";
    record_choice record = record_choice::whole_entry;
    std::int64_t record_number = 0;  ///< for numbered: 1 or below takes the first
    echo_choice echo_mode = echo_choice::nothing;
    std::FILE* echo_stream = platform::stderr_stream();
    /// The echo stream is a terminal (decided once, before any worker starts): data's
    /// control bytes are shown there as messages show them.
    bool echo_on_terminal = false;
    bool stop_at_first_failure = false;  ///< -s: the first failure ends the run
    bool nul_entries = false;            ///< -z: entries end at NUL bytes, not at newlines
    bool entry_only_in_tail = false;     ///< -o: no entry after the prefix, only at @@
    int jobs = 1;                        ///< -j: how many entries run at once
    int retries = 0;                     ///< --retries: more attempts of a failed entry
    bool progress = false;               ///< --progress: a status line, on a terminal only
    std::int64_t batch_size = 0;         ///< -n: up to this many entries a command; 0: one, as read
    bool dry_run = false;  ///< --dry-run: each command written as -E writes it, none run
    /// --timeout: how long an entry's programs, its filter's included, may run, in
    /// nanoseconds; 0 for as long as they take.
    std::int64_t timeout = 0;
    const char* timeout_text = nullptr;  ///< --timeout's value as written, for its message
    /// --shard=K/N: the run takes the entries whose run number less 1 is shard_index
    /// modulo shard_count (1: every entry).
    std::int64_t shard_index = 0;
    std::int64_t shard_count = 1;
    const char* job_log = nullptr;  ///< --joblog: the log's name (an argument word), or null
    resume_choice resume = resume_choice::nothing;
    // The two numbers hold 16-bit values, or 64-bit ones with the host's capacities.
    std::int64_t first_line = 1;
    std::int64_t last_line = no_last_line;
    char quote[2] = "";
};

namespace driver_detail {
inline driver_settings writable_settings;
}  // namespace driver_detail

/// The settings of the run, read by every part of the driver.
inline const driver_settings& settings = driver_detail::writable_settings;

/// The settings as the command-line grammar fills them (and as a test sets a run up).
inline driver_settings& settings_to_fill() {
    return driver_detail::writable_settings;
}

/// What the stop rule decided: whether the run stops, and how it then ends.
struct run_stop {
    bool stops = false;  ///< no further entry is started
    int code = 0;        ///< the exit code it asks for (0 or 1)
    int signal = 0;      ///< nonzero: the run ends by this signal (a reader that has gone)
};

/// The state of the run, which changes as it goes.
struct driver_record {
    // The signal handler reads these two: state it may read safely.
    volatile std::sig_atomic_t temp_used = 0;   ///< once set, every way out deletes temp_name
    volatile std::sig_atomic_t temp_slot = -1;  ///< temp_name's slot of remember_temp_file, or -1
    bool temp_made = false;                     ///< temp_name has been made (once a run)
    char* temp_name = nullptr;                  ///< text_capacity() characters
    std::int16_t status = 0;                    ///< the last status
    bool failed = false;        ///< once any status of the run had a nonzero high byte
    bool limits_noted = false;  ///< note_host_capacities has said its note
    bool capacity_hit = false;  ///< under -j: the entry's capacity message wants the note
    entry_place entry_at;       ///< the entry being handled, for messages
    bool quiet = false;         ///< while set, report and the errors say nothing
    /// The run number of the entry last counted: every entry in its input's -f/-t range
    /// that has the chosen record, over the inputs in order, from 1.
    std::int64_t run_number = 0;
    run_stop stop;              ///< set by the stop rule; the loop that runs the entries acts on it
    bool failure_said = false;  ///< the run's failure sink has said a failure of the executor
};

/// The working texts of one entry, rebuilt for every entry. The expanded tail holds as
/// much as the command can, so that only the command's limit can bite.
struct driver_working_texts {
    char* entry = nullptr;          ///< entry_capacity() characters
    std::size_t entry_length = 0;   ///< the bytes read_entry stored in entry, NULs included
    bool entry_cut = false;         ///< while set, entry is only the start of a longer one
    char* entry_as_read = nullptr;  ///< entry_capacity() characters: entry before -<num>
    marked_text command;            ///< command_capacity() characters, with their origins
    marked_text expanded_tail;      ///< command_capacity() characters, with their origins
    char* filter_line = nullptr;    ///< filter_line_capacity() characters
    char* tail_copy = nullptr;      ///< text_capacity() characters
};

/// What a parallel run puts in front of the way out of a fatal error (null otherwise):
/// it runs first in leave_program, with its code (a worker hands its entry back, the
/// parent ends its workers and removes its files).
struct parallel_ways_out {
    void (*leaving)(int code) = nullptr;
};

extern driver_record driver_state;
extern parallel_ways_out parallel_hooks;
extern driver_working_texts driver_texts;

/// Sizes the texts of the settings, driver_state and driver_texts by the capacities in
/// force, all empty (the file names unset), in one block that lasts until the next
/// call. Called once at start; the way out of memory (fixed message, exit code 1) when
/// there is none.
void size_driver_texts();

/// Puts the settings, driver_state and driver_texts back to their defaults, sized by
/// the capacities in force (for tests).
void reset_driver_state();

/// Ignores the termination signals, deletes the filter's file once temp_used is set
/// and any pipe file of a line cut short, and ends the process with exit code 1 when `code` is
/// nonzero, else 0. Streams are flushed. The way out of a fatal error, and the last step
/// of a run (end_run).
[[noreturn]] void leave_program(int code);

/// Ends a run that has handled its entries: by `stop.signal` when that is set (the
/// files deleted first, in silence), else through leave_program with exit code 1 when
/// `failed` or stop.code, else 0.
[[noreturn]] void end_run(bool failed, const run_stop& stop);

/// The handler of the termination signals: does only what is safe in a handler (ignore
/// the signals, delete the filter's file and the pipe files of the line that was
/// running), then ends the process by `signal_number` (platform::end_by_signal), or
/// with exit code 1 where the host cannot.
void leave_program_on_signal(int signal_number);

/// Writes "vorn: error: " and `message` formatted with the arguments, and a newline, to
/// standard error, and nothing else: the status and the run are left as they are.
/// While entry_at names an entry, its input and number follow "vorn: error: " as
/// "NAME:N: ". A message that cannot be written ends the program (see
/// leave_on_write_error).
__attribute__((format(printf, 1, 2))) void report(const char* message, ...);

/// The line report would write for `message` (taken as it is) about the entry `at`,
/// its newline included, for a message that must wait for the entry's turn.
std::string report_line(const entry_place& at, const char* message);

/// Writes `c` into `shown` as a message shows a byte of an entry: a tab as \t, every
/// other control byte as \xHH, any other byte as itself; so a message stays one line.
void show_byte(char c, char (&shown)[5]);

/// A fatal error: as report (the entry is not appended), then the run has failed,
/// status is code_fatal and the program leaves with exit code 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal_error(const char* message, ...);

/// An error that skips the entry being handled (or an input): as report, and while
/// entry_at names an entry the message ends in ": " and the entry as read, a tab shown
/// as \t and every other control byte as \xHH, so that it stays one line. The run has
/// failed and status is code_error; with stop_at_first_failure set the stop rule stops
/// the run (exit code 1). It returns, and the caller runs nothing more for that entry.
__attribute__((format(printf, 1, 2))) void entry_error(const char* message, ...);

/// The entry_error for a command (or a filter command line) over command_capacity()
/// characters: "Command line is too long(MAX:%d)".
void report_command_too_long();

/// After the first message of a run about a capacity that VORN_LIMITS=host raises (a
/// text, the command, the tail, a number's range): writes one line saying so, unless the
/// host's capacities are in force already. Once a run. In a run over workers (runs_in_workers) a
/// message about an entry only sets driver_state.capacity_hit: a worker cannot tell whether another
/// said it, so the parent says it after the first such entry's output.
void note_host_capacities();

/// The line note_host_capacities writes, said now to vorn's standard error (once a run:
/// nothing when it has been said). Returns 0, or the errno value of a failed write.
int write_host_capacities_note();

/// fatal_error for a capacity that VORN_LIMITS=host raises: the message, then
/// note_host_capacities, then the way out.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal_capacity_error(const char* message,
                                                                             ...);

/// entry_error for a capacity that VORN_LIMITS=host raises: the message, then
/// note_host_capacities, then as entry_error.
__attribute__((format(printf, 1, 2))) void entry_capacity_error(const char* message, ...);

/// Ends the program after a failed write of vorn's own to `stream` (standard output or
/// standard error), with errno as it was left: "Can't write standard output: REASON"
/// (or standard error) on standard error, as far as it can still be written, the
/// temporary files deleted, exit code 1. A reader that has gone (EPIPE) ends it by
/// SIGPIPE instead, in silence, as a program's write to it would.
[[noreturn]] void leave_on_write_error(std::FILE* stream);

/// The stop rule: stores `status` (a nonzero high byte fails the run: failed is set);
/// stops the run (driver_state.stop) with exit code 1 when its low byte is nonzero (the
/// command interpreter did not run), by SIGPIPE when a program's reader has gone (141),
/// and with code 1 when the status is nonzero and stop_at_first_failure is set. False
/// once the run stops: the caller runs nothing more.
bool check_status(std::int16_t status);
