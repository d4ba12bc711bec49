// The entry of the command-execution module: runs a command text of one or more lines
// and returns the xsystem status of the last line that failed, else of the last line run.
#pragma once

#include <cstdint>

// Failures are handed to the caller through xs_failure_sink.
#include "execution/xs_failure.h"

/// Runs `command` (not modified, not kept) with no input path.
std::int16_t xsystem(const char* command);

/// Runs every line of `command` in turn; `input_path`, when not null, becomes standard
/// input of the first stage of the first line. Returns the status of the last line
/// that failed (a nonzero status), else that of the last line run, or 0 when no line
/// ran.
std::int16_t xsystem_in(const char* command, const char* input_path);

/// What the ends of a command read and write in place of this process's own handles 0
/// and 1. A stage's own `<` or `>` wins over each, as it wins over a pipe; every handle
/// is as it was when xsystem_with returns.
struct xs_streams {
    /// When not null, the first stage of the first line that runs reads exactly this
    /// text and a newline (an empty input should that not be possible).
    const char* input_line = nullptr;
    /// When set, the first stage of every other line, and of the first one when
    /// input_line is null, reads an empty input (the null device).
    bool empty_input = false;
    /// When not null, the last stage of the last line that runs writes this file,
    /// created or emptied first (emptied also when the stage's own `>` wins).
    const char* output_path = nullptr;
};

/// Runs every line of `command` (not modified, not kept) in turn with its ends as
/// `streams` says. Returns the status as xsystem_in does.
std::int16_t xsystem_with(const char* command, const xs_streams& streams);

/// Where a byte of a composed command came from, for xsystem_command_character.
inline constexpr unsigned char xs_from_template = 0;  ///< prefix, quote or tail template
inline constexpr unsigned char xs_from_entry = 1;     ///< the entry
inline constexpr unsigned char xs_from_filter = 2;    ///< a filter line that replaced @@

/// The position in `command` of the first byte that came from data (origin[i] not
/// xs_from_template; origin holds one value per byte of command) and would act as the
/// executor's syntax when `command` runs, double-byte text as the locale says; -1
/// when every such byte is taken as text. See xs_find_command_character.
long xsystem_command_character(const char* command, const unsigned char* origin);
