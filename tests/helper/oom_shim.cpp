// Loaded into vorn with LD_PRELOAD by the tests: calloc fails (ENOMEM) once the file
// named by VORN_OOM_AFTER exists, so a test picks the moment memory runs out, such as
// the block of the next stage's CMDLINE while a pipe file and the filter's file exist.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own calloc, which serves every call until the trigger exists.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

extern "C" void* calloc(std::size_t count, std::size_t size) {
    const char* trigger = std::getenv("VORN_OOM_AFTER");
    if (trigger != nullptr && ::access(trigger, F_OK) == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
