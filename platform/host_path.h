// A POSIX name as the file system takes it. Internal to platform/.
#pragma once

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace platform {

// True when, under the double-byte rule, the byte at `at` is the second of a pair: such
// a byte is never a backslash.
inline bool is_second_of_pair(const char* name, std::size_t at) {
    if (!double_byte_text())
        return false;
    std::size_t i = 0;
    while (i < at) i += is_lead_byte(static_cast<unsigned char>(name[i])) ? 2 : 1;
    return i > at;
}

// A name with its backslashes turned into slashes. Names without a backslash are used
// as they are; the others are copied into a buffer on the stack, so the conversion is
// safe in a signal handler and costs no allocation.
class host_path {
  public:
    explicit host_path(const char* name) : name_(name) {
        const char* backslash = std::strchr(name, '\\');
        if (backslash == nullptr)
            return;
        std::size_t length = std::strlen(name);
        if (length >= sizeof copy_) {
            name_ = nullptr;
            return;
        }
        for (std::size_t i = 0; i <= length; ++i) copy_[i] = name[i] == '\\' ? '/' : name[i];
        // A backslash that is the second byte of a double-byte pair stays.
        for (const char* b = backslash; b != nullptr; b = std::strchr(b + 1, '\\')) {
            auto at = static_cast<std::size_t>(b - name);
            if (at > 0 && is_lead_byte(static_cast<unsigned char>(b[-1])) &&
                is_second_of_pair(name, at))
                copy_[at] = '\\';
        }
        name_ = copy_;
    }

    host_path(const host_path&) = delete;
    host_path& operator=(const host_path&) = delete;

    /// The converted name, or null when it is too long for any path.
    const char* get() const { return name_; }

  private:
    const char* name_;
    char copy_[PATH_MAX];
};

}  // namespace platform
