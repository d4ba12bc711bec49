// The capacities of vorn's texts, in one place. They are values chosen once at start,
// before anything is sized, so every buffer that depends on them is sized only once:
// the original ones follow the path and command-line limits of the platform vorn was
// designed for; the host's follow the limits of this host. The executor holds the ones
// in force (xs_executor::limits in xsystem.h).
#pragma once

#include <cstddef>

#include "platform/platform.h"

/// Capacities in characters, without the terminating NUL.
struct xs_capacities {
    /// One entry, continuation lines joined.
    std::size_t entry;
    /// The prefix, the tail, file names, the tail copy, the filter line, the temporary name.
    std::size_t text;
    /// The composed command and the filter command line.
    std::size_t command;
    /// The longest command tail a program is given; xs_no_tail_limit leaves it to the host.
    std::size_t tail;
    /// The longest program candidate or pipe file name.
    std::size_t name;
    /// One message line without its newline; a longer one is cut.
    std::size_t message;
};

/// A tail capacity that leaves the limit to the host (execve's E2BIG).
inline constexpr std::size_t xs_no_tail_limit = static_cast<std::size_t>(-1);

/// The capacities of the platform vorn was designed for.
inline constexpr xs_capacities xs_original_capacities{79, 80, 240, 126, 127, 510};

/// The capacities of this host: texts of PATH_MAX less one, a command four times that,
/// no tail limit of vorn's own, and message lines that hold a command and a name.
inline constexpr xs_capacities xs_host_capacities{4095, 4095, 16383, xs_no_tail_limit, 4095, 32767};
static_assert(xs_host_capacities.name <= platform::longest_name &&
              xs_host_capacities.text <= platform::longest_name);

/// The longest name and message line any capacities allow, for buffers on the stack.
inline constexpr std::size_t xs_largest_name = xs_host_capacities.name;
inline constexpr std::size_t xs_largest_message = xs_host_capacities.message;
static_assert(xs_largest_name >= xs_original_capacities.name);
static_assert(xs_largest_message >= xs_original_capacities.message);

/// The capacities the value of VORN_LIMITS asks for: unset (null) or empty,
/// xs_original_capacities; "host", xs_host_capacities; null for any other value.
const xs_capacities* xs_capacities_named(const char* value);
