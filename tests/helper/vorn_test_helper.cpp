// A small program that the tests start in place of real commands, so that they never
// depend on host tools. Its arguments are actions, carried out in order:
//
//   argv            print every later argument as "[word]" on a line of its own, then stop
//   argvz           print every later argument followed by a NUL byte, then stop (a word
//                   may hold a newline)
//   cmdline         print "CMDLINE=<value>" or "CMDLINE unset"
//   env NAME        print "NAME=<value>" or "NAME unset"
//   fds             print the open descriptors as "fds: 0 1 2"
//   cat             copy standard input to standard output
//   out TEXT        print TEXT and a newline on standard output
//   err TEXT        print TEXT and a newline on standard error
//   touch FILE      create FILE
//   sleep MS        sleep for MS milliseconds
//   signal N        send signal N to itself
//   raise N         send signal N to itself, leaving its disposition as inherited
//   signals         print the ignored and the blocked signals (1 to 31) as
//                   "ignored: 3 10" and "blocked: 12" on two lines
//   exit N          end with exit code N
//   ignore N        ignore signal N
//   block N         block signal N
//   await FILE      wait (a minute at most) until FILE exists
//   exec PROG ARGS  become PROG with ARGS (so that a test starts it as a caller would)
//   keep N          leave descriptor N open (on the null device) for what runs next
//   trap N FILE     on signal N, create FILE and end with exit code 0
//   fork            start a child that carries out the actions up to `join` and ends
//                   with exit code 0; this process goes on after `join`
//   pid FILE        append "PID\n" to FILE
//   ask             write "question?\n" to standard output, read a line from standard
//                   input and write "answer: LINE\n" (or "no answer\n" at its end)
//   refuse CALL     make the system call CALL fail, for this process and its children,
//                   as a seccomp filter does: clone3 with EPERM (an older container
//                   runtime's), close_range and pidfd_open with ENOSYS (kernels before
//                   5.9 and 5.3)
//
// Without an action it ends with exit code 0.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void put(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Appends " <number>". Built by appending, not as `" " + std::to_string(n)`: g++ 12
// wrongly warns (-Wrestrict) about that insertion into a temporary at -O3.
void append_number(std::string& list, int number) {
    list += ' ';
    list += std::to_string(number);
}

void copy_input() {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) > 0)
        put(1, std::string(buffer, static_cast<std::size_t>(n)));
}

const char* trap_file = "";

void on_trapped_signal(int) {
    int fd = ::open(trap_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    ::_exit(0);
}

// True once the call named answers with its error, as the filter installed makes it.
bool refuse(const std::string& call) {
    unsigned number;
    unsigned error;
    if (call == "clone3") {
        number = 435;
        error = EPERM;
    } else if (call == "close_range") {
        number = 436;
        error = ENOSYS;
    } else if (call == "pidfd_open") {
        number = 434;
        error = ENOSYS;
    } else {
        return false;
    }
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    return ::syscall(number, ~0U, 0U, 0U) == -1 && errno == static_cast<int>(error);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string action = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (action == "argv") {
            for (int j = i + 1; j < argc; ++j) put(1, std::string("[") + argv[j] + "]\n");
            return 0;
        }
        if (action == "argvz") {
            for (int j = i + 1; j < argc; ++j) put(1, std::string(argv[j]) + '\0');
            return 0;
        }
        if (action == "cmdline") {
            const char* line = std::getenv("CMDLINE");
            put(1, line != nullptr ? std::string("CMDLINE=") + line + "\n" : "CMDLINE unset\n");
        } else if (action == "env") {
            const char* found = std::getenv(value);
            put(1, std::string(value) + (found != nullptr ? std::string("=") + found : " unset") +
                       "\n");
            ++i;
        } else if (action == "fds") {
            std::string list = "fds:";
            for (int fd = 0; fd < 1024; ++fd) {
                if (::fcntl(fd, F_GETFD) != -1)
                    append_number(list, fd);
            }
            put(1, list + "\n");
        } else if (action == "cat") {
            copy_input();
        } else if (action == "out") {
            put(1, std::string(value) + "\n");
            ++i;
        } else if (action == "err") {
            put(2, std::string(value) + "\n");
            ++i;
        } else if (action == "touch") {
            int fd = ::open(value, O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                ::close(fd);
            ++i;
        } else if (action == "sleep") {
            long ms = std::atol(value);
            struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
            ++i;
        } else if (action == "signal") {
            int number = std::atoi(value);
            ::signal(number, SIG_DFL);
            ::raise(number);
            ++i;
        } else if (action == "raise") {
            ::raise(std::atoi(value));
            ++i;
        } else if (action == "signals") {
            std::string ignored = "ignored:";
            std::string blocked = "blocked:";
            sigset_t mask;
            ::sigprocmask(SIG_BLOCK, nullptr, &mask);
            for (int number = 1; number < 32; ++number) {
                struct sigaction current {};
                if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                    append_number(ignored, number);
                if (sigismember(&mask, number) == 1)
                    append_number(blocked, number);
            }
            put(1, ignored + "\n" + blocked + "\n");
        } else if (action == "exit") {
            return std::atoi(value);
        } else if (action == "ignore") {
            ::signal(std::atoi(value), SIG_IGN);
            ++i;
        } else if (action == "block") {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, std::atoi(value));
            ::sigprocmask(SIG_BLOCK, &one, nullptr);
            ++i;
        } else if (action == "await") {
            struct timespec pause = {0, 1000000L};
            for (int tries = 0; tries < 60000 && ::access(value, F_OK) != 0; ++tries)
                ::nanosleep(&pause, nullptr);
            ++i;
        } else if (action == "keep") {
            int fd = ::open("/dev/null", O_RDONLY);
            int number = std::atoi(value);
            if (fd < 0 || ::dup2(fd, number) != number)
                return 96;
            if (fd != number)
                ::close(fd);
            ++i;
        } else if (action == "trap") {
            trap_file = i + 2 < argc ? argv[i + 2] : "";
            struct sigaction on {};
            on.sa_handler = on_trapped_signal;
            sigemptyset(&on.sa_mask);
            ::sigaction(std::atoi(value), &on, nullptr);
            i += 2;
        } else if (action == "fork") {
            pid_t child = ::fork();
            if (child < 0)
                return 95;
            if (child > 0) {
                while (i < argc && std::strcmp(argv[i], "join") != 0) ++i;
            }
        } else if (action == "join") {
            return 0;
        } else if (action == "pid") {
            int fd = ::open(value, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                put(fd, std::to_string(::getpid()) + "\n");
                ::close(fd);
            }
            ++i;
        } else if (action == "ask") {
            put(1, "question?\n");
            std::string line;
            char c;
            ssize_t n;
            while ((n = ::read(0, &c, 1)) == 1 && c != '\n') line += c;
            put(1, n == 1 ? "answer: " + line + "\n" : std::string("no answer\n"));
        } else if (action == "refuse") {
            if (!refuse(value)) {
                put(2, "vorn_test_helper: cannot refuse " + std::string(value) + "\n");
                return 97;
            }
            ++i;
        } else if (action == "exec") {
            ::execv(value, argv + i + 1);
            put(2, "vorn_test_helper: cannot exec " + std::string(value) + "\n");
            return 98;
        } else {
            put(2, "vorn_test_helper: unknown action " + action + "\n");
            return 99;
        }
    }
    return 0;
}
