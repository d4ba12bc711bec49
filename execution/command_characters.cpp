// Data bytes that would act as syntax. The check follows the command through the very
// steps that run it, each as that step reads bytes: the script splitter (lines; either
// quote, byte by byte), the pipeline splitter (stages; double quotes, double-byte pairs
// kept together), the stage parser (program word, redirections, handle maps; byte by
// byte) and the start-up split of the argument tail the parser leaves (words; either
// quote, escaped quotes, pairs). A data byte passes only where every step takes it as
// text, so that the entry can change what a word says but never where it ends.
#include "execution/command_characters.h"

#include <cstring>
#include <memory>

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

// Where the stage parser's program word and redirection names end.
bool ends_word(unsigned char c) {
    return c == '\0' || is_blank(c) || is_quote(c) || c == '<' || c == '>';
}

class checker {
  public:
    checker(const char* command, const unsigned char* origin, bool double_byte,
            const char* interpreter_syntax)
        : text_(reinterpret_cast<const unsigned char*>(command)),
          origin_(origin),
          length_(std::strlen(command)),
          double_byte_(double_byte),
          interpreter_syntax_(interpreter_syntax),
          args_(static_cast<std::size_t*>(xs_alloc((length_ + 1) * sizeof(std::size_t)))) {}

    long first_refused() {
        check_lines();
        return refused_;
    }

  private:
    bool data(std::size_t at) const { return origin_[at] != 0; }

    void refuse(std::size_t at) {
        if (refused_ < 0 || static_cast<long>(at) < refused_)
            refused_ = static_cast<long>(at);
    }

    bool lead(std::size_t at, std::size_t end) const {
        return double_byte_ && at + 1 < end && platform::is_lead_byte(text_[at]);
    }

    // A pair is one character to the splitters but two bytes to the stage parser: the
    // data in it must not reach past it, and a blank in it (no Shift_JIS text holds
    // one) separates words for one step and not the other.
    void check_pair(std::size_t first, std::size_t second) {
        if (data(first) && (!data(second) || is_blank(text_[second])))
            refuse(first);
        if (data(second) && is_blank(text_[second]))
            refuse(second);
    }

    // Lines end at newlines outside quotes; a quote left open runs to the end.
    void check_lines() {
        unsigned char quote = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < length_; ++i) {
            unsigned char c = text_[i];
            if (data(i) && (c == '"' || c == '\n' || (c == '\'' && quote != '"')))
                refuse(i);
            if (quote == 0 && c == '\n') {
                check_line(start, i);
                start = i + 1;
            } else if (quote == 0 && is_quote(c)) {
                quote = c;
            } else if (c == quote) {
                quote = 0;
            }
        }
        check_line(start, length_);
    }

    // Stages end at a bar outside double quotes; a pair's second byte is never a bar.
    void check_line(std::size_t start, std::size_t end) {
        bool quoted = false;
        std::size_t stage = start;
        for (std::size_t i = start; i < end; ++i) {
            if (lead(i, end)) {
                check_pair(i, i + 1);
                ++i;
                continue;
            }
            unsigned char c = text_[i];
            if (c == '"')
                quoted = !quoted;
            if (c == '|' && !quoted) {
                if (data(i))
                    refuse(i);
                check_stage(stage, i);
                stage = i + 1;
            }
        }
        check_stage(stage, end);
    }

    // The stage parser, step by step, collecting the bytes of the argument tail.
    void check_stage(std::size_t start, std::size_t end) {
        auto at = [&](std::size_t i) -> unsigned char { return i < end ? text_[i] : 0; };
        std::size_t p = start;
        while (is_blank(at(p))) ++p;
        std::size_t program = p;
        while (!ends_word(at(p))) ++p;
        std::size_t program_end = p;
        // A quote from the data would end the word here, where a letter would not.
        if (p < end && data(p) && is_quote(at(p)))
            refuse(p);
        check_interpreter_syntax(start, end, program, program_end);

        std::size_t args = 0;
        if (is_blank(at(p)))
            ++p;
        bool quoted = false;
        while (p < end) {
            unsigned char c = at(p);
            if (quoted) {
                args_[args++] = p;
                if (c == '"')
                    quoted = false;
                ++p;
            } else if ((args == 0 || is_blank(at(p - 1))) && is_digit(c) && at(p + 1) == '>' &&
                       at(p + 2) == '&' && is_digit(at(p + 3))) {
                for (std::size_t i = p; i < p + 4; ++i)
                    if (data(i))
                        refuse(i);
                p += 4;
            } else if (c == '<' || c == '>') {
                if (data(p))
                    refuse(p);
                p += c == '>' && at(p + 1) == '>' ? 2 : 1;
                if (at(p - 1) == '>' && data(p - 1))
                    refuse(p - 1);
                while (is_blank(at(p))) ++p;
                while (!ends_word(at(p))) ++p;
                if (p < end && data(p) && is_quote(at(p)))
                    refuse(p);
            } else {
                if (c == '"')
                    quoted = true;
                args_[args++] = p;
                ++p;
            }
        }
        check_words(args);
    }

    // The start-up split of the argument tail: words, quotes, escaped quotes, pairs.
    void check_words(std::size_t count) {
        auto byte = [&](std::size_t k) -> unsigned char { return k < count ? text_[args_[k]] : 0; };
        unsigned char open = 0;
        for (std::size_t k = 0; k < count; ++k) {
            unsigned char c = byte(k);
            std::size_t here = args_[k];
            if (open == 0 && is_blank(c))
                continue;
            if (double_byte_ && platform::is_lead_byte(c) && k + 1 < count) {
                check_pair(here, args_[k + 1]);
                ++k;
            } else if (c == '\\' && is_quote(byte(k + 1))) {
                // The pair gives the quote alone: the backslash is lost, the quote
                // taken as text.
                if (data(here))
                    refuse(here);
                if (data(args_[k + 1]))
                    refuse(args_[k + 1]);
                ++k;
            } else if (is_quote(c) && (open == 0 || c == open)) {
                if (data(here))
                    refuse(here);
                open = open == 0 ? c : 0;
            }
        }
    }

    // On a host whose interpreter expands text vorn cannot quote, data must not hold
    // that syntax in a stage the interpreter runs.
    void check_interpreter_syntax(std::size_t start, std::size_t end, std::size_t program,
                                  std::size_t program_end) {
        if (*interpreter_syntax_ == '\0')
            return;
        bool any = false;
        for (std::size_t i = start; i < end && !any; ++i)
            any = data(i) && std::strchr(interpreter_syntax_, text_[i]) != nullptr;
        if (!any)
            return;
        xs_buffer word = xs_buffer_make(program_end - program + 1, 16);
        for (std::size_t i = program; i < program_end; ++i)
            xs_buffer_put(word, static_cast<char>(text_[i]));
        // A word that the search finds as a batch file goes to the interpreter too.
        if (!xs_finds_interpreter(xs_buffer_terminate(word)))
            return;
        for (std::size_t i = start; i < end; ++i)
            if (data(i) && std::strchr(interpreter_syntax_, text_[i]) != nullptr)
                refuse(i);
    }

    const unsigned char* text_;
    const unsigned char* origin_;
    std::size_t length_;
    bool double_byte_;
    const char* interpreter_syntax_;
    std::unique_ptr<std::size_t[], xs_free> args_;  ///< positions of the argument tail's bytes
    long refused_ = -1;
};

}  // namespace

long xs_find_command_character(const char* command, const unsigned char* origin, bool double_byte,
                               const char* interpreter_syntax) {
    return checker(command, origin, double_byte, interpreter_syntax).first_refused();
}

long xsystem_command_character(const char* command, const unsigned char* origin) {
    return xs_find_command_character(command, origin, platform::double_byte_text(),
                                     platform::interpreter_syntax);
}
