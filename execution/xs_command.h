// The record of one pipeline stage and the execution module's allocation wrappers.
//
// Every heap block of the execution module comes from xs_alloc or xs_grow, which end
// the program with a fixed message when memory runs out, so no caller ever sees a
// failed allocation. Ownership is in the types: texts are xs_text, a record owns its
// texts and the records after it through `next`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "execution/command_characters.h"

/// Releases a block from xs_alloc or xs_grow.
struct xs_free {
    void operator()(void* block) const noexcept { std::free(block); }
};

/// A NUL-terminated text on the heap (a block from xs_alloc or xs_grow), owned.
using xs_text = std::unique_ptr<char, xs_free>;

/// One value per byte of a text, on the heap (a block from xs_alloc), owned.
using xs_marks = std::unique_ptr<unsigned char, xs_free>;

struct xs_command;

/// Releases a chain of records from its first one, without recursion, so that a line of
/// any number of stages is released in constant stack. Every record is destroyed (its
/// texts freed) and its block freed.
struct xs_command_release {
    void operator()(xs_command* head) const noexcept;
};

/// An owned chain of records (possibly of one).
using xs_command_ptr = std::unique_ptr<xs_command, xs_command_release>;

/// Handles 0 to 9 are the ones a stage can map.
inline constexpr int xs_handle_count = 10;

/// One pipeline stage as parsed: nothing in it changes while it runs. Records live in
/// blocks from xs_alloc; make them with
/// xs_make_command or xs_parse_command and own them through xs_command_ptr.
struct xs_command {
    xs_command_ptr next;  ///< the next stage of the line; null in the last
    xs_text text;         ///< the stage from its first non-blank character
    xs_text program;      ///< the program word as written; never null
    xs_text args;         ///< the tail without redirections and maps; never null
    /// For each byte of args, nonzero where it came from data; null when the stage was
    /// parsed without the bytes' origins (all of it is the template's then).
    xs_marks args_data;
    xs_text in_path;             ///< the `<` file, or null
    std::uint16_t in_flags = 0;  ///< platform::o_rdonly exactly when in_path is set
    xs_text out_path;            ///< the `>` or `>>` file, or null
    /// A redirection's target as written, up to the next blank, where its name came out
    /// empty (a single quote ends an unquoted name): what a message shows; else null.
    xs_text in_shown;
    xs_text out_shown;
    std::uint16_t out_flags = 0;  ///< a write mode exactly when out_path is set
    /// fd_map[n] = m: the stage's program gets n as a copy of m; identity at first.
    int fd_map[xs_handle_count] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
};

/// Returns `size` zeroed bytes. Never returns null: when memory runs out it deletes the
/// temporary files remembered with platform::remember_temp_file, writes
/// "xsystem: Out of memory.!\n" to handle 2 and ends the program with exit code 1.
/// A size of 0 gives a block of one byte.
void* xs_alloc(std::size_t size);

/// Returns `block` resized to `size` bytes, contents kept up to the smaller size; the
/// block may move. Never returns null: when memory runs out it deletes the remembered
/// temporary files as xs_alloc does, writes
/// "xsystem: Out of memory!.\n" to handle 2 and ends the program with exit code 1.
/// A size of 0 keeps a block of one byte rather than freeing it.
void* xs_grow(void* block, std::size_t size);

/// Ends the program as xs_alloc does when memory runs out: for a block the module gets
/// other than through xs_alloc and xs_grow.
[[noreturn]] void xs_out_of_memory();

/// A new record in a block from xs_alloc: texts null, flags 0, identity handle map,
/// `next` null.
xs_command_ptr xs_make_command();

/// A copy of `text` (NUL-terminated, read only) in a block from xs_alloc.
xs_text xs_copy_text(const char* text);

/// Parses one stage text (read only, not kept) into a new record with `next` null.
/// Never fails: every text parses. The program word and a redirection's name may be
/// written in double quotes, which group blanks and are removed.
/// With `check` (the stage's first byte at position `base` of the checked command),
/// every data byte is refused that the parser or the argument split takes as syntax (an
/// operator, a quote, a handle map's byte, a blank that ends or is skipped before a
/// name, a blank right before a map), a data backslash in a name where the host turns
/// it into a slash, and, in a stage that goes to the interpreter, data holding the
/// interpreter's syntax.
xs_command_ptr xs_parse_command(const char* stage, xs_origin_check* check = nullptr,
                                std::size_t base = 0);
