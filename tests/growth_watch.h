// Watching the sizes the execution module hands to xs_grow, for the tests of its
// growing buffers.
#pragma once

#include <cstddef>
#include <vector>

#include "execution/xs_buffer.h"

namespace test_support {

/// The sizes handed to xs_grow while a growth_watch is alive.
inline std::vector<std::size_t> grown;

/// Records every growth from its construction to its end.
class growth_watch {
  public:
    growth_watch() {
        grown.clear();
        xs_grow_observer = [](std::size_t size) { grown.push_back(size); };
    }
    ~growth_watch() { xs_grow_observer = nullptr; }
    growth_watch(const growth_watch&) = delete;
    growth_watch& operator=(const growth_watch&) = delete;
};

}  // namespace test_support
