// A text buffer that grows in fixed steps, used by the stage parser and the pipeline
// splitter. Buffers start small and grow by their step only when the next character
// would leave no room, so their sizes follow the documented steps exactly.
#pragma once

#include <cstddef>

#include "execution/xs_command.h"

/// When set, called with the new size before every xs_grow; lets tests follow the
/// growth steps of the buffers. Null in the program.
extern void (*xs_grow_observer)(std::size_t size);

/// A growing text: `length` characters stored in a block of `capacity` bytes.
struct xs_buffer {
    xs_text block;
    std::size_t capacity = 0;
    std::size_t step = 0;
    std::size_t length = 0;
};

/// An empty buffer of `capacity` bytes (from xs_alloc) that grows by `step` bytes.
inline xs_buffer xs_buffer_make(std::size_t capacity, std::size_t step) {
    xs_buffer buffer;
    buffer.block.reset(static_cast<char*>(xs_alloc(capacity)));
    buffer.capacity = capacity;
    buffer.step = step;
    return buffer;
}

/// Grows the buffer by one step when its length has reached its capacity less
/// `reserve`, so that `reserve` more characters and the NUL fit afterwards (for a step
/// of at least `reserve`).
inline void xs_buffer_room(xs_buffer& buffer, std::size_t reserve) {
    if (buffer.length + reserve >= buffer.capacity) {
        buffer.capacity += buffer.step;
        buffer.block.reset(static_cast<char*>(xs_grow(buffer.block.release(), buffer.capacity)));
    }
}

/// Appends `c`, growing first when it would leave no room for the NUL.
inline void xs_buffer_put(xs_buffer& buffer, char c) {
    xs_buffer_room(buffer, 1);
    buffer.block.get()[buffer.length++] = c;
}

/// Terminates the text with NUL (there is always room) and returns it; the length
/// stays, so the buffer can be emptied (length = 0) and reused.
inline char* xs_buffer_terminate(xs_buffer& buffer) {
    buffer.block.get()[buffer.length] = '\0';
    return buffer.block.get();
}
