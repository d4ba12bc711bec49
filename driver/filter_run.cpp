// The filter's side of a run: its temporary file, made once, and running the filter on
// an entry into that file, whose first line then replaces @@.
#include "driver/filter_run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/marked_text.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

constexpr char temp_suffix[] = "XXXXXX";

// The filter's file, open for reading and writing since it was made: the filter writes
// it and vorn reads it back through this handle, never by its name, which anyone who
// may write the directory could meanwhile give to a file of their own.
platform::owned_fd temp_file;

}  // namespace

void make_temp_name() {
    const char* directory = platform::filter_file_directory();
    const char* separator = platform::temp_joint(directory);
    char* name = driver_state.temp_name;
    const std::size_t room = room_for(text_capacity());
    int needed =
        std::snprintf(name, room + 1, "%s%s%s%s", directory, separator, program_name, temp_suffix);
    if (needed < 0 || static_cast<std::size_t>(needed) > room ||
        platform::counted_length(name, static_cast<std::size_t>(needed)) > text_capacity()) {
        // The message shows the name as it would have been, cut to five texts (399
        // characters with the original capacities) and then by the length of a line.
        char too_long[5 * xs_host_capacities.text];
        std::snprintf(too_long, 5 * text_capacity(), "%s%s%s%s", directory, separator, program_name,
                      temp_suffix);
        name[0] = '\0';
        fatal_error("Can't make temporary file '%s'", too_long);
    }

    // A signal between the creation and temp_used would leave the file behind.
    platform::hold_termination_signals(true);
    temp_file = platform::create_temp_handle(name);
    if (!temp_file) {
        // The message shows the template: only its six X's may have been replaced.
        std::memcpy(name + needed - (sizeof temp_suffix - 1), temp_suffix, sizeof temp_suffix);
        platform::hold_termination_signals(false);
        fatal_error("Can't make temporary file '%s'", name);
    }
    driver_state.temp_used = 1;
    driver_state.temp_made = true;
    // Also in the platform's table, which the executor's way out when memory runs out
    // empties: that way out cannot reach the driver.
    driver_state.temp_slot = platform::remember_temp_file(driver_state.temp_name);
    platform::hold_termination_signals(false);
}

bool run_filter() {
    // The filter reads the entry itself: nothing of the entry is parsed, split or echoed
    // on its way, and the filter command keeps its own <, > and |.
    marked_text& command = driver_texts.command;
    command.clear();
    std::size_t program_length = std::strlen(settings.filter_program);
    std::size_t command_length = std::strlen(settings.filter_command);
    if (!command.fits(program_length + 1 + command_length)) {
        report_command_too_long();
        return false;
    }
    command.append(settings.filter_program, program_length, xs_from_template);
    command.append(" ", 1, xs_from_template);
    command.append(settings.filter_command, command_length, xs_from_template);
    if (!command.within_capacity()) {
        command.clear();
        report_command_too_long();
        return false;
    }

    // The output file exists since its name was made, so every way out deletes it.
    xs_streams streams;
    streams.input_line = driver_texts.entry;
    streams.empty_input = settings.read_standard_input;
    streams.output_file = temp_file.get();
    streams.output_name = driver_state.temp_name;
    driver_state.failure_said = false;
    std::int16_t status = xsystem_with(run_executor(), command.text, streams);
    // A filter that failed leaves no replacement to trust: the command must not run on
    // an empty or stale @@. One that was not found or did not start has been said by
    // the executor, as has one it ended at the deadline; an exit of its own is said
    // here, as the filter may have said nothing (128 and the signal's number for one
    // ended by a signal, as shells show it). A status of 0xFF00 is the executor's "not
    // run" only when it said why; else the filter exited with 255.
    const int exit_code = (status >> 8) & 0xFF;
    if ((status & 0xFF) == 0 && exit_code != 0 && !driver_state.failure_said)
        report("Filter failed (exit %d)", exit_code);
    if (!check_status(status) || (status & 0xFF00) != 0)
        return false;

    // Only the first line counts; an output file that cannot be read or holds nothing
    // gives an empty replacement.
    char* line = driver_texts.filter_line;
    line[0] = '\0';
    // Read back through vorn's own handle, never its name; the filter's text for this
    // entry, in the entry's encoding.
    platform::text_stream* output = platform::reread_text(temp_file.get(), platform::o_entry_text);
    if (output == nullptr)
        return true;
    const std::size_t room = room_for(filter_line_capacity());
    platform::line_read got =
        platform::read_line(output, line, room + 1, platform::line_end::newline_bytes);
    platform::close_text(output);
    if (!got.got) {
        line[0] = '\0';
        return true;
    }
    if (got.nul) {
        line[0] = '\0';
        entry_error("Filter output holds a NUL byte");
        return false;
    }
    // Counted only when it is all there: a line beyond the memory is too long anyway.
    if (got.length > room || platform::counted_length(line, got.length) > filter_line_capacity()) {
        line[0] = '\0';
        entry_capacity_error("Filter output is too long(MAX:%d)",
                             static_cast<int>(filter_line_capacity()));
        return false;
    }
    // A UTF-16 output is read as any input; a character that stood in for one the host
    // cannot hold would name another file.
    if (got.unmappable) {
        line[0] = '\0';
        entry_error("Filter output holds a character the code page cannot hold");
        return false;
    }
    return true;
}
