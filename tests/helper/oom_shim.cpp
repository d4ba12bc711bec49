// Loaded into vorn with LD_PRELOAD by the tests: calloc fails (ENOMEM) once the file
// named by VORN_OOM_AFTER exists, so a test picks the moment memory runs out, such as
// the block of the next stage's CMDLINE while a pipe file and the filter's file exist;
// realloc fails the same way once the file named by VORN_OOM_REALLOC_AFTER exists, and
// operator new for a small block (under 64 bytes: not the driver's block of texts, which
// has a message of its own) once VORN_OOM_NEW_AFTER does, as the runtime's does.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's own calloc and realloc, which serve every call until the trigger exists.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool triggered(const char* variable) {
    const char* trigger = std::getenv(variable);
    return trigger != nullptr && ::access(trigger, F_OK) == 0;
}

}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (triggered("VORN_OOM_AFTER")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    if (triggered("VORN_OOM_REALLOC_AFTER")) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

void* operator new(std::size_t size) {
    if (size < 64 && triggered("VORN_OOM_NEW_AFTER")) {
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
