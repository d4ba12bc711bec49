// The host services of platform.h on a POSIX system; what both hosts share is in
// platform_common.cpp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host_files.h"
#include "platform/platform.h"

namespace platform {
namespace {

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

int host_open_flags(std::uint16_t modes) {
    int flags = (modes & o_wronly) != 0 ? O_WRONLY : O_RDONLY;
    if ((modes & o_creat) != 0)
        flags |= O_CREAT;
    if ((modes & o_trunc) != 0)
        flags |= O_TRUNC;
    if ((modes & o_excl) != 0)
        flags |= O_EXCL;
    if ((modes & o_append) != 0)
        flags |= O_APPEND;
    if ((modes & o_nofollow) != 0)
        flags |= O_NOFOLLOW;
    return flags | O_CLOEXEC;
}

int open_host(const char* name, int flags, mode_t permission) {
    host_path path(name);
    if (path.get() == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.get(), flags, permission);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool host::name_exists(const char* name) {
    host_path path(name);
    struct stat info;
    return path.get() != nullptr && ::lstat(path.get(), &info) == 0;
}

int host::create_exclusive(const char* name) {
    int fd = open_host(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// ---------------------------------------------------------------------------------

int open_file(const char* name, std::uint16_t modes) {
    mode_t permission = (modes & o_private) != 0 ? 0600 : 0666;
    int fd = open_host(name, host_open_flags(modes), permission);
    if (fd < 0)
        return -1;
    if ((modes & o_wronly) == 0) {
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
    }
    // A handle that lands on one a command can name is meant to be inherited.
    if (fd < first_private_fd)
        ::fcntl(fd, F_SETFD, 0);
    return fd;
}

int close_fd(int fd) {
    return ::close(fd) == 0 ? 0 : -1;
}

int dup_private(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, first_private_fd);
}

int dup_onto(int from, int to) {
    if (from == to) {
        // dup2 onto itself keeps close-on-exec; the caller wants an inheritable handle.
        return ::fcntl(to, F_SETFD, 0) == 0 ? 0 : -1;
    }
    int result;
    do {
        result = ::dup2(from, to);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -1 : 0;
}

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int seek_end(int fd) {
    return ::lseek(fd, 0, SEEK_END) < 0 ? -1 : 0;
}

int write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

int unlink_file(const char* name) {
    host_path path(name);
    return path.get() != nullptr && ::unlink(path.get()) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------

bool probe_readable(const char* name) {
    // Without O_NONBLOCK a FIFO named like a candidate would wait for a writer forever.
    int fd = open_host(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The host opens directories read-only; the probe must not take one for a program.
    struct stat info;
    bool file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return file;
}

bool probe_executable(const char* name) {
    host_path path(name);
    struct stat info;
    return path.get() != nullptr && ::stat(path.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.get(), X_OK) == 0;
}

// ---------------------------------------------------------------------------------

text_stream* open_text(const char* name) {
    int fd = open_file(name, o_rdonly);
    if (fd < 0)
        return nullptr;
    // Keep the input's descriptor out of the range a command can name.
    if (fd < first_private_fd) {
        int moved = dup_private(fd);
        ::close(fd);
        if (moved < 0)
            return nullptr;
        fd = moved;
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return new text_stream{file};
}

// ---------------------------------------------------------------------------------

int put_env(char* entry) {
    return ::putenv(entry) == 0 ? 0 : -1;
}

bool double_byte_text() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            break;
        value = nullptr;
    }
    if (value == nullptr)
        return true;
    for (const char* p = value; *p != '\0'; ++p) {
        if (::strncasecmp(p, "utf-8", 5) == 0 || ::strncasecmp(p, "utf8", 4) == 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------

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

}  // namespace

const char interpreter_script[] =
    "if [ \"$0\" = echo ]; then printf '%s\\n' \"$*\"; else \"$0\" \"$@\"; fi";

int spawn_wait(const char* file, const char* const* args, std::size_t count, spawn_kind kind,
               int* start_error) {
    auto fail = [start_error](int reason) {
        if (start_error != nullptr)
            *start_error = reason;
        return -1;
    };
    // The command tail as the original start-up receives it: a blank before every
    // argument, up to the first null or empty one. Only its length matters here.
    std::size_t used = 0;
    std::size_t length = 0;
    while (used < count && args[used] != nullptr && args[used][0] != '\0') {
        length += 1 + std::strlen(args[used]);
        if (length > max_tail)
            return fail(spawn_tail_too_long);
        ++used;
    }

    host_path path(file);
    if (path.get() == nullptr)
        return fail(ENAMETOOLONG);

    // A tail of max_tail characters holds at most max_tail / 2 words (each a blank and
    // at least one character); the argv adds the file, the switch word, the script,
    // the program and the final null.
    constexpr std::size_t max_words = max_tail / 2 + 1;
    const char* argv[max_words + 5];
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

    char rest[max_tail + 1];
    std::size_t rest_length = 0;
    for (std::size_t i = first; i < used; ++i) {
        std::size_t piece = std::strlen(args[i]);
        rest[rest_length++] = ' ';
        std::memcpy(rest + rest_length, args[i], piece);
        rest_length += piece;
    }
    rest[rest_length] = '\0';
    char scratch[max_tail + 1];
    const char* words[max_words];
    std::size_t word_count = split_tail(rest, scratch, double_byte_text(), words, max_words);
    if (word_count > max_words)
        word_count = max_words;
    for (std::size_t i = 0; i < word_count; ++i) argv[argc++] = words[i];
    argv[argc] = nullptr;

    // The child starts with no signal held back, whatever vorn holds at this moment.
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawnattr_init(&attributes); error != 0)
        return fail(error);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::posix_spawnattr_setsigmask(&attributes, &no_signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    // What vorn wrote before the child must come out before what the child writes.
    // A stream that cannot be flushed does not keep the program from running.
    (void)std::fflush(nullptr);
    pid_t pid;
    int error = ::posix_spawn(&pid, path.get(), nullptr, &attributes,
                              const_cast<char* const*>(argv), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(error);
    int result = wait_result(pid);
    return result < 0 ? fail(errno) : result;
}

// ---------------------------------------------------------------------------------

void on_termination_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGABRT}) sigaddset(&action.sa_mask, number);
    for (int number : {SIGINT, SIGTERM, SIGABRT}) ::sigaction(number, &action, nullptr);
}

void ignore_termination_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGABRT}) ::sigaction(number, &action, nullptr);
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
    for (int number : {SIGINT, SIGTERM, SIGABRT}) sigaddset(&set, number);
    ::sigprocmask(SIG_BLOCK, &set, &before_hold);
}

}  // namespace platform
