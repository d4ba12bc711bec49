// Program resolution and launch. The stage's first word decides how it runs: built-ins
// and batch files through the command interpreter, every other word as the program
// search finds it (program_search.h): from its own directory, or along PATH. Failures
// are results: nothing run (not found, not started), or the interpreter not started.
#include "execution/launcher.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "execution/launch_request.h"
#include "execution/program_search.h"
#include "execution/xs_context.h"
#include "platform/platform.h"

namespace {

// A launch that ran `ended`, or the failure to start a candidate that was found.
xs_launch_result started(const platform::spawn_result& ended, bool interpreter,
                         const char* interpreter_name) {
    if (ended.ran())
        return {xs_launch_outcome::ran, ended, {}};
    return {interpreter ? xs_launch_outcome::interpreter_not_run : xs_launch_outcome::not_run,
            {},
            {true, interpreter, interpreter_name, ended.code}};
}

constexpr std::string_view internal_commands[] = {
    "dir",    "type", "rem",  "ren",   "rename", "erase", "del", "copy",  "pause", "date",   "time",
    "ver",    "vol",  "cd",   "chdir", "md",     "mkdir", "rd",  "rmdir", "break", "verify", "set",
    "prompt", "path", "exit", "ctty",  "echo",   "if",    "for", "cls",   "goto",  "shift",
};

// cmd.exe's own internal commands that the original list lacks: without them `move` or
// `start` would be looked for on disk and not found, or found as a planted move.exe.
constexpr std::string_view cmd_internal_commands[] = {
    "assoc",  "call", "color", "dpath", "endlocal", "ftype", "keys",
    "mklink", "move", "popd",  "pushd", "setlocal", "start", "title",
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

// Where the last component of `word` starts.
const char* last_component(const char* word) {
    std::size_t start = std::strlen(word);
    while (start > 0 && !is_directory_separator(word[start - 1])) --start;
    return word + start;
}

name_parts analyse_name(const char* word) {
    const char* last = last_component(word);
    return {std::strchr(last, '.'), last != word};
}

bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && equal_folded(a.data(), b.data(), a.size());
}

// True when `word` (of `length` bytes, its first folded to `first`) is `entry`, or begins
// with it and a character that ends a built-in's name.
bool names_built_in(const char* word, std::size_t length, char first, std::string_view entry) {
    std::size_t entry_length = entry.size();
    if (entry[0] != first || entry_length > length ||
        !equal_folded(word, entry.data(), entry_length))
        return false;
    return entry_length == length || std::strchr(" \t\"'<>.\\/", word[entry_length]) != nullptr;
}

// Starts `file` directly with the stage's args as its command tail.
xs_launch_result run_direct(xs_context& context, const char* file, const xs_command& command,
                            const platform::handle_plan& handles) {
    const char* args[] = {text_of(command.args)};
    platform::spawn_result ended =
        xs_spawn(context, file, args, 1, xs_spawn_kind::program, handles, command.args_data.get());
    if (platform::plain_file_runs_under_shell && ended.end == platform::spawn_end::not_started &&
        ended.code == ENOEXEC) {
        // A program file in no format the kernel knows (a script without "#!") is a
        // shell script, as execvp and every shell take it. Should the shell not start,
        // the file's own refusal is the truer message. A name that begins with a dash
        // would be the shell's option ("-c" its script): it is handed on as ./-c.
        std::string script = file[0] == '-' ? std::string("./") + file : std::string(file);
        const char* script_args[] = {script.c_str(), text_of(command.args)};
        platform::spawn_result by_shell =
            xs_spawn(context, platform::host_shell, script_args, 2, xs_spawn_kind::script, handles,
                     command.args_data.get());
        if (by_shell.ran())
            ended = by_shell;
    }
    return started(ended, false, "");
}

// Runs what was found: a batch file through the interpreter, which gets the stage's own
// word, not the file; anything else directly. A program that is there but does not
// start ends the tries in its directory.
xs_launch_result run_found(xs_context& context, xs_program_kind kind, const char* candidate,
                           const xs_command& command, const platform::handle_plan& handles) {
    switch (kind) {
        case xs_program_kind::batch:
            return xs_run_shell(context, command, handles);
        case xs_program_kind::program:
            return run_direct(context, candidate, command, handles);
        case xs_program_kind::none:
            break;
    }
    return {};
}

// A name with an extension is taken as it is: it must open read-only, then it starts.
xs_launch_result run_named(xs_context& context, const char* name, const xs_command& command,
                           const platform::handle_plan& handles) {
    if (!platform::probe_readable(name))
        return {};
    return run_direct(context, name, command, handles);
}

}  // namespace

int xs_is_internal(const char* word) {
    std::size_t length = std::strlen(word);
    // Every stage asks: the first letter rules out nearly every name at once.
    char first = fold(word[0]);
    for (std::string_view entry : internal_commands) {
        if (names_built_in(word, length, first, entry))
            return 1;
    }
    if (!platform::interpreter_is_cmd)
        return 0;
    for (std::string_view entry : cmd_internal_commands) {
        if (names_built_in(word, length, first, entry))
            return 1;
    }
    return 0;
}

unsigned char xs_switch_char() {
    return platform::switch_char();
}

xs_launch_result xs_run_shell(xs_context& context, const xs_command& command,
                              const platform::handle_plan& handles) {
    const char* interpreter = platform::get_env("COMSPEC");
    if (interpreter == nullptr)
        interpreter = platform::host_shell;
    const char switch_word[] = {static_cast<char>(xs_switch_char()), 'c', '\0'};
    // The interpreter gets the word as the stage wrote it and does its own search.
    const char* word = text_of(command.program);
    const char* tail = text_of(command.args);
    std::string quoted;
    if (platform::child_splits_command_line && word[std::strcspn(word, " \t")] != '\0' &&
        xs_is_internal(word) == 0) {
        // A file name holding a blank (it was written in quotes) goes to an interpreter
        // that splits its own command line quoted again, or "My Scripts\x.bat" would run
        // "My". The whole command is quoted once more, as the interpreter drops the first
        // and the last quote after its switch.
        quoted = std::string("\"\"") + word + '"' + (*tail != '\0' ? " " : "") + tail + '"';
        word = quoted.c_str();
        tail = "";
    }
    const char* args[] = {switch_word, word, tail};
    const unsigned char* tail_data =
        tail == text_of(command.args) ? command.args_data.get() : nullptr;
    return started(
        xs_spawn(context, interpreter, args, 3, xs_spawn_kind::interpreter, handles, tail_data),
        true, interpreter);
}

xs_launch_result xs_try_extensions(xs_context& context, const char* base, const xs_command& command,
                                   const platform::handle_plan& handles) {
    char candidate[xs_candidate_size];
    return run_found(context, context.search.find_in_directory(base, candidate), candidate, command,
                     handles);
}

bool xs_goes_to_interpreter(const char* program) {
    name_parts parts = analyse_name(program);
    bool batch = parts.extension != nullptr && std::strlen(parts.extension) == 4 &&
                 equal_folded(parts.extension, ".bat", 4);
    // The built-in test sees the whole word, so set\prog goes to the interpreter too.
    return xs_is_internal(program) == 1 || batch;
}

bool xs_is_interpreter(const char* program) {
    std::string_view last = last_component(program);
    if (equal_folded(last, "cmd") || equal_folded(last, "cmd.exe"))
        return true;
    const char* comspec = platform::get_env("COMSPEC");
    if (comspec == nullptr || *comspec == '\0')
        return false;
    // The word names COMSPEC's file as it is, or as the search would find it: its name
    // with or without the extension.
    std::string_view file = last_component(comspec);
    std::string_view stem = file.substr(0, file.find('.'));
    return equal_folded(program, comspec) || equal_folded(last, file) ||
           (!stem.empty() && equal_folded(last, stem));
}

bool xs_finds_interpreter(xs_program_search& search, const char* program) {
    if (xs_goes_to_interpreter(program) || xs_is_interpreter(program))
        return true;
    if (analyse_name(program).extension != nullptr)
        return false;
    // The search stops at the first directory that holds the word in any kind.
    char candidate[xs_candidate_size];
    return search.find(program, candidate).kind == xs_program_kind::batch;
}

xs_launch_result xs_launch(xs_context& context, const xs_command& command,
                           const platform::handle_plan& handles) {
    const char* program = text_of(command.program);
    if (xs_goes_to_interpreter(program))
        return xs_run_shell(context, command, handles);
    name_parts parts = analyse_name(program);
    if (parts.has_directory && parts.extension != nullptr)
        return run_named(context, program, command, handles);
    char candidate[xs_candidate_size];
    xs_search_result found = context.search.find(program, candidate);
    // What is found but does not start moves the search on to the next directory, and
    // why it did not start is the last such try's; after the last directory, the
    // interpreter's failure survives only when the try in that last directory gave it.
    xs_launch_result last;
    while (found.kind != xs_program_kind::none) {
        xs_launch_result result = run_found(context, found.kind, candidate, command, handles);
        if (result.outcome == xs_launch_outcome::ran)
            return result;
        last.why = result.why;
        last.outcome = found.last ? result.outcome : xs_launch_outcome::not_run;
        found = context.search.find_on(program, found.resume, candidate);
    }
    // Nothing found would start, but the word names a file that lacks the execute
    // permission: "Permission denied" says what to mend, where "Can't find" misleads.
    if (!last.why.found && found.denied)
        last.why = {true, false, "", EACCES};
    return last;
}

xs_failure xs_failure_of(const xs_launch_result& result, const char* word) {
    const xs_launch_failure& why = result.why;
    if (result.outcome == xs_launch_outcome::interpreter_not_run || why.interpreter)
        return {xs_failure_kind::interpreter, why.interpreter_name, why.reason};
    // An empty word is shown as the quotes that would have written it.
    if (!why.found)
        return {xs_failure_kind::not_found, word != nullptr && *word != '\0' ? word : "\"\"", 0};
    return {xs_failure_kind::not_started, word, why.reason};
}
