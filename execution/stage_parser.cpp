// Turning the text of one pipeline stage into an xs_command: the program word, the
// argument tail handed to the program, one input and one output redirection, and the
// n>&m handle map. The text is read once from left to right and every byte is taken
// alike; there are no syntax errors.
#include <cstdint>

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

// Where the program word and a redirection's file name end. Both quote characters end
// them, although only the double quote protects text in the tail.
bool ends_word(char c) {
    return c == '\0' || is_blank(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Copies characters from `p` up to the end of the word into a new buffer; `p` is left
// on the character that ended it.
xs_text copy_word(const char*& p, std::size_t size) {
    xs_buffer word = xs_buffer_make(size, size);
    while (!ends_word(*p)) xs_buffer_put(word, *p++);
    xs_buffer_terminate(word);
    return std::move(word.block);
}

// Reads the redirection whose operator's last character is at `p` and moves past its
// name. Only the first redirection of each direction counts, with the mode it set;
// later ones are still read so that they vanish from the tail.
void read_redirection(const char*& p, xs_text& path, std::uint16_t& flags, std::uint16_t mode) {
    if (path == nullptr)
        flags = mode;
    ++p;
    while (is_blank(*p)) ++p;
    xs_text name = copy_word(p, name_size);
    if (path == nullptr)
        path = std::move(name);
}

}  // namespace

xs_command_ptr xs_parse_command(const char* stage) {
    xs_command_ptr command = xs_make_command();
    const char* p = stage;
    while (is_blank(*p)) ++p;
    command->text = xs_copy_text(p);

    command->program = copy_word(p, program_size);

    // One blank after the program word separates it from the tail; any further blanks
    // are the program's to see.
    xs_buffer args = xs_buffer_make(args_size, args_size);
    if (is_blank(*p))
        ++p;
    bool quoted = false;
    while (*p != '\0') {
        // The growth check runs at every step, also in those that store nothing, so the
        // tail's sizes follow the same steps whatever the stage holds.
        xs_buffer_room(args, 1);
        char c = *p;
        if (quoted) {
            xs_buffer_put(args, c);
            if (c == '"')
                quoted = false;
            ++p;
        } else if ((args.length == 0 || is_blank(p[-1])) && is_digit(p[0]) && p[1] == '>' &&
                   p[2] == '&' && is_digit(p[3])) {
            // A handle map only starts a word: in x2>&1 the 2 is an argument. The
            // character after m is not looked at, so 2>&1x leaves x in the tail.
            command->fd_map[p[0] - '0'] = p[3] - '0';
            p += 4;
        } else if (c == '<') {
            read_redirection(p, command->in_path, command->in_flags, platform::o_rdonly);
        } else if (c == '>' && p[1] == '>') {
            ++p;
            read_redirection(p, command->out_path, command->out_flags,
                             platform::o_wronly | platform::o_creat | platform::o_append);
        } else if (c == '>') {
            read_redirection(p, command->out_path, command->out_flags,
                             platform::o_wronly | platform::o_creat | platform::o_trunc);
        } else {
            if (c == '"')
                quoted = true;
            xs_buffer_put(args, c);
            ++p;
        }
    }
    xs_buffer_terminate(args);
    command->args = std::move(args.block);
    return command;
}
