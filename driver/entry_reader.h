// Reading entries: opening every input, joining continuation lines, numbering entries,
// the -f/-t range and the record selection of -<num>, -l and -F.
//
// The run loop drives these functions, one input at a time:
//
//     platform::text_stream* stream = open_input(index);   // null: reported, go on
//     for (entry_number number = 1;; ++number) {
//         if (settings.last_line != no_last_line && number > settings.last_line) break;
//         entry_read got = read_entry(stream, index);
//         if (got == entry_read::end) break;
//         if (!in_range(number)) continue;              // out of sight, whatever it holds
//         if (got != entry_read::entry) { report_skipped_entry(got); continue; }
//         if (settings.record == record_choice::whole_entry || select_record()) {
//             ... use driver_texts.entry ...
//         }
//     }
//     platform::close_text(stream);
//
// Nothing here holds more than one entry, so an input of any length is read in the
// same memory, once, up to its end or past -t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

/// The number of an entry within its input, counted from 1. Wide enough never to wrap,
/// so that an entry past 32767 is never taken for one inside a -f/-t range.
using entry_number = std::int64_t;

/// What read_entry found.
enum class entry_read {
    entry,       ///< the next entry is in driver_texts.entry
    too_long,    ///< an entry over entry_capacity() characters was consumed; it counts as
                 ///< an entry for numbering but cannot be used
    holds_nul,   ///< an entry holding a NUL byte was consumed; numbered, not usable
    unmappable,  ///< an entry of a UTF-16 input with a character the host's text cannot
                 ///< hold was consumed; numbered, not usable
    end,         ///< the input has ended, or could not be read further (reported)
};

/// The entry being gathered from the lines of an input: its length and the run of
/// backslashes that ends it, continuation backslashes taken off. Where commands continue
/// (no prefix, newline-ended entries) a line whose entry so far ends in a backslash, and
/// is more than that backslash alone, goes on with the next line.
struct entry_gathering {
    std::size_t length = 0;
    std::size_t backslashes = 0;

    /// Adds a line of `line_length` bytes that ends in `line_backslashes` backslashes;
    /// true when the entry goes on (its last backslash then taken off).
    bool continues_after(std::size_t line_length, std::size_t line_backslashes, bool continues) {
        length += line_length;
        backslashes =
            line_backslashes == line_length ? backslashes + line_length : line_backslashes;
        if (!continues || length < 2 || backslashes == 0)
            return false;
        --length;
        --backslashes;
        return true;
    }
};

/// The stream of input `index`: standard input when read_standard_input is set, else
/// files[index] opened as text. When it cannot be opened (a directory cannot), reports
/// "Can't open %s" (an entry_error: status 0xFE00, and with -s the program ends there)
/// and returns null.
platform::text_stream* open_input(int index);

/// Reads the next entry of input `index` from `stream` into driver_texts.entry: one
/// line. Without a prefix (the entries are commands) it is joined with the following
/// line for as long as the text gathered so far is at least 2 characters long and ends
/// in a backslash (which is removed); an input that ends inside such an entry gives the
/// text gathered, its last backslash kept. With a prefix a line is an entry as it
/// stands, a final backslash included. The bytes stored
/// are counted in driver_texts.entry_length. With nul_entries set (-z) an entry ends at
/// a NUL byte instead, and holds newlines, carriage returns and final backslashes as
/// they are. An entry over entry_capacity() characters, holding a NUL byte, or a
/// character the host's text cannot hold (stored as '?'), is consumed whole and gives
/// `too_long`, `holds_nul` or `unmappable`, unreported (whether it is reported depends
/// on the range, which only the caller knows), with its first entry_capacity() bytes
/// left in driver_texts.entry for the message. A read error is reported as "Can't read %s" (0xFE00,
/// the file name or "-" for standard input) and ends the input.
entry_read read_entry(platform::text_stream* stream, int index);

/// Reports an entry that read_entry skipped (`too_long`: "Entry is too long(MAX:79)",
/// `holds_nul`: "Entry holds a NUL byte", `unmappable`: "Entry holds a character the
/// code page cannot hold", an entry_error: status 0xFE00, and with -s the program ends
/// there).
void report_skipped_entry(entry_read got);

/// True when entry `number` is not below first_line and, unless last_line is
/// no_last_line, not above last_line.
bool in_range(entry_number number);

/// Replaces driver_texts.entry by the record that settings.record chooses (called only
/// when that is not the whole entry). Records are the maximal runs of characters
/// outside `separators`; with an empty separator set a nonempty entry is its one
/// record. `last` takes the last record, `numbered` record record_number (the first
/// when that is 1 or below). False, with the entry unchanged, when the
/// entry has no such record.
bool select_record();

/// True when driver_texts.entry has the record that settings.record chooses (always
/// for the whole entry), as select_record would find it; the entry is left unchanged.
bool has_chosen_record();
