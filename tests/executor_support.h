// The executor the tests run commands through: one for the test binary, as the driver
// holds one for a run.
#pragma once

#include "execution/xs_context.h"
#include "execution/xsystem.h"

namespace test_support {

inline xs_executor& executor() {
    static xs_executor one;
    return one;
}

inline xs_context& context() {
    return executor().context();
}

}  // namespace test_support
