// The driver's one module-wide record of settings and run state, the fixed working
// texts of one entry, and the three routines every way through the driver ends in:
// complain (report an error), check_status (the stop rule) and leave_program (the
// only way out). The texts below are sized once, by the capacities in force at start;
// the driver allocates nothing per entry.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "execution/xsystem.h"
#include "platform/capacities.h"
#include "platform/platform.h"

/// The program's own name, used in messages, the temporary name and the help texts.
inline constexpr char program_name[] = "vorn";

/// Capacities, in characters without the terminating NUL. The first four are the
/// capacities in force (platform::limits()); the -F set and the number of files are fixed.
inline std::size_t text_capacity() {  ///< prefix, tail, file names, temp_name
    return platform::limits().text;
}
inline std::size_t command_capacity() {  ///< the composed command, the filter command line
    return platform::limits().command;
}
inline std::size_t entry_capacity() {  ///< one entry, continuation lines joined
    return platform::limits().entry;
}
inline std::size_t filter_line_capacity() {  ///< the filter's first output line
    return platform::limits().text;
}
inline constexpr std::size_t separators_capacity = 128;  ///< the -F set
inline constexpr int max_files = 200;

/// The two error codes of complain.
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

struct driver_record {
    std::int16_t parse_state = 0;          ///< grammar state: 0 options, 1 command, 2 files, 3 tail
    std::int16_t filter_state = 0;         ///< 1 while the filter program waits for its command
    std::int16_t filter_mode = 0;          ///< 1 once a complete filter pair was given
    const char* filter_program = nullptr;  ///< points into an argument word
    const char* filter_command = nullptr;  ///< points into an argument word
    char separators[separators_capacity + 1] = " \t";
    std::int64_t record = 0;     ///< 0 whole entry, -1 last record, N record N
    std::int16_t echo_mode = 0;  ///< 0 none, 1 the entry, 2 the composed command
    std::int16_t sudden_exit = 0;
    std::int16_t use_stdin = 0;
    // The three numbers hold 16-bit values, or 64-bit ones with the host's capacities.
    std::int64_t first_line = 1;
    std::int64_t last_line = -1;   ///< -1: no upper limit
    std::int16_t nul_entries = 0;  ///< -z: entries end at NUL bytes, not at newlines
    char quote[2] = "";
    // The signal handler reads these two: state it may read safely.
    volatile std::sig_atomic_t temp_used = 0;  ///< once set, every way out deletes temp_name
    std::int16_t temp_made = 0;
    volatile std::sig_atomic_t temp_slot = -1;  ///< temp_name's slot of remember_temp_file, or -1
    std::FILE* echo_stream = platform::stderr_stream();
    std::int16_t status = 0;  ///< the last status
    std::int16_t failed = 0;  ///< 1 once any status of the run had a nonzero high byte
    entry_place entry_at;     ///< the entry being handled, for messages
    // The texts below hold text_capacity() characters and their NUL.
    char* prefix = nullptr;
    char* tail = nullptr;
    char* files[max_files] = {};  ///< only the first file_count are set
    std::int16_t file_count = 0;
    char* temp_name = nullptr;
};

/// The working texts of one entry, rebuilt for every entry. The word and the expanded
/// tail hold as much as the command can, so that only the command's limit can bite.
struct driver_working_texts {
    char* entry = nullptr;          ///< entry_capacity() characters
    std::size_t entry_length = 0;   ///< the bytes read_entry stored in entry, NULs included
    char* entry_as_read = nullptr;  ///< entry_capacity() characters: entry before -<num>
    char* command = nullptr;        ///< command_capacity() characters
    char* expanded_tail = nullptr;  ///< command_capacity() characters
    char* word = nullptr;           ///< command_capacity() characters
    char* filter_line = nullptr;    ///< filter_line_capacity() characters
    char* tail_copy = nullptr;      ///< text_capacity() characters
    /// Where every byte of command and of expanded_tail came from (xs_from_template,
    /// xs_from_entry, xs_from_filter), so that data is told from the command's own text.
    unsigned char* command_origin = nullptr;        ///< command_capacity() + 1 values
    unsigned char* expanded_tail_origin = nullptr;  ///< command_capacity() + 1 values
};

extern driver_record driver_state;
extern driver_working_texts driver_texts;

/// The one executor of the run, which every command and filter line goes through.
xs_executor& run_executor();

/// Sizes the texts of driver_state and driver_texts by the capacities in force, all
/// empty (the file names unset), in one block that lasts until the next call. Called
/// once at start; the way out of memory (fixed message, exit code 1) when there is none.
void size_driver_texts();

/// Puts driver_state and driver_texts back to their defaults, sized by the capacities
/// in force (for tests).
void reset_driver_state();

/// Ignores the termination signals, deletes the filter's file once temp_used is set
/// and any pipe file of a line cut short, and ends the process with exit code 1 when `code` is
/// nonzero, else 0. Streams are flushed.
[[noreturn]] void leave_program(int code);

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

/// Writes `c` into `shown` as a message shows a byte of an entry: a tab as \t, every
/// other control byte as \xHH, any other byte as itself; so a message stays one line.
void show_byte(char c, char (&shown)[5]);

/// As report. A code with a nonzero high byte fails the run (failed is set). For
/// code_fatal, or any code when sudden_exit is set, stores `code` in status and leaves
/// the program (exit code 1); otherwise returns. A code_error message while entry_at
/// names an entry skips that entry, and ends in ": " and the entry as read, a tab
/// shown as \t and every other control byte as \xHH, so that it stays one line.
__attribute__((format(printf, 1, 3))) void complain(const char* message, int code, ...);

/// Ends the program after a failed write of vorn's own to `stream` (standard output or
/// standard error), with errno as it was left: "Can't write standard output: REASON"
/// (or standard error) on standard error, as far as it can still be written, the
/// temporary files deleted, exit code 1.
[[noreturn]] void leave_on_write_error(std::FILE* stream);

/// The stop rule: stores `status` (a nonzero high byte fails the run: failed is set);
/// leaves the program with exit code 1 when its low byte is nonzero (the command
/// interpreter did not run, or a program's reader has gone), and with the status's high byte when
/// the status is nonzero and sudden_exit is set.
void check_status(std::int16_t status);
