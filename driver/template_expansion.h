// Turning the tail template and the entry into the command to run: the special words
// @@, @p, @r and @a, the quote around the entry, and in filter mode the filter's line
// in place of @@ (driver/filter_run.h runs the filter).
#pragma once

#include <cstddef>

/// Builds driver_texts.expanded_tail from settings.tail for the current entry
/// (driver_texts.entry), each byte marked with where it came from. In filter mode it
/// first makes the temporary name if none exists yet, and runs the filter once for
/// every tail word holding "@@". Returns false when the expanded tail would exceed the
/// command's 240 characters (reported, status 0xFE00; the tail is left as it was before
/// the word that did not fit) or a filter run failed (see run_filter): the entry must
/// run nothing. May end the program (a fatal error, the stop rule on the filter).
bool expand_tail();

/// Builds driver_texts.command as the prefix, a blank, the quoted entry, a blank and
/// the expanded tail, every byte with its origin; with -o (entry_only_in_tail) the
/// prefix, a blank and the expanded tail. Returns false when that exceeds 240
/// characters: that is reported, status becomes 0xFE00 and the command is left empty.
bool compose_command();

/// compose_command for several entries at once (-n): the prefix, then for each of the
/// `count` records of `records` (each ended by a NUL) a blank and the record in the
/// quote, then a blank and the expanded tail. False as compose_command.
bool compose_batch_command(const char* records, std::size_t count);

/// True when the command has a prefix: one that holds more than blanks and tabs.
bool has_prefix();
