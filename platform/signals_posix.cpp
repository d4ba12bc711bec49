// The termination signals on a POSIX host: vorn's handler, the signals passed on to the
// program that runs, the holds, and ending by a signal.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix_signals.h"

namespace platform {
namespace posix_signals {
namespace {

// The termination signals. vorn's handler is reached through on_signal, which knows
// whether a program is running: a signal that comes while vorn waits for one is passed
// on to it, and vorn's own way out runs once the program has gone.

// The signals that end vorn through its handler: the three of the original design, a
// hang-up, a write to a pipe whose reader has gone, and the terminal's quit (Ctrl-\).
constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGPIPE, SIGQUIT};

void note_disposition(int number, void (*handler)(int)) {
    if (handler == SIG_DFL || handler == SIG_IGN) {
        sigdelset(&handled_signals, number);
    } else {
        sigaddset(&handled_signals, number);
    }
}

// What the handler reads and writes, nothing else. running_child is the program vorn
// waits for, starting_child while one is being started and its pid is not known yet,
// 0 otherwise; child_group is set while that program leads a process group of its own;
// pending_signal the termination signal that came meanwhile.
constexpr sig_atomic_t starting_child = -1;
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t child_group = 0;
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
        // too; only one sent to vorn alone needs passing on. A program in a group of its
        // own heard nothing of what reached vorn: the signal goes to its whole group.
        if (child_group != 0)
            ::kill(-child, number);
        else if (info == nullptr || info->si_code <= 0)
            ::kill(child, number);
        errno = saved_errno;
        return;
    }
    termination_handler(number);
    errno = saved_errno;
}

}  // namespace

sigset_t handled_signals;

void child_starting() {
    running_child = starting_child;
}

void child_started(pid_t pid, bool own_group) {
    child_group = own_group && pid > 0 ? 1 : 0;
    running_child = pid > 0 ? pid : 0;
    int number = pending_signal;
    if (number == 0)
        return;
    if (pid > 0) {
        ::kill(own_group ? -pid : pid, number);
    } else if (termination_handler != nullptr) {
        pending_signal = 0;
        termination_handler(number);
    }
}

void child_gone() {
    running_child = 0;
    child_group = 0;
    int number = pending_signal;
    if (number != 0 && termination_handler != nullptr) {
        pending_signal = 0;
        termination_handler(number);
    }
}

void note_signal(int number) {
    if (sigismember(&handled_signals, number) == 1 && pending_signal == 0)
        pending_signal = number;
}

}  // namespace posix_signals

using posix_signals::handled_signals;
using posix_signals::note_disposition;
using posix_signals::on_signal;
using posix_signals::termination_handler;
using posix_signals::termination_signals;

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
    // vorn has cleaned up after itself: a core of that is of no use to anybody.
    if (signal_number == SIGQUIT) {
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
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

}  // namespace platform
