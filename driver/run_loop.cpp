#include "driver/run_loop.h"

#include "driver/driver_state.h"
#include "platform/platform.h"

[[noreturn]] void run_vorn(int /*argc*/, char** /*argv*/) {
    platform::on_termination_signals(leave_program_on_signal);
    leave_program(driver_state.status >> 8);
}
