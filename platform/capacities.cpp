// The capacities in force.
#include "platform/capacities.h"

#include <cstring>

namespace platform {
namespace {

// Keeps the current limits by value: set_limits overwrites them in place, so references already
// returned by limits() read the new numbers.
capacities in_force = original_capacities;

}  // namespace

const capacities* capacities_named(const char* value) {
    if (value == nullptr || value[0] == '\0')
        return &original_capacities;
    // The match is exact and case-sensitive, so "HOST" falls through to null.
    if (std::strcmp(value, "host") == 0)
        return &host_capacities;
    return nullptr;
}

const capacities& limits() {
    return in_force;
}

void set_limits(const capacities& value) {
    in_force = value;
}

}  // namespace platform
