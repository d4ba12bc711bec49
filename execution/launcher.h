// Running the program of one stage: command-interpreter built-ins and batch files go to
// the interpreter named by COMSPEC; every other name is found on disk by the program
// search (program_search.h), in the directory the word names or along PATH.
#pragma once

#include "execution/xs_command.h"
#include "execution/xs_failure.h"
#include "platform/platform.h"

struct xs_context;
class xs_program_search;

/// Why a launch ran nothing: what the last candidate that was found did, since a walk
/// goes on past a program that does not start.
struct xs_launch_failure {
    bool found = false;                 ///< some candidate was found
    bool interpreter = false;           ///< it needed the interpreter, which did not start
    const char* interpreter_name = "";  ///< that interpreter (COMSPEC or the host's shell)
    int reason = 0;  ///< why it did not start: errno, or platform::spawn_tail_too_long
};

/// What a launch came to.
enum class xs_launch_outcome {
    ran,                  ///< a program ran: `ended` says how it ended
    not_run,              ///< nothing was found, or nothing found could be started
    interpreter_not_run,  ///< the command interpreter was needed and cannot be run
};

/// The result of a launch: how the program ended, or why nothing ran.
struct xs_launch_result {
    xs_launch_outcome outcome = xs_launch_outcome::not_run;
    platform::spawn_result ended;  ///< ran: how the program ended
    xs_launch_failure why;         ///< otherwise: why nothing ran
};

/// Runs the stage's program with its handles made as `handles` says and waits for it; reads only
/// `program` and `args`, and PATH and COMSPEC afresh (the search may reuse an answer it
/// kept for the same PATH while the directories show no change). An empty program word
/// is not found and probes nothing. Gives interpreter_not_run when the command
/// interpreter was needed and cannot be run (in a PATH walk: only when the last directory
/// tried gave that). Prints nothing.
xs_launch_result xs_launch(xs_context& context, const xs_command& command,
                           const platform::handle_plan& handles = {});

/// The failure to hand over for a launch that ran nothing (`word`: the stage's program
/// word).
xs_failure xs_failure_of(const xs_launch_result& result, const char* word);

/// 1 when `word` names a built-in of the command interpreter (ASCII case ignored), also
/// when the name is followed by a blank, tab, quote, `<`, `>`, full stop, backslash or
/// slash; else 0. The built-ins are the original interpreter's 32, and where the host's
/// interpreter is cmd.exe (platform::interpreter_is_cmd) its own internal commands too
/// (ASSOC, CALL, COLOR, DPATH, ENDLOCAL, FTYPE, KEYS, MKLINK, MOVE, POPD, PUSHD,
/// SETLOCAL, START, TITLE).
int xs_is_internal(const char* word);

/// True when the stage whose program word is `program` runs through the command
/// interpreter: a built-in (xs_is_internal) or a name with the extension ".bat" in any
/// case.
bool xs_goes_to_interpreter(const char* program);

/// True when `program` names the command interpreter itself: its last component is
/// "cmd" or "cmd.exe" (ASCII case ignored), or, with COMSPEC set, the word is COMSPEC or
/// its last component is that of COMSPEC, with or without the extension. Such a stage
/// runs the program directly, but what it is given is the interpreter's syntax.
bool xs_is_interpreter(const char* program);

/// True when the stage whose program word is `program` would run through the command
/// interpreter as the files stand now: xs_goes_to_interpreter, the interpreter itself
/// (xs_is_interpreter), or a word without an extension whose search
/// (xs_program_search::find) finds a ".bat" before any other kind. Probes files; starts
/// nothing.
bool xs_finds_interpreter(xs_program_search& search, const char* program);

/// The character that starts the command interpreter's options.
unsigned char xs_switch_char();

/// Runs the stage's own program word and args through the interpreter named by COMSPEC
/// (the host's shell when COMSPEC is unset), with the switch word in front. Gives how the
/// interpreter ended, or interpreter_not_run when it cannot be started.
xs_launch_result xs_run_shell(xs_context& context, const xs_command& command,
                              const platform::handle_plan& handles = {});

/// Probes `base` with ".com", ".exe" and ".bat", then, where the host has that kind
/// (platform::bare_name_is_program), as an executable regular file named `base`, and
/// runs the first found: directly with the stage's args, or through xs_run_shell for
/// ".bat". A candidate name longer than the capacity for names (xs_capacities::name in force)
/// counts as not found. Gives how the program or interpreter ended, not_run when nothing
/// was found or the program found cannot be started, interpreter_not_run as xs_run_shell.
xs_launch_result xs_try_extensions(xs_context& context, const char* base, const xs_command& command,
                                   const platform::handle_plan& handles = {});
