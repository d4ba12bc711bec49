// Workers on a POSIX host: a fork of vorn after parsing, with a pipe each way. The
// parent waits in poll on the results and on a pipe of its own that a termination
// signal writes to, so that a signal never waits for the next result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/workers.h"

namespace platform {
namespace {

// The parent's ends of every worker's pipes, so that a worker started later closes them:
// a worker that held another's job pipe would keep that one from seeing its end.
std::vector<int> parent_ends;
// Written by the handler, read by poll. Both ends are close-on-exec and non-blocking.
int wake_pipe[2] = {-1, -1};
// What wait_for_result polls, and whose result each is; kept from call to call.
std::vector<pollfd> watched;
std::vector<int> watched_index;
volatile std::sig_atomic_t noted_signal = 0;

bool make_pipe(int (&ends)[2]) {
    if (::pipe(ends) != 0)
        return false;
    for (int& end : ends) {
        // Above the handles a command can name, and never inherited by a program.
        int moved = ::fcntl(end, F_DUPFD_CLOEXEC, first_private_fd);
        ::close(end);
        end = moved;
    }
    if (ends[0] >= 0 && ends[1] >= 0)
        return true;
    for (int end : ends)
        if (end >= 0)
            ::close(end);
    return false;
}

void forget_parent_end(int fd) {
    for (int& end : parent_ends)
        if (end == fd)
            end = -1;
}

}  // namespace

bool start_worker(worker& started, int /*argc*/, char** /*argv*/, worker_body body) {
    if (wake_pipe[0] < 0) {
        if (!make_pipe(wake_pipe))
            return false;
        ::fcntl(wake_pipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    }
    int jobs[2];
    int results[2];
    if (!make_pipe(jobs))
        return false;
    if (!make_pipe(results)) {
        ::close(jobs[0]);
        ::close(jobs[1]);
        return false;
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int end : {jobs[0], jobs[1], results[0], results[1]}) ::close(end);
        return false;
    }
    if (pid == 0) {
        for (int end : parent_ends)
            if (end >= 0)
                ::close(end);
        parent_ends.clear();
        ::close(wake_pipe[0]);
        ::close(wake_pipe[1]);
        wake_pipe[0] = wake_pipe[1] = -1;
        noted_signal = 0;
        ::close(jobs[1]);
        ::close(results[0]);
        body(worker_channel{jobs[0], results[1]});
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

int wait_for_result(const worker* workers, const bool* busy, std::size_t count) {
    watched.clear();
    watched_index.clear();
    watched.push_back({wake_pipe[0], POLLIN, 0});
    watched_index.push_back(-1);
    for (std::size_t i = 0; i < count; ++i) {
        if (!busy[i])
            continue;
        watched.push_back({workers[i].results, POLLIN, 0});
        watched_index.push_back(static_cast<int>(i));
    }
    for (;;) {
        if (noted_signal != 0)
            return -1;
        int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (noted_signal != 0)
            return -1;
        for (std::size_t i = 1; i < watched.size(); ++i)
            if (watched[i].revents != 0)
                return watched_index[i];
        if (watched[0].revents != 0) {
            char drained[16];
            while (::read(wake_pipe[0], drained, sizeof drained) > 0) {
            }
        }
    }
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
    // The last worker gone, nothing is waited for any more.
    for (int end : parent_ends)
        if (end >= 0)
            return;
    for (int& end : wake_pipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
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

int copy_file_to(const char* name, int to) {
    int from = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return 1;
    char buffer[65536];
    int result = 0;
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            result = got == 0 ? 0 : 1;
            break;
        }
        if (write_all(to, buffer, static_cast<std::size_t>(got)) != 0) {
            int error = errno;
            ::close(from);
            errno = error;
            return -1;
        }
    }
    ::close(from);
    return result;
}

std::int64_t file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}

int processor_count() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(online);
}

}  // namespace platform
