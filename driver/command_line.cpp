// The command-line grammar. Lone `@` words move a small state machine from the options
// through the command words and the input files to the tail template; options are
// only recognised before the first command word.
#include "driver/command_line.h"

#include <cstdint>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/help_text.h"
#include "platform/platform.h"

namespace {

enum : std::int16_t { state_options = 0, state_command = 1, state_files = 2, state_tail = 3 };

// A number read as atol reads it (white space, an optional sign, decimal digits; no
// digits give 0). A value outside the range of the numbers in force (16 bits, or 64
// with the host's capacities) is fatal: keeping its low bits would turn -f39999 into a
// range that takes every entry.
std::int64_t read_number(const char* text) {
    const bool host = platform::limits().entry == platform::host_capacities.entry;
    const std::uint64_t largest =
        host ? std::uint64_t{INT64_MAX} : std::uint64_t{static_cast<std::uint16_t>(INT16_MAX)};
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        auto digit = static_cast<std::uint64_t>(*p - '0');
        // The negative bound is one beyond the positive one.
        if (value > (largest + (negative ? 1 : 0) - digit) / 10) {
            fatal_error("Number is out of range(MAX:%lld)", static_cast<long long>(largest));
        }
        value = value * 10 + digit;
    }
    if (negative)
        return value == largest + 1 ? -static_cast<std::int64_t>(largest) - 1
                                    : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

// Appends `word` to `text` (capacity text_capacity()), with a blank before it when a word
// was taken before (even an empty one). False, with `text` unchanged, when the result
// would not fit.
bool append_word(char* text, bool taken_before, const char* word) {
    std::size_t length = std::strlen(text);
    std::size_t needed = (taken_before ? 1 : 0) + std::strlen(word);
    if (length + needed > text_capacity())
        return false;
    if (taken_before)
        text[length++] = ' ';
    std::strcpy(text + length, word);
    return true;
}

void store_file(const char* word) {
    if (driver_state.file_count >= max_files) {
        fatal_error("Too many files(MAX:%d)", max_files);
    }
    if (std::strlen(word) > text_capacity()) {
        fatal_error("File name is too long(MAX:%d)", static_cast<int>(text_capacity()));
    }
    std::strcpy(driver_state.files[driver_state.file_count++], word);
}

void take_tail_word(char* word, bool& tail_taken) {
    if (driver_state.filter_state == 1) {
        driver_state.filter_command = word;
        driver_state.filter_mode = 1;
        driver_state.filter_state = 0;
    } else if (word[0] == '-') {
        driver_state.filter_program = word + 1;
        driver_state.filter_state = 1;
    } else {
        if (!append_word(driver_state.tail, tail_taken, word)) {
            fatal_error("Template is too long(MAX:%d)", static_cast<int>(text_capacity()));
        }
        tail_taken = true;
    }
}

// The letters of one option word, from its second character on. A letter that takes a
// value takes the rest of the word, so it ends the word.
void take_option_word(const char* word) {
    for (const char* p = word + 1; *p != '\0'; ++p) {
        switch (*p) {
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                driver_state.record = read_number(p);
                return;
            case 'E':
                driver_state.echo_mode = 2;
                break;
            case 'F':
                if (std::strlen(p + 1) > separators_capacity) {
                    fatal_error("Specified token is too long(MAX:%d)",
                                static_cast<int>(separators_capacity));
                }
                std::strcpy(driver_state.separators, p + 1);
                return;
            case 'S':
                driver_state.echo_stream = platform::stdout_stream();
                break;
            case 'e':
                driver_state.echo_mode = 1;
                break;
            case 'f':
                driver_state.first_line = read_number(p + 1);
                return;
            case 'h':
                print_usage();
            case 'l':
                driver_state.record = -1;
                break;
            case 'q':
                if (p[1] == 'd')
                    std::strcpy(driver_state.quote, "\"");
                if (p[1] == 's')
                    std::strcpy(driver_state.quote, "'");
                return;
            case 's':
                driver_state.sudden_exit = 1;
                break;
            case 't':
                driver_state.last_line = read_number(p + 1);
                return;
            case 'x':
                print_examples();
            case 'z':
                driver_state.nul_entries = 1;
                break;
            default:
                fatal_error("Illegal option %c", *p);
        }
    }
}

}  // namespace

void parse_command_line(int argc, char** argv) {
    bool tail_taken = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        // The conventions of the host's other tools, as whole words before the command.
        if (driver_state.parse_state == state_options) {
            if (std::strcmp(word, "--help") == 0 || (i == 1 && *platform::help_word != '\0' &&
                                                     std::strcmp(word, platform::help_word) == 0))
                print_help();
            if (std::strcmp(word, "--version") == 0)
                print_version();
        }
        if (driver_state.parse_state == state_options && word[0] == '-') {
            take_option_word(word);
            continue;
        }
        if (std::strcmp(word, "@") == 0) {
            switch (driver_state.parse_state) {
                case state_command:
                    driver_state.parse_state = state_files;
                    break;
                case state_files:
                    driver_state.parse_state = state_tail;
                    break;
                case state_tail:
                    fatal_error("Too many @'s");
                    break;
                default:
                    break;  // before the command a lone @ is ignored
            }
            continue;
        }
        switch (driver_state.parse_state) {
            case state_options:
            case state_command:
                if (!append_word(driver_state.prefix, driver_state.parse_state == state_command,
                                 word)) {
                    fatal_error("Command is too long(MAX:%d)", static_cast<int>(text_capacity()));
                }
                driver_state.parse_state = state_command;
                break;
            case state_files:
                store_file(word);
                break;
            default:
                take_tail_word(word, tail_taken);
                break;
        }
    }
    if (driver_state.file_count == 0) {
        driver_state.use_stdin = 1;
        driver_state.file_count = 1;
    }
}
