// Reading entries. An entry is one physical line, or several joined by trailing
// backslashes, of at most entry_capacity characters. A physical line is never split:
// an entry that does not fit is consumed whole and reported instead of being cut, so
// its pieces never run as entries of their own.
#include "driver/entry_reader.h"

#include <cstring>

#include "driver/driver_state.h"

namespace {

// The name an input goes by in messages.
const char* input_name(int index) {
    return driver_state.use_stdin != 0 ? "-" : driver_state.files[index];
}

// The last two characters of the text gathered for an entry once `line` has been added
// to it, `ending` being the last character before the line; NUL where one is not known.
// Only an entry that has outgrown the entry text needs this; of a line that did not fit,
// read_line tells the last character, which is all the joining rule looks at.
struct entry_end {
    char last;
    char before;
};

entry_end end_after(const platform::line_read& line, const char* stored, std::size_t room,
                    char ending) {
    std::size_t n = line.length;
    if (n == 0)
        return {ending, '\0'};
    if (n >= room)
        return {line.last, '\0'};
    return {stored[n - 1], n >= 2 ? stored[n - 2] : ending};
}

// Consumes the rest of an entry that has outgrown the entry text, by the same joining
// rule as for an entry that fits. The lines go to the start of the entry text, which is
// of no further use for this entry. Returns false when the input ended first, with
// `error` set on a read error.
bool consume_overlong(platform::text_stream* stream, entry_end end, bool& error) {
    char* buffer = driver_texts.entry;
    constexpr std::size_t room = entry_capacity + 1;
    while (end.last == '\\') {
        platform::line_read line = platform::read_line(stream, buffer, room);
        if (!line.got) {
            error = line.error;
            return false;
        }
        end = end_after(line, buffer, room, end.before);
    }
    return true;
}

}  // namespace

platform::text_stream* open_input(int index) {
    if (driver_state.use_stdin != 0)
        return platform::stdin_text();
    const char* name = driver_state.files[index];
    platform::text_stream* stream = platform::open_text(name);
    if (stream == nullptr) {
        complain("Can't open %s", code_error, name);
        driver_state.status = code_error;
    }
    return stream;
}

entry_read read_entry(platform::text_stream* stream, int index) {
    char* entry = driver_texts.entry;
    std::size_t used = 0;  // characters gathered, continuation backslashes removed
    bool holds_nul = false;
    bool error = false;
    entry[0] = '\0';
    for (;;) {
        std::size_t room = entry_capacity + 1 - used;
        platform::line_read line = platform::read_line(stream, entry + used, room);
        if (!line.got) {
            error = line.error;
            break;
        }
        holds_nul = holds_nul || line.nul;
        if (line.length >= room) {
            // The line does not fit after what was gathered before it.
            char ending = used > 0 ? entry[used - 1] : '\0';
            if (!consume_overlong(stream, end_after(line, entry + used, room, ending), error)) {
                break;
            }
            entry[0] = '\0';
            complain("Entry is too long(MAX:%d)", code_error, static_cast<int>(entry_capacity));
            driver_state.status = code_error;
            return entry_read::skipped;
        }
        used += line.length;
        // The whole entry gathered so far decides, not the last line alone: a backslash
        // alone at the start of an entry is the entry itself.
        if (used >= 2 && entry[used - 1] == '\\') {
            entry[--used] = '\0';
            continue;
        }
        if (holds_nul) {
            entry[0] = '\0';
            complain("Entry holds a NUL byte", code_error);
            driver_state.status = code_error;
            return entry_read::skipped;
        }
        return entry_read::entry;
    }
    // The input has ended; an entry still waiting for its continuation is dropped.
    entry[0] = '\0';
    if (error) {
        complain("Can't read %s", code_error, input_name(index));
        driver_state.status = code_error;
    }
    return entry_read::end;
}

bool in_range(entry_number number) {
    if (number < driver_state.first_line)
        return false;
    return driver_state.last_line == -1 || number <= driver_state.last_line;
}

bool select_record() {
    char* entry = driver_texts.entry;
    const char* separators = driver_state.separators;
    // The records as the standard tokenizer finds them, without its hidden position:
    // separators at either end and runs of them make no empty records.
    const char* cursor = entry;
    const char* kept = nullptr;
    std::size_t kept_length = 0;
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
    if (driver_state.record == -1) {
        while (next()) {
        }
    } else {
        for (int i = 1; i < driver_state.record; ++i) {
            if (!next())
                return false;
        }
    }
    std::memmove(entry, kept, kept_length);
    entry[kept_length] = '\0';
    return true;
}
