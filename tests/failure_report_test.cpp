// The lines that say what the executor could not do: one per failure, byte for byte,
// and nothing else changed.
#include "driver/failure_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "driver/driver_state.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

// Checks the exact line report_failure writes to standard error for each kind of failure. The call
// runs in a child that resets the driver state, reports and then prints the status and the failed
// flag, so the parent can compare both the message and the state left behind.
TEST(report_failure, says_each_kind_in_one_line_and_changes_no_status) {
    struct row {
        xs_failure failure;
        std::string line;
    };
    // The third field shows up as error text in the not_started and pipe_file rows; the
    // interpreter row passes ENOENT, yet its expected line has none.
    const row rows[] = {
        {{xs_failure_kind::not_found, "a b\\c|d", 0}, "vorn: error: Can't find a b\\c|d\n"},
        {{xs_failure_kind::not_started, "-x", EACCES},
         "vorn: error: Can't run -x: Permission denied\n"},
        {{xs_failure_kind::not_started, "prog", platform::spawn_tail_too_long},
         "vorn: error: Can't run prog: command tail is too long(MAX:126)\n"},
        {{xs_failure_kind::interpreter, "/bin/no sh", ENOENT},
         "vorn: error: Can't run the command interpreter /bin/no sh\n"},
        {{xs_failure_kind::pipe_file, "C:\\t\\p1XXXXXX", ENOENT},
         "vorn: error: Can't make pipe file C:\\t\\p1XXXXXX: No such file or directory\n"},
    };
    for (const row& r : rows) {
        auto result = test_support::in_child([&] {
            reset_driver_state();
            // Even with this setting on, the child must reach its printf.
            settings_to_fill().stop_at_first_failure = true;
            report_failure(r.failure);
            std::printf("%d %d", driver_state.status, driver_state.failed ? 1 : 0);
        });
        EXPECT_EQ(result.err, r.line);
        EXPECT_EQ(result.out, "0 0") << r.line;
        EXPECT_EQ(result.exit_code, 0) << r.line;
    }
}

}  // namespace
