// The run loop: every input in command-line order, every entry of it in turn. An entry
// outside the -f/-t range or without the chosen record is passed over in silence; any
// other is expanded, composed, echoed on request and run, and every status goes through
// the stop rule. One failure anywhere in the run makes the exit code 1.
#include "driver/run_loop.h"

#include <cstdio>
#include <cstring>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/entry_reader.h"
#include "driver/failure_report.h"
#include "driver/template_expansion.h"
#include "execution/xs_command.h"
#include "execution/xsystem.h"
#include "platform/capacities.h"
#include "platform/platform.h"

namespace {

void echo(const char* text) {
    // Flushed before the command runs, so the line comes before the command's output.
    std::fprintf(driver_state.echo_stream, "%s\n", text);
    std::fflush(driver_state.echo_stream);
}

void run_entry() {
    // A text that outgrew its limit, or data that would act as syntax, has been
    // reported; the entry runs nothing.
    if (!expand_tail() || !compose_command() || !check_command_characters())
        return;
    if (driver_state.echo_mode == 1)
        echo(driver_texts.entry);
    if (driver_state.echo_mode == 2)
        echo(driver_texts.command);
    // Entries still unread wait on our standard input: a command must not eat them.
    xs_streams streams;
    streams.empty_input = driver_state.use_stdin != 0;
    check_status(xsystem_with(driver_texts.command, streams));
}

}  // namespace

[[noreturn]] void run_vorn(int argc, char** argv) {
    platform::on_termination_signals(leave_program_on_signal);
    platform::make_inherited_handles_private();
    xs_failure_sink = report_failure;
    // The capacities come first: every text is sized by them, once.
    const platform::capacities* asked =
        platform::capacities_named(platform::get_env("VORN_LIMITS"));
    if (asked == nullptr)
        complain("VORN_LIMITS must be empty or host", code_fatal);
    platform::set_limits(*asked);
    size_driver_texts();
    // From here on, memory the C++ runtime takes on vorn's behalf (an input's stream
    // among the first) runs out as the executor's own does; the block of the texts above
    // has its own message.
    xs_install_new_handler();
    parse_command_line(argc, argv);
    // The entries wait on standard input: the commands get the null device there
    // instead, once for the whole run.
    if (driver_state.use_stdin != 0)
        platform::park_standard_input();
    // The filter runs for a tail word holding @@ only; without one, as when `@p grep -v
    // x` makes `-v x` a filter pair, the user most likely meant something else.
    if (driver_state.filter_mode != 0 && std::strstr(driver_state.tail, "@@") == nullptr)
        warn("Filter -%s never runs: the tail has no @@", driver_state.filter_program);

    for (int index = 0; index < driver_state.file_count; ++index) {
        platform::text_stream* input = open_input(index);
        // An input that cannot be opened has been reported, and status says so.
        if (input == nullptr)
            continue;
        // Skipped entries (too long, or holding a NUL byte) count for the numbering
        // like any other; outside the range nothing is said of them, as a header
        // taken off with -f2 is none of the run's business.
        for (entry_number number = 1;; ++number) {
            entry_read got = read_entry(input, index);
            if (got == entry_read::end)
                break;
            if (!in_range(number))
                continue;
            if (got != entry_read::entry) {
                report_skipped_entry(got);
                continue;
            }
            if (driver_state.record != 0 && !select_record())
                continue;
            run_entry();
        }
        platform::close_text(input);
    }
    leave_program(driver_state.failed);
}
