// Starting a program and waiting for it on a POSIX host: the code between clone and
// exec, with its stack, its assembly and the kernel's refusals, in one place.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/host_path.h"
#include "platform/platform.h"
#include "platform/posix_signals.h"

namespace platform {
namespace {

using posix_signals::handled_signals;

// Waits for `pid` and says how it ended; not_started with errno when it cannot be
// waited for.
spawn_result wait_result(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return {spawn_end::not_started, errno, 0};
    }
    if (WIFEXITED(status))
        return {spawn_end::exited, WEXITSTATUS(status), 0};
    // A killed child must never look like a success: its byte is the shell's 128 + N.
    int signal_number = WTERMSIG(status);
    return {spawn_end::signaled, (128 + signal_number) & 0xFF, signal_number};
}

// ---------------------------------------------------------------------------------
// A program with a deadline leads a process group of its own, which is what is ended:
// the programs it started go with it. The wait watches the program through a pidfd, so
// that it sleeps until the program ends or the time is up, and the program stays
// unreaped (its group's number cannot be taken by another) until the group is ended.

// Handle 0 when it is this process's controlling terminal and this process is in its
// foreground: the terminal that a program in a group of its own must be given to ask
// it anything (a read from a background group stops the reader). Else -1.
int foreground_terminal() {
    if (::isatty(0) == 0)
        return -1;
    pid_t foreground = ::tcgetpgrp(0);
    return foreground > 0 && foreground == ::getpgrp() ? 0 : -1;
}

// Makes `group` the foreground group of `terminal`. A process outside the foreground
// that does so is sent SIGTTOU, which would stop it: it is held meanwhile. The child
// calls it too, in vorn's memory: not instrumented, as child_main.
__attribute__((no_sanitize("address"))) void give_terminal(int terminal, pid_t group) {
    sigset_t hold;
    sigset_t before;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &hold, &before);
    ::tcsetpgrp(terminal, group);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// As ended_by, for a kernel without pidfds (before Linux 5.3): asks in steps of 10 ms.
bool ended_by_asking(pid_t pid, std::int64_t deadline) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno != EINTR)
            return true;
        if (info.si_pid == pid)
            return true;
        std::int64_t left = deadline - steady_now();
        if (left <= 0)
            return false;
        struct timespec pause = {0, static_cast<long>(left < 10'000'000 ? left : 10'000'000)};
        ::nanosleep(&pause, nullptr);
    }
}

// The program holding the terminal has stopped: Ctrl-Z reached its group alone. vorn's
// own job stops too, as the shell that started it expects of a job, with the terminal
// given back first; once continued, vorn hands the terminal to the program again
// (when vorn has it: continued in the foreground) and continues the program.
void stop_with(pid_t pid, int terminal) {
    give_terminal(terminal, ::getpgrp());
    ::kill(0, SIGTSTP);
    if (::tcgetpgrp(terminal) == ::getpgrp())
        give_terminal(terminal, pid);
    ::kill(-pid, SIGCONT);
}

// What a wait watches: the program's pidfd (-1: none), and while the program holds
// `terminal` (else -1) a signalfd of SIGCHLD (-1: none), which wakes it at a stop.
struct watch {
    pid_t pid;
    int pidfd;
    int stops;
    int terminal;
};

// Sleeps until the program has ended (true) or `deadline` has passed (false); a
// signal's interruption only recomputes the time left, and a stop of the program stops
// vorn's job with it.
bool ended_by(const watch& watched, std::int64_t deadline) {
    while (watched.pidfd >= 0) {
        std::int64_t left = deadline - steady_now();
        if (left < 0)
            left = 0;
        struct timespec pause = {static_cast<std::time_t>(left / 1'000'000'000),
                                 static_cast<long>(left % 1'000'000'000)};
        struct pollfd ends[2] = {{watched.pidfd, POLLIN, 0}, {watched.stops, POLLIN, 0}};
        int ready = ::ppoll(ends, watched.stops >= 0 ? 2 : 1, &pause, nullptr);
        if (ready > 0 && (ends[0].revents & POLLIN) != 0)
            return true;
        if (ready > 0) {
            struct signalfd_siginfo noted;
            while (::read(watched.stops, &noted, sizeof noted) > 0) {
            }
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(watched.pid), &info, WSTOPPED | WNOHANG) == 0 &&
                info.si_pid == watched.pid)
                stop_with(watched.pid, watched.terminal);
            continue;
        }
        if (ready == 0)
            return false;
        if (errno != EINTR)
            break;
    }
    return ended_by_asking(watched.pid, deadline);
}

// Waits for the group leader `pid` until `deadline`; a program still running then has
// its group sent SIGTERM (and SIGCONT, as a stopped process hears nothing else), and
// what is left of the group SIGKILL once the program has gone or kill_grace has passed.
spawn_result wait_with_deadline(pid_t pid, std::int64_t deadline, int terminal) {
    watch watched{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), -1, terminal};
    // SIGCHLD is held only now, once the program has exec'd with the caller's mask.
    sigset_t child_signal;
    sigset_t before;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    if (terminal >= 0 && watched.pidfd >= 0) {
        ::sigprocmask(SIG_BLOCK, &child_signal, &before);
        watched.stops = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    auto ended = [&](std::int64_t until) { return ended_by(watched, until); };
    int last_signal = 0;
    if (!ended(deadline)) {
        ::kill(-pid, SIGTERM);
        ::kill(-pid, SIGCONT);
        last_signal = ended(steady_now() + kill_grace) ? SIGTERM : SIGKILL;
        ::kill(-pid, SIGKILL);
    }
    if (watched.pidfd >= 0)
        ::close(watched.pidfd);
    if (terminal >= 0 && watched.pidfd >= 0) {
        if (watched.stops >= 0)
            ::close(watched.stops);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    spawn_result result = wait_result(pid);
    if (last_signal != 0 && result.end != spawn_end::not_started)
        return {spawn_end::timed_out, 128 + last_signal, last_signal};
    return result;
}

// ---------------------------------------------------------------------------------
// Starting a child. posix_spawn's child in the C library sets every signal's
// disposition back one by one, about 130 system calls per start; the child here shares
// the parent's memory and runs only async-signal-safe steps: set back the signals that
// have handlers, restore the caller's mask, make its handles what the plan says, exec
// (with clone3 the kernel does the first and nothing is held, so the child only makes
// its handles and execs). The plan was built by the parent; the child allocates nothing
// and changes only its own copy of the handle table. The parent is suspended until the
// exec has succeeded or failed.

// What the child needs, and where it reports back: it runs in the parent's memory, so
// an exec error written here is what the parent reads once the child has gone.
struct child_start {
    const char* path;
    char* const* argv;
    /// The caller's mask, to restore after setting back the handlers; null when the
    /// kernel has cleared them and nothing was held.
    const sigset_t* mask;
    const handle_plan* handles;
    int exec_error;  ///< errno of a failed exec, 0 when it did not fail
    bool own_group;  ///< the child leads a process group of its own
    int terminal;    ///< with own_group: the terminal whose foreground it takes, or -1
};

// The process whose end ends every program it starts (a worker), or 0.
pid_t ending_with = 0;

// The child's stack: mapped, with an inaccessible region below it, so that a child that
// needs more than it has dies of a fault instead of writing over vorn's data. What runs
// on it is execve, and whatever a preloaded library puts in front of execve (an exec
// logger, a chroot emulator, 8 to 30 KiB measured, and frames of 128 KiB seen), so it is
// large and kept: mapped once, and again only for arguments larger than any before. The
// region below is address space only (no memory, no access) and wide, since a large
// frame's first write may land far below the stack's end: one page was jumped over.
class child_stack {
  public:
    /// The top of a stack with at least `extra` bytes beyond the base size, or null
    /// when it cannot be mapped.
    unsigned char* top(std::size_t extra) {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t wanted = (base_size + extra + page - 1) / page * page;
        if (wanted > usable_) {
            if (memory_ != nullptr)
                ::munmap(memory_, guard_size + usable_);
            memory_ = nullptr;
            usable_ = 0;
            // The whole range is reserved inaccessible first, then the stack opened at
            // its top: nothing else can be mapped between the two.
            void* mapped = ::mmap(nullptr, guard_size + wanted, PROT_NONE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED)
                return nullptr;
            auto* start = static_cast<unsigned char*>(mapped);
            if (::mmap(start + guard_size, wanted, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_FIXED, -1, 0) == MAP_FAILED) {
                ::munmap(mapped, guard_size + wanted);
                return nullptr;
            }
            memory_ = start;
            usable_ = wanted;
        }
        return memory_ + guard_size + usable_;
    }
    std::size_t size() const { return usable_; }

  private:
    static constexpr std::size_t base_size = std::size_t{256} * 1024;
    static constexpr std::size_t guard_size = std::size_t{1024} * 1024;
    unsigned char* memory_ = nullptr;  ///< the guard region, then the stack
    std::size_t usable_ = 0;           ///< the stack's bytes above the guard region
};
child_stack start_stack;

// Not instrumented: the child must not touch the sanitizers' shadow of shared memory.
__attribute__((no_sanitize("address"))) int child_main(void* data) {
    auto* start = static_cast<child_start*>(data);
    if (start->mask != nullptr) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int number = 1; number < NSIG; ++number) {
            if (sigismember(&handled_signals, number) == 1)
                ::sigaction(number, &action, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, start->mask, nullptr);
    }
    // The group and the terminal are the child's before it execs, while vorn sleeps:
    // the program never runs outside its group nor reads the terminal from behind.
    if (start->own_group) {
        ::setpgid(0, 0);
        if (start->terminal >= 0)
            give_terminal(start->terminal, static_cast<pid_t>(::syscall(SYS_getpid)));
    }
#if defined(__linux__)
    // Killed with its starter. Should the starter have gone before the request took hold,
    // the child has a new parent already and ends here, having run nothing.
    if (ending_with != 0) {
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::syscall(SYS_getppid) != ending_with)
            ::_exit(127);
    }
#endif
    const handle_plan& handles = *start->handles;
    for (std::size_t i = 0; i < handles.count; ++i) {
        const handle_step& step = handles.steps[i];
        // dup2 onto itself would keep close-on-exec; the program is meant to inherit it.
        if (step.source == step.target) {
            ::fcntl(step.target, F_SETFD, 0);
        } else {
            ::dup2(step.source, step.target);
        }
    }
    ::execve(start->path, start->argv, environ);
    start->exec_error = errno;
    ::_exit(127);
}

#if defined(__linux__) && defined(__x86_64__) && defined(SYS_clone3)
// clone3 with CLONE_CLEAR_SIGHAND (Linux 5.5) resets every handler and keeps every
// ignored signal in the same call, so the child needs no sigaction at all. The C library
// has no wrapper that starts a function on a new stack with clone3, hence the few
// instructions: in the child (result 0) call child_main, which never returns.
struct clone3_args {
    std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
};
constexpr std::uint64_t clone_clear_sighand = 0x100000000ULL;

// The new child's pid, or -errno.
long clone3_vfork(child_start* start, unsigned char* stack_top, std::size_t stack_size) {
    clone3_args args{};
    args.flags = CLONE_VM | CLONE_VFORK | clone_clear_sighand;
    args.exit_signal = SIGCHLD;
    args.stack = reinterpret_cast<std::uint64_t>(stack_top - stack_size);
    args.stack_size = stack_size;
    long result;
    __asm__ volatile(
        "syscall\n\t"
        "testq %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "movq %[start], %%rdi\n\t"
        "callq *%[entry]\n\t"
        "ud2\n"
        "1:"
        : "=a"(result)
        : "0"(static_cast<long>(SYS_clone3)), "D"(&args),
          "S"(sizeof args), [entry] "r"(&child_main), [start] "r"(start)
        : "rcx", "r11", "memory", "cc");
    return result;
}
#endif

// Starts the child as child_main on a stack with `stack_extra` bytes beyond the base
// size for the arguments. Returns its pid, or -1 with errno set.
pid_t start_child(child_start& start, std::size_t stack_extra) {
    unsigned char* stack_top = start_stack.top(stack_extra);
    if (stack_top == nullptr)
        return -1;
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_clone3)
    // The kernel sets back every handler of the child as it creates it, and vorn sleeps
    // until the child has exec'd, so no handler of vorn's can run in the child and no
    // signal needs holding: the child has the caller's mask as it is. Once the kernel
    // has refused clone3 or the flag, it is not asked again: ENOSYS and EINVAL from a
    // kernel without them, EPERM from a seccomp filter of a container runtime that does
    // not know the call.
    static bool clone3_works = true;
    if (clone3_works) {
        start.mask = nullptr;
        long result = clone3_vfork(&start, stack_top, start_stack.size());
        if (result >= 0)
            return static_cast<pid_t>(result);
        if (result != -ENOSYS && result != -EINVAL && result != -EPERM) {
            errno = static_cast<int>(-result);
            return -1;
        }
        clone3_works = false;
    }
#endif
    // Otherwise every signal is held from before the child exists, so that none reaches
    // a handler in the child before the child has set them back; the child then
    // restores the caller's mask, and so does vorn once the child has gone on and its
    // pid is known to the handler.
    sigset_t all;
    sigset_t caller;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &caller);
    start.mask = &caller;
#if defined(__linux__)
    pid_t pid = ::clone(child_main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#else
    pid_t pid = ::vfork();
    if (pid == 0)
        child_main(&start);
#endif
    int error = errno;
    ::sigprocmask(SIG_SETMASK, &caller, nullptr);
    errno = error;
    return pid;
}

}  // namespace

void posix_signals::programs_end_with_this_process() {
    ending_with = ::getpid();
}

spawn_result spawn_wait(const spawn_request& request, const handle_plan& handles) {
    host_path path(request.file);
    if (path.get() == nullptr)
        return {spawn_end::not_started, ENAMETOOLONG, 0};
    request.argv[0] = path.get();
    host_path script(request.script != nullptr ? request.script : "");
    if (script.get() == nullptr)
        return {spawn_end::not_started, ENAMETOOLONG, 0};
    if (request.script != nullptr)
        request.argv[1] = script.get();

    // What vorn wrote before the child must come out before what the child writes.
    // A stream that cannot be flushed does not keep the program from running.
    (void)std::fflush(nullptr);

    const bool own_group = request.deadline != no_deadline;
    // Nothing starts once the time is up, not even for a moment.
    if (own_group && steady_now() >= request.deadline)
        return {spawn_end::timed_out, 128 + SIGTERM, SIGTERM};
    const int terminal = own_group ? foreground_terminal() : -1;
    child_start start{
        path.get(), const_cast<char* const*>(request.argv), nullptr, &handles, 0, own_group,
        terminal};
    posix_signals::child_starting();
    pid_t pid = start_child(start, request.argv_bytes);
    int error = errno;
    posix_signals::child_started(pid, own_group);
    if (pid < 0)
        return {spawn_end::not_started, error, 0};
    spawn_result result =
        own_group ? wait_with_deadline(pid, request.deadline, terminal) : wait_result(pid);
    if (terminal >= 0) {
        give_terminal(terminal, ::getpgrp());
        // The terminal's Ctrl-C or Ctrl-\ reached the program's group alone: the run
        // ends by it as it would have had it reached vorn too.
        if (result.end == spawn_end::signaled &&
            (result.signal == SIGINT || result.signal == SIGQUIT))
            posix_signals::note_signal(result.signal);
    }
    posix_signals::child_gone();
    if (start.exec_error != 0) {
        // The child has ended with _exit(127); it is reaped, and the start failed.
        return {spawn_end::not_started, start.exec_error, 0};
    }
    return result;
}

}  // namespace platform
