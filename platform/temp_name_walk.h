// The walk of the temporary names, shared by the name makers of platform_common.cpp
// and kept apart so that its order can be checked whole. Internal to platform/.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/host_files.h"

namespace platform::temp_names {

// The names of a template's six X's: two letters, a full stop, three letters, the last
// letter fastest; `index` 0 is AA.AAA.
constexpr std::uint32_t temp_name_count = 26 * 26 * 26 * 26 * 26;

inline void write_temp_name(char* x, std::uint32_t index) {
    char letters[5];
    for (int i = 4; i >= 0; --i) {
        letters[i] = static_cast<char>('A' + index % 26);
        index /= 26;
    }
    x[0] = letters[0];
    x[1] = letters[1];
    x[2] = '.';
    x[3] = letters[2];
    x[4] = letters[3];
    x[5] = letters[4];
}

// Where a walk goes on once AA.AAA is taken: names left behind by earlier runs, or held
// by runs sharing the directory, fill it from the start, so the walk jumps past them.
inline std::uint32_t random_temp_index() {
    // splitmix64, seeded once per process.
    static std::uint64_t state = host::random_seed();
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return 1 + static_cast<std::uint32_t>(z % (temp_name_count - 1));
}

// Offers the names of a template's six X's to `try_name`: AA.AAA first, as the names
// have always begun; when that is taken, every other name once, from a random one on
// and round. Returns false once every name has been offered or `try_name` gave -1.
template <class Try>
bool walk(char* name_template, Try&& try_name) {
    std::size_t length = std::strlen(name_template);
    if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0)
        return false;
    char* x = name_template + length - 6;
    std::uint32_t start = 0;
    for (std::uint32_t offered = 0; offered < temp_name_count; ++offered) {
        if (offered == 1)
            start = random_temp_index() - 1;
        std::uint32_t index = offered == 0 ? 0 : 1 + (start + offered - 1) % (temp_name_count - 1);
        write_temp_name(x, index);
        switch (try_name(static_cast<const char*>(name_template))) {
            case 1:
                return true;
            case -1:
                return false;
            default:
                break;
        }
    }
    return false;
}

}  // namespace platform::temp_names
