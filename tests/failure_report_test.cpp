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

TEST(report_failure, says_each_kind_in_one_line_and_changes_no_status) {
    struct row {
        xs_failure failure;
        std::string line;
    };
    const row rows[] = {
        {{xs_failure_kind::not_found, "a b\\c|d", 0}, "vorn: error: Can't find a b\\c|d\n"},
        {{xs_failure_kind::not_started, "-x", EACCES},
         "vorn: error: Can't run -x: Permission denied\n"},
        {{xs_failure_kind::not_started, "prog", platform::spawn_tail_too_long},
         "vorn: error: Can't run prog: command tail is too long(MAX:126)\n" +
             test_support::limits_note},
        {{xs_failure_kind::interpreter, "/bin/no sh", ENOENT},
         "vorn: error: Can't run the command interpreter /bin/no sh\n"},
        {{xs_failure_kind::pipe_file, "C:\\t\\p1XXXXXX", ENOENT},
         "vorn: error: Can't make pipe file C:\\t\\p1XXXXXX: No such file or directory\n"},
    };
    for (const row& r : rows) {
        auto result = test_support::in_child([&] {
            reset_driver_state();
            settings_to_fill().stop_at_first_failure = true;
            report_failure(r.failure);
            std::printf("%d %d", driver_state.status, driver_state.failed ? 1 : 0);
        });
        EXPECT_EQ(result.err, r.line);
        EXPECT_EQ(result.out, "0 0") << r.line;
        EXPECT_EQ(result.exit_code, 0) << r.line;
    }
}

// The note on VORN_LIMITS=host: after the first message of a run about a capacity that
// the host's raise, once, whatever kind of capacity the later ones are about; never
// where the host's capacities are in force, and never for a capacity they leave as it
// is.
TEST(limits_note, follows_the_first_capacity_message_of_a_run_once) {
    test_support::vorn_workspace w;
    const std::string e80(80, 'e');
    auto original = w.vorn({"helper", "argv", "@", "@", "@@", "@@", "@@", "@@"},
                           e80 + "\nz\n" + e80 + "\n" + std::string(70, 'c') + "\n");
    EXPECT_EQ(original.exit_code, 1);
    EXPECT_EQ(original.out, "[z]\n[z]\n[z]\n[z]\n[z]\n");
    const std::string e79 = std::string(79, 'e') + "...";
    EXPECT_EQ(original.err, "vorn: error: <stdin>:1: Entry is too long(MAX:79): " + e79 + "\n" +
                                test_support::limits_note +
                                "vorn: error: <stdin>:3: Entry is too long(MAX:79): " + e79 +
                                "\nvorn: error: <stdin>:4: Command line is too long(MAX:240): " +
                                std::string(70, 'c') + "\n");

    auto host =
        w.vorn({"helper", "argv"}, std::string(4096, 'h') + "\nz\n", {{"VORN_LIMITS", "host"}});
    EXPECT_EQ(host.exit_code, 1);
    EXPECT_EQ(host.err, "vorn: error: <stdin>:1: Entry is too long(MAX:4095): " +
                            std::string(4095, 'h') + "...\n");

    // The -F set and the number of files are the same under both.
    auto fixed = w.vorn({"-F" + std::string(129, ','), "helper"});
    EXPECT_EQ(fixed.err, "vorn: error: Specified token is too long(MAX:128)\n");
}

// An entry shown in a message that the line cannot hold ends in "...", after the last
// byte that fits whole: no escape is cut in two.
TEST(limits_note, an_entry_the_message_line_cannot_hold_ends_in_dots) {
    for (std::size_t bytes : {std::size_t{200}, std::size_t{460}}) {
        auto result = test_support::in_child([bytes] {
            reset_driver_state();
            static std::string entry;
            entry = std::string(bytes, '\x01');
            driver_state.entry_at = {"in.lst", 7, entry.data(), entry.size()};
            entry_error("Entry holds a NUL byte");
        });
        const std::string start = "vorn: error: in.lst:7: Entry holds a NUL byte: ";
        ASSERT_EQ(result.err.substr(0, start.size()), start) << bytes;
        std::string shown = result.err.substr(start.size());
        if (start.size() + 4 * bytes <= 510) {
            EXPECT_EQ(shown.size(), 4 * bytes + 1) << bytes;
            EXPECT_EQ(shown.substr(shown.size() - 5), "\\x01\n");
            continue;
        }
        EXPECT_EQ(result.err.size(), 511 - (510 - start.size() - 3) % 4) << bytes;
        EXPECT_EQ(shown.substr(shown.size() - 8), "\\x01...\n") << bytes;
    }
}

}  // namespace
