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

// A random number for the walk: splitmix64, seeded once per process.
inline std::uint64_t random_number() {
    static std::uint64_t state = host::random_seed();
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t greatest_common_divisor(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// What the callback of walk answers for the name it was offered.
enum class name_answer {
    take,  ///< this name is the one: the walk ends with it
    next,  ///< offer the next name
    stop,  ///< give up: the walk ends without a name
};

// Offers the names of a template's six X's to `try_name`: AA.AAA first, as the names
// have always begun; when that is taken, every other name once, in an order that starts
// at a random name and strides across all of them. Names left behind by earlier runs, or
// held by runs sharing the directory, lie together from AA.AAA on; a walk by single
// steps that started among them would try them one by one, the stride leaves them after
// one. Returns false once every name has been offered or `try_name` answered stop.
template <class Try>
bool walk(char* name_template, Try&& try_name) {
    std::size_t length = std::strlen(name_template);
    if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0)
        return false;
    char* x = name_template + length - 6;
    // The names after AA.AAA, and a stride prime to their number, so that `others`
    // strides visit each of them once.
    constexpr std::uint64_t others = temp_name_count - 1;
    std::uint64_t start = 0;
    std::uint64_t stride = 1;
    for (std::uint64_t offered = 0; offered < temp_name_count; ++offered) {
        if (offered == 1) {
            start = random_number() % others;
            do {
                stride = others / 4 + random_number() % (others / 2);
            } while (greatest_common_divisor(stride, others) != 1);
        }
        std::uint64_t index = offered == 0 ? 0 : 1 + (start + (offered - 1) * stride) % others;
        write_temp_name(x, static_cast<std::uint32_t>(index));
        switch (try_name(static_cast<const char*>(name_template))) {
            case name_answer::take:
                return true;
            case name_answer::stop:
                return false;
            case name_answer::next:
                break;
        }
    }
    return false;
}

}  // namespace platform::temp_names
