// The entry of the command-execution module. A command text is a small script: it is
// cut into lines at newlines outside quotes, and every line runs as one pipeline.
#include "execution/xsystem.h"

#include <cstddef>
#include <cstring>

#include "execution/pipeline_runner.h"
#include "execution/xs_command.h"
#include "platform/platform.h"

namespace {

/// True when `line` holds only blanks and tabs, or nothing.
bool is_blank(const char* line) {
    return line[std::strspn(line, " \t")] == '\0';
}

// How the lines of one script meet the ends given: the first line that runs gets
// `first`, every later one `later`, and the last one also `output_path`.
struct script_io {
    xs_line_io first;
    xs_line_io later;
    const char* output_path = nullptr;
};

std::int16_t run_script(const char* command, const script_io& io) {
    std::size_t length = std::strlen(command);
    // A working copy with one newline appended, so the last line ends like every other.
    xs_text copy(static_cast<char*>(xs_alloc(length + 2)));
    char* script = copy.get();
    std::memcpy(script, command, length);
    script[length] = '\n';
    script[length + 1] = '\0';

    std::int16_t result = 0;
    // The script fails with the last of its lines that failed; without a failure its
    // status is the last line's. A line runs once the next one is found, since only the
    // last one gets the output. A blank line runs nothing, so it neither fails nor
    // hides the status before it.
    std::int16_t last_failure = 0;
    const char* pending = nullptr;
    bool first = true;
    auto run_pending = [&](bool last) {
        // Once a program's reader has gone, no later line runs either.
        if (pending == nullptr || result == xs_status_reader_gone)
            return;
        xs_line_io line_io = first ? io.first : io.later;
        if (last)
            line_io.output_path = io.output_path;
        result = xs_run_line(pending, line_io);
        if (result != 0)
            last_failure = result;
        first = false;
        pending = nullptr;
    };
    auto found = [&](const char* line) {
        if (is_blank(line))
            return;
        run_pending(false);
        pending = line;
    };

    char* line = script;
    char quote = '\0';
    // The scan runs to the end of the copy; the NULs written over newlines do not stop it.
    for (char* c = script; c != script + length + 1; ++c) {
        if (quote == '\0') {
            if (*c == '"' || *c == '\'') {
                quote = *c;
            } else if (*c == '\n') {
                *c = '\0';
                found(line);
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
        found(line);
    }
    run_pending(true);
    return last_failure != 0 ? last_failure : result;
}

}  // namespace

std::int16_t xsystem(const char* command) {
    return run_script(command, {});
}

std::int16_t xsystem_in(const char* command, const char* input_path) {
    script_io io;
    io.first.input_path = input_path;
    return run_script(command, io);
}

std::int16_t xsystem_with(const char* command, const xs_streams& streams) {
    script_io io;
    // Once standard input is parked, handle 0 reads the null device already.
    bool redirect = streams.empty_input && !platform::standard_input_parked();
    const char* empty = redirect ? platform::null_device : nullptr;
    io.first.input_line = streams.input_line;
    io.first.input_path = streams.input_line == nullptr ? empty : nullptr;
    io.later.input_path = empty;
    io.output_path = streams.output_path;
    return run_script(command, io);
}
