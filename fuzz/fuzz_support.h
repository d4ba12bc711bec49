// What the fuzz targets share: surviving the program's ways out, reporting a broken
// property so that libFuzzer keeps the input, and the checks every parsed stage record
// must pass whatever text it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "execution/xs_command.h"

/// Thrown by the targets' own platform::exit_process and platform::exit_now, which take
/// the place of the library's, so that a fatal error of the code under test returns to
/// the target instead of ending the fuzzer.
struct fuzz_exit {
    int code;  ///< the exit code the program would have ended with
};

/// Writes `what` to the standard error the fuzzer started with (kept apart from the
/// program's own, which -close_fd_mask may silence) and aborts, so that libFuzzer
/// reports the input with a stack.
[[noreturn]] void fuzz_fail(const std::string& what);

/// Fails with the message `what` when `holds` is false; `what` is only built then, so
/// checks cost nothing on the inputs that pass them.
#define FUZZ_REQUIRE(holds, what) \
    do {                          \
        if (!(holds))             \
            fuzz_fail(what);      \
    } while (false)

/// The bytes of `text` with everything but printable ASCII written as \xNN, for
/// messages.
std::string fuzz_escape(std::string_view text);

/// Takes the next NUL-terminated piece of `input` (all of it when there is no NUL) and
/// moves past it and its NUL; the piece is cut to `capacity` characters.
std::string fuzz_take_piece(std::string_view& input, std::size_t capacity);

/// The lines of a script as xsystem cuts it, blank ones included: at newlines outside
/// quotes (either kind, each closed only by itself); a line holding an unclosed quote
/// runs to the end.
std::vector<std::string> fuzz_script_lines(const std::string& command);

/// Checks what holds for every record xs_parse_command makes from `stage`: texts never
/// null, `text` the stage from its first non-blank character, `program` the word that
/// starts it, the open modes set exactly with their paths, every handle number 0 to 9,
/// no unquoted operator left in the tail, nothing longer than the stage. `next` is the
/// caller's to check: inside a chain it is set.
void fuzz_check_stage(const xs_command& record, std::string_view stage);
