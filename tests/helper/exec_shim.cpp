// Loaded into vorn with LD_PRELOAD by the tests, as an exec logger or a chroot emulator
// is: its execve runs in front of the real one on a large frame (EXEC_SHIM_FRAME_KIB
// KiB, 40 unless set), every page of it written from its lowest address up, and it has
// installed a handler of its own (SIGUSR2) before vorn's main runs.
#include <alloca.h>
#include <dlfcn.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>

namespace {

using execve_function = int (*)(const char*, char* const[], char* const[]);
execve_function real_execve = nullptr;
std::size_t frame_size = std::size_t{40} * 1024;

void on_user_signal(int) {}

__attribute__((constructor)) void prepare() {
    real_execve = reinterpret_cast<execve_function>(::dlsym(RTLD_NEXT, "execve"));
    if (const char* kib = std::getenv("EXEC_SHIM_FRAME_KIB"))
        frame_size = std::strtoul(kib, nullptr, 10) * 1024;
    struct sigaction action {};
    action.sa_handler = on_user_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
    // Larger than the whole start stack vorn once had, and every page of it written,
    // the lowest first, as a frame's locals may be.
    auto* frame = static_cast<volatile char*>(alloca(frame_size));
    for (std::size_t i = 0; i < frame_size; i += 512) frame[i] = path[0];
    if (frame[0] != path[0])
        return -1;
    return real_execve(path, argv, envp);
}
