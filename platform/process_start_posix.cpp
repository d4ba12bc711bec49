// Starting a program and waiting for it on a POSIX host, and the termination signals
// that the start must set back in the child: the code between clone and exec, with its
// stack, its assembly and the kernel's refusals, in one place.
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/capacities.h"
#include "platform/host_path.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Waits for `pid` and maps how it ended onto the result of spawn_wait.
int wait_result(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        // A killed child must never look like a success: the low byte says which
        // signal, the high byte how the child ended (1 for an interrupt).
        int signal_number = WTERMSIG(status);
        int how = signal_number == SIGINT ? 1 : 2;
        return how << 8 | ((128 + signal_number) & 0xFF);
    }
    return -1;
}

// ---------------------------------------------------------------------------------
// Starting a child. posix_spawn's child in the C library sets every signal's
// disposition back one by one, about 130 system calls per start; the child here shares
// the parent's memory and runs only async-signal-safe steps: set back the signals vorn
// handles, restore the caller's mask, exec (with clone3 the kernel does the first and
// nothing is held, so the child only execs). The parent is suspended until the exec
// has succeeded or failed.

// The signals that have one of vorn's handlers; the child sets these, and only these,
// back to their defaults.
sigset_t handled_signals;

void note_disposition(int number, void (*handler)(int)) {
    if (handler == SIG_DFL || handler == SIG_IGN) {
        sigdelset(&handled_signals, number);
    } else {
        sigaddset(&handled_signals, number);
    }
}

// What the child needs, and where it reports back: it runs in the parent's memory, so
// an exec error written here is what the parent reads once the child has gone.
struct child_start {
    const char* path;
    char* const* argv;
    /// The caller's mask, to restore after setting back the handlers; null when the
    /// kernel has cleared them and nothing was held.
    const sigset_t* mask;
    int exec_error;  ///< errno of a failed exec, 0 when it did not fail
};

// The child's stack. Its own stack, not the parent's frames, so that nothing the child
// calls overwrites what the suspended parent will return through; a static one, so the
// sanitizers' bookkeeping of the parent's stack is never touched by the child.
alignas(64) unsigned char child_stack[16384];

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
long clone3_vfork(child_start* start) {
    clone3_args args{};
    args.flags = CLONE_VM | CLONE_VFORK | clone_clear_sighand;
    args.exit_signal = SIGCHLD;
    args.stack = reinterpret_cast<std::uint64_t>(child_stack);
    args.stack_size = sizeof child_stack;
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

// Starts the child as child_main. Returns its pid, or -1 with errno set.
pid_t start_child(child_start& start) {
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_clone3)
    // The kernel sets back every handler of the child as it creates it, and vorn sleeps
    // until the child has exec'd, so no handler of vorn's can run in the child and no
    // signal needs holding: the child has the caller's mask as it is. Once the kernel
    // has said it lacks clone3 or the flag, it is not asked again.
    static bool clone3_works = true;
    if (clone3_works) {
        start.mask = nullptr;
        long result = clone3_vfork(&start);
        if (result >= 0)
            return static_cast<pid_t>(result);
        if (result != -ENOSYS && result != -EINVAL) {
            errno = static_cast<int>(-result);
            return -1;
        }
        clone3_works = false;
    }
#endif
    // Otherwise every signal is held from before the child exists, so that none reaches
    // a handler of vorn's in the child before the child has set them back; the child
    // then restores the caller's mask, and so does vorn once the child has gone on.
    sigset_t all;
    sigset_t caller;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &caller);
    start.mask = &caller;
#if defined(__linux__)
    pid_t pid = ::clone(child_main, child_stack + sizeof child_stack,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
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
        void* grown = std::realloc(memory, needed);
        if (grown == nullptr)
            return false;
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

int spawn_wait(const char* file, const char* const* args, std::size_t count, spawn_kind kind,
               int* start_error) {
    auto fail = [start_error](int reason) {
        if (start_error != nullptr)
            *start_error = reason;
        return -1;
    };
    // The command tail as the original start-up receives it: a blank before every
    // argument, up to the first null or empty one.
    std::size_t used = 0;
    std::size_t length = 0;
    while (used < count && args[used] != nullptr && args[used][0] != '\0') {
        length += 1 + std::strlen(args[used]);
        ++used;
    }
    if (length > limits().tail)
        return fail(spawn_tail_too_long);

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
        split_tail(rest, scratch, double_byte_text(), argv + argc, slots - 1 - argc);
    argc += std::min(word_count, slots - 1 - argc);
    argv[argc] = nullptr;

    // What vorn wrote before the child must come out before what the child writes.
    // A stream that cannot be flushed does not keep the program from running.
    (void)std::fflush(nullptr);

    child_start start{path.get(), const_cast<char* const*>(argv), nullptr, 0};
    pid_t pid = start_child(start);
    if (pid < 0)
        return fail(errno);
    if (start.exec_error != 0) {
        // The child has ended with _exit(127); it is reaped, and the start failed.
        wait_result(pid);
        return fail(start.exec_error);
    }
    int result = wait_result(pid);
    return result < 0 ? fail(errno) : result;
}

// ---------------------------------------------------------------------------------

namespace {

// The signals that end vorn through its handler: the three of the original design, a
// hang-up, and a write to a pipe whose reader has gone.
constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGPIPE};

}  // namespace

void on_termination_signals(void (*handler)(int)) {
    // An ignored SIGCHLD makes the kernel reap every child itself, so that no wait
    // would ever find one: every program would look as if it had not started.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, nullptr);

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int number : termination_signals) sigaddset(&action.sa_mask, number);
    for (int number : termination_signals) {
        // What the caller ignored stays ignored (nohup, `&` in a script): the handler
        // goes only over a disposition that would otherwise end the process.
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &action, nullptr) == 0)
            note_disposition(number, handler);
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

bool ended_by_broken_pipe(int result) {
    return result == (2 << 8 | (128 + SIGPIPE));
}

}  // namespace platform
