// The run: start-up, then every input in command-line order, every entry of it in turn
// (driver/entry_run.cpp), until the input ends or is past -t or the stop rule stops the
// run; or, with -j, the same entries handed to workers. One failure anywhere in the run
// makes the exit code 1.
#include "driver/run_loop.h"

#include <cstring>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/entry_run.h"
#include "driver/failure_report.h"
#include "driver/job_log.h"
#include "driver/parallel_run.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

// A dry run at -j1 resumes here too: it shows only what the log leaves to run.
bool take_entry(entry_read got, int input, entry_number number) {
    if (got == entry_read::entry && log_skips_entry())
        return true;
    return !handle_entry(got, input_name(input), number).stop.stops;
}

bool take_batch(const entry_batch& batch) {
    if (log_skips_batch(batch))
        return true;
    return !handle_batch(batch).stop.stops;
}

// The run's failure sink: says the failure and notes that it did, so that a filter's
// status 0xFF00 (not run) is told from its own exit code 255.
void say_failure(const xs_failure& failure) {
    driver_state.failure_said = true;
    report_failure(failure);
}

}  // namespace

bool runs_in_workers() {
    // A dry run writes no log, and makes no file: it has nothing to count.
    // Retries hold an attempt's output until it is the last; the progress line needs
    // the parent to own every write to the terminal.
    return settings.jobs > 1 || (settings.job_log != nullptr && !settings.dry_run) ||
           settings.retries > 0 || settings.progress;
}

[[noreturn]] void run_vorn(int argc, char** argv) {
    // Memory runs out one way for the whole run, from the start.
    xs_install_new_handler();
    platform::on_termination_signals(leave_program_on_signal);
    platform::make_inherited_handles_private();
    run_executor().hand_failures_to(say_failure);
    // The capacities come first: every text is sized by them, once.
    const xs_capacities* asked = xs_capacities_named(platform::get_env("VORN_LIMITS"));
    if (asked == nullptr)
        fatal_error("VORN_LIMITS must be empty or host");
    run_executor().set_limits(*asked);
    size_driver_texts();
    parse_command_line(argc, argv);
    settings_to_fill().echo_on_terminal = platform::is_terminal(settings.echo_stream);
    // The status line is for a terminal alone: elsewhere --progress changes nothing.
    settings_to_fill().progress =
        settings.progress && platform::is_terminal(platform::stderr_stream());
    // The entries wait on standard input: the commands get the null device there
    // instead, once for the whole run.
    if (settings.read_standard_input)
        platform::park_standard_input();
    // A filter pair that cannot work changes the command the user wrote: `@p wc -c`
    // would run wc without -c, and `@p grep -v x` (a pair -v x) grep without -v x.
    if (settings.filter == filter_pair::lacks_command)
        fatal_error("Filter -%s has no filter command", settings.filter_program);
    if (settings.filter == filter_pair::given && std::strstr(settings.tail, "@@") == nullptr)
        fatal_error("Filter -%s never runs: the tail has no @@", settings.filter_program);
    // A batch has one place for its entries, after the prefix; a filter's line is made
    // from one entry.
    if (settings.batch_size > 0 && settings.filter != filter_pair::none)
        fatal_error("Option -n cannot be used with a filter");
    if (settings.batch_size > 0 && std::strstr(settings.tail, "@@") != nullptr)
        fatal_error("Option -n cannot be used with @@");

    // A worker of a parallel run started as a program of its own takes its entries from
    // its parent; a parallel run hands them to workers.
    platform::worker_channel given = platform::worker_channel_given();
    if (given.jobs >= 0)
        run_worker(given);
    if (runs_in_workers())
        run_parallel(argc, argv);
    if (settings.job_log != nullptr)
        run_job_log().open(settings.job_log, settings.resume, false);
    read_entries(take_entry, take_batch);
    end_run(driver_state.failed, driver_state.stop);
}
