// Cutting one line of a command text into its pipeline stages at unquoted `|`.
#pragma once

#include "execution/xs_command.h"

/// Cuts `line` (read only) at every `|` outside double quotes, parses every stage and
/// links the records in order. Always returns at least one record, the first. A newline
/// that is the line's last byte is dropped. Unless the locale is UTF-8, a Shift_JIS lead
/// byte and the byte after it are one character.
/// With `check` (the line's first byte at position `base` of the checked command, the
/// double-byte rule as the check says), a data `|` or double quote that the splitter
/// acts on, or a pair that reaches past the data or holds a blank, is refused, and so
/// is what the stage parser refuses in every stage.
xs_command_ptr xs_parse_pipeline(const char* line, xs_origin_check* check = nullptr,
                                 std::size_t base = 0);
