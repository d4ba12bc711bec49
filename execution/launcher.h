// Running the program of one stage: command-interpreter built-ins and batch files go to
// the interpreter named by COMSPEC; every other name is found on disk, in the directory
// the word names or in the current directory and then along PATH.
#pragma once

#include "execution/xs_command.h"

/// Runs the stage's program with the handles as they stand and waits for it; reads only
/// `program` and `args`, and PATH and COMSPEC afresh. Returns what the program returned
/// (0 or more), -1 when it was not found or none found could be started, -2 when the
/// command interpreter was needed and cannot be run (in a PATH walk: only when the last
/// directory tried gave that). Prints nothing.
int xs_launch(const xs_command& command);

/// 1 when `word` names a built-in of the command interpreter (ASCII case ignored), also
/// when the name is followed by a blank, tab, quote, `<`, `>`, full stop, backslash or
/// slash; else 0.
int xs_is_internal(const char* word);

/// The character that starts the command interpreter's options.
unsigned char xs_switch_char();

/// Runs the stage's own program word and args through the interpreter named by COMSPEC
/// (the host's shell when COMSPEC is unset), with the switch word in front. Returns the
/// interpreter's result (0 or more), or -2 when it cannot be started.
int xs_run_shell(const xs_command& command);

/// Probes `base` with ".com", ".exe" and ".bat", then, where the host has that kind
/// (platform::bare_name_is_program), as an executable regular file named `base`, and
/// runs the first found: directly with the stage's args, or through xs_run_shell for
/// ".bat". A candidate name over 127 characters counts as not found. Returns the program's or interpreter's result, or -1
/// when nothing was found or the program found cannot be started.
int xs_try_extensions(const char* base, const xs_command& command);
