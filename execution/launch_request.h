// What a program is started with, made by vorn's own rules once for both hosts: the
// command tail and its limit, the argument words or the tail whole as the host takes
// them, and the interpreter's script. The host only starts it (platform::spawn_wait).
#pragma once

#include <cstddef>

#include "platform/platform.h"

struct xs_context;

/// How a started program's command tail becomes what it receives.
enum class xs_spawn_kind {
    program,      ///< the whole tail, split into words (or whole where the child splits it)
    interpreter,  ///< the switch word (first argument), the script "$0" "$@", the program
                  ///< word (second argument), then the rest of the tail split into words:
                  ///< the interpreter runs the program with every word as data, nothing in
                  ///< them expanded or chained. Without a program word the script is empty
                  ///< and runs nothing. Where the child splits its command line, the
                  ///< interpreter gets the tail whole ("/c program args").
    script,       ///< (POSIX) `file` is the shell, the first argument the script it runs, handed
                  ///< on as the host names it and counted in no tail; then the rest of the tail
                  ///< split into words, as execvp runs a program file without "#!"
};

/// What the interpreter is given after its switch word where vorn hands argv: it runs
/// the program word ($0) with the words after it as data, never as shell code. The
/// shell's own echo would expand backslash sequences, so echo, in any letter case as the
/// original interpreter takes its built-ins, prints its words as they are.
extern const char xs_interpreter_script[];

/// Runs `file` with its handles as `handles` says and waits for it; the argv is built in
/// the context's argv block. The command tail is made of `args` (count words, each
/// preceded by a blank, up to the first null or empty one); a tail longer than the tail
/// capacity in force starts nothing
/// (tail_too_long). Where the host hands a program argv, argv[0] is `file` as handed to
/// the file system and the rest comes from the tail as `kind` says, split by
/// xs_split_tail (double-byte as platform::double_byte_text() says); where the child
/// splits its command line itself, it receives "file tail". `tail_data`, when not null,
/// says for each byte of the last of `args` (the stage's tail) whether it came from data:
/// the split then takes a data byte between the template's double quotes as a character
/// (xs_split_tail), and a child that splits its own line gets it written so that its
/// runtime does the same (a program, not the interpreter, which takes its line as
/// written). Returns what platform::spawn_wait returns.
platform::spawn_result xs_spawn(xs_context& context, const char* file, const char* const* args,
                                std::size_t count, xs_spawn_kind kind,
                                const platform::handle_plan& handles = {},
                                const unsigned char* tail_data = nullptr);
