// The capacities in force.
#include "platform/capacities.h"

namespace platform {
namespace {

capacities in_force = original_capacities;

}  // namespace

const capacities& limits() {
    return in_force;
}

void set_limits(const capacities& value) {
    in_force = value;
}

}  // namespace platform
