// Starting a program and waiting for it on a POSIX host, and the termination signals
// that the start must set back in the child: the code between clone and exec, with its
// stack, its assembly and the kernel's refusals, in one place.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/capacities.h"
#include "platform/host_path.h"
#include "platform/platform.h"

namespace platform {
namespace {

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
// The termination signals. vorn's handler is reached through on_signal, which knows
// whether a program is running: a signal that comes while vorn waits for one is passed
// on to it, and vorn's own way out runs once the program has gone.

// The signals that end vorn through its handler: the three of the original design, a
// hang-up, and a write to a pipe whose reader has gone.
constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGPIPE};

// The signals with a handler that is not the default nor ignore: vorn's own, and any a
// runtime or preloaded library installed before vorn started. The child of the
// fallback start sets these, and only these, back to their defaults, since it runs in
// vorn's memory until it execs.
sigset_t handled_signals;

void note_disposition(int number, void (*handler)(int)) {
    if (handler == SIG_DFL || handler == SIG_IGN) {
        sigdelset(&handled_signals, number);
    } else {
        sigaddset(&handled_signals, number);
    }
}

// What the handler reads and writes, nothing else. running_child is the program vorn
// waits for, starting_child while one is being started and its pid is not known yet,
// 0 otherwise; pending_signal the termination signal that came meanwhile.
constexpr sig_atomic_t starting_child = -1;
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t pending_signal = 0;
static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t));
void (*termination_handler)(int) = nullptr;

void on_signal(int number, siginfo_t* info, void* /*context*/) {
    int saved_errno = errno;
    pending_signal = number;
    pid_t child = running_child;
    if (child == starting_child) {
        errno = saved_errno;
        return;
    }
    if (child > 0) {
        // A signal from the terminal reached the whole foreground group, the program
        // too; only one sent to vorn alone needs passing on.
        if (info == nullptr || info->si_code <= 0)
            ::kill(child, number);
        errno = saved_errno;
        return;
    }
    termination_handler(number);
    errno = saved_errno;
}

// The start is over: `pid` runs (or -1, nothing started). A signal that came while the
// pid was not known yet is passed on now.
void child_started(pid_t pid) {
    running_child = pid > 0 ? pid : 0;
    int number = pending_signal;
    if (number == 0)
        return;
    if (pid > 0) {
        ::kill(pid, number);
    } else if (termination_handler != nullptr) {
        pending_signal = 0;
        termination_handler(number);
    }
}

// The program has gone: a termination signal that came while it ran ends vorn now.
void child_gone() {
    running_child = 0;
    int number = pending_signal;
    if (number != 0 && termination_handler != nullptr) {
        pending_signal = 0;
        termination_handler(number);
    }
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
};

// The child's stack: mapped, with an inaccessible page below it, so that a child that
// needs more than it has dies of a fault instead of writing over vorn's data. What runs
// on it is execve, and whatever a preloaded library puts in front of execve (an exec
// logger, a chroot emulator, 8 to 30 KiB measured), so it is large and kept: mapped once,
// and again only for arguments larger than any before.
class child_stack {
  public:
    /// The top of a stack with at least `extra` bytes beyond the base size, or null
    /// when it cannot be mapped.
    unsigned char* top(std::size_t extra) {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t wanted = (base_size + extra + page - 1) / page * page;
        if (wanted > usable_) {
            if (memory_ != nullptr)
                ::munmap(memory_, usable_ + page);
            memory_ = nullptr;
            usable_ = 0;
            void* mapped = ::mmap(nullptr, wanted + page, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (mapped == MAP_FAILED)
                return nullptr;
            if (::mprotect(mapped, page, PROT_NONE) != 0) {
                ::munmap(mapped, wanted + page);
                return nullptr;
            }
            memory_ = static_cast<unsigned char*>(mapped);
            usable_ = wanted;
        }
        return memory_ + page + usable_;
    }
    std::size_t size() const { return usable_; }

  private:
    static constexpr std::size_t base_size = std::size_t{64} * 1024;
    unsigned char* memory_ = nullptr;  ///< the guard page, then the stack
    std::size_t usable_ = 0;           ///< the stack's bytes above the guard page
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

// Runs out of memory as the rest of the program does: through the new-handler that
// the program installed (which ends it with its own message), as operator new would.
// False when none is installed.
bool out_of_memory() {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
        return false;
    handler();
    return true;
}

// The argv of one start, in one block that grows to the largest start so far and is
// kept: a start allocates nothing once vorn has run a command of that size.
struct argv_block {
    void* memory = nullptr;
    std::size_t size = 0;

    // Room for `words` pointers and two texts of `text` bytes each, or false.
    bool reserve(std::size_t words, std::size_t text) {
        std::size_t needed = words * sizeof(const char*) + 2 * text;
        if (needed <= size)
            return true;
        void* grown;
        while ((grown = std::realloc(memory, needed)) == nullptr) {
            if (!out_of_memory())
                return false;
        }
        memory = grown;
        size = needed;
        return true;
    }
    const char** words() const { return static_cast<const char**>(memory); }
    char* text(std::size_t words, std::size_t which, std::size_t length) const {
        return static_cast<char*>(memory) + words * sizeof(const char*) + which * length;
    }
};
argv_block spawn_argv;

}  // namespace
const char interpreter_script[] =
    "case \"$0\" in [Ee][Cc][Hh][Oo]) printf '%s\\n' \"$*\";; *) \"$0\" \"$@\";; esac";

spawn_result spawn_wait(const char* file, const char* const* args, std::size_t count,
                        spawn_kind kind, tail_splitter split, const handle_plan& handles) {
    auto fail = [](int reason) { return spawn_result{spawn_end::not_started, reason, 0}; };
    // The command tail as the original start-up receives it: a blank before every
    // argument, up to the first null or empty one.
    std::size_t used = 0;
    std::size_t length = 0;
    while (used < count && args[used] != nullptr && args[used][0] != '\0') {
        length += 1 + std::strlen(args[used]);
        ++used;
    }
    if (length > limits().tail)
        return {spawn_end::tail_too_long, spawn_tail_too_long, 0};

    host_path path(file);
    if (path.get() == nullptr)
        return fail(ENAMETOOLONG);

    // A tail of n characters holds at most n / 2 + 1 words (each a blank and at least
    // one character); the argv adds the file, the switch word, the script, the program
    // and the final null.
    std::size_t max_words = length / 2 + 1;
    std::size_t slots = max_words + 5;
    if (!spawn_argv.reserve(slots, length + 1))
        return fail(ENOMEM);
    const char** argv = spawn_argv.words();
    std::size_t argc = 0;
    argv[argc++] = path.get();
    std::size_t first = 0;
    if (kind == spawn_kind::interpreter) {
        // The program word and the words after it reach the interpreter as data. With
        // no program word the command is empty: "$0" would start the interpreter
        // itself. The host shell's echo would expand backslash sequences, so echo
        // prints its words as they are, as the filter line needs for entries such as
        // a\tb.
        if (used > 0)
            argv[argc++] = args[first++];
        argv[argc++] = used > 1 ? interpreter_script : "";
        if (used > 1)
            argv[argc++] = args[first++];
    }

    char* rest = spawn_argv.text(slots, 0, length + 1);
    std::size_t rest_length = 0;
    for (std::size_t i = first; i < used; ++i) {
        std::size_t piece = std::strlen(args[i]);
        rest[rest_length++] = ' ';
        std::memcpy(rest + rest_length, args[i], piece);
        rest_length += piece;
    }
    rest[rest_length] = '\0';
    char* scratch = spawn_argv.text(slots, 1, length + 1);
    std::size_t word_count =
        split(rest, scratch, double_byte_text(), argv + argc, slots - 1 - argc);
    argc += std::min(word_count, slots - 1 - argc);
    argv[argc] = nullptr;

    // What vorn wrote before the child must come out before what the child writes.
    // A stream that cannot be flushed does not keep the program from running.
    (void)std::fflush(nullptr);

    child_start start{path.get(), const_cast<char* const*>(argv), nullptr, &handles, 0};
    running_child = starting_child;
    pid_t pid = start_child(start, slots * sizeof(const char*) + 2 * (length + 1));
    int error = errno;
    child_started(pid);
    if (pid < 0)
        return fail(error);
    spawn_result result = wait_result(pid);
    child_gone();
    if (start.exec_error != 0) {
        // The child has ended with _exit(127); it is reaped, and the start failed.
        return fail(start.exec_error);
    }
    return result;
}

// ---------------------------------------------------------------------------------

void on_termination_signals(void (*handler)(int)) {
    // An ignored SIGCHLD makes the kernel reap every child itself, so that no wait
    // would ever find one: every program would look as if it had not started.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, nullptr);

    // Handlers that others installed before vorn started (a sanitizer's runtime, a
    // preloaded library's) must not run in a child that shares vorn's memory either.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0)
            note_disposition(number, before.sa_handler);
    }

    termination_handler = handler;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int number : termination_signals) sigaddset(&action.sa_mask, number);
    for (int number : termination_signals) {
        // What the caller ignored stays ignored (nohup, `&` in a script): the handler
        // goes only over a disposition that would otherwise end the process.
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &action, nullptr) == 0)
            sigaddset(&handled_signals, number);
    }
}

void ignore_termination_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int number : termination_signals) {
        if (::sigaction(number, &action, nullptr) == 0)
            note_disposition(number, SIG_IGN);
    }
}

void hold_termination_signals(bool hold) {
    // Letting go puts the mask back as it was, so a signal that vorn's own parent had
    // held back stays held.
    static sigset_t before_hold;
    if (!hold) {
        ::sigprocmask(SIG_SETMASK, &before_hold, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int number : termination_signals) sigaddset(&set, number);
    ::sigprocmask(SIG_BLOCK, &set, &before_hold);
}

bool ended_by_broken_pipe(const spawn_result& result) {
    return result.end == spawn_end::signaled && result.signal == SIGPIPE;
}

void end_by_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), signal_number);
}

// ---------------------------------------------------------------------------------

void make_inherited_handles_private() {
#if defined(SYS_close_range)
    constexpr unsigned close_range_cloexec = 1U << 2;
    if (::syscall(SYS_close_range, first_private_fd, ~0U, close_range_cloexec) == 0)
        return;
#endif
    // Before Linux 5.11: the open handles as the system lists them, or else every
    // number up to the limit.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            long fd = std::strtol(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && fd >= first_private_fd && fd != own)
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
        ::closedir(listing);
        return;
    }
    struct rlimit limit {};
    long highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(limit.rlim_cur)
                       : 65536;
    for (long fd = first_private_fd; fd < highest; ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace platform
