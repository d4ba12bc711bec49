// Turning the text of one pipeline stage into an xs_command: the program word, the
// argument tail handed to the program, one input and one output redirection, and the
// n>&m handle map. The text is read once from left to right and every byte is taken
// alike; there are no syntax errors. Given a check, the parser also refuses every data
// byte that it takes as syntax, and every one that would keep a name from being used as
// written.
#include <cstdint>
#include <cstring>

#include "execution/argument_split.h"
#include "execution/launcher.h"
#include "execution/program_search.h"
#include "execution/xs_buffer.h"
#include "execution/xs_command.h"
#include "platform/platform.h"

namespace {

// First capacities and growth steps of the parser's buffers.
constexpr std::size_t program_size = 8;
constexpr std::size_t args_size = 32;
constexpr std::size_t name_size = 16;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Only ASCII digits: a byte of 0x80 or above is never a handle number, whatever the
// locale says.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Where an unquoted program word or redirection name ends. Both quote characters end
// them, although only the double quote protects text in the tail.
bool ends_word(char c) {
    return c == '\0' || is_blank(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

// The stage being read and, when it is checked, where its bytes came from.
class reader {
  public:
    reader(const char* stage, xs_origin_check* check, std::size_t base)
        : stage_(stage), check_(check), base_(base) {}

    bool checked() const { return check_ != nullptr; }
    xs_origin_check& check() const { return *check_; }
    std::size_t position(const char* p) const {
        return base_ + static_cast<std::size_t>(p - stage_);
    }
    void refuse_data(const char* p) const {
        if (check_ != nullptr)
            check_->refuse_data(position(p));
    }

    // The template's double quote that closes the one at `open`, or null: only then is
    // what stands between them data held by the template's pair.
    const char* closing_quote(const char* open) const {
        if (check_ == nullptr || check_->data(position(open)))
            return nullptr;
        for (const char* q = open + 1; *q != '\0'; ++q) {
            if (*q == '"' && !check_->data(position(q)))
                return q;
        }
        return nullptr;
    }

    // True when the byte at `p` is data read as a character of the pair around it.
    bool literal(const char* p) const {
        if (!check_->data(position(p)))
            return false;
        check_->note_literal(position(p), *p);
        return true;
    }

    // A byte of a name that the host would not take as written: on a host that turns
    // backslashes into slashes, a data backslash would name another file. A double-byte
    // pair's second byte is never a backslash.
    void check_name(const char* name, const char* end) const {
        if (check_ == nullptr || !check_->backslash_is_separator)
            return;
        for (const char* p = name; p < end; ++p) {
            if (check_->double_byte && platform::is_lead_byte(static_cast<unsigned char>(*p)) &&
                p + 1 < end) {
                ++p;
                continue;
            }
            if (*p == '\\')
                refuse_data(p);
        }
    }

  private:
    const char* stage_;
    xs_origin_check* check_;
    std::size_t base_;
};

// Reads a program word or a redirection's file name from `p` into a new buffer. In
// double quotes, the name is what they hold, blanks included, and ends at the closing
// quote (an unclosed one runs to the end of the stage); `p` is left after it. Without,
// it ends before a blank, tab, quote, `<` or `>`, and `p` is left on that character.
xs_text read_name(const reader& r, const char*& p, std::size_t size) {
    xs_buffer word = xs_buffer_make(size, size);
    const char* start;
    const char* end;
    if (*p == '"') {
        r.refuse_data(p);
        // Between the template's own pair a data quote is a character of the name.
        const char* closing = r.closing_quote(p);
        start = ++p;
        if (closing != nullptr) {
            while (p != closing) {
                r.literal(p);
                xs_buffer_put(word, *p++);
            }
        } else {
            while (*p != '\0' && *p != '"') xs_buffer_put(word, *p++);
        }
        end = p;
        if (*p == '"') {
            r.refuse_data(p);
            ++p;
        }
    } else {
        start = p;
        while (!ends_word(*p)) xs_buffer_put(word, *p++);
        end = p;
        // Data there would decide where the name ends: a blank would cut it short.
        if (*p != '\0')
            r.refuse_data(p);
    }
    r.check_name(start, end);
    xs_buffer_terminate(word);
    return std::move(word.block);
}

// Skips blanks and tabs; one from data would be lost from the name after it.
void skip_blanks(const reader& r, const char*& p) {
    while (is_blank(*p)) r.refuse_data(p++);
}

// Reads the redirection whose operator's last character is at `p` and moves past its
// name. Only the first redirection of each direction counts, with the mode it set;
// later ones are still read so that they vanish from the tail.
// A name that came out empty although text follows (`'"x.out"'`: a single quote ends an
// unquoted name) keeps that text, up to the next blank, in `shown` for its message.
void read_redirection(const reader& r, const char*& p, xs_text& path, xs_text& shown,
                      std::uint16_t& flags, std::uint16_t mode) {
    if (path == nullptr)
        flags = mode;
    ++p;
    skip_blanks(r, p);
    const char* written = p;
    xs_text name = read_name(r, p, name_size);
    if (path != nullptr)
        return;
    path = std::move(name);
    std::size_t length = std::strcspn(written, " \t");
    if (path.get()[0] == '\0' && length > 0) {
        shown.reset(static_cast<char*>(xs_alloc(length + 1)));
        std::memcpy(shown.get(), written, length);
        shown.get()[length] = '\0';
    }
}

// On a host whose interpreter expands text vorn cannot quote, data must not hold that
// syntax in a stage the interpreter runs (a built-in, or a batch file named or found).
// Nor a double quote or a newline, even between the template's quotes: the interpreter
// reads its line itself, where they end the quotes or the command.
void check_interpreter_syntax(const reader& r, const char* text, const char* program) {
    const char* syntax = r.check().interpreter_syntax;
    if (*syntax == '\0')
        return;
    auto acts = [syntax](char c) {
        return c == '"' || c == '\n' || std::strchr(syntax, c) != nullptr;
    };
    bool any = false;
    for (const char* p = text; *p != '\0' && !any; ++p)
        any = r.check().data(r.position(p)) && acts(*p);
    if (!any)
        return;
    if (xs_program_search* search = r.check().search) {
        if (!xs_finds_interpreter(*search, program))
            return;
    } else if (xs_program_search own; !xs_finds_interpreter(own, program)) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (acts(*p))
            r.refuse_data(p);
    }
}

}  // namespace

xs_command_ptr xs_parse_command(const char* stage, xs_origin_check* check, std::size_t base) {
    reader r(stage, check, base);
    xs_command_ptr command = xs_make_command();
    const char* p = stage;
    skip_blanks(r, p);
    const char* text = p;
    command->text = xs_copy_text(p);

    command->program = read_name(r, p, program_size);

    // Where each byte of the tail stands in the command, for the check of its split.
    std::unique_ptr<std::uint32_t[], xs_free> positions;
    if (r.checked()) {
        positions.reset(
            static_cast<std::uint32_t*>(xs_alloc((std::strlen(p) + 1) * sizeof(std::uint32_t))));
    }

    // One blank after the program word separates it from the tail; any further blanks
    // are the program's to see. One from data would vanish.
    xs_buffer args = xs_buffer_make(args_size, args_size);
    if (is_blank(*p))
        r.refuse_data(p++);
    bool quoted = false;
    // The closing quote of the template's pair under way, before which data is text.
    const char* pair_end = nullptr;
    auto keep = [&](const char* at) {
        if (positions)
            positions[args.length] = static_cast<std::uint32_t>(r.position(at));
        xs_buffer_put(args, *at);
    };
    while (*p != '\0') {
        // The growth check runs at every step, also in those that store nothing, so the
        // tail's sizes follow the same steps whatever the stage holds.
        xs_buffer_room(args, 1);
        char c = *p;
        if (quoted) {
            keep(p);
            if (pair_end != nullptr && p != pair_end) {
                r.literal(p);
            } else if (c == '"') {
                r.refuse_data(p);
                quoted = false;
                pair_end = nullptr;
            }
            ++p;
        } else if ((args.length == 0 || is_blank(p[-1])) && is_digit(p[0]) && p[1] == '>' &&
                   p[2] == '&' && is_digit(p[3])) {
            // A handle map only starts a word: in x2>&1 the 2 is an argument. The
            // character after m is not looked at, so 2>&1x leaves x in the tail. A
            // blank from data before the command's own map would decide that it is one
            // (data in the map itself is refused as such).
            if (args.length != 0 && r.checked() && !r.check().data(r.position(p)))
                r.refuse_data(p - 1);
            for (int i = 0; i < 4; ++i) r.refuse_data(p + i);
            command->fd_map[p[0] - '0'] = p[3] - '0';
            p += 4;
        } else if (c == '<') {
            r.refuse_data(p);
            read_redirection(r, p, command->in_path, command->in_shown, command->in_flags,
                             platform::o_rdonly);
        } else if (c == '>' && p[1] == '>') {
            r.refuse_data(p++);
            r.refuse_data(p);
            read_redirection(r, p, command->out_path, command->out_shown, command->out_flags,
                             platform::o_wronly | platform::o_creat | platform::o_append);
        } else if (c == '>') {
            r.refuse_data(p);
            read_redirection(r, p, command->out_path, command->out_shown, command->out_flags,
                             platform::o_wronly | platform::o_creat | platform::o_trunc);
        } else {
            if (c == '"') {
                r.refuse_data(p);
                quoted = true;
                pair_end = r.closing_quote(p);
            }
            keep(p);
            ++p;
        }
    }
    xs_buffer_terminate(args);
    command->args = std::move(args.block);
    if (r.checked()) {
        // What the run splits needs to know which bytes are data, as the check did.
        std::size_t length = std::strlen(command->args.get());
        command->args_data.reset(static_cast<unsigned char*>(xs_alloc(length + 1)));
        for (std::size_t i = 0; i < length; ++i)
            command->args_data.get()[i] = check->data(positions[i]) ? 1 : 0;
        xs_check_tail(command->args.get(), positions.get(), *check);
        check_interpreter_syntax(r, text, command->program.get());
    }
    return command;
}
