// Loaded into vorn with LD_PRELOAD by the tests, as an exec logger or a chroot emulator
// is: its execve runs in front of the real one on a large frame, and it has installed a
// handler of its own (SIGUSR2) before vorn's main runs.
#include <dlfcn.h>
#include <signal.h>

#include <cstddef>

namespace {

using execve_function = int (*)(const char*, char* const[], char* const[]);
execve_function real_execve = nullptr;

void on_user_signal(int) {}

__attribute__((constructor)) void prepare() {
    real_execve = reinterpret_cast<execve_function>(::dlsym(RTLD_NEXT, "execve"));
    struct sigaction action {};
    action.sa_handler = on_user_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
    // Larger than the whole start stack vorn once had, and every page of it written.
    volatile char frame[40 * 1024];
    for (std::size_t i = 0; i < sizeof frame; i += 512) frame[i] = path[0];
    if (frame[0] != path[0])
        return -1;
    return real_execve(path, argv, envp);
}
