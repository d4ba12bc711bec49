// What went wrong when a program or a pipe could not be set up. The executor prints
// nothing: it hands each failure, as a value, to whoever runs commands through it, and
// that caller decides how to say it.
#pragma once

/// The kinds of failure the executor hands over.
enum class xs_failure_kind {
    not_found,    ///< no program of that name: `name` is the stage's program word
    not_started,  ///< found, but it did not start: `name` is the word, `reason` why
    interpreter,  ///< the command interpreter did not start: `name` is the interpreter
    pipe_file,    ///< a pipe file could not be made: `name` is its template, `reason` why
    open_file,    ///< a redirection's file could not be opened: `name` as written, `reason`
    timed_out,    ///< the program `name` (the stage's word) still ran at the deadline and
                  ///< was ended with its group; `reason` is 0
};

/// One failure. `name` is valid only during the call that receives it.
struct xs_failure {
    xs_failure_kind kind;
    const char* name;
    int reason;  ///< an errno value, or platform::spawn_tail_too_long (not_started only)
};

/// What receives every failure as it happens (xs_executor's failure sink).
using xs_failure_sink = void (*)(const xs_failure& failure);
