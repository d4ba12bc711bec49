// Workers on Windows: vorn.exe started again with the same command line and the
// handles of its two pipes in VORN_WORKER, which it reads (and removes, so that its
// commands do not see it) once it has parsed the command line. Windows has no poll on
// pipes: the parent looks at each busy worker's pipe in turn and sleeps a millisecond
// between rounds.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/workers.h"

namespace platform {
namespace {

constexpr char channel_variable[] = "VORN_WORKER";

volatile std::sig_atomic_t noted_signal = 0;

// One word of a command line as the C runtime's start-up splits it again: in double
// quotes, with backslashes doubled where they come before a quote.
void append_quoted(std::string& line, const char* word) {
    line += '"';
    std::size_t backslashes = 0;
    for (const char* p = word; *p != '\0'; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += *p;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

std::wstring wide(const std::string& text) {
    std::wstring units(text.size(), L'\0');
    int got = text.empty()
                  ? 0
                  : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        units.data(), static_cast<int>(units.size()));
    units.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return units;
}

HANDLE inheritable_copy(int fd) {
    HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

bool start_worker(worker& started, int argc, char** argv, worker_body) {
    int jobs[2];
    int results[2];
    if (_pipe(jobs, 65536, _O_BINARY | _O_NOINHERIT) != 0)
        return false;
    if (_pipe(results, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
        _close(jobs[0]);
        _close(jobs[1]);
        return false;
    }
    HANDLE child_jobs = inheritable_copy(jobs[0]);
    HANDLE child_results = inheritable_copy(results[1]);
    // The arguments are UTF-8 (take_arguments): the worker gets them back in UTF-16.
    wchar_t program[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        append_quoted(line, argv[i]);
    }
    std::wstring wide_line = std::wstring(L"\"") + program + L"\"" + wide(line);
    char value[64];
    std::snprintf(value, sizeof value, "%llu,%llu",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(child_jobs)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(child_results)));
    SetEnvironmentVariableA(channel_variable, value);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    BOOL made = child_jobs != nullptr && child_results != nullptr && length > 0 &&
                length < MAX_PATH + 1 &&
                CreateProcessW(program, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
    SetEnvironmentVariableA(channel_variable, nullptr);
    if (child_jobs != nullptr)
        CloseHandle(child_jobs);
    if (child_results != nullptr)
        CloseHandle(child_results);
    _close(jobs[0]);
    _close(results[1]);
    if (!made) {
        _close(jobs[1]);
        _close(results[0]);
        errno = EAGAIN;
        return false;
    }
    CloseHandle(process.hThread);
    started.jobs = jobs[1];
    started.results = results[0];
    started.process = reinterpret_cast<std::intptr_t>(process.hProcess);
    return true;
}

worker_channel worker_channel_given() {
    const char* value = std::getenv(channel_variable);
    if (value == nullptr || *value == '\0')
        return {};
    unsigned long long jobs = 0;
    unsigned long long results = 0;
    if (std::sscanf(value, "%llu,%llu", &jobs, &results) != 2)
        return {};
    _putenv("VORN_WORKER=");
    auto jobs_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(jobs));
    auto results_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(results));
    // The worker's commands must not inherit them.
    SetHandleInformation(jobs_handle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(results_handle, HANDLE_FLAG_INHERIT, 0);
    worker_channel channel;
    channel.jobs = _open_osfhandle(reinterpret_cast<intptr_t>(jobs_handle),
                                   _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    channel.results = _open_osfhandle(reinterpret_cast<intptr_t>(results_handle),
                                      _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    return channel;
}

int wait_for_result(const worker* workers, const bool* busy, std::size_t count) {
    for (;;) {
        if (noted_signal != 0)
            return -1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!busy[i])
                continue;
            DWORD waiting = 0;
            HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(workers[i].results));
            // A pipe whose writer has gone reads as its end.
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0)
                return static_cast<int>(i);
        }
        Sleep(1);
    }
}

void note_signal_for_workers(int signal_number) {
    noted_signal = signal_number;
}

int signal_noted_for_workers() {
    return noted_signal;
}

void signal_worker(const worker& target, int signal_number) {
    // Ctrl-C and Ctrl-Break reach every process of the console, the workers too, which
    // clean up as vorn does; any other end of the run ends them.
    if (target.process != 0 && signal_number != SIGINT)
        TerminateProcess(reinterpret_cast<HANDLE>(target.process), 1);
}

void end_jobs(worker& target) {
    if (target.jobs >= 0) {
        _close(target.jobs);
        target.jobs = -1;
    }
}

void wait_for_worker(worker& target) {
    end_jobs(target);
    if (target.process != 0) {
        auto process = reinterpret_cast<HANDLE>(target.process);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        target.process = 0;
    }
    if (target.results >= 0) {
        _close(target.results);
        target.results = -1;
    }
}

int read_exactly(int fd, void* buffer, std::size_t length) {
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        unsigned piece = length - got > 0x10000 ? 0x10000u : static_cast<unsigned>(length - got);
        int n = _read(fd, into + got, piece);
        if (n <= 0)
            return n == 0 && got == 0 ? 1 : -1;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int copy_file_to(const char* name, int to) {
    // Both sides in binary: the file holds the line ends as the entry's programs wrote
    // them, and they must not be turned once more.
    int from = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (from < 0)
        return 1;
    int mode = _setmode(to, _O_BINARY);
    char buffer[65536];
    int result = 0;
    for (;;) {
        int got = _read(from, buffer, sizeof buffer);
        if (got <= 0) {
            result = got == 0 ? 0 : 1;
            break;
        }
        if (write_all(to, buffer, static_cast<std::size_t>(got)) != 0) {
            result = -1;
            break;
        }
    }
    int error = errno;
    if (mode != -1)
        _setmode(to, mode);
    _close(from);
    errno = error;
    return result;
}

std::int64_t file_size(int fd) {
    return _filelengthi64(fd);
}

int processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

}  // namespace platform
