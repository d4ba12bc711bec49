// A text the driver composes for the executor, every byte with where it came from: the
// template's own text, the entry, or a filter line. The executor reads the pair as one
// xs_marked_text and refuses a data byte that would act as syntax. The memory is the
// driver's block, sized once at start: composing allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>

#include "execution/xsystem.h"
#include "platform/platform.h"

/// Up to `room` bytes with their origins, NUL-ended; the NUL's origin is
/// xs_from_template. Copies share the memory: driver_texts holds the one owner of each.
struct marked_text {
    char* text = nullptr;             ///< room + 1 bytes
    unsigned char* origin = nullptr;  ///< room + 1 values, one per byte of text
    std::size_t length = 0;           ///< bytes before the NUL
    std::size_t room = 0;             ///< the bytes text holds besides the NUL
    std::size_t capacity = 0;         ///< the characters as platform::counted_length counts

    /// Makes the text empty.
    void clear() {
        length = 0;
        text[0] = '\0';
        origin[0] = xs_from_template;
    }

    /// True when `count` more bytes fit in the memory.
    bool fits(std::size_t count) const { return count <= room - length; }

    /// True when the text is within its capacity as the host counts it.
    bool within_capacity() const { return platform::counted_length(text, length) <= capacity; }

    /// Appends `count` bytes of `bytes`, each from `from`. The caller has checked that
    /// they fit.
    void append(const char* bytes, std::size_t count, unsigned char from) {
        std::memcpy(text + length, bytes, count);
        std::memset(origin + length, from, count);
        length += count;
        text[length] = '\0';
        origin[length] = xs_from_template;
    }

    /// Appends `other` with its origins. The caller has checked that it fits.
    void append(const marked_text& other) {
        std::memcpy(text + length, other.text, other.length);
        std::memcpy(origin + length, other.origin, other.length);
        length += other.length;
        text[length] = '\0';
        origin[length] = xs_from_template;
    }

    /// The pair as the executor's check reads it.
    xs_marked_text marked() const { return {text, origin}; }
};
