// The capacities a value of VORN_LIMITS names.
#include "execution/capacities.h"

#include <cstring>

const xs_capacities* xs_capacities_named(const char* value) {
    if (value == nullptr || value[0] == '\0')
        return &xs_original_capacities;
    if (std::strcmp(value, "host") == 0)
        return &xs_host_capacities;
    return nullptr;
}
