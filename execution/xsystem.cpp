// The entry of the command-execution module. A command text is a small script: it is
// cut into lines at newlines outside quotes, and every line runs as one pipeline.
#include "execution/xsystem.h"

#include <cstddef>
#include <cstring>

#include "execution/pipeline_runner.h"
#include "execution/pipeline_splitter.h"
#include "execution/xs_command.h"
#include "execution/xs_context.h"
#include "platform/platform.h"

namespace {

/// True when `line` holds only blanks and tabs, or nothing.
bool is_blank(const char* line) {
    return line[std::strspn(line, " \t")] == '\0';
}

// A working copy of `command` with one newline appended, so the last line ends like
// every other.
xs_text script_copy(const char* command, std::size_t length) {
    xs_text copy(static_cast<char*>(xs_alloc(length + 2)));
    char* script = copy.get();
    std::memcpy(script, command, length);
    script[length] = '\n';
    script[length + 1] = '\0';
    return copy;
}

// The template's double quote that closes the one before `from`: the next double quote
// of the template in [from, end), or null when none is left.
const char* closing_template_quote(const xs_origin_check& check, const char* script,
                                   const char* from, const char* end) {
    for (const char* q = from; q != end; ++q) {
        if (*q == '"' && !check.data(static_cast<std::size_t>(q - script)))
            return q;
    }
    return nullptr;
}

// Cuts the working copy `script` (the command's `length` bytes and the newline
// appended) into lines at every newline outside quotes, in place, and hands every line
// to `found` in order. With `check`, a data quote that opens or closes a quote here, and
// a data newline outside the template's quote pairs, are refused.
template <class Found>
void split_script(char* script, std::size_t length, xs_origin_check* check, Found&& line_found) {
    char* line = script;
    char quote = '\0';
    // The closing quote of the template's pair under way: before it every data byte is
    // a character. Null outside such a pair (and without the bytes' origins).
    const char* pair_end = nullptr;
    char* const end = script + length;
    // The scan runs to the end of the copy; the NULs written over newlines do not stop it.
    for (char* c = script; c != end + 1; ++c) {
        const auto at = static_cast<std::size_t>(c - script);
        if (pair_end != nullptr) {
            // Inside double quotes only the closing one acts here.
            if (c == pair_end) {
                pair_end = nullptr;
                quote = '\0';
            } else if (check->data(at)) {
                check->note_literal(at, *c);
            }
            continue;
        }
        if (check != nullptr && c != end &&
            (*c == '\n' || (quote == '\0' ? *c == '"' || *c == '\'' : *c == quote)))
            check->refuse_data(at);
        if (quote == '\0') {
            if (*c == '"' || *c == '\'') {
                quote = *c;
                if (check != nullptr && *c == '"' && !check->data(at))
                    pair_end = closing_template_quote(*check, script, c + 1, end);
            } else if (*c == '\n') {
                *c = '\0';
                line_found(line);
                line = c + 1;
            }
        } else if (*c == quote) {
            quote = '\0';
        }
    }
    // A quote left open would swallow the rest of the script in silence; it runs as the
    // last line instead, without the newline that was appended.
    if (quote != '\0') {
        script[length] = '\0';
        line_found(line);
    }
}

// The command last checked, when a run of that same text comes: its stages, parsed by
// the check. Every run takes or drops it.
xs_command_ptr take_checked(xs_checked_line& last_checked, const char* command,
                            std::size_t length) {
    xs_checked_line taken = std::move(last_checked);
    last_checked = xs_checked_line{};
    if (taken.chain == nullptr || taken.length != length ||
        std::memcmp(taken.script.get(), command, length) != 0)
        return nullptr;
    return std::move(taken.chain);
}

// How the lines of one script meet the ends given: the first line that runs gets
// `first`, every later one `later`, and the last one also the output file.
struct script_io {
    xs_line_io first;
    xs_line_io later;
    int output_file = -1;
    const char* output_name = nullptr;
};

void give_output(xs_line_io& line_io, const script_io& io) {
    line_io.output_file = io.output_file;
    line_io.output_name = io.output_name;
}

xs_status run_script(xs_context& context, const char* command, const script_io& io) {
    std::size_t length = std::strlen(command);
    if (xs_command_ptr checked = take_checked(context.last_checked, command, length)) {
        xs_line_io line_io = io.first;
        give_output(line_io, io);
        return xs_run_chain(context, std::move(checked), line_io);
    }
    xs_text copy = script_copy(command, length);

    xs_status result;
    // The script fails with the last of its lines that failed; without a failure its
    // status is the last line's. A line runs once the next one is found, since only the
    // last one gets the output. A blank line runs nothing, so it neither fails nor
    // hides the status before it.
    xs_status last_failure;
    const char* pending = nullptr;
    bool first = true;
    auto run_pending = [&](bool last) {
        // Once a program's reader has gone, or its time is up, no later line runs either.
        if (pending == nullptr || result.ending == xs_ending::reader_gone ||
            result.ending == xs_ending::timed_out)
            return;
        xs_line_io line_io = first ? io.first : io.later;
        if (last)
            give_output(line_io, io);
        result = xs_run_line(context, pending, line_io);
        if (!result.ok())
            last_failure = result;
        first = false;
        pending = nullptr;
    };
    split_script(copy.get(), length, nullptr, [&](const char* line) {
        if (is_blank(line))
            return;
        run_pending(false);
        pending = line;
    });
    run_pending(true);
    return !last_failure.ok() ? last_failure : result;
}

}  // namespace

std::int16_t xs_status_word(const xs_status& status) {
    switch (status.ending) {
        case xs_ending::succeeded:
            return 0;
        case xs_ending::failed:
        case xs_ending::timed_out:
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(status.code << 8));
        case xs_ending::not_run:
            return static_cast<std::int16_t>(0xFF00 - 0x10000);
        case xs_ending::interpreter_not_run:
            return 127;
        case xs_ending::reader_gone:
            return 141;
    }
    return 0;
}

std::int16_t xsystem(xs_executor& executor, const char* command) {
    return xs_status_word(run_script(executor.context(), command, {}));
}

std::int16_t xsystem_in(xs_executor& executor, const char* command, const char* input_path) {
    script_io io;
    io.first.input_path = input_path;
    return xs_status_word(run_script(executor.context(), command, io));
}

std::int16_t xsystem_with(xs_executor& executor, const char* command, const xs_streams& streams) {
    script_io io;
    // Once standard input is parked, handle 0 reads the null device already.
    bool redirect = streams.empty_input && !platform::standard_input_parked();
    const char* empty = redirect ? platform::null_device : nullptr;
    io.first.input_line = streams.input_line;
    io.first.input_path = streams.input_line == nullptr ? empty : nullptr;
    io.later.input_path = empty;
    io.output_file = streams.output_file;
    io.output_name = streams.output_name;
    return xs_status_word(run_script(executor.context(), command, io));
}

namespace {

// Checks `command` as xs_find_command_character says; when `keep` is given and the
// command is one line that runs, that line's stages and the working copy go there.
long check_script(const char* command, xs_origin_check& check, xs_checked_line* keep) {
    std::size_t length = std::strlen(command);
    xs_text copy = script_copy(command, length);
    const char* script = copy.get();
    // The same parsers that run the command read it, and each refuses what it would take
    // as syntax. Blank lines are read too: a blank from data must not decide whether a
    // line runs.
    int lines = 0;
    xs_command_ptr chain;
    split_script(copy.get(), length, &check, [&](const char* line) {
        ++lines;
        chain = xs_parse_pipeline(line, &check, static_cast<std::size_t>(line - script));
        if (is_blank(line))
            chain.reset();
    });
    // Data read as characters between the template's quotes is only known to be data
    // by this parse: one that is not kept for the run refuses it.
    bool keepable = lines == 1 && chain != nullptr;
    if (!keepable && check.literal >= 0)
        check.refuse_data(static_cast<std::size_t>(check.literal));
    if (keep != nullptr && keepable && check.refused < 0) {
        keep->script = std::move(copy);
        keep->length = length;
        keep->chain = std::move(chain);
    }
    return check.refused;
}

}  // namespace

long xsystem_command_character(xs_executor& executor, const xs_marked_text& command) {
    xs_context& context = executor.context();
    xs_origin_check check{command.origin, platform::double_byte_text(),
                          platform::names_map_backslashes, platform::interpreter_syntax};
    check.search = &context.search;
    context.last_checked = xs_checked_line{};
    return check_script(command.text, check, &context.last_checked);
}

long xs_find_command_character(const char* command, xs_origin_check& check) {
    return check_script(command, check, nullptr);
}
