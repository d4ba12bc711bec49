// Running one line of a command text: its stages one after the other, joined by
// temporary files, with their redirections and handle maps applied and undone.
#pragma once

#include <cstdint>

#include "execution/xs_command.h"

/// The "CMDLINE=" string last handed to the environment; null until a stage ran. The
/// environment points at it, so it stays allocated until it is replaced.
extern char* xs_cmdline_env;

/// Runs one line (without its newline; read only). `input_path`, when not null, becomes
/// standard input of the first stage unless that stage has a `<` of its own; the runner
/// keeps a copy of its own. Returns the xsystem status: the last stage's exit code in
/// the high byte, 0xFF00 when it was not found or did not start, 127 when the command
/// interpreter did not run.
std::int16_t xs_run_line(const char* line, const char* input_path);

/// A unique name made from `pattern` (ending in six X's) in the TMP directory, or null.
xs_text xs_temp_name(const char* pattern);

/// Opens `path` with `flags` onto handle `fd`. Returns the saved duplicate of what fd
/// was, or -1 when the file cannot be opened (then nothing changed).
int xs_redirect(const char* path, std::uint16_t flags, int fd);

/// Puts `fd` back to what `saved` refers to and closes `saved`; nothing for -1.
/// Always returns -1.
int xs_restore(int saved, int fd);

/// Applies the stage's n>&m map, in ascending n, saving every handle it changes.
void xs_apply_fd_map(xs_command& stage);

/// Undoes xs_apply_fd_map.
void xs_undo_fd_map(xs_command& stage);
