// The entry of the command-execution module. A command text is a small script: it is
// cut into lines at newlines outside quotes, and every line runs as one pipeline.
#include "execution/xsystem.h"

#include <cstddef>
#include <cstring>

#include "execution/pipeline_runner.h"
#include "execution/xs_command.h"

namespace {

/// True when `line` holds only blanks and tabs, or nothing.
bool is_blank(const char* line) {
    return line[std::strspn(line, " \t")] == '\0';
}

}  // namespace

std::int16_t xsystem(const char* command) {
    return xsystem_in(command, nullptr);
}

std::int16_t xsystem_in(const char* command, const char* input_path) {
    // Memory the C++ runtime takes on the module's behalf must run out the same way as
    // the module's own: with the fixed message and exit code 1.
    [[maybe_unused]] static const bool new_handler_installed = (xs_install_new_handler(), true);

    std::size_t length = std::strlen(command);
    // A working copy with one newline appended, so the last line ends like every other.
    xs_text copy(static_cast<char*>(xs_alloc(length + 2)));
    char* script = copy.get();
    std::memcpy(script, command, length);
    script[length] = '\n';
    script[length + 1] = '\0';

    std::int16_t result = 0;
    auto run = [&](const char* line) {
        // A blank line runs nothing, so it neither fails nor hides the status before it.
        if (!is_blank(line))
            result = xs_run_line(line, input_path);
        input_path = nullptr;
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
                run(line);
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
        run(line);
    }
    return result;
}
