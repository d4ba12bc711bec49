// The executor the tests run commands through: one for the test binary, as the driver
// holds one for a run.
#pragma once

#include "execution/xs_context.h"
#include "execution/xsystem.h"

namespace test_support {

inline xs_executor& executor() {
    // Never destroyed, as the driver's: the environment points at its CMDLINE string.
    static xs_executor& one = *new xs_executor;
    return one;
}

inline xs_context& context() {
    return executor().context();
}

}  // namespace test_support
