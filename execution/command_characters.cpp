// Data bytes that would act as syntax. The command is read once from left to right,
// following every view the executor takes of it: the script splitter's quotes (either
// kind, byte by byte), the pipeline splitter's double quotes (double-byte pairs kept
// together), the stage parser's double quotes (byte by byte, from each stage's start)
// and the argument split's quotes (either kind, escaped quotes, pairs). A data byte
// passes only where every view takes it as text.
#include "execution/command_characters.h"

#include <cstring>

#include "execution/launcher.h"
#include "execution/xs_buffer.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_quote(unsigned char c) {
    return c == '"' || c == '\'';
}

// Where the stage parser's program word ends.
bool ends_word(unsigned char c) {
    return c == '\0' || is_blank(c) || is_quote(c) || c == '<' || c == '>';
}

// True when the stage parser would read a handle map n>&m starting at `at`: four bytes
// at the start of a word that is not the program word.
bool map_at(const unsigned char* text, std::size_t at, std::size_t program_start) {
    return at > program_start && is_blank(text[at - 1]) && is_digit(text[at]) &&
           text[at + 1] == '>' && text[at + 2] == '&' && is_digit(text[at + 3]);
}

// True when the program word that starts at `start` goes to the command interpreter.
bool goes_to_interpreter(const unsigned char* text, std::size_t start) {
    xs_buffer word = xs_buffer_make(16, 16);
    for (std::size_t i = start; !ends_word(text[i]); ++i)
        xs_buffer_put(word, static_cast<char>(text[i]));
    // A word that the search would find as a batch file goes there too.
    return xs_finds_interpreter(xs_buffer_terminate(word));
}

}  // namespace

long xs_find_command_character(const char* command, const unsigned char* origin, bool double_byte,
                               const char* interpreter_syntax) {
    const auto* text = reinterpret_cast<const unsigned char*>(command);
    std::size_t length = std::strlen(command);

    unsigned char script_quote = 0;  // the script splitter's open quote
    bool split_quoted = false;       // the pipeline splitter's double quotes
    bool parse_quoted = false;       // the stage parser's double quotes
    unsigned char word_quote = 0;    // the argument split's open quote
    bool trail = false;              // this byte is the second of a double-byte pair
    bool escaped = false;            // the argument split takes this quote literally
    std::size_t program_start = 0;   // where the stage's program word starts
    bool seeking_program = true;     // blanks before the program word are being passed
    int interpreted = -1;            // whether the stage goes to the interpreter; -1 unknown

    auto start_stage = [&](std::size_t next) {
        parse_quoted = false;
        word_quote = 0;
        seeking_program = true;
        program_start = next;
        interpreted = -1;
    };

    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        bool data = origin[i] != 0;
        // A lead byte pairs with the next one, but never with the newline that ends its
        // line: the script splitter has cut that off first.
        bool lead = double_byte && !trail && platform::is_lead_byte(c) && i + 1 < length &&
                    !(text[i + 1] == '\n' && script_quote == 0);
        if (seeking_program) {
            if (is_blank(c))
                program_start = i + 1;
            else
                seeking_program = false;
        }

        if (data) {
            bool all_double_quoted =
                script_quote == '"' && split_quoted && parse_quoted && word_quote == '"';
            bool syntax = false;
            if (c == '"') {
                syntax = true;
            } else if (c == '\'') {
                syntax = !all_double_quoted;
            } else if (c == '|') {
                syntax = !trail && !split_quoted;
            } else if (c == '<' || c == '>') {
                syntax = !parse_quoted;
            } else if (c == '\\' && !trail) {
                syntax = text[i + 1] == '"' || (text[i + 1] == '\'' && word_quote != '"');
            } else if (is_digit(c) && !parse_quoted) {
                syntax = map_at(text, i, program_start) ||
                         (i >= 3 && map_at(text, i - 3, program_start));
            }
            if (lead && origin[i + 1] == 0)
                syntax = true;
            if (!syntax && *interpreter_syntax != '\0' && std::strchr(interpreter_syntax, c)) {
                if (interpreted < 0)
                    interpreted = goes_to_interpreter(text, program_start) ? 1 : 0;
                syntax = interpreted == 1;
            }
            if (syntax)
                return static_cast<long>(i);
        }

        // The views move on past this byte.
        if (script_quote == 0 && is_quote(c))
            script_quote = c;
        else if (c == script_quote)
            script_quote = 0;
        if (c == '"')
            parse_quoted = !parse_quoted;
        if (!trail && c == '"')
            split_quoted = !split_quoted;
        if (!trail && !escaped) {
            if (c == '\\' && is_quote(text[i + 1]))
                escaped = true;
            else if (word_quote == 0 && is_quote(c))
                word_quote = c;
            else if (c == word_quote)
                word_quote = 0;
        } else {
            escaped = false;
        }
        if (c == '\n' && script_quote == 0) {
            split_quoted = false;
            start_stage(i + 1);
        } else if (c == '|' && !trail && !split_quoted) {
            start_stage(i + 1);
        }
        trail = lead;
    }
    return -1;
}

long xsystem_command_character(const char* command, const unsigned char* origin) {
    return xs_find_command_character(command, origin, platform::double_byte_text(),
                                     platform::interpreter_syntax);
}
