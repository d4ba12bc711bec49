// The entry of the command-execution module: runs a command text of one or more lines
// and returns the xsystem status of the last line that failed, else of the last line run.
#pragma once

#include <cstdint>

// Failures are handed to the caller through xs_failure_sink.
#include "execution/command_characters.h"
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

/// The position in `command` of the first byte that came from data (origin not
/// xs_from_template) and that the executor would take as syntax when `command` runs, as
/// its own parsers read it (double-byte text as the locale says, the host's rules for
/// names and its interpreter); -1 when every such byte is taken as text. A command of
/// one line that passes keeps its parse: the next xsystem call, when it runs the same
/// text, runs those stages instead of parsing it again (any other call drops them).
long xsystem_command_character(const xs_marked_text& command);

/// xsystem_command_character with the rules of `check` (its `refused` is -1 at first).
long xs_find_command_character(const char* command, xs_origin_check& check);
