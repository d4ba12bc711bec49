// Command template expansion. The tail template is cut into words at blanks; a word
// holding "@@" gets the entry (or, in filter mode, the filter's first output line) in
// place of its first "@@", the words @p, @r and @a become "|", ">" and ">>", and the
// command is the prefix, the quoted entry and the expanded tail. Every text has a fixed
// capacity; an entry whose texts would not fit is reported and runs nothing.
#include "driver/template_expansion.h"

#include <cstring>

#include "driver/driver_state.h"
#include "driver/filter_run.h"
#include "driver/marked_text.h"
#include "platform/platform.h"

namespace {

// The next word of `cursor`, cut at blanks as strtok with " " cuts: runs of blanks
// separate like one, tabs belong to words. A private cursor instead of strtok's hidden
// one, since the filter runs in the middle of the walk.
char* next_word(char*& cursor) {
    while (*cursor == ' ') ++cursor;
    if (*cursor == '\0')
        return nullptr;
    char* word = cursor;
    while (*cursor != '\0' && *cursor != ' ') ++cursor;
    if (*cursor == ' ')
        *cursor++ = '\0';
    return word;
}

// One piece of a tail word: `length` bytes of `text`, all from `origin`.
struct piece {
    const char* text;
    std::size_t length;
    unsigned char origin;
};

// Appends the pieces of one word to the expanded tail, with a blank before them when
// asked and the tail is not empty. False, with the tail unchanged, when they would
// exceed its memory: a tail that long is over the command's capacity however its
// characters are counted, and the whole command holds it. compose_command counts.
template <std::size_t N>
bool append_to_tail(const piece (&pieces)[N], bool blank_before) {
    marked_text& tail = driver_texts.expanded_tail;
    bool blank = blank_before && tail.length > 0;
    std::size_t length = blank ? 1 : 0;
    for (const piece& p : pieces) length += p.length;
    if (!tail.fits(length))
        return false;
    if (blank)
        tail.append(" ", 1, xs_from_template);
    for (const piece& p : pieces) tail.append(p.text, p.length, p.origin);
    return true;
}

bool append_to_tail(const char* text, bool blank_before) {
    const piece pieces[] = {{text, std::strlen(text), xs_from_template}};
    return append_to_tail(pieces, blank_before);
}

// "|", ">" or ">>" for a whole word @p, @r or @a in either case; null for any other.
const char* special_word(const char* word) {
    if (word[0] != '@' || word[1] == '\0' || word[2] != '\0')
        return nullptr;
    switch (word[1]) {
        case 'p':
        case 'P':
            return "|";
        case 'r':
        case 'R':
            return ">";
        case 'a':
        case 'A':
            return ">>";
        default:
            return nullptr;
    }
}

}  // namespace

bool expand_tail() {
    if (settings.filter == filter_pair::given && !driver_state.temp_made)
        make_temp_name();

    std::memcpy(driver_texts.tail_copy, settings.tail, room_for(text_capacity()) + 1);
    driver_texts.expanded_tail.clear();

    char* cursor = driver_texts.tail_copy;
    for (char* word = next_word(cursor); word != nullptr; word = next_word(cursor)) {
        bool fits;
        if (char* at = std::strstr(word, "@@")) {
            const char* replacement = driver_texts.entry;
            unsigned char origin = xs_from_entry;
            if (settings.filter == filter_pair::given) {
                if (!run_filter())
                    return false;
                replacement = driver_texts.filter_line;
                origin = xs_from_filter;
            }
            // Only the first "@@" is replaced; the replacement is never quoted.
            const piece pieces[] = {
                {word, static_cast<std::size_t>(at - word), xs_from_template},
                {replacement, std::strlen(replacement), origin},
                {at + 2, std::strlen(at + 2), xs_from_template},
            };
            fits = append_to_tail(pieces, true);
        } else if (const char* operator_text = special_word(word)) {
            fits = append_to_tail(operator_text, false);
        } else {
            fits = append_to_tail(word, true);
        }
        if (!fits) {
            report_command_too_long();
            return false;
        }
    }
    return true;
}

bool compose_command() {
    // With -o the entry stands only where the tail's @@ put it: the prefix, a blank and
    // the tail.
    return compose_batch_command(driver_texts.entry, settings.entry_only_in_tail ? 0 : 1);
}

bool compose_batch_command(const char* records, std::size_t count) {
    // The prefix, a blank and the quoted record for each record, a blank and the
    // expanded tail, every byte written with where it came from; the tail brings its
    // own origins.
    const char* quote = settings.quote;
    const std::size_t quote_length = std::strlen(quote);
    const std::size_t prefix_length = std::strlen(settings.prefix);
    const marked_text& tail = driver_texts.expanded_tail;
    marked_text& command = driver_texts.command;
    command.clear();
    std::size_t length = prefix_length + 1 + tail.length;
    const char* record = records;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record_length = std::strlen(record);
        length += 1 + 2 * quote_length + record_length;
        record += record_length + 1;
    }
    if (!command.fits(length)) {
        report_command_too_long();
        return false;
    }
    command.append(settings.prefix, prefix_length, xs_from_template);
    record = records;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record_length = std::strlen(record);
        command.append(" ", 1, xs_from_template);
        command.append(quote, quote_length, xs_from_template);
        command.append(record, record_length, xs_from_entry);
        command.append(quote, quote_length, xs_from_template);
        record += record_length + 1;
    }
    command.append(" ", 1, xs_from_template);
    command.append(tail);
    if (!command.within_capacity()) {
        command.clear();
        report_command_too_long();
        return false;
    }
    return true;
}

bool has_prefix() {
    const char* prefix = settings.prefix;
    return prefix[std::strspn(prefix, " \t")] != '\0';
}
