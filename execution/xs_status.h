// How a stage, a line or a command text ended, as the executor tells it. The caller of
// xsystem sees the original 16-bit status word, made from this by xs_status_word alone.
#pragma once

#include <cstdint>

/// How a stage, a line or a command text ended.
enum class xs_ending : std::uint8_t {
    succeeded,            ///< every program ran and exited with 0 (or nothing ran)
    failed,               ///< a program ran and exited nonzero or was ended by a signal
    not_run,              ///< a program was not found or did not start, or its stage did
                          ///< not run (its `<` or `>` file, or its pipe file, failed)
    interpreter_not_run,  ///< the command interpreter did not run
    reader_gone,          ///< a program was ended by a write to a pipe nobody reads any
                          ///< more: the line stopped there, and no later line runs
    timed_out,            ///< a program still ran at the deadline and was ended (`code`
                          ///< the byte of the signal it needed): the line stopped there,
                          ///< and no later line runs
};

/// A status: how it ended, and for `failed` the nonzero byte the program gave (its exit
/// code, or 128 + the signal that ended it).
struct xs_status {
    xs_ending ending = xs_ending::succeeded;
    std::uint8_t code = 0;

    bool ok() const { return ending == xs_ending::succeeded; }
    bool operator==(const xs_status&) const = default;
};

/// The xsystem status word of `status`: a failed or timed-out program's byte in the high byte,
/// 0xFF00 for not_run, 127 for interpreter_not_run, 141 for reader_gone, 0 for succeeded. The low
/// byte is nonzero exactly when the run must end.
std::int16_t xs_status_word(const xs_status& status);
