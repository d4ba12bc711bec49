// Reading entries: opening every input, joining continuation lines, numbering entries,
// the -f/-t range and the record selection of -<num>, -l and -F.
#pragma once

#include <cstdint>

#include "platform/platform.h"

/// The stream of input `index`: standard input when use_stdin is set, else the named
/// file. Reports "Can't open %s" (0xFE00) and returns null when it cannot be opened.
platform::text_stream* open_input(int index);

/// Reads the next entry into driver_texts.entry. False at the end of the input.
bool read_entry(platform::text_stream* stream);

/// True when entry `number` lies in the range of -f and -t.
bool in_range(std::int16_t number);

/// Replaces the entry by the chosen record; false when the entry has no such record.
bool select_record();
