// The error reports, the stop rule and the way out, each observed in a child process.
#include "driver/driver_state.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "tests/test_support.h"

namespace {

struct stop_case {
    const char* name;
    std::int16_t status;
    bool sudden_exit;
    bool stops;  // the run stops there (with exit code 1)
    int signal;  // and ends by this signal, or 0
};

class stop_rule : public ::testing::TestWithParam<stop_case> {};

TEST_P(stop_rule, stores_the_status_and_says_whether_the_run_stops) {
    const stop_case& c = GetParam();
    reset_driver_state();
    settings_to_fill().stop_at_first_failure = c.sudden_exit;
    EXPECT_EQ(check_status(c.status), !c.stops);
    EXPECT_EQ(driver_state.status, c.status);
    EXPECT_EQ(driver_state.failed, (c.status & 0xFF00) != 0);
    EXPECT_EQ(driver_state.stop.stops, c.stops);
    EXPECT_EQ(driver_state.stop.code, c.stops ? 1 : 0);
    EXPECT_EQ(driver_state.stop.signal, c.signal);
    reset_driver_state();
}

const stop_case stop_cases[] = {
    {"zero", 0, false, false, 0},
    {"zero_sudden", 0, true, false, 0},
    {"exit_code_3", 0x0300, false, false, 0},
    {"exit_code_3_sudden", 0x0300, true, true, 0},
    {"not_found", static_cast<std::int16_t>(0xFF00), false, false, 0},
    {"not_found_sudden", static_cast<std::int16_t>(0xFF00), true, true, 0},
    // The interpreter did not run: always a stop, and a failed one.
    {"interpreter_failed", 127, false, true, 0},
    {"interpreter_failed_sudden", 127, true, true, 0},
    // A program's reader has gone: the run ends as the program did.
    {"reader_gone", 141, false, true, SIGPIPE},
};

INSTANTIATE_TEST_SUITE_P(statuses, stop_rule, ::testing::ValuesIn(stop_cases),
                         test_support::row_name{});

TEST(error_reports, reports_one_line_and_returns_for_an_error_that_lets_the_run_go_on) {
    auto result = test_support::in_child([] {
        reset_driver_state();
        entry_error("Can't open %s", "a%sb.txt");
        std::exit(driver_state.status == code_error && driver_state.failed ? 42 : 43);
    });
    EXPECT_EQ(result.exit_code, 42);
    EXPECT_EQ(result.err, "vorn: error: Can't open a%sb.txt\n");
}

TEST(error_reports, a_fatal_error_ends_the_program_and_a_sudden_one_stops_the_run) {
    for (bool sudden : {false, true}) {
        auto result = test_support::in_child([&] {
            reset_driver_state();
            settings_to_fill().stop_at_first_failure = sudden;
            if (sudden)
                entry_error("Too many files(MAX:%d)", 200);
            else
                fatal_error("Too many files(MAX:%d)", 200);
            std::exit(driver_state.stop.stops && driver_state.stop.code == 1 ? 43 : 42);
        });
        EXPECT_EQ(result.exit_code, sudden ? 43 : 1) << sudden;
        EXPECT_EQ(result.err, "vorn: error: Too many files(MAX:200)\n");
    }
}

// Every way out deletes the filter's file once temp_used is set, and only then.
TEST(leave_program, deletes_the_filter_file_once_it_is_in_use) {
    struct way_out {
        const char* name;
        void (*leave)();
    };
    const way_out ways[] = {
        {"normal", [] { leave_program(0); }},
        {"fatal", [] { fatal_error("Too many @'s"); }},
        {"stop_rule",
         [] {
             check_status(127);
             end_run(driver_state.failed, driver_state.stop);
         }},
        {"signal",
         [] {
             platform::on_termination_signals(leave_program_on_signal);
             ::raise(SIGTERM);
         }},
    };
    for (const auto& way : ways) {
        for (bool used : {false, true}) {
            test_support::scratch_dir dir;
            std::string name = test_support::write_file(dir / "vornAA.AAA", "");
            auto result = test_support::in_child([&] {
                reset_driver_state();
                std::strcpy(driver_state.temp_name, name.c_str());
                driver_state.temp_used = used ? 1 : 0;
                way.leave();
                std::exit(42);
            });
            EXPECT_NE(result.exit_code, 42) << way.name;
            EXPECT_EQ(test_support::exists(name), !used) << way.name << " used=" << used;
        }
    }
}

// A signal during a line leaves that line's pipe files, which the execution module
// remembers; they are deleted on the way out, a forgotten one is not.
TEST(leave_program, a_signal_deletes_the_remembered_pipe_files) {
    test_support::scratch_dir dir;
    std::string kept = test_support::write_file(dir / "p1AA.AAA", "");
    std::string forgotten = test_support::write_file(dir / "p2AA.AAA", "");
    auto result = test_support::in_child([&] {
        reset_driver_state();
        platform::remember_temp_file(kept.c_str());
        platform::forget_temp_file(platform::remember_temp_file(forgotten.c_str()));
        platform::on_termination_signals(leave_program_on_signal);
        ::raise(SIGINT);
        std::exit(42);
    });
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_FALSE(test_support::exists(kept));
    EXPECT_TRUE(test_support::exists(forgotten));
}

TEST(leave_program, exit_code_is_0_or_1) {
    for (int code : {0, 1, -1, -2, 255}) {
        auto result = test_support::in_child([&] { leave_program(code); });
        EXPECT_EQ(result.exit_code, code == 0 ? 0 : 1) << code;
    }
}

TEST(leave_program, a_signal_ends_the_process_by_that_signal) {
    for (int number : {SIGINT, SIGTERM, SIGABRT}) {
        auto result = test_support::in_child([&] {
            reset_driver_state();
            platform::on_termination_signals(leave_program_on_signal);
            ::raise(number);
            std::exit(42);
        });
        EXPECT_EQ(result.exit_code, -1) << number;
        EXPECT_EQ(result.signal, number) << number;
    }
}

}  // namespace
