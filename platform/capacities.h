// The capacities of vorn's texts, in one place. They are values chosen once at start,
// before anything is sized, so every buffer that depends on them is sized only once:
// the original ones follow the path and command-line limits of the platform vorn was
// designed for; the host's follow the limits of this host.
#pragma once

#include <cstddef>

namespace platform {

/// Capacities in characters, without the terminating NUL.
struct capacities {
    /// One entry, continuation lines joined.
    std::size_t entry;
    /// The prefix, the tail, file names, the tail copy, the filter line, the temporary name.
    std::size_t text;
    /// The composed command and the filter command line.
    std::size_t command;
    /// The longest command tail a program is given; no_tail_limit leaves it to the host.
    std::size_t tail;
    /// The longest program candidate or pipe file name.
    std::size_t name;
    /// One message line without its newline; a longer one is cut.
    std::size_t message;
};

/// A tail capacity that leaves the limit to the host (execve's E2BIG).
inline constexpr std::size_t no_tail_limit = static_cast<std::size_t>(-1);

/// The capacities of the platform vorn was designed for.
inline constexpr capacities original_capacities{79, 80, 240, 126, 127, 510};

/// The capacities of this host: texts of PATH_MAX less one, a command four times that,
/// no tail limit of vorn's own, and message lines that hold a command and a name.
inline constexpr capacities host_capacities{4095, 4095, 16383, no_tail_limit, 4095, 32767};

/// The longest name and message line any capacities allow, for buffers on the stack.
inline constexpr std::size_t largest_name = host_capacities.name;
inline constexpr std::size_t largest_message = host_capacities.message;
static_assert(largest_name >= original_capacities.name);
static_assert(largest_message >= original_capacities.message);

/// The capacities the value of VORN_LIMITS asks for: unset (null) or empty,
/// original_capacities; "host", host_capacities; null for any other value.
const capacities* capacities_named(const char* value);

/// The capacities in force; original_capacities until set_limits changes them.
const capacities& limits();

/// Puts `value` in force. Called once at start, before anything is sized by it (and by
/// tests between runs).
void set_limits(const capacities& value);

}  // namespace platform
