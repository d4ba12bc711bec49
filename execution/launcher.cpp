// Program resolution and launch. The stage's first word decides how it runs: built-ins
// and batch files through the command interpreter, every other word as the program
// search finds it (program_search.h): from its own directory, or along PATH. Failures
// are results: -1 not found or not started, -2 interpreter not started.
#include "execution/launcher.h"

#include <cstring>
#include <string_view>

#include "execution/argument_split.h"
#include "execution/program_search.h"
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

// Runs what was found: a batch file through the interpreter, which gets the stage's own
// word, not the file; anything else directly. A program that is there but does not
// start ends the tries in its directory.
int run_found(xs_program_kind kind, const char* candidate, const xs_command& command) {
    switch (kind) {
        case xs_program_kind::batch:
            return xs_run_shell(command);
        case xs_program_kind::program:
            return run_direct(candidate, command);
        case xs_program_kind::none:
            break;
    }
    return -1;
}

// A name with an extension is taken as it is: it must open read-only, then it starts.
int run_named(const char* name, const xs_command& command) {
    if (!platform::probe_readable(name))
        return -1;
    return run_direct(name, command);
}

}  // namespace

int xs_is_internal(const char* word) {
    std::size_t length = std::strlen(word);
    // Every stage asks: the first letter rules out nearly every name at once.
    char first = fold(word[0]);
    for (std::string_view entry : internal_commands) {
        std::size_t entry_length = entry.size();
        if (entry[0] != first || entry_length > length ||
            !equal_folded(word, entry.data(), entry_length))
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
    char candidate[xs_candidate_size];
    return run_found(xs_find_in_directory(base, candidate), candidate, command);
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
    if (analyse_name(program).extension != nullptr)
        return false;
    // The search stops at the first directory that holds the word in any kind.
    char candidate[xs_candidate_size];
    return xs_search_program(program, candidate).kind == xs_program_kind::batch;
}

namespace {

// The launch itself; xs_launch records why it failed around it.
int launch(const xs_command& command) {
    const char* program = text_of(command.program);
    if (xs_goes_to_interpreter(program))
        return xs_run_shell(command);
    name_parts parts = analyse_name(program);
    if (parts.has_directory && parts.extension != nullptr)
        return run_named(program, command);
    char candidate[xs_candidate_size];
    xs_search_result found = xs_search_program(program, candidate);
    // What is found but does not start moves the search on to the next directory; after
    // the last, -2 survives only when the try in that last directory gave it.
    int last = -1;
    while (found.kind != xs_program_kind::none) {
        int result = run_found(found.kind, candidate, command);
        if (result >= 0)
            return result;
        last = found.last ? result : -1;
        found = xs_search_on(program, found.resume, candidate);
    }
    return last == -2 ? -2 : -1;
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
    // An empty word is shown as the quotes that would have written it.
    if (!why.found)
        return {xs_failure_kind::not_found, word != nullptr && *word != '\0' ? word : "\"\"", 0};
    return {xs_failure_kind::not_started, word, why.reason};
}
