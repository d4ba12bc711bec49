// Running one line of a command text: its stages one after the other, joined by
// temporary files, with their redirections and handle maps.
//
// A stage's redirections and maps become a plan that the start of its program applies
// for the program alone: this process's own handles 0 to 9 never change, and the files
// opened for a stage are close-on-exec and numbered 10 or above, so a program inherits
// only what its stage arranged.
#pragma once

#include <cstdint>

#include "execution/xs_command.h"
#include "execution/xs_status.h"

struct xs_context;

/// What the ends of a line use in place of this process's own handles 0 and 1. A stage's
/// own `<` or `>` wins over them, as it wins over a pipe.
struct xs_line_io {
    /// When not null, the first stage reads this file (the runner keeps a copy).
    const char* input_path = nullptr;
    /// When not null (and input_path is null), the first stage reads exactly this text
    /// and a newline; should that input not be made, it reads an empty input.
    const char* input_line = nullptr;
    /// When not -1, a handle of ours to a file open for writing (a temporary file of
    /// ours): the file is emptied first, also when the last stage's own `>` wins, and
    /// else the last stage writes it through a duplicate of this handle; its name is
    /// never opened.
    int output_file = -1;
    /// The name of output_file, for a failure to say.
    const char* output_name = nullptr;
};

/// Runs one line (without its newline; read only) with its ends as `io` says. A stage
/// whose `<` or `>` file cannot be opened, or whose pipe file cannot be made, does not
/// run. Returns the status of the last stage that failed, or succeeded when none did;
/// reader_gone (the line stops there) when a program was ended by a broken pipe, timed_out (the
/// line stops there too) when one was ended at the context's deadline. Every failure is
/// handed to the context's failure_sink as it happens. A pipe file is named and created in one step
/// the first time the line writes it, the next free name taken when one is in use. The pipe files
/// the line created are gone when it returns; while it runs they are remembered with
/// platform::remember_temp_file, so that a signal's way out (or running out of memory) deletes them
/// too.
xs_status xs_run_line(xs_context& context, const char* line, const xs_line_io& io);

/// Runs a line already parsed (`chain`, from xs_parse_pipeline) as xs_run_line runs the
/// line it parses; the chain is released when it returns.
xs_status xs_run_chain(xs_context& context, xs_command_ptr chain, const xs_line_io& io);

/// The template of a pipe file's name: platform::pipe_file_directory(), joined by
/// platform::temp_joint, and `pattern` (ending in six X's).
/// A name longer than the capacity for names (127 characters, or the host's) cannot be
/// made from it.
xs_text xs_temp_template(const char* pattern);
