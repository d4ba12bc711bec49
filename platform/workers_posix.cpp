// Workers on a POSIX host: a fork of vorn after parsing. Jobs go over a socket, so that
// the write ends of an entry's output pipes travel with the job (SCM_RIGHTS), and are
// sent with MSG_NOSIGNAL, so that a worker that has gone is a failed send and not a
// SIGPIPE; results come back over a pipe. The parent waits in poll on its handles and
// on a pipe of its own that a termination signal writes to, so that a signal never
// waits for the next result.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_signals.h"
#include "platform/temp_name_walk.h"

namespace platform {
namespace {

// The parent's ends of every worker's channels, so that a worker started later closes
// them: a worker that held another's job socket would keep that one from seeing its end.
std::vector<int> parent_ends;
// Written by the handler, read by poll. Both ends are close-on-exec and non-blocking.
int wake_pipe[2] = {-1, -1};
// What wait_for_input polls; kept from call to call.
std::vector<pollfd> watched;
volatile std::sig_atomic_t noted_signal = 0;
// The handles below first_private_fd that were free when the first output pipe was
// made, taken by the parent so that every pipe it makes lands above them at once, with
// nothing to move; a worker started later lets them go.
std::vector<int> reserved_low;
bool low_reserved = false;

// Moves `fd` above the handles a command can name, close-on-exec. -1 when it cannot.
int move_private(int fd) {
    if (fd < 0)
        return -1;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_private_fd);
    ::close(fd);
    return moved;
}

// Moves both of `ends` above the handles a command can name; closes both when it cannot.
bool make_private(int (&ends)[2]) {
    for (int& end : ends) end = move_private(end);
    if (ends[0] >= 0 && ends[1] >= 0)
        return true;
    int error = errno;
    for (int end : ends)
        if (end >= 0)
            ::close(end);
    errno = error;
    return false;
}

bool make_pair(int (&ends)[2], bool socket) {
    int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends);
    return made == 0 && make_private(ends);
}

void forget_parent_end(int fd) {
    for (int& end : parent_ends)
        if (end == fd)
            end = -1;
}

void close_all(std::initializer_list<int> ends) {
    int error = errno;
    for (int end : ends)
        if (end >= 0)
            ::close(end);
    errno = error;
}

// In a new worker: closes every private handle of its parent but the worker's own two
// ends. The parent holds the ends of other entries' output pipes (the write ends too,
// while it hands one out); a worker that kept a write end would keep that entry's
// output from ever ending.
void keep_only_channel(int a, int b) {
    auto first = static_cast<unsigned>(a < b ? a : b);
    auto second = static_cast<unsigned>(a < b ? b : a);
    const auto lowest = static_cast<unsigned>(first_private_fd);
    const unsigned ranges[3][2] = {{lowest, first - 1}, {first + 1, second - 1}, {second + 1, ~0U}};
    for (const auto& range : ranges) {
        if (range[0] > range[1])
            continue;
        if (::close_range(range[0], range[1], 0) == 0)
            continue;
        long most = ::sysconf(_SC_OPEN_MAX);
        unsigned last = range[1];
        if (most > 0 && static_cast<unsigned long>(most) <= last)
            last = static_cast<unsigned>(most - 1);
        for (unsigned fd = range[0]; fd <= last && fd != ~0U; ++fd) ::close(static_cast<int>(fd));
    }
}

}  // namespace

bool start_worker(worker& started, int /*argc*/, char** /*argv*/, worker_body body) {
    if (wake_pipe[0] < 0) {
        if (!make_pair(wake_pipe, false))
            return false;
        ::fcntl(wake_pipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    }
    int jobs[2];
    int results[2];
    if (!make_pair(jobs, true))
        return false;
    if (!make_pair(results, false)) {
        close_all({jobs[0], jobs[1]});
        return false;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        close_all({jobs[0], jobs[1], results[0], results[1]});
        return false;
    }
    if (pid == 0) {
        for (int end : parent_ends)
            if (end >= 0)
                ::close(end);
        parent_ends.clear();
        for (int fd : reserved_low) ::close(fd);
        reserved_low.clear();
        ::close(wake_pipe[0]);
        ::close(wake_pipe[1]);
        wake_pipe[0] = wake_pipe[1] = -1;
        noted_signal = 0;
        ::close(jobs[1]);
        ::close(results[0]);
        keep_only_channel(jobs[0], results[1]);
        // Every worker holds its channel at the same numbers, whenever it started.
        int own_jobs = move_private(jobs[0]);
        int own_results = move_private(results[1]);
        // A worker killed must not leave its program running and writing.
        posix_signals::programs_end_with_this_process();
        body(worker_channel{own_jobs, own_results});
        ::_exit(1);
    }
    ::close(jobs[0]);
    ::close(results[1]);
    started.jobs = jobs[1];
    started.results = results[0];
    started.process = pid;
    parent_ends.push_back(jobs[1]);
    parent_ends.push_back(results[0]);
    return true;
}

worker_channel worker_channel_given() {
    return {};
}

bool send_job(const worker& target, const void* bytes, std::size_t length, const int* handles,
              int count) {
    if (target.jobs < 0) {
        errno = EPIPE;
        return false;
    }
    const auto* next = static_cast<const char*>(bytes);
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    bool handles_sent = count == 0;
    while (length > 0) {
        iovec piece{const_cast<char*>(next), length};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        if (!handles_sent) {
            // The handles go with the first byte sent; the worker finds them there.
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(static_cast<std::size_t>(count) * sizeof(int));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(static_cast<std::size_t>(count) * sizeof(int));
            std::memcpy(CMSG_DATA(header), handles, static_cast<std::size_t>(count) * sizeof(int));
        }
        ssize_t sent = ::sendmsg(target.jobs, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        handles_sent = true;
        next += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

int receive_job(const worker_channel& channel, void* bytes, std::size_t length, owned_fd* handles,
                int count) {
    auto* into = static_cast<char*>(bytes);
    std::size_t got = 0;
    int taken = 0;
    while (got < length) {
        iovec piece{into + got, length - got};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(channel.jobs, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            std::size_t sent = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < sent; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (taken < count)
                    handles[taken++] = owned_fd(move_private(fd));
                else
                    ::close(fd);
            }
        }
        if (n <= 0)
            return n == 0 && got == 0 ? 1 : -1;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

long peek_job(const worker_channel& channel, void* bytes, std::size_t length) {
    for (;;) {
        // Handles that come with the job stay in the socket: a peek takes none.
        ssize_t n = ::recv(channel.jobs, bytes, length, MSG_DONTWAIT | MSG_PEEK);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

void reserve_low_handles() {
    low_reserved = true;
    for (int fd = 3; fd < first_private_fd; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;  // the caller's, for the commands to name
        int taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (taken < 0)
            return;
        if (taken != fd) {
            ::close(taken);
            return;
        }
        reserved_low.push_back(taken);
    }
}

bool make_output_pipe(owned_fd& read_end, owned_fd& write_end) {
    if (!low_reserved)
        reserve_low_handles();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    if ((ends[0] < first_private_fd || ends[1] < first_private_fd) && !make_private(ends))
        return false;
    read_end = owned_fd(ends[0]);
    write_end = owned_fd(ends[1]);
    return true;
}

bool same_output(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0)
        return false;
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino)
        return false;
    // A file opened twice (`>f 2>f`) writes each stream at its own offset: apart, as at
    // one entry at a time. One open file (`2>&1`) shares its offset.
    if (!S_ISREG(first.st_mode))
        return true;
    return ::lseek(a, 0, SEEK_CUR) == ::lseek(b, 0, SEEK_CUR) &&
           ::fcntl(a, F_GETFL) == ::fcntl(b, F_GETFL);
}

input_wait wait_for_input(const int* fds, std::size_t count, std::uint8_t* ready) {
    watched.clear();
    watched.push_back({wake_pipe[0], POLLIN, 0});
    for (std::size_t i = 0; i < count; ++i) watched.push_back({fds[i], POLLIN, 0});
    for (;;) {
        if (noted_signal != 0)
            return {input_wait::kind::signal, 0};
        int got = ::poll(watched.data(), watched.size(), -1);
        if (got < 0 && errno != EINTR)
            return {input_wait::kind::failed, errno};
        if (noted_signal != 0)
            return {input_wait::kind::signal, 0};
        if (got <= 0)
            continue;
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            ready[i] = watched[i + 1].revents != 0 ? 1 : 0;
            any = any || ready[i] != 0;
        }
        if (watched[0].revents != 0) {
            char drained[16];
            while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (any)
            return {input_wait::kind::ready, 0};
    }
}

// On Linux a pipe reads as a file does.
long read_some(int fd, void* buffer, std::size_t length) {
    return read_file_bytes(fd, buffer, length);
}

int write_output(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno != EINTR)
                return errno;
            if (noted_signal != 0)
                return EINTR;
            continue;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

void note_signal_for_workers(int signal_number) {
    int saved_errno = errno;
    noted_signal = signal_number;
    if (wake_pipe[1] >= 0) {
        char byte = 0;
        ssize_t written = ::write(wake_pipe[1], &byte, 1);
        (void)written;
    }
    errno = saved_errno;
}

int signal_noted_for_workers() {
    return noted_signal;
}

void signal_worker(const worker& target, int signal_number) {
    if (target.process > 0)
        ::kill(static_cast<pid_t>(target.process), signal_number);
}

void kill_worker(const worker& target) {
    if (target.process > 0)
        ::kill(static_cast<pid_t>(target.process), SIGKILL);
}

void end_jobs(worker& target) {
    if (target.jobs >= 0) {
        forget_parent_end(target.jobs);
        ::close(target.jobs);
        target.jobs = -1;
    }
}

void wait_for_worker(worker& target) {
    end_jobs(target);
    if (target.process > 0) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(target.process), &status, 0) < 0 && errno == EINTR) {
        }
        target.process = 0;
    }
    if (target.results >= 0) {
        forget_parent_end(target.results);
        ::close(target.results);
        target.results = -1;
    }
    // The last worker gone, nothing is waited for any more and no pipe is made.
    for (int end : parent_ends)
        if (end >= 0)
            return;
    for (int& end : wake_pipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    for (int fd : reserved_low) ::close(fd);
    reserved_low.clear();
    low_reserved = false;
}

int read_exactly(int fd, void* buffer, std::size_t length) {
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(fd, into + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 && got == 0 ? 1 : -1;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

bool make_private_directory(char* name_template) {
    errno = EINVAL;
    using temp_names::name_answer;
    return temp_names::walk(name_template, [](const char* name) {
        if (::mkdir(name, 0700) == 0)
            return name_answer::take;
        return errno == EEXIST ? name_answer::next : name_answer::stop;
    });
}

void remove_private_directory(const char* name) {
    int directory_fd = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd >= 0) {
        if (DIR* listing = ::fdopendir(directory_fd)) {
            // The directory is the run's own: nothing in it is anybody else's.
            while (const dirent* found = ::readdir(listing)) {
                if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0)
                    ::unlinkat(directory_fd, found->d_name, 0);
            }
            ::closedir(listing);
        } else {
            ::close(directory_fd);
        }
    }
    ::rmdir(name);
}

owned_fd make_spill_file(const char* directory) {
    int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files on this file system: a named one, deleted at once; the
        // directory is the run's own, so nobody else sees the name meanwhile.
        std::string name = std::string(directory) + "/sXXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    return owned_fd(move_private(fd));
}

long read_at(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
    for (;;) {
        ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

int processor_count() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(online);
}

}  // namespace platform
