// Workers on Windows: vorn.exe started again with the same command line, and the
// handles of its two pipes and the run's private directory in VORN_WORKER, which it
// reads (and removes, so that its commands do not see it) once it has parsed the
// command line. The write ends of an entry's output pipes are duplicated into the
// worker's process and their values sent ahead of the job.
//
// The pipes the parent reads (each worker's results, each entry's output) are named
// pipes whose parent's end is overlapped and tied to one I/O completion port: the
// parent keeps one read under way on each pipe it waits on and blocks in
// GetQueuedCompletionStatus until one of them completes, or until a noted signal posts
// a packet of its own. The writers' ends are ordinary synchronous handles, which a
// program's C runtime writes as it writes any pipe.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_name_walk.h"
#include "platform/workers.h"

namespace platform {
namespace {

constexpr char channel_variable[] = "VORN_WORKER";

std::atomic<int> noted_signal{0};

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

// A job object that ends every process in it once its last handle is closed: the
// parent's, so that no worker nor program outlives the run.
HANDLE make_group() {
    HANDLE group = CreateJobObjectA(nullptr, nullptr);
    if (group == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(group, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(group);
        return nullptr;
    }
    return group;
}

HANDLE inheritable_copy(int fd) {
    HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The completion port of the parent's reads, made with the first pipe it reads. Read
// from a signal handler's thread too, so an atomic.
std::atomic<HANDLE> read_port{nullptr};

HANDLE the_read_port() {
    HANDLE port = read_port.load();
    if (port == nullptr) {
        port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        if (port != nullptr)
            read_port.store(port);
    }
    return port;
}

std::uint64_t wakes_with_nothing = 0;

// One pipe the parent reads: its read under way, or what that read brought.
struct pipe_read {
    OVERLAPPED overlapped{};  // the kernel writes here until the read completes
    HANDLE handle = nullptr;
    int fd = -1;
    enum class phase { idle, under_way, done } now = phase::idle;
    DWORD error = 0;  // of the read done: ERROR_BROKEN_PIPE at the pipe's end
    DWORD got = 0;
    DWORD taken = 0;
    char buffer[16 << 10];
};

// The pipes read now, and the reads of pipes closed under way, which must live until
// their completion comes out of the port (the kernel still writes their OVERLAPPED).
std::vector<std::unique_ptr<pipe_read>> pipe_reads;
std::vector<std::unique_ptr<pipe_read>> reads_let_go;

void let_go(std::size_t at) {
    if (pipe_reads[at]->now == pipe_read::phase::under_way)
        reads_let_go.push_back(std::move(pipe_reads[at]));
    pipe_reads.erase(pipe_reads.begin() + static_cast<std::ptrdiff_t>(at));
}

// The read state of the parent's handle `fd`, or null for any other handle. A handle
// closed elsewhere leaves its state behind: a state whose handle is no longer the
// fd's is let go here, and one whose fd is taken again when the new pipe is noted.
pipe_read* pipe_read_of(int fd) {
    for (std::size_t i = 0; i < pipe_reads.size(); ++i) {
        if (pipe_reads[i]->fd != fd)
            continue;
        if (reinterpret_cast<HANDLE>(_get_osfhandle(fd)) == pipe_reads[i]->handle)
            return pipe_reads[i].get();
        let_go(i);
        return nullptr;
    }
    return nullptr;
}

void forget_pipe_read(int fd) {
    for (std::size_t i = 0; i < pipe_reads.size(); ++i) {
        if (pipe_reads[i]->fd != fd)
            continue;
        if (pipe_reads[i]->now == pipe_read::phase::under_way)
            CancelIoEx(pipe_reads[i]->handle, &pipe_reads[i]->overlapped);
        let_go(i);
        return;
    }
}

// Starts a read on `pipe`. The completion comes through the port, also for a read that
// is done at once; only a read refused at once (the writers gone) is done here.
void start_read(pipe_read& pipe) {
    pipe.overlapped = OVERLAPPED{};
    pipe.got = 0;
    pipe.taken = 0;
    pipe.error = 0;
    if (ReadFile(pipe.handle, pipe.buffer, sizeof pipe.buffer, nullptr, &pipe.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        pipe.now = pipe_read::phase::under_way;
        return;
    }
    pipe.error = GetLastError();
    pipe.now = pipe_read::phase::done;
}

enum class took { read_done, wake, failed };

// Takes one packet out of the port, waiting for it as long as it takes; `done` is the
// pipe whose read it completed.
took take_completion(pipe_read*& done) {
    done = nullptr;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    BOOL ok = GetQueuedCompletionStatus(read_port.load(), &bytes, &key, &overlapped, INFINITE);
    if (overlapped == nullptr)
        return ok ? took::wake : took::failed;
    DWORD error = ok ? 0 : GetLastError();
    for (std::size_t i = 0; i < reads_let_go.size(); ++i) {
        if (&reads_let_go[i]->overlapped == overlapped) {
            reads_let_go.erase(reads_let_go.begin() + static_cast<std::ptrdiff_t>(i));
            return took::wake;
        }
    }
    for (std::unique_ptr<pipe_read>& pipe : pipe_reads) {
        if (&pipe->overlapped != overlapped)
            continue;
        if (ok && bytes == 0) {
            // Nothing read and no end: read again.
            start_read(*pipe);
            if (pipe->now != pipe_read::phase::done)
                return took::wake;
        } else {
            pipe->got = bytes;
            pipe->error = error;
            pipe->now = pipe_read::phase::done;
        }
        done = pipe.get();
        return took::read_done;
    }
    return took::wake;
}

// Waits until the read on `pipe` is done. False when the port fails.
bool finish_read(pipe_read& pipe) {
    if (pipe.now == pipe_read::phase::idle)
        start_read(pipe);
    while (pipe.now != pipe_read::phase::done) {
        pipe_read* done = nullptr;
        if (take_completion(done) == took::failed)
            return false;
    }
    return true;
}

// Takes up to `length` bytes of what the done read on `pipe` brought. Returns the
// bytes, 0 at the pipe's end, -1 on an error (errno).
long take_read(pipe_read& pipe, void* buffer, std::size_t length) {
    if (pipe.error == ERROR_BROKEN_PIPE || pipe.error == ERROR_PIPE_NOT_CONNECTED)
        return 0;
    if (pipe.error != 0) {
        errno = EIO;
        return -1;
    }
    std::size_t piece = pipe.got - pipe.taken;
    if (piece > length)
        piece = length;
    std::memcpy(buffer, pipe.buffer + pipe.taken, piece);
    pipe.taken += static_cast<DWORD>(piece);
    if (pipe.taken == pipe.got)
        pipe.now = pipe_read::phase::idle;
    return static_cast<long>(piece);
}

// A pipe for the parent to read: `read_end` overlapped and tied to the port,
// `write_handle` an ordinary handle for a writer; neither inherited. A named pipe,
// since an anonymous one cannot be read overlapped; one instance, so that nobody but
// the writer made here can connect to it.
bool make_read_pipe(owned_fd& read_end, HANDLE& write_handle) {
    static unsigned serial = 0;
    HANDLE port = the_read_port();
    if (port == nullptr) {
        errno = EMFILE;
        return false;
    }
    HANDLE server = INVALID_HANDLE_VALUE;
    std::wstring name;
    for (int tries = 0; tries < 100 && server == INVALID_HANDLE_VALUE; ++tries) {
        wchar_t text[64];
        std::swprintf(text, 64, L"\\\\.\\pipe\\vorn-%lu-%u", GetCurrentProcessId(), ++serial);
        name = text;
        server = CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            65536, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED &&
            GetLastError() != ERROR_PIPE_BUSY)
            break;
    }
    if (server == INVALID_HANDLE_VALUE) {
        errno = EMFILE;
        return false;
    }
    HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    int fd = -1;
    if (client != INVALID_HANDLE_VALUE && CreateIoCompletionPort(server, port, 0, 0) != nullptr)
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(server),
                             _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(server);
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        errno = EMFILE;
        return false;
    }
    // A state left by a pipe that had this fd before is not this pipe's.
    forget_pipe_read(fd);
    auto pipe = std::make_unique<pipe_read>();
    pipe->handle = server;
    pipe->fd = fd;
    pipe_reads.push_back(std::move(pipe));
    read_end = owned_fd(fd);
    write_handle = client;
    return true;
}

}  // namespace

bool start_worker(worker& started, int argc, char** argv, worker_body) {
    int jobs[2];
    owned_fd results;
    HANDLE child_results = nullptr;
    if (_pipe(jobs, 65536, _O_BINARY | _O_NOINHERIT) != 0)
        return false;
    if (!make_read_pipe(results, child_results)) {
        _close(jobs[0]);
        _close(jobs[1]);
        return false;
    }
    // The worker's one end, inherited by it alone: it is closed here once it has started.
    SetHandleInformation(child_results, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE child_jobs = inheritable_copy(jobs[0]);
    // The arguments are UTF-8 (take_arguments): the worker gets them back in UTF-16.
    wchar_t program[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        append_quoted(line, argv[i]);
    }
    std::wstring wide_line = std::wstring(L"\"") + program + L"\"" + wide(line);
    std::string value(64, '\0');
    value.resize(static_cast<std::size_t>(std::snprintf(
        value.data(), value.size(), "%llu,%llu,",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(child_jobs)),
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(child_results)))));
    // The directory is UTF-8 above the platform: it travels in UTF-16.
    value += pipe_file_directory();
    SetEnvironmentVariableW(wide(channel_variable).c_str(), wide(value).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    BOOL made = child_jobs != nullptr && child_results != nullptr && length > 0 &&
                length < MAX_PATH + 1 &&
                CreateProcessW(program, wide_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(channel_variable, nullptr);
    if (child_jobs != nullptr)
        CloseHandle(child_jobs);
    CloseHandle(child_results);
    _close(jobs[0]);
    if (!made) {
        _close(jobs[1]);
        forget_pipe_read(results.get());
        errno = EAGAIN;
        return false;
    }
    // In its job before it runs a single instruction, so that every program it starts
    // is in the job too. Where the host refuses (vorn in a job that allows no other),
    // the worker runs without one.
    HANDLE group = make_group();
    if (group != nullptr && !AssignProcessToJobObject(group, process.hProcess)) {
        CloseHandle(group);
        group = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    started.group = reinterpret_cast<std::intptr_t>(group);
    started.jobs = jobs[1];
    started.results = results.release();
    started.process = reinterpret_cast<std::intptr_t>(process.hProcess);
    return true;
}

worker_channel worker_channel_given() {
    const char* value = get_env(channel_variable);
    if (value == nullptr || *value == '\0')
        return {};
    unsigned long long jobs = 0;
    unsigned long long results = 0;
    int taken = 0;
    if (std::sscanf(value, "%llu,%llu,%n", &jobs, &results, &taken) != 2 || taken == 0)
        return {};
    // Kept for the whole run, out of the environment that the commands see.
    static std::string directory;
    directory = value + taken;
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
    channel.temp_directory = directory.c_str();
    return channel;
}

namespace {

// What precedes a job: how many handles come with it, and their values in the worker.
struct handles_record {
    std::uint32_t count = 0;
    std::uint32_t unused = 0;
    std::uint64_t value[2] = {0, 0};
};

HANDLE os_handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool send_job(const worker& target, const void* bytes, std::size_t length, const int* handles,
              int count) {
    if (target.jobs < 0 || target.process == 0) {
        errno = EPIPE;
        return false;
    }
    handles_record record;
    auto process = reinterpret_cast<HANDLE>(target.process);
    for (int i = 0; i < count && i < 2; ++i) {
        HANDLE remote = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), os_handle(handles[i]), process, &remote, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            errno = EPIPE;
            return false;
        }
        record.value[i] = reinterpret_cast<std::uintptr_t>(remote);
        record.count = static_cast<std::uint32_t>(i + 1);
    }
    return write_all(target.jobs, reinterpret_cast<const char*>(&record), sizeof record) == 0 &&
           write_all(target.jobs, static_cast<const char*>(bytes), length) == 0;
}

int receive_job(const worker_channel& channel, void* bytes, std::size_t length, owned_fd* handles,
                int count) {
    handles_record record;
    int got = read_exactly(channel.jobs, &record, sizeof record);
    if (got != 0)
        return got;
    for (std::uint32_t i = 0; i < record.count && i < 2; ++i) {
        auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(record.value[i]));
        // In text mode, as vorn's own standard output and error are: what the worker
        // writes itself reads as it would at one entry at a time.
        int fd =
            _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT | _O_NOINHERIT);
        if (static_cast<int>(i) < count)
            handles[i] = owned_fd(fd);
        else if (fd >= 0)
            _close(fd);
    }
    return read_exactly(channel.jobs, bytes, length) == 0 ? 0 : -1;
}

long peek_job(const worker_channel& channel, void* bytes, std::size_t length) {
    // What receive_job reads first, the record of the handles, is passed over.
    char seen[sizeof(handles_record) + 64];
    std::size_t wanted = sizeof(handles_record) + (length < 64 ? length : 64);
    DWORD got = 0;
    if (!PeekNamedPipe(os_handle(channel.jobs), seen, static_cast<DWORD>(wanted), &got, nullptr,
                       nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (got <= sizeof(handles_record))
        return 0;
    std::size_t copied = got - sizeof(handles_record);
    std::memcpy(bytes, seen + sizeof(handles_record), copied);
    return static_cast<long>(copied);
}

bool make_output_pipe(owned_fd& read_end, owned_fd& write_end) {
    HANDLE writer = nullptr;
    if (!make_read_pipe(read_end, writer))
        return false;
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(writer);
        forget_pipe_read(read_end.get());
        read_end.reset();
        errno = EMFILE;
        return false;
    }
    write_end = owned_fd(fd);
    return true;
}

bool same_output(int a, int b) {
    HANDLE first = os_handle(a);
    HANDLE second = os_handle(b);
    if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE)
        return false;
    if (first == second)
        return true;
    DWORD type = GetFileType(first);
    if (type != GetFileType(second))
        return false;
    if (type == FILE_TYPE_CHAR)
        return true;  // the same console, as far as anybody can see
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    return type == FILE_TYPE_DISK && GetFileInformationByHandle(first, &one) &&
           GetFileInformationByHandle(second, &two) &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow &&
           _telli64(a) == _telli64(b);
}

input_wait wait_for_input(const int* fds, std::size_t count, std::uint8_t* ready) {
    std::vector<pipe_read*> pipes(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        pipes[i] = pipe_read_of(fds[i]);
        if (pipes[i] == nullptr)
            return {input_wait::kind::failed, EBADF};
        if (pipes[i]->now == pipe_read::phase::idle)
            start_read(*pipes[i]);
    }
    for (;;) {
        if (noted_signal.load() != 0)
            return {input_wait::kind::signal, 0};
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            ready[i] = pipes[i]->now == pipe_read::phase::done ? 1 : 0;
            any = any || ready[i] != 0;
        }
        if (any)
            return {input_wait::kind::ready, 0};
        pipe_read* done = nullptr;
        took what = take_completion(done);
        if (what == took::failed)
            return {input_wait::kind::failed, EIO};
        bool ours = false;
        for (pipe_read* pipe : pipes) ours = ours || pipe == done;
        if (!ours && noted_signal.load() == 0)
            ++wakes_with_nothing;
    }
}

long read_some(int fd, void* buffer, std::size_t length) {
    pipe_read* pipe = pipe_read_of(fd);
    if (pipe == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (!finish_read(*pipe)) {
        errno = EIO;
        return -1;
    }
    return take_read(*pipe, buffer, length);
}

std::uint64_t empty_wakes() {
    return wakes_with_nothing;
}

int write_output(int fd, const char* bytes, std::size_t length) {
    // In binary: the bytes hold the line ends as the entry's programs wrote them, and
    // they must not be turned once more.
    int mode = _setmode(fd, _O_BINARY);
    int result = write_all(fd, bytes, length) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (mode != -1)
        _setmode(fd, mode);
    return result;
}

void note_signal_for_workers(int signal_number) {
    // Noted before the packet is posted: the wait that the packet wakes sees it, and a
    // wait yet to come looks at it before it blocks.
    noted_signal.store(signal_number);
    if (HANDLE port = read_port.load(); port != nullptr)
        PostQueuedCompletionStatus(port, 0, 0, nullptr);
}

int signal_noted_for_workers() {
    return noted_signal.load();
}

void signal_worker(const worker& target, int signal_number) {
    // Ctrl-C and Ctrl-Break reach every process of the console, the workers too, which
    // clean up as vorn does; any other end of the run ends them.
    if (signal_number != SIGINT)
        kill_worker(target);
}

void kill_worker(const worker& target) {
    // The job ends the worker's programs with it: TerminateProcess alone left them
    // running, writing, and their files behind.
    if (target.group != 0)
        TerminateJobObject(reinterpret_cast<HANDLE>(target.group), 1);
    else if (target.process != 0)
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
    if (target.group != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(target.group));
        target.group = 0;
    }
    if (target.results >= 0) {
        forget_pipe_read(target.results);
        _close(target.results);
        target.results = -1;
    }
}

int read_exactly(int fd, void* buffer, std::size_t length) {
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    if (pipe_read* pipe = pipe_read_of(fd)) {
        // The parent's end of a worker's results: overlapped, read through the port.
        while (got < length) {
            long n = finish_read(*pipe) ? take_read(*pipe, into + got, length - got) : -1;
            if (n <= 0)
                return n == 0 && got == 0 ? 1 : -1;
            got += static_cast<std::size_t>(n);
        }
        return 0;
    }
    while (got < length) {
        unsigned piece = length - got > 0x10000 ? 0x10000u : static_cast<unsigned>(length - got);
        int n = _read(fd, into + got, piece);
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
        if (CreateDirectoryW(wide(name).c_str(), nullptr))
            return name_answer::take;
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return name_answer::next;
        errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return name_answer::stop;
    });
}

void remove_private_directory(const char* name) {
    // The name is UTF-8, as every text above the platform.
    const std::wstring folder = wide(name);
    const std::wstring pattern = folder + L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(pattern.c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    RemoveDirectoryW(folder.c_str());
}

owned_fd make_spill_file(const char* directory) {
    std::string name = std::string(directory) + "\\sXXXXXX";
    HANDLE file = INVALID_HANDLE_VALUE;
    using temp_names::name_answer;
    errno = EINVAL;
    temp_names::walk(name.data(), [&file](const char* candidate) {
        // Gone with its last handle: nothing is left of it whatever ends the run.
        file =
            CreateFileW(wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return name_answer::take;
        if (GetLastError() == ERROR_FILE_EXISTS)
            return name_answer::next;
        errno = EACCES;
        return name_answer::stop;
    });
    if (file == INVALID_HANDLE_VALUE)
        return owned_fd();
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(file);
    return owned_fd(fd);
}

long read_at(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
    // The file is only read back once everything has been written to it.
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    unsigned piece = length > 0x10000 ? 0x10000u : static_cast<unsigned>(length);
    return _read(fd, buffer, piece);
}

int processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

}  // namespace platform
