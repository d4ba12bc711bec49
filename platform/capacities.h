// The capacities of vorn's texts, in one place. They are values chosen once at start,
// before anything is sized, so every buffer that depends on them is sized only once:
// the original ones follow the path and command-line limits of the platform vorn was
// designed for; the host's follow the limits of this host.
#pragma once

#include <cstddef>

namespace platform {

/// Capacities in characters, without the terminating NUL.
struct capacities {
    std::size_t entry;    ///< one entry, continuation lines joined
    std::size_t text;     ///< prefix, tail, file names, tail copy, filter line, temporary name
    std::size_t command;  ///< the composed command and the filter command line
    std::size_t
        tail;  ///< the longest command tail a program is given; no_tail_limit: the host's own
    std::size_t name;  ///< the longest program candidate or pipe file name
};

/// A tail capacity that leaves the limit to the host (execve's E2BIG).
inline constexpr std::size_t no_tail_limit = static_cast<std::size_t>(-1);

/// The capacities of the platform vorn was designed for.
inline constexpr capacities original_capacities{79, 80, 240, 126, 127};

/// The capacities of this host: texts of PATH_MAX less one, a command four times that.
inline constexpr capacities host_capacities{4095, 4095, 16383, no_tail_limit, 4095};

/// The longest name any capacities allow, for buffers on the stack that hold one name.
inline constexpr std::size_t largest_name = host_capacities.name;
static_assert(largest_name >= original_capacities.name);

/// The capacities in force; original_capacities until set_limits changes them.
const capacities& limits();

/// Puts `value` in force. Called once at start, before anything is sized by it (and by
/// tests between runs).
void set_limits(const capacities& value);

}  // namespace platform
