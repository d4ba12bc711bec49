// The host services of platform.h on a POSIX system; what both hosts share is in
// platform_common.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host_files.h"
#include "platform/host_path.h"
#include "platform/platform.h"

namespace platform {
namespace {

int host_open_flags(std::uint16_t modes) {
    int flags = (modes & o_rdwr) != 0 ? O_RDWR : (modes & o_wronly) != 0 ? O_WRONLY : O_RDONLY;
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

std::uint64_t host::random_seed() {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
        return seed;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 20 ^
           static_cast<std::uint64_t>(::getpid()) << 40;
}

std::FILE* host::stream_of(int fd) {
    return ::fdopen(fd, "r");
}

int host::first_byte(std::FILE* file) {
    return getc_unlocked(file);
}

// POSIX reads every input as it is.
void host::read_raw(std::FILE*, bool) {}

int host::text_end_byte() {
    return -1;
}

// UTF-8 holds every character.
int host::encode_char(std::uint32_t code_point, char* out) {
    return encode_utf8(code_point, out);
}

int host::open_exclusive(const char* name) {
    return open_host(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// ---------------------------------------------------------------------------------

owned_fd open_file(const char* name, std::uint16_t modes) {
    mode_t permission = (modes & o_private) != 0 ? 0600 : 0666;
    owned_fd fd(open_host(name, host_open_flags(modes), permission));
    if (fd && (modes & o_wronly) == 0) {
        struct stat info;
        if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
            fd.reset();
            errno = EISDIR;
        }
    }
    return fd;
}

owned_fd open_line_source(const char* line) {
    // A pipe holds the line back until the reader takes it; the write end must never
    // wait, as nobody reads before it is closed, so a line the pipe cannot hold fails.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return owned_fd();
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::size_t length = std::strlen(line);
    struct iovec pieces[2] = {{const_cast<char*>(line), length}, {const_cast<char*>("\n"), 1}};
    ssize_t written;
    do {
        written = ::writev(ends[1], pieces, 2);
    } while (written < 0 && errno == EINTR);
    ::close(ends[1]);
    if (written != static_cast<ssize_t>(length + 1)) {
        ::close(ends[0]);
        return owned_fd();
    }
    return owned_fd(ends[0]);
}

int close_fd(int fd) {
    return ::close(fd) == 0 ? 0 : -1;
}

owned_fd dup_private(int fd) {
    return owned_fd(::fcntl(fd, F_DUPFD_CLOEXEC, first_private_fd));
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

int seek_start(int fd) {
    return ::lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

int empty_file(int fd) {
    int result;
    do {
        result = ::ftruncate(fd, 0);
    } while (result < 0 && errno == EINTR);
    return result == 0 ? seek_start(fd) : -1;
}

long read_file_bytes(int fd, void* buffer, std::size_t length) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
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

bool probe_regular_file(const char* name) {
    host_path path(name);
    struct stat info;
    return path.get() != nullptr && ::stat(path.get(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const char* name) {
    host_path path(name);
    struct stat info;
    return path.get() != nullptr && ::stat(path.get(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// The directory that holds `name`, as the host resolves it: what stands before the last
// slash (the root for a name right under it), or the current directory. `buffer` holds
// PATH_MAX bytes; null when the name does not fit.
const char* directory_of(const char* name, char* buffer) {
    host_path path(name);
    if (path.get() == nullptr)
        return nullptr;
    const char* slash = std::strrchr(path.get(), '/');
    if (slash == nullptr)
        return ".";
    std::size_t length = slash == path.get() ? 1 : static_cast<std::size_t>(slash - path.get());
    std::memcpy(buffer, path.get(), length);
    buffer[length] = '\0';
    return buffer;
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

directory_stamp stat_directory_of(const char* name) {
    char buffer[PATH_MAX];
    const char* directory = directory_of(name, buffer);
    struct stat info;
    if (directory == nullptr || ::stat(directory, &info) != 0) {
        directory_stamp failed;
        failed.missing = directory != nullptr && (errno == ENOENT || errno == ENOTDIR);
        return failed;
    }
    return {true,
            false,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

candidate_stamp stat_candidate(const char* name) {
    host_path path(name);
    struct stat info;
    candidate_stamp stamp;
    if (path.get() == nullptr || ::lstat(path.get(), &info) != 0) {
        stamp.exists = path.get() == nullptr || (errno != ENOENT && errno != ENOTDIR);
        return stamp;
    }
    stamp.exists = true;
    stamp.watchable = !S_ISLNK(info.st_mode);
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.changed = nanoseconds(info.st_ctim);
    return stamp;
}

std::int64_t clock_now() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool directory_times_trusted(const char* name) {
    char buffer[PATH_MAX];
    const char* directory = directory_of(name, buffer);
    struct statfs info;
    return directory != nullptr && ::statfs(directory, &info) == 0 &&
           file_system_keeps_times(static_cast<long>(info.f_type));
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
        return false;
    const char* codeset = std::strchr(value, '.');
    codeset = codeset != nullptr ? codeset + 1 : value;
    std::size_t length = std::strcspn(codeset, "@");
    for (const char* name : {"sjis", "shift_jis", "shift-jis", "cp932", "windows-31j"}) {
        if (std::strlen(name) == length && ::strncasecmp(codeset, name, length) == 0)
            return true;
    }
    return false;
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

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

}  // namespace platform
