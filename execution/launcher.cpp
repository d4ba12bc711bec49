// Program resolution and launch. The stage's first word decides how it runs: built-ins
// and batch files through the command interpreter, a word with a directory part from
// that directory alone, any other word from the current directory and then every PATH
// directory, trying ".com", ".exe", ".bat" and, where the host has one, its native kind
// (the bare name) in each. Failures are results: -1 not found or not started, -2
// interpreter not started.
#include "execution/launcher.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "execution/argument_split.h"
#include "platform/capacities.h"
#include "platform/platform.h"

namespace {

// Where the launch under way records why a candidate did not start; the last record
// wins, as the walk goes on past such a candidate. Null outside xs_launch.
xs_launch_failure* launch_failure = nullptr;

void note_start_failure(bool interpreter, const char* interpreter_name, int reason) {
    if (launch_failure == nullptr)
        return;
    launch_failure->found = true;
    launch_failure->interpreter = interpreter;
    launch_failure->interpreter_name = interpreter_name;
    launch_failure->reason = reason;
}

// Candidate names live in buffers of this size; the capacities in force say how much
// of it a name may take.
constexpr std::size_t candidate_size = platform::largest_name + 1;

constexpr std::string_view internal_commands[] = {
    "dir",    "type", "rem",  "ren",   "rename", "erase", "del", "copy",  "pause", "date",   "time",
    "ver",    "vol",  "cd",   "chdir", "md",     "mkdir", "rd",  "rmdir", "break", "verify", "set",
    "prompt", "path", "exit", "ctty",  "echo",   "if",    "for", "cls",   "goto",  "shift",
};

const char* text_of(const xs_text& text) {
    return text ? text.get() : "";
}

// Only the letters a to z fold; every other byte must match as it is.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_folded(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool is_directory_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// What the word says about itself: where its extension starts (the first full stop of
// its last component, or null) and whether it names a directory.
struct name_parts {
    const char* extension;
    bool has_directory;
};

name_parts analyse_name(const char* word) {
    std::size_t start = std::strlen(word);
    while (start > 0 && !is_directory_separator(word[start - 1])) --start;
    return {std::strchr(word + start, '.'), start > 0};
}

// Joins `pieces` into `buffer`. False, with nothing usable in the buffer, when the name
// would be longer than the capacity for names: such a candidate counts as not found.
bool compose(char (&buffer)[candidate_size], std::initializer_list<std::string_view> pieces) {
    const std::size_t capacity = platform::limits().name;
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
        if (piece.empty())
            continue;
        if (piece.size() > capacity - length)
            return false;
        std::memcpy(buffer + length, piece.data(), piece.size());
        length += piece.size();
    }
    buffer[length] = '\0';
    return true;
}

// Starts `file` directly with the stage's args as its command tail.
int run_direct(const char* file, const xs_command& command) {
    const char* args[] = {text_of(command.args)};
    int reason = 0;
    int result =
        platform::spawn_wait(file, args, 1, platform::spawn_kind::program, xs_split_tail, &reason);
    if (result < 0)
        note_start_failure(false, "", reason);
    return result;
}

// A name with an extension is taken as it is: it must open read-only, then it starts.
int run_named(const char* name, const xs_command& command) {
    if (!platform::probe_readable(name))
        return -1;
    return run_direct(name, command);
}

// The current directory, then every PATH element: `try_candidate` gets the word's name
// in each. A negative try moves on; after the last one, -2 survives only when that last
// try gave it.
template <class Try>
int walk_path(const char* program, Try&& try_candidate) {
    const char* rest = platform::get_env("PATH");
    char candidate[candidate_size];
    std::string_view element;  // empty: the current directory
    while (true) {
        bool joined = element.empty() || is_directory_separator(element.back())
                          ? compose(candidate, {element, program})
                          : compose(candidate, {element, "\\", program});
        int result = joined ? try_candidate(static_cast<const char*>(candidate)) : -1;
        if (result >= 0)
            return result;
        if (rest == nullptr || *rest == '\0')
            return result == -2 ? -2 : -1;
        // An empty element is the current directory again; a separator at the very
        // end leaves no text, so it adds no try.
        const char* end = std::strchr(rest, platform::path_separator);
        if (end == nullptr)
            end = rest + std::strlen(rest);
        element = std::string_view(rest, static_cast<std::size_t>(end - rest));
        rest = *end != '\0' ? end + 1 : end;
    }
}

// What a name without an extension finds in its directory.
enum class program_kind { none, program, batch };

// Probes `base` with ".com", ".exe" and ".bat", then as the host's native kind where it
// has one; the name found is left in `candidate`.
program_kind find_program(const char* base, char (&candidate)[candidate_size]) {
    static constexpr const char* extensions[] = {".com", ".exe", ".bat"};
    for (const char* extension : extensions) {
        if (compose(candidate, {base, extension}) && platform::probe_readable(candidate))
            return extension == extensions[2] ? program_kind::batch : program_kind::program;
    }
    if (platform::bare_name_is_program && compose(candidate, {base}) &&
        platform::probe_executable(candidate)) {
        return program_kind::program;
    }
    return program_kind::none;
}

}  // namespace

int xs_is_internal(const char* word) {
    std::size_t length = std::strlen(word);
    for (std::string_view entry : internal_commands) {
        std::size_t entry_length = entry.size();
        if (entry_length > length || !equal_folded(word, entry.data(), entry_length))
            continue;
        if (entry_length == length)
            return 1;
        if (std::strchr(" \t\"'<>.\\/", word[entry_length]) != nullptr)
            return 1;
    }
    return 0;
}

unsigned char xs_switch_char() {
    return platform::switch_char();
}

int xs_run_shell(const xs_command& command) {
    const char* interpreter = platform::get_env("COMSPEC");
    if (interpreter == nullptr)
        interpreter = platform::host_shell;
    const char switch_word[] = {static_cast<char>(xs_switch_char()), 'c', '\0'};
    // The interpreter gets the word as the stage wrote it and does its own search.
    const char* args[] = {switch_word, text_of(command.program), text_of(command.args)};
    int reason = 0;
    int result = platform::spawn_wait(interpreter, args, 3, platform::spawn_kind::interpreter,
                                      xs_split_tail, &reason);
    if (result < 0) {
        note_start_failure(true, interpreter, reason);
        return -2;
    }
    return result;
}

int xs_try_extensions(const char* base, const xs_command& command) {
    char candidate[candidate_size];
    switch (find_program(base, candidate)) {
        case program_kind::batch:
            // The interpreter gets the stage's own word, not the file found.
            return xs_run_shell(command);
        case program_kind::program:
            // A program that is there but does not start ends the search.
            return run_direct(candidate, command);
        case program_kind::none:
            break;
    }
    return -1;
}

bool xs_goes_to_interpreter(const char* program) {
    name_parts parts = analyse_name(program);
    bool batch = parts.extension != nullptr && std::strlen(parts.extension) == 4 &&
                 equal_folded(parts.extension, ".bat", 4);
    // The built-in test sees the whole word, so set\prog goes to the interpreter too.
    return xs_is_internal(program) == 1 || batch;
}

bool xs_finds_interpreter(const char* program) {
    if (xs_goes_to_interpreter(program))
        return true;
    name_parts parts = analyse_name(program);
    if (parts.extension != nullptr)
        return false;
    char candidate[candidate_size];
    if (parts.has_directory)
        return find_program(program, candidate) == program_kind::batch;
    // The walk stops at the first directory that holds the word in any kind.
    return walk_path(program, [&candidate](const char* name) {
               switch (find_program(name, candidate)) {
                   case program_kind::batch:
                       return 1;
                   case program_kind::program:
                       return 0;
                   case program_kind::none:
                       break;
               }
               return -1;
           }) == 1;
}

namespace {

// The launch itself; xs_launch records why it failed around it.
int launch(const xs_command& command) {
    const char* program = text_of(command.program);
    if (xs_goes_to_interpreter(program))
        return xs_run_shell(command);
    name_parts parts = analyse_name(program);
    if (parts.has_directory) {
        return parts.extension == nullptr ? xs_try_extensions(program, command)
                                          : run_named(program, command);
    }
    bool has_extension = parts.extension != nullptr;
    return walk_path(program, [&](const char* candidate) {
        return has_extension ? run_named(candidate, command)
                             : xs_try_extensions(candidate, command);
    });
}

}  // namespace

int xs_launch(const xs_command& command, xs_launch_failure* failure) {
    xs_launch_failure ignored;
    launch_failure = failure != nullptr ? failure : &ignored;
    *launch_failure = xs_launch_failure{};
    int result = launch(command);
    launch_failure = nullptr;
    return result;
}

xs_failure xs_failure_of(int result, const xs_launch_failure& why, const char* word) {
    if (result == -2 || why.interpreter)
        return {xs_failure_kind::interpreter, why.interpreter_name, why.reason};
    if (!why.found)
        return {xs_failure_kind::not_found, word, 0};
    return {xs_failure_kind::not_started, word, why.reason};
}
