// Running the program of one stage: command-interpreter built-ins and batch files go to
// the interpreter named by COMSPEC; every other name is found on disk, in the directory
// the word names or in the current directory and then along PATH.
#pragma once

#include "execution/xs_command.h"

/// Runs the stage's program with the handles as they stand and waits for it. Returns
/// what the program returned (0 or more), -1 when it was not found or cannot be
/// started, -2 when the command interpreter was needed and cannot be run.
int xs_launch(const xs_command& command);

/// 1 when `word` names a built-in of the command interpreter (ASCII case ignored, also
/// when followed by a blank, tab, quote, `<`, `>`, full stop, backslash or slash).
int xs_is_internal(const char* word);

/// The character that starts the command interpreter's options.
unsigned char xs_switch_char();

/// Runs the stage through the interpreter named by COMSPEC: its result (0 or more), or
/// -2 when COMSPEC is unset or the interpreter cannot be started.
int xs_run_shell(const xs_command& command);

/// Probes `base` (at most 123 characters) with ".com", ".exe" and ".bat", then as the
/// host's native kind, and runs the first found. Returns the program's result, the
/// interpreter's for ".bat", or -1 when nothing was found.
int xs_try_extensions(const char* base, const xs_command& command);
