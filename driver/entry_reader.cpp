// Reading entries. An entry is one physical line (without a prefix, several joined by
// trailing backslashes) of at most entry_capacity() characters; with -z it is what lies between
// two NUL bytes, as it is. A physical line is never split:
// an entry that does not fit is consumed whole and reported instead of being cut, so
// its pieces never run as entries of their own.
#include "driver/entry_reader.h"

#include <algorithm>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/template_expansion.h"
#include "platform/platform.h"

namespace {

// The name an input goes by in messages.
const char* input_name(int index) {
    return settings.read_standard_input ? "-" : settings.files[index];
}

// The start of a UTF-8 character at or before `at` in `text`.
std::size_t character_start(const char* text, std::size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The bytes of the longest start of `text` (`length` bytes) that holds at most `capacity`
// characters as the host counts them: a refused entry is shown as far as it would have
// fitted. The count only grows with the text, so a search by halves finds it.
std::size_t fitting_start(const char* text, std::size_t length, std::size_t capacity) {
    if (platform::counted_length(text, length) <= capacity)
        return length;
    std::size_t fits = 0;
    std::size_t over = length;
    while (over - fits > 1) {
        std::size_t middle = fits + (over - fits) / 2;
        if (platform::counted_length(text, character_start(text, middle)) <= capacity)
            fits = middle;
        else
            over = middle;
    }
    return character_start(text, fits);
}

}  // namespace

platform::text_stream* open_input(int index) {
    if (settings.read_standard_input)
        return platform::stdin_text();
    const char* name = settings.files[index];
    platform::text_stream* stream = platform::open_text(name);
    if (stream == nullptr) {
        entry_error("Can't open %s", name);
    }
    return stream;
}

entry_read read_entry(platform::text_stream* stream, int index) {
    char* entry = driver_texts.entry;
    // The entry gathered so far, continuation backslashes removed: its length and the
    // run of backslashes that ends it. The entry text holds the first `room` bytes, which
    // an entry of entry_capacity() characters never exceeds; what lies beyond is only
    // counted, since such an entry is skipped.
    const std::size_t room = room_for(entry_capacity());
    entry_gathering gathered;
    std::size_t& length = gathered.length;
    bool holds_nul = false;
    bool unmappable = false;
    const bool nul_ended = settings.nul_entries;
    // Where entries are data a line ending in a backslash is a name as it stands (the
    // folder a\ of a Windows listing, a Linux end\): joining it with the next line
    // would name something nobody listed. Only commands continue on the next line.
    const bool continues = !nul_ended && !has_prefix();
    bool continued = false;
    entry[0] = '\0';
    driver_texts.entry_length = 0;
    for (;;) {
        std::size_t stored = std::min(length, room);
        platform::line_read line =
            platform::read_line(stream, entry + stored, room + 1 - stored,
                                nul_ended ? platform::line_end::nul : platform::line_end::newline);
        if (!line.got) {
            if (line.error) {
                entry[0] = '\0';
                // A read cut short by a termination signal that a parallel run noted is
                // no failure of the input: the run ends by the signal.
                if (platform::signal_noted_for_workers() == 0)
                    entry_error("Can't read %s", input_name(index));
                return entry_read::end;
            }
            if (!continued) {
                entry[0] = '\0';
                return entry_read::end;
            }
            // The input ended inside a continued command: it runs as gathered, its last
            // backslash back in place, rather than vanish without a word.
            if (length < room)
                entry[length] = '\\';
            ++length;
            break;
        }
        holds_nul = holds_nul || line.nul;
        unmappable = unmappable || line.unmappable;
        // The whole entry gathered so far decides, not the last line alone: a backslash
        // alone at the start of an entry is the entry itself.
        continued = gathered.continues_after(line.length, line.backslashes, continues);
        if (continued) {
            if (length < room)
                entry[length] = '\0';
            continue;
        }
        break;
    }
    // The capacity counts characters as the host does (the ANSI form on Windows); an
    // entry beyond the room is over it however they are counted. A skipped entry keeps
    // what fits of it, for the message that says which.
    const std::size_t stored = std::min(length, room);
    const std::size_t kept = fitting_start(entry, stored, entry_capacity());
    driver_texts.entry_length = kept;
    entry[kept] = '\0';
    if (length > room || kept < length)
        return entry_read::too_long;
    if (holds_nul)
        return entry_read::holds_nul;
    return unmappable ? entry_read::unmappable : entry_read::entry;
}

void report_skipped_entry(entry_read got) {
    if (got == entry_read::too_long) {
        // What was stored is only the start of the entry: the message says so.
        driver_texts.entry_cut = true;
        entry_capacity_error("Entry is too long(MAX:%d)", static_cast<int>(entry_capacity()));
        driver_texts.entry_cut = false;
    } else if (got == entry_read::holds_nul)
        entry_error("Entry holds a NUL byte");
    else
        entry_error("Entry holds a character the code page cannot hold");
}

bool in_range(entry_number number) {
    if (number < settings.first_line)
        return false;
    return settings.last_line == no_last_line || number <= settings.last_line;
}

namespace {

// Finds the record that settings.record chooses in `entry`: its start in `kept`, its
// length in `kept_length`. False when the entry has no such record.
bool find_record(const char* entry, const char*& kept, std::size_t& kept_length) {
    const char* separators = settings.separators;
    // The records as the standard tokenizer finds them, without its hidden position:
    // separators at either end and runs of them make no empty records.
    const char* cursor = entry;
    auto next = [&]() {
        cursor += std::strspn(cursor, separators);
        if (*cursor == '\0')
            return false;
        kept = cursor;
        kept_length = std::strcspn(cursor, separators);
        cursor += kept_length;
        return true;
    };
    if (!next())
        return false;
    if (settings.record == record_choice::last) {
        while (next()) {
        }
    } else {
        for (std::int64_t i = 1; i < settings.record_number; ++i) {
            if (!next())
                return false;
        }
    }
    return true;
}

}  // namespace

bool has_chosen_record() {
    const char* kept = nullptr;
    std::size_t kept_length = 0;
    return settings.record == record_choice::whole_entry ||
           find_record(driver_texts.entry, kept, kept_length);
}

bool select_record() {
    char* entry = driver_texts.entry;
    const char* kept = nullptr;
    std::size_t kept_length = 0;
    if (!find_record(entry, kept, kept_length))
        return false;
    std::memmove(entry, kept, kept_length);
    entry[kept_length] = '\0';
    return true;
}
