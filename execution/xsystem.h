// The entry of the command-execution module: runs a command text of one or more lines
// and returns the xsystem status of the last line run.
#pragma once

#include <cstdint>

// Failures are handed to the caller through xs_failure_sink.
#include "execution/xs_failure.h"

/// Runs `command` (not modified, not kept) with no input path.
std::int16_t xsystem(const char* command);

/// Runs every line of `command` in turn; `input_path`, when not null, becomes standard
/// input of the first stage of the first line. Returns the status of the last line
/// run, or 0 when no line ran.
std::int16_t xsystem_in(const char* command, const char* input_path);
