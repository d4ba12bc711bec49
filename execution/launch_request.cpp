// The command a program is started with, composed by the executor's rules: the
// original start-up's command tail, a blank before every argument, within its limit;
// the words it splits into, or the tail whole where the child splits it.
#include "execution/launch_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "execution/argument_split.h"
#include "execution/xs_command.h"
#include "execution/xs_context.h"

const char xs_interpreter_script[] =
    "case \"$0\" in [Ee][Cc][Hh][Oo]) printf '%s\\n' \"$*\";; *) \"$0\" \"$@\";; esac";

xs_argv_block::~xs_argv_block() {
    std::free(memory);
}

std::size_t xs_argv_block::reserve(std::size_t words, std::size_t text) {
    std::size_t needed = words * sizeof(const char*) + 4 * text;
    if (needed > size) {
        // Not xs_grow: the block is no buffer of the command language, whose growth
        // steps are watched, and running out says so as for a new block.
        void* grown = std::realloc(memory, needed);
        if (grown == nullptr)
            xs_out_of_memory();
        memory = grown;
        size = needed;
    }
    return needed;
}

namespace {

// Writes `rest` (`length` bytes, `data` nonzero where a byte came from data) into `out`
// (room for 2 * length + 1 bytes) as a child that splits its command line by the C
// runtime's rules rebuilds the words vorn's own split makes: a data quote becomes \"
// (the backslashes before it doubled), and a data backslash in a run of backslashes
// before a quote is doubled, so that it neither takes nor leaves the quote. The
// template's own text is written as it is; a double-byte pair's second byte is no
// backslash.
void write_for_the_runtime(const char* rest, const unsigned char* data, std::size_t length,
                           bool double_byte, char* out) {
    std::size_t i = 0;
    while (i < length) {
        auto c = static_cast<unsigned char>(rest[i]);
        if (double_byte && platform::is_lead_byte(c) && i + 1 < length) {
            *out++ = rest[i++];
            *out++ = rest[i++];
        } else if (c == '\\') {
            std::size_t run = i;
            while (run < length && rest[run] == '\\') ++run;
            bool before_quote = run < length && rest[run] == '"';
            bool data_quote = before_quote && data[run] != 0;
            for (; i < run; ++i) {
                *out++ = '\\';
                if (data_quote || (before_quote && data[i] != 0))
                    *out++ = '\\';
            }
        } else {
            if (c == '"' && data[i] != 0)
                *out++ = '\\';
            *out++ = rest[i++];
        }
    }
    *out = '\0';
}

// The tail of `args[from]` to `args[to]`, `bytes` long, as the capacities count it. Its
// host form is never longer than its bytes, so only a tail over `limit` in bytes is
// joined to be counted again.
std::size_t counted_tail(const char* const* args, std::size_t from, std::size_t to,
                         std::size_t bytes, std::size_t limit) {
    if (bytes <= limit || platform::bytes_per_counted_character == 1)
        return bytes;
    std::string joined;
    joined.reserve(bytes);
    for (std::size_t i = from; i < to; ++i) {
        joined += ' ';
        joined += args[i];
    }
    return platform::counted_length(joined.data(), joined.size());
}

}  // namespace

platform::spawn_result xs_spawn(xs_context& context, const char* file, const char* const* args,
                                std::size_t count, xs_spawn_kind kind,
                                const platform::handle_plan& handles,
                                const unsigned char* tail_data) {
    xs_argv_block& block = context.spawn_argv;
    // The command tail as the original start-up receives it: a blank before every
    // argument, up to the first null or empty one.
    std::size_t used = 0;
    std::size_t length = 0;
    while (used < count && args[used] != nullptr && args[used][0] != '\0') {
        length += 1 + std::strlen(args[used]);
        ++used;
    }
    // A script's own name is no part of its tail, which has passed the limit already.
    const std::size_t counted_from = kind == xs_spawn_kind::script && used > 0 ? 1 : 0;
    const std::size_t counted_bytes =
        counted_from == 1 ? length - 1 - std::strlen(args[0]) : length;
    const std::size_t limit = context.limits->tail;
    if (limit != xs_no_tail_limit &&
        counted_tail(args, counted_from, used, counted_bytes, limit) > limit)
        return {platform::spawn_end::tail_too_long, platform::spawn_tail_too_long, 0};

    // A tail of n characters holds at most n / 2 + 1 words (each a blank and at least
    // one character); the argv adds the file, the switch word, the script, the program
    // and the final null.
    std::size_t max_words = length / 2 + 1;
    std::size_t slots = max_words + 5;
    // Four texts: the rest, which of its bytes are data, and the words it splits into
    // (or, where the child splits, the rest as written for it: at most twice as long).
    std::size_t bytes = block.reserve(slots, length + 1);
    const char** argv = block.words();
    std::size_t argc = 0;
    argv[argc++] = nullptr;  // the host puts the file there
    std::size_t first = 0;
    const char* script = nullptr;
    if (kind == xs_spawn_kind::script && used > 0) {
        script = args[first++];
        argv[argc++] = nullptr;  // the host puts the script there
    }
    if (kind == xs_spawn_kind::interpreter && !platform::child_splits_command_line) {
        // The program word and the words after it reach the interpreter as data. With
        // no program word the command is empty: "$0" would start the interpreter
        // itself. The host shell's echo would expand backslash sequences, so echo
        // prints its words as they are, as the filter line needs for entries such as
        // a\tb.
        if (used > 0)
            argv[argc++] = args[first++];
        argv[argc++] = used > 1 ? xs_interpreter_script : "";
        if (used > 1)
            argv[argc++] = args[first++];
    }

    // Which bytes of the rest came from data, when the stage's tail is among them.
    const unsigned char* data = used == count && count > first ? tail_data : nullptr;
    char* rest = block.text(slots, 0, length + 1);
    auto* rest_data = reinterpret_cast<unsigned char*>(block.text(slots, 1, length + 1));
    std::size_t rest_length = 0;
    for (std::size_t i = first; i < used; ++i) {
        std::size_t piece = std::strlen(args[i]);
        rest_data[rest_length] = 0;
        rest[rest_length++] = ' ';
        std::memcpy(rest + rest_length, args[i], piece);
        if (data != nullptr) {
            if (i + 1 == used)
                std::memcpy(rest_data + rest_length, data, piece);
            else
                std::memset(rest_data + rest_length, 0, piece);
        }
        rest_length += piece;
    }
    rest[rest_length] = '\0';
    const bool double_byte = platform::double_byte_text();
    if (platform::child_splits_command_line) {
        // The child gets "file tail" and splits it with the start-up code of its own
        // runtime (for the interpreter: "/c program args", which takes it as written).
        if (data != nullptr && kind == xs_spawn_kind::program) {
            char* written = block.text(slots, 2, length + 1);
            write_for_the_runtime(rest, rest_data, rest_length, double_byte, written);
            if (rest_length > 0)
                argv[argc++] = written + 1;
        } else if (rest_length > 0) {
            argv[argc++] = rest + 1;
        }
    } else {
        char* scratch = block.text(slots, 2, length + 1);
        std::size_t word_count =
            xs_split_tail(rest, scratch, double_byte, argv + argc, slots - 1 - argc,
                          data != nullptr ? rest_data : nullptr);
        argc += std::min(word_count, slots - 1 - argc);
    }
    argv[argc] = nullptr;
    return platform::spawn_wait(
        {file, argv, bytes, kind == xs_spawn_kind::interpreter, script, context.deadline}, handles);
}
