// Cutting one line of a command text into its pipeline stages at unquoted `|`.
#pragma once

#include "execution/xs_command.h"

/// The first record of the line being run: null at program start and while a parse is
/// under way, then set by xs_parse_pipeline; valid while the runner runs that line (the
/// chain itself is owned by what xs_parse_pipeline returns).
extern xs_command* xs_pipeline_head;

/// Cuts `line` (read only) at every `|` outside double quotes, parses every stage and
/// links the records in order. Always returns at least one record, and leaves the first
/// in xs_pipeline_head. A newline that is the line's last byte is dropped. Unless the
/// locale is UTF-8, a Shift_JIS lead byte and the byte after it are one character.
/// Not re-entrant: xs_pipeline_head is module-wide.
/// With `check` (the line's first byte at position `base` of the checked command, the
/// double-byte rule as the check says), a data `|` or double quote that the splitter
/// acts on, or a pair that reaches past the data or holds a blank, is refused, and so
/// is what the stage parser refuses in every stage.
xs_command_ptr xs_parse_pipeline(const char* line, xs_origin_check* check = nullptr,
                                 std::size_t base = 0);
