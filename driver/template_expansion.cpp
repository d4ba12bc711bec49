// Command template expansion. The tail template is cut into words at blanks; a word
// holding "@@" gets the entry (or, in filter mode, the filter's first output line) in
// place of its first "@@", the words @p, @r and @a become "|", ">" and ">>", and the
// command is the prefix, the quoted entry and the expanded tail. Every text has a fixed
// capacity; an entry whose texts would not fit is reported and runs nothing.
#include "driver/template_expansion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

constexpr char temp_suffix[] = "XXXXXX";

// The word (command_capacity() characters) is the part of a tail word before "@@", the
// replacement (an entry or a filter line, at most a text) and the rest, so it can never
// outgrow its buffer: only the command's limit is left to bite.
constexpr bool word_holds_any_replacement(const platform::capacities& c) {
    return c.command >= c.text + c.text && c.command >= c.text + c.entry;
}
static_assert(word_holds_any_replacement(platform::original_capacities));

void report_command_too_long() {
    complain("Command line is too long(MAX:%d)", code_error, static_cast<int>(command_capacity()));
    driver_state.status = code_error;
}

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

// Appends `piece` to the expanded tail, with a blank before it when asked and the tail
// is not empty, as text of the template; `start`, when given, gets where the piece
// begins. False, with the tail unchanged, when it would exceed the command's capacity:
// the whole command could not hold it either.
bool append_to_tail(const char* piece, bool blank_before, std::size_t* start = nullptr) {
    char* tail = driver_texts.expanded_tail;
    std::size_t length = std::strlen(tail);
    bool blank = blank_before && length > 0;
    std::size_t piece_length = std::strlen(piece);
    if (length + (blank ? 1 : 0) + piece_length > command_capacity())
        return false;
    if (blank)
        tail[length++] = ' ';
    std::memcpy(tail + length, piece, piece_length + 1);
    std::memset(driver_texts.expanded_tail_origin + length - (blank ? 1 : 0), xs_from_template,
                piece_length + (blank ? 1 : 0));
    if (start != nullptr)
        *start = length;
    return true;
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

void make_temp_name() {
    const char* directory = platform::filter_file_directory();
    const char* separator = platform::temp_joint(directory);
    char* name = driver_state.temp_name;
    int needed = std::snprintf(name, text_capacity() + 1, "%s%s%s%s", directory, separator,
                               program_name, temp_suffix);
    if (needed < 0 || static_cast<std::size_t>(needed) > text_capacity()) {
        // The message shows the name as it would have been, cut to five texts (399
        // characters with the original capacities) and then by the length of a line.
        char too_long[5 * platform::host_capacities.text];
        std::snprintf(too_long, 5 * text_capacity(), "%s%s%s%s", directory, separator, program_name,
                      temp_suffix);
        name[0] = '\0';
        complain("Can't make temporary file '%s'", code_fatal, too_long);
        return;  // not reached: the error is fatal
    }

    // A signal between the creation and temp_used would leave the file behind.
    platform::hold_termination_signals(true);
    if (platform::create_temp_file(name) == nullptr) {
        // The message shows the template: only its six X's may have been replaced.
        std::memcpy(name + needed - (sizeof temp_suffix - 1), temp_suffix, sizeof temp_suffix);
        platform::hold_termination_signals(false);
        complain("Can't make temporary file '%s'", code_fatal, name);
        return;  // not reached: the error is fatal
    }
    driver_state.temp_used = 1;
    driver_state.temp_made = 1;
    // Also in the platform's table, which the executor's way out when memory runs out
    // empties: that way out cannot reach the driver.
    driver_state.temp_slot = platform::remember_temp_file(driver_state.temp_name);
    platform::hold_termination_signals(false);
}

bool run_filter() {
    // The filter reads the entry itself: nothing of the entry is parsed, split or echoed
    // on its way, and the filter command keeps its own <, > and |.
    char* command = driver_texts.command;
    int length = std::snprintf(command, command_capacity() + 1, "%s %s",
                               driver_state.filter_program, driver_state.filter_command);
    if (length < 0 || static_cast<std::size_t>(length) > command_capacity()) {
        command[0] = '\0';
        report_command_too_long();
        return false;
    }

    // The output file exists since its name was made, so every way out deletes it.
    xs_streams streams;
    streams.input_line = driver_texts.entry;
    streams.empty_input = driver_state.use_stdin != 0;
    streams.output_path = driver_state.temp_name;
    std::int16_t status = xsystem_with(run_executor(), command, streams);
    check_status(status);
    // A filter that failed leaves no replacement to trust: the command must not run on
    // an empty or stale @@. The failure itself has been said, or shows in the status.
    if ((status & 0xFF00) != 0)
        return false;

    // Only the first line counts; an output file that cannot be read or holds nothing
    // gives an empty replacement.
    char* line = driver_texts.filter_line;
    line[0] = '\0';
    // vorn's own file, in a directory others may write: never read through a link.
    platform::text_stream* output =
        platform::open_text(driver_state.temp_name, platform::o_nofollow);
    if (output == nullptr)
        return true;
    platform::line_read got = platform::read_line(output, line, filter_line_capacity() + 1);
    platform::close_text(output);
    if (!got.got) {
        line[0] = '\0';
        return true;
    }
    if (got.nul) {
        line[0] = '\0';
        complain("Filter output holds a NUL byte", code_error);
        driver_state.status = code_error;
        return false;
    }
    if (got.length > filter_line_capacity()) {
        line[0] = '\0';
        complain("Filter output is too long(MAX:%d)", code_error,
                 static_cast<int>(filter_line_capacity()));
        driver_state.status = code_error;
        return false;
    }
    // A UTF-16 output is read as any input; a character that stood in for one the host
    // cannot hold would name another file.
    if (got.unmappable) {
        line[0] = '\0';
        complain("Filter output holds a character the code page cannot hold", code_error);
        driver_state.status = code_error;
        return false;
    }
    return true;
}

bool expand_tail() {
    if (driver_state.filter_mode != 0 && driver_state.temp_made == 0)
        make_temp_name();

    std::memcpy(driver_texts.tail_copy, driver_state.tail, text_capacity() + 1);
    driver_texts.expanded_tail[0] = '\0';

    char* cursor = driver_texts.tail_copy;
    for (char* word = next_word(cursor); word != nullptr; word = next_word(cursor)) {
        bool fits;
        if (char* at = std::strstr(word, "@@")) {
            const char* replacement = driver_texts.entry;
            unsigned char origin = xs_from_entry;
            if (driver_state.filter_mode != 0) {
                if (!run_filter())
                    return false;
                replacement = driver_texts.filter_line;
                origin = xs_from_filter;
            }
            // Only the first "@@" is replaced; the replacement is never quoted.
            std::snprintf(driver_texts.word, command_capacity() + 1, "%.*s%s%s",
                          static_cast<int>(at - word), word, replacement, at + 2);
            std::size_t start = 0;
            fits = append_to_tail(driver_texts.word, true, &start);
            if (fits) {
                std::memset(driver_texts.expanded_tail_origin + start + (at - word), origin,
                            std::strlen(replacement));
            }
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
    // The prefix, a blank, the quoted entry, a blank and the expanded tail, every byte
    // written with where it came from; the tail brings its own origins.
    struct piece {
        const char* text;
        std::size_t length;
        unsigned char origin;  // for every byte, unless `origins` is given
        const unsigned char* origins;
    };
    const char* quote = driver_state.quote;
    std::size_t quote_length = std::strlen(quote);
    const piece pieces[] = {
        {driver_state.prefix, std::strlen(driver_state.prefix), xs_from_template, nullptr},
        {" ", 1, xs_from_template, nullptr},
        {quote, quote_length, xs_from_template, nullptr},
        {driver_texts.entry, std::strlen(driver_texts.entry), xs_from_entry, nullptr},
        {quote, quote_length, xs_from_template, nullptr},
        {" ", 1, xs_from_template, nullptr},
        {driver_texts.expanded_tail, std::strlen(driver_texts.expanded_tail), xs_from_template,
         driver_texts.expanded_tail_origin},
    };
    std::size_t length = 0;
    for (const piece& p : pieces) length += p.length;
    char* command = driver_texts.command;
    if (length > command_capacity()) {
        command[0] = '\0';
        report_command_too_long();
        return false;
    }
    unsigned char* origin = driver_texts.command_origin;
    std::size_t at = 0;
    for (const piece& p : pieces) {
        std::memcpy(command + at, p.text, p.length);
        if (p.origins != nullptr)
            std::memcpy(origin + at, p.origins, p.length);
        else
            std::memset(origin + at, p.origin, p.length);
        at += p.length;
    }
    command[at] = '\0';
    origin[at] = xs_from_template;
    return true;
}

bool has_prefix() {
    const char* prefix = driver_state.prefix;
    return prefix[std::strspn(prefix, " \t")] != '\0';
}

bool check_entry_characters() {
    if (driver_state.filter_mode == 0 || !has_prefix())
        return true;
    // The entry's bytes are read as the whole command will read them: what precedes
    // them is the same, and after them come the quote and a blank either way.
    driver_texts.expanded_tail[0] = '\0';
    driver_texts.expanded_tail_origin[0] = xs_from_template;
    return compose_command() && check_command_characters();
}

bool check_command_characters() {
    // Without a prefix the entry is the command itself, to run as written.
    if (!has_prefix()) {
        // One entry is one command line: a newline that -z let into the entry would
        // start a second one that nobody listed.
        if (std::strchr(driver_texts.entry, '\n') == nullptr)
            return true;
        char shown[5];
        show_byte('\n', shown);
        complain("Entry holds a command character (%s)", code_error, shown);
        driver_state.status = code_error;
        return false;
    }
    long at = xsystem_command_character(run_executor(),
                                        {driver_texts.command, driver_texts.command_origin});
    if (at < 0)
        return true;
    char shown[5];
    show_byte(driver_texts.command[at], shown);
    if (driver_texts.command_origin[at] == xs_from_filter)
        complain("Filter output holds a command character (%s)", code_error, shown);
    else
        complain("Entry holds a command character (%s)", code_error, shown);
    driver_state.status = code_error;
    return false;
}
