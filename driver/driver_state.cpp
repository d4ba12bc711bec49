// The driver state, its error reports, the stop rule and the way out.
#include "driver/driver_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/progress_line.h"
#include "driver/run_loop.h"
#include "platform/platform.h"

driver_record driver_state;
driver_working_texts driver_texts;
parallel_ways_out parallel_hooks;

namespace {

// The one block every text lives in. Not from operator new: the new-handler would end
// the program with the executor's message, and this block has a message of its own.
struct free_block {
    void operator()(char* block) const noexcept { std::free(block); }
};
std::unique_ptr<char, free_block> text_block;

}  // namespace

xs_executor& run_executor() {
    // Never destroyed: the environment points at its CMDLINE string until the process
    // ends.
    static xs_executor& executor = *new xs_executor;
    return executor;
}

void size_driver_texts() {
    const std::size_t text = room_for(text_capacity()) + 1;
    const std::size_t command = room_for(command_capacity()) + 1;
    const std::size_t entry = room_for(entry_capacity()) + 1;
    const std::size_t filter_line = room_for(filter_line_capacity()) + 1;
    // The file names come last and are left untouched, so only the ones given take
    // memory: with the host's capacities they alone would be most of the block.
    const std::size_t size = 4 * text + 4 * command + 2 * entry + filter_line + max_files * text;
    text_block.reset(static_cast<char*>(std::malloc(size)));
    if (!text_block)
        fatal_error("Out of memory");
    char* next = text_block.get();
    auto take = [&next](std::size_t length) {
        char* text_start = next;
        *text_start = '\0';
        next += length;
        return text_start;
    };
    driver_settings& filled = settings_to_fill();
    filled.prefix = take(text);
    filled.tail = take(text);
    driver_state.temp_name = take(text);
    driver_texts.tail_copy = take(text);
    auto take_marked = [&take](std::size_t length) {
        marked_text marked;
        marked.text = take(length);
        marked.origin = reinterpret_cast<unsigned char*>(take(length));
        marked.origin[0] = xs_from_template;
        marked.room = length - 1;
        marked.capacity = command_capacity();
        return marked;
    };
    driver_texts.command = take_marked(command);
    driver_texts.expanded_tail = take_marked(command);
    driver_texts.entry = take(entry);
    driver_texts.entry_as_read = take(entry);
    driver_texts.filter_line = take(filter_line);
    for (char*& file : filled.files) {
        file = next;
        next += text;
    }
}

void reset_driver_state() {
    platform::forget_temp_file(driver_state.temp_slot);
    settings_to_fill() = driver_settings{};
    driver_state = driver_record{};
    driver_texts = driver_working_texts{};
    size_driver_texts();
}

namespace {

// A message line of the largest capacity in the bytes of its UTF-8 form, its newline and
// its NUL.
constexpr std::size_t message_line_size = room_for(xs_largest_message) + 2;

// The filter's file once in use, and the pipe files of a line cut short. Safe in a
// signal handler. The filter's file is forgotten by the table first, so that it is
// deleted once: a second unlink could remove a file another run has made meanwhile
// under the freed name.
void delete_temporary_files() {
    platform::forget_temp_file(driver_state.temp_slot);
    if (driver_state.temp_used != 0)
        platform::unlink_file(driver_state.temp_name);
    platform::remove_temp_files();
}

}  // namespace

[[noreturn]] void end_run(bool failed, const run_stop& stop) {
    if (stop.signal != 0) {
        if (parallel_hooks.leaving != nullptr)
            parallel_hooks.leaving(1);
        std::fflush(nullptr);
        platform::ignore_termination_signals();
        delete_temporary_files();
        platform::end_by_signal(stop.signal);
        platform::exit_now(1);
    }
    leave_program(failed || stop.code != 0 ? 1 : 0);
}

[[noreturn]] void leave_program(int code) {
    if (parallel_hooks.leaving != nullptr)
        parallel_hooks.leaving(code);
    platform::ignore_termination_signals();
    delete_temporary_files();
    platform::exit_process(code != 0 ? 1 : 0);
}

void leave_program_on_signal(int signal_number) {
    // Only async-signal-safe steps: the streams may be in the middle of a write. The
    // caller is told of the signal as it would be by any program it killed, so a
    // calling shell stops its loop; where the host has no such end, the exit code is 1.
    platform::ignore_termination_signals();
    delete_temporary_files();
    platform::end_by_signal(signal_number);
    platform::exit_now(1);
}

void show_byte(char c, char (&shown)[5]) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\t')
        std::snprintf(shown, sizeof shown, "\\t");
    else if (byte < 0x20 || byte == 0x7F)
        std::snprintf(shown, sizeof shown, "\\x%02X", byte);
    else
        std::snprintf(shown, sizeof shown, "%c", c);
}

namespace {

// Appends `text` (`length` bytes) to `line` at `used`, within `size`, each byte as
// show_byte writes it: a message is one line, whatever an entry holds. A byte whose form
// does not fit whole ends it; `whole` says whether all of `text` went in.
std::size_t append_escaped(char* line, std::size_t used, std::size_t size, const char* text,
                           std::size_t length, bool* whole = nullptr) {
    std::size_t i = 0;
    for (; i < length; ++i) {
        char shown[5];
        show_byte(text[i], shown);
        std::size_t form = std::strlen(shown);
        if (used + form + 1 > size)
            break;
        std::memcpy(line + used, shown, form + 1);
        used += form;
    }
    if (whole != nullptr)
        *whole = i == length;
    return used;
}

// Appends the entry `at` names, each byte as show_byte writes it; an entry that is only
// the start of a longer one, or that the line cannot hold, ends in "..." so that the
// reader knows it is not all.
std::size_t append_entry(char* line, std::size_t used, std::size_t size, const entry_place& at) {
    constexpr char more[] = "...";
    constexpr std::size_t more_length = sizeof more - 1;
    if (used + more_length + 1 > size)
        return used;  // the message itself filled the line
    bool whole = false;
    std::size_t length = append_escaped(line, used, size, at.text, at.length, &whole);
    const bool cut = at.text == driver_texts.entry && driver_texts.entry_cut;
    if (whole && !cut)
        return length;
    if (length + more_length + 1 > size)
        length = append_escaped(line, used, size - more_length, at.text, at.length);
    std::memcpy(line + length, more, more_length + 1);
    return length + more_length;
}

// Composes into `line` (message_line_size) the message as report and
// entry_error say it about the entry `at`; returns its length, the newline included.
__attribute__((format(printf, 4, 0))) std::size_t compose_message(char* line, const char* kind,
                                                                  bool with_entry,
                                                                  const char* message,
                                                                  std::va_list arguments,
                                                                  const entry_place& at) {
    // Long enough for any message with its arguments under the capacities in force (a
    // longer one, such as a pipe file in a long TMP, is cut, never overrun).
    const std::size_t size = room_for(run_executor().limits().message) + 1;
    auto used = [size](int written) {
        return std::min(written < 0 ? 0 : static_cast<std::size_t>(written), size - 1);
    };
    std::size_t length = used(std::snprintf(line, size, "%s: %s: ", program_name, kind));
    if (at.input != nullptr) {
        // A file name may hold a line feed as well: escaped like the entry, so that no
        // name can make a message look like two.
        length = append_escaped(line, length, size, at.input, std::strlen(at.input));
        length += used(std::snprintf(line + length, size - length,
                                     ":%lld: ", static_cast<long long>(at.number)));
        length = std::min(length, size - 1);
    }
    length += used(std::vsnprintf(line + length, size - length, message, arguments));
    length = std::min(length, size - 1);
    if (with_entry && at.input != nullptr) {
        length = append_escaped(line, length, size, ": ", 2);
        length = append_entry(line, length, size, at);
    }
    line[length] = '\n';
    line[length + 1] = '\0';
    return length + 1;
}

__attribute__((format(printf, 3, 0))) void write_message(const char* kind, bool with_entry,
                                                         const char* message,
                                                         std::va_list arguments) {
    if (driver_state.quiet)
        return;
    char line[message_line_size];
    compose_message(line, kind, with_entry, message, arguments, driver_state.entry_at);
    clear_progress_line();
    if (platform::write_text(platform::stderr_stream(), line) != 0)
        leave_on_write_error(platform::stderr_stream());
}

__attribute__((format(printf, 2, 3))) std::string compose_line(const entry_place& at,
                                                               const char* message, ...) {
    char line[message_line_size];
    std::va_list arguments;
    va_start(arguments, message);
    std::size_t length = compose_message(line, "error", false, message, arguments, at);
    va_end(arguments);
    return std::string(line, length);
}

}  // namespace

[[noreturn]] void leave_on_write_error(std::FILE* stream) {
    const int error = errno;
    if (error == EPIPE) {
        // Whoever read vorn's output has gone: vorn ends as a program writing to it would.
        driver_state.failed = true;
        end_run(true, run_stop{true, 1, platform::broken_pipe_signal});
    }
    const char* which = stream == platform::stdout_stream() ? "standard output" : "standard error";
    char line[128];
    std::snprintf(line, sizeof line, "%s: error: Can't write %s: %s\n", program_name, which,
                  std::strerror(error));
    // Standard error may be the stream that failed: the message is tried, and the
    // failure is in the exit code either way.
    std::clearerr(platform::stderr_stream());
    platform::write_text(platform::stderr_stream(), line);
    driver_state.failed = true;
    leave_program(1);
}

std::string report_line(const entry_place& at, const char* message) {
    return compose_line(at, "%s", message);
}

void report(const char* message, ...) {
    std::va_list arguments;
    va_start(arguments, message);
    write_message("error", false, message, arguments);
    va_end(arguments);
}

namespace {

// What follows a fatal message: the run has failed, and ends.
[[noreturn]] void end_by_fatal_error() {
    driver_state.failed = true;
    driver_state.status = code_fatal;
    leave_program(1);
}

// What follows a message that skips an entry.
void skip_by_entry_error() {
    driver_state.failed = true;
    driver_state.status = code_error;
    // The one place where -s turns an error the run would pass over into its end.
    if (settings.stop_at_first_failure)
        driver_state.stop = run_stop{true, 1, 0};
}

}  // namespace

void fatal_error(const char* message, ...) {
    driver_state.quiet = false;  // a fatal error is always said
    std::va_list arguments;
    va_start(arguments, message);
    write_message("error", false, message, arguments);
    va_end(arguments);
    end_by_fatal_error();
}

void entry_error(const char* message, ...) {
    std::va_list arguments;
    va_start(arguments, message);
    write_message("error", true, message, arguments);
    va_end(arguments);
    skip_by_entry_error();
}

void report_command_too_long() {
    entry_capacity_error("Command line is too long(MAX:%d)", static_cast<int>(command_capacity()));
}

void note_host_capacities() {
    if (driver_state.quiet || driver_state.limits_noted ||
        run_executor().limits().entry == xs_host_capacities.entry)
        return;
    if (runs_in_workers() && driver_state.entry_at.input != nullptr) {
        driver_state.capacity_hit = true;
        return;
    }
    if (int error = write_host_capacities_note(); error != 0) {
        errno = error;
        leave_on_write_error(platform::stderr_stream());
    }
}

int write_host_capacities_note() {
    if (driver_state.limits_noted)
        return 0;
    driver_state.limits_noted = true;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s: note: set VORN_LIMITS=host to raise these limits to the host's (%d "
                  "characters for entries and names, %d for commands)\n",
                  program_name, static_cast<int>(xs_host_capacities.entry),
                  static_cast<int>(xs_host_capacities.command));
    errno = 0;
    if (platform::write_text(platform::stderr_stream(), line) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

void fatal_capacity_error(const char* message, ...) {
    driver_state.quiet = false;
    std::va_list arguments;
    va_start(arguments, message);
    write_message("error", false, message, arguments);
    va_end(arguments);
    note_host_capacities();
    end_by_fatal_error();
}

void entry_capacity_error(const char* message, ...) {
    std::va_list arguments;
    va_start(arguments, message);
    write_message("error", true, message, arguments);
    va_end(arguments);
    note_host_capacities();
    skip_by_entry_error();
}

namespace {
// The low byte of the status of a command whose program's reader has gone.
constexpr int reader_gone_byte = 141;
}  // namespace

bool check_status(std::int16_t status) {
    driver_state.status = status;
    // One failure fails the run, however many successes follow it.
    if ((status & 0xFF00) != 0)
        driver_state.failed = true;
    // A nonzero low byte means the command interpreter did not run, or whoever read a
    // program's output has gone: the run is cut short by a failure, so the exit code is
    // 1 whatever the high byte says; a gone reader ends it as it ended the program.
    if ((status & 0xFF) == reader_gone_byte)
        driver_state.stop = run_stop{true, 1, platform::broken_pipe_signal};
    else if ((status & 0xFF) != 0 || (status != 0 && settings.stop_at_first_failure))
        driver_state.stop = run_stop{true, 1, 0};
    return !driver_state.stop.stops;
}
