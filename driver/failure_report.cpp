// The lines that say what the executor could not do.
#include "driver/failure_report.h"

#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace {

const char* reason_text(int reason) {
    static char tail_too_long[48];
    if (reason == platform::spawn_tail_too_long) {
        std::snprintf(tail_too_long, sizeof tail_too_long, "command tail is too long(MAX:%d)",
                      static_cast<int>(run_executor().limits().tail));
        return tail_too_long;
    }
    return std::strerror(reason);
}

}  // namespace

void report_failure(const xs_failure& failure) {
    switch (failure.kind) {
        case xs_failure_kind::not_found:
            report("Can't find %s", failure.name);
            break;
        case xs_failure_kind::not_started:
            report("Can't run %s: %s", failure.name, reason_text(failure.reason));
            if (failure.reason == platform::spawn_tail_too_long)
                note_host_capacities();
            break;
        case xs_failure_kind::interpreter:
            report("Can't run the command interpreter %s", failure.name);
            break;
        case xs_failure_kind::pipe_file:
            report("Can't make pipe file %s: %s", failure.name, reason_text(failure.reason));
            break;
        case xs_failure_kind::open_file:
            report("Can't open %s: %s", failure.name, reason_text(failure.reason));
            break;
        case xs_failure_kind::timed_out:
            report("Timed out after %s s", settings.timeout_text);
            break;
    }
}
