// A POSIX name as the file system takes it. Internal to platform/.
#pragma once

#include <climits>
#include <cstring>

namespace platform {

// A name with its backslashes turned into slashes. Names without a backslash are used
// as they are; the others are copied into a buffer on the stack, so the conversion is
// safe in a signal handler and costs no allocation.
class host_path {
  public:
    explicit host_path(const char* name) : name_(name) {
        if (std::strchr(name, '\\') == nullptr)
            return;
        std::size_t length = std::strlen(name);
        if (length >= sizeof copy_) {
            name_ = nullptr;
            return;
        }
        for (std::size_t i = 0; i <= length; ++i) copy_[i] = name[i] == '\\' ? '/' : name[i];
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
