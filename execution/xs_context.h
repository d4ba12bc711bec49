// The state an executor keeps from one command to the next, in one value: nothing of
// the execution module is global but its constants. The driver holds it as the
// xs_executor of xsystem.h; the module's own calls are handed it.
#pragma once

#include <cstddef>

#include "execution/capacities.h"
#include "execution/program_search.h"
#include "execution/xs_command.h"
#include "execution/xs_failure.h"
#include "platform/platform.h"

/// The argv of one start, in one block that grows to the largest start so far and is
/// kept: a start allocates nothing once the executor has run a command of that size.
struct xs_argv_block {
    void* memory = nullptr;
    std::size_t size = 0;

    xs_argv_block() = default;
    xs_argv_block(const xs_argv_block&) = delete;
    xs_argv_block& operator=(const xs_argv_block&) = delete;
    ~xs_argv_block();

    /// Room for `words` pointers and four texts of `text` bytes each; returns those bytes.
    /// Runs out of memory as xs_alloc does.
    std::size_t reserve(std::size_t words, std::size_t text);
    const char** words() const { return static_cast<const char**>(memory); }
    char* text(std::size_t words, std::size_t which, std::size_t length) const {
        return static_cast<char*>(memory) + words * sizeof(const char*) + which * length;
    }
};

/// The command last checked by the host's rules when it was one line: the check parsed
/// it already, so a run of that same text takes its stages instead of parsing it again.
/// Every run takes or drops it.
struct xs_checked_line {
    xs_text script;  ///< the check's working copy: the command's bytes, then a NUL
    std::size_t length = 0;
    xs_command_ptr chain;
};

/// An executor's state.
struct xs_context {
    /// The capacities in force: what a name or a tail may hold.
    const xs_capacities* limits = &xs_original_capacities;
    /// Receives every failure as it happens; null hands nothing over, and failures show
    /// in the statuses only.
    void (*failure_sink)(const xs_failure& failure) = nullptr;
    /// The "CMDLINE=" string last handed to the environment; null until a stage ran. The
    /// environment points at it, so it stays allocated until it is replaced.
    char* cmdline_env = nullptr;
    xs_program_search search;
    xs_checked_line last_checked;
    xs_argv_block spawn_argv;
    /// When not platform::no_deadline, the moment (platform::steady_now) by which every
    /// program started must have ended: one still running then is ended, its line stops
    /// there and no later line runs.
    std::int64_t deadline = platform::no_deadline;
};
