// How the tests write a program's ending in a table: one number, so that rows stay short.
#pragma once

#include "execution/launcher.h"
#include "platform/platform.h"

namespace test_support {

/// The number of a program ended by signal `number`.
constexpr int by_signal(int number) {
    return 0x1000 + number;
}

/// The number of a program ended at its deadline, `number` the last signal it needed.
constexpr int timed_out_by(int number) {
    return 0x2000 + number;
}

/// A spawn result as one number: the exit code (0 to 255), by_signal(N) for a program
/// ended by signal N (checking the byte a status shows, 128 + N), -1 when nothing
/// started, timed_out_by(N) for one ended at its deadline by signal N.
inline int number_of(const platform::spawn_result& result) {
    switch (result.end) {
        case platform::spawn_end::exited:
            return result.code;
        case platform::spawn_end::signaled:
            return result.code == ((128 + result.signal) & 0xFF) ? by_signal(result.signal)
                                                                 : -1000 - result.code;
        case platform::spawn_end::timed_out:
            return result.code == ((128 + result.signal) & 0xFF) ? timed_out_by(result.signal)
                                                                 : -2000 - result.code;
        case platform::spawn_end::not_started:
        case platform::spawn_end::tail_too_long:
            break;
    }
    return -1;
}

/// A launch result as one number: number_of for a program that ran, -1 when nothing ran,
/// -2 when the command interpreter did not run.
inline int number_of(const xs_launch_result& result) {
    switch (result.outcome) {
        case xs_launch_outcome::ran:
            return number_of(result.ended);
        case xs_launch_outcome::not_run:
            return -1;
        case xs_launch_outcome::interpreter_not_run:
            break;
    }
    return -2;
}

}  // namespace test_support
