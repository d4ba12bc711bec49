// One entry's path: an entry outside the record chosen, or a blank one after a prefix,
// is passed over in silence; any other is expanded, composed, echoed on request and
// run, and its status goes through the stop rule. Every message said meanwhile names
// the entry.
#include "driver/entry_run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/entry_check.h"
#include "driver/entry_reader.h"
#include "driver/filter_run.h"
#include "driver/template_expansion.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

// Writes an echo line: `text`, each byte from `origin` (null: all of it data). On a
// terminal a control byte of data is shown as a message shows it (\t, \xHH), so a name
// holding an escape sequence cannot drive the terminal; elsewhere the bytes are as they are.
void echo(const char* text, const unsigned char* origin) {
    std::FILE* stream = settings.echo_stream;
    const char* line = text;
    std::string shown_line;
    if (settings.echo_on_terminal) {
        for (std::size_t i = 0; text[i] != '\0'; ++i) {
            char shown[5] = {text[i], '\0'};
            if (origin == nullptr || origin[i] != xs_from_template)
                show_byte(text[i], shown);
            shown_line += shown;
        }
        line = shown_line.c_str();
    }
    // Flushed before the command runs, so the line comes before the command's output.
    if (platform::write_line(stream, line) != 0)
        leave_on_write_error(stream);
}

// True when the entry holds nothing but blanks and tabs: a blank line of a listing names
// nothing, and in `rm -rf "build/@@"` it would name the whole directory.
bool names_nothing(const char* entry) {
    return entry[std::strspn(entry, " \t")] == '\0';
}

void run_entry() {
    // The filter's file belongs to the run, not to this entry: a failure to make it is
    // said as the run's.
    if (settings.filter == filter_pair::given && !driver_state.temp_made) {
        entry_place at = driver_state.entry_at;
        driver_state.entry_at = {};
        make_temp_name();
        driver_state.entry_at = at;
    }
    // A text that outgrew its limit, or data that would act as syntax, has been
    // reported; the entry runs nothing, and its filter does not run either.
    if (!check_entry_characters() || !expand_tail() || !compose_command() ||
        !check_command_characters())
        return;
    if (settings.echo_mode == echo_choice::entry)
        echo(driver_texts.entry, nullptr);
    if (settings.echo_mode == echo_choice::command)
        echo(driver_texts.command.text, driver_texts.command.origin);
    // Entries still unread wait on our standard input: a command must not eat them.
    xs_streams streams;
    streams.empty_input = settings.read_standard_input;
    const std::int16_t status = xsystem_with(run_executor(), driver_texts.command.text, streams);
    // A status that stops the run whatever -s says (no interpreter, a reader gone) is
    // no failure another attempt could mend.
    driver_state.command_failed = (status & 0xFF00) != 0 && (status & 0xFF) == 0;
    check_status(status);
}

}  // namespace

entry_outcome handle_entry(entry_read got, const char* input, entry_number number) {
    const bool failed_before = driver_state.failed;
    driver_state.failed = false;
    driver_state.capacity_hit = false;
    driver_state.command_failed = false;
    driver_state.entry_at = {input, number, driver_texts.entry, driver_texts.entry_length};
    if (got != entry_read::entry) {
        report_skipped_entry(got);
    } else {
        if (settings.record != record_choice::whole_entry) {
            // The message shows the entry as read, not the record taken from it.
            std::memcpy(driver_texts.entry_as_read, driver_texts.entry,
                        driver_texts.entry_length + 1);
            driver_state.entry_at.text = driver_texts.entry_as_read;
        }
        bool chosen = settings.record == record_choice::whole_entry || select_record();
        if (chosen && !(has_prefix() && names_nothing(driver_texts.entry)))
            run_entry();
    }
    driver_state.entry_at = {};
    entry_outcome outcome{driver_state.status, driver_state.failed, driver_state.stop,
                          driver_state.capacity_hit, driver_state.command_failed};
    driver_state.failed = failed_before || outcome.failed;
    return outcome;
}

const char* input_name(int index) {
    return settings.read_standard_input ? "<stdin>" : settings.files[index];
}

void read_inputs(entry_taker take) {
    for (int index = 0; index < settings.file_count; ++index) {
        platform::text_stream* input = open_input(index);
        // An input that cannot be opened has been reported, and status says so.
        if (input == nullptr) {
            if (driver_state.stop.stops)
                return;
            continue;
        }
        // Skipped entries (too long, or holding a NUL byte) count for the numbering
        // like any other; outside the range nothing is said of them, as a header
        // taken off with -f2 is none of the run's business. Past -t nothing more of the
        // input is wanted: it is not read on (it may never end).
        bool more = true;
        for (entry_number number = 1; more; ++number) {
            if (settings.last_line != no_last_line && number > settings.last_line)
                break;
            entry_read got = read_entry(input, index);
            if (got == entry_read::end)
                break;
            if (in_range(number))
                more = take(got, index, number);
        }
        platform::close_text(input);
        if (!more || driver_state.stop.stops)
            return;
    }
}
