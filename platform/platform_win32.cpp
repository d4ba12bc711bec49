// The host services of platform.h on Windows, through the C runtime's low-level handles
// as the original design uses them: a program is started with _spawnv and splits its
// own command line, handles 0 to 9 are what a child inherits, and text is read and
// written in the runtime's text mode. What both hosts share is in platform_common.cpp.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host_files.h"
#include "platform/platform.h"

namespace platform {
namespace {

void set_errno_from_last_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            errno = ENOENT;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        default:
            errno = EINVAL;
            break;
    }
}

// The handle the runtime would give a new descriptor: the lowest that is not open.
int lowest_free_handle() {
    int fd = 0;
    while (_get_osfhandle(fd) != -1) ++fd;
    return fd;
}

// Opens `name` as the runtime's _open would, with two differences that Windows needs:
// the file may be deleted while it is open (by vorn's clean-up, while a child that is
// being stopped still holds it), and with `inherit_low` the handle is inheritable
// exactly when it lands on one of the handles 0 to 9 (else never).
int open_handle(const char* name, std::uint16_t modes, bool inherit_low) {
    DWORD access = GENERIC_READ;
    if ((modes & o_wronly) != 0)
        access = (modes & o_append) != 0 ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((modes & o_creat) != 0) {
        if ((modes & o_excl) != 0)
            disposition = CREATE_NEW;
        else if ((modes & o_trunc) != 0)
            disposition = CREATE_ALWAYS;
        else
            disposition = OPEN_ALWAYS;
    } else if ((modes & o_trunc) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    bool inherit = inherit_low && lowest_free_handle() < first_private_fd;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inherit ? TRUE : FALSE};
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return -1;
    }
    int flags = _O_TEXT | ((modes & o_wronly) != 0 ? 0 : _O_RDONLY) |
                ((modes & o_append) != 0 ? _O_APPEND : 0) | (inherit ? 0 : _O_NOINHERIT);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

bool is_directory_handle(int fd) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The names of a command line are not quoted by _spawnv: a program file whose name holds
// a blank gets quotes, so that the child still finds its own name as one word.
bool needs_quotes(const char* name) {
    return std::strpbrk(name, " \t") != nullptr;
}

// How a child ended, as spawn_wait reports it: the low 8 bits of its exit code; an
// NTSTATUS failure code is the nearest thing to a signal (Ctrl-C's is SIGINT).
spawn_result exit_result(unsigned long code) {
    constexpr unsigned long control_c_exit = 0xC000013AUL;
    int low = static_cast<int>(code & 0xFF);
    if (code == control_c_exit)
        return {spawn_end::signaled, low, SIGINT};
    if (code >= 0xC0000000UL)
        return {spawn_end::signaled, low, 0};
    return {spawn_end::exited, low, 0};
}

// The termination signals: Ctrl-C comes as SIGINT, on a thread of its own; SIGTERM and
// SIGABRT are raised in the process itself. Ctrl-Break counts as SIGINT too: the runtime
// would make it a SIGBREAK of its own (and some runtimes never deliver that), so vorn
// takes it from the console itself.
constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGABRT};

// The runtime has no signal mask, so a hold is kept here: a signal that arrives while
// the hold is on is noted and handed to the handler when the hold ends.
std::atomic<void (*)(int)> termination_handler{nullptr};
constexpr int not_held = 0;
constexpr int held = -1;  // any other value: held, with that signal pending
std::atomic<int> hold_state{not_held};

void on_signal(int number) {
    int expected = held;
    if (hold_state.compare_exchange_strong(expected, number) || expected != not_held) {
        // The runtime puts the default back before it calls a handler.
        std::signal(number, on_signal);
        return;
    }
    if (auto handler = termination_handler.load(); handler != nullptr)
        handler(number);
}

// How Ctrl-Break is taken: as SIGINT is, or not at all.
std::atomic<bool> break_handled{false};
std::atomic<bool> break_ignored{false};

BOOL WINAPI on_console_key(DWORD key) {
    if (key != CTRL_BREAK_EVENT || !break_handled.load())
        return FALSE;
    if (!break_ignored.load())
        on_signal(SIGINT);
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------------

std::uint64_t host::random_seed() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^
           static_cast<std::uint64_t>(GetCurrentProcessId()) << 40;
}

bool host::name_exists(const char* name) {
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES)
        return true;
    // A file that is being deleted still holds its name.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

int host::open_exclusive(const char* name) {
    return open_handle(name, o_wronly | o_creat | o_excl, false);
}

// ---------------------------------------------------------------------------------

owned_fd open_file(const char* name, std::uint16_t modes) {
    owned_fd fd(open_handle(name, modes, true));
    if (fd && (modes & o_wronly) == 0 && is_directory_handle(fd.get())) {
        fd.reset();
        errno = EISDIR;
    }
    return fd;
}

owned_fd open_line_source(const char* line) {
    // The pipe must hold the whole line before anyone reads it, so it is asked for room
    // enough; a write that does not go through whole fails.
    std::size_t length = std::strlen(line);
    HANDLE read_end;
    HANDLE write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, static_cast<DWORD>(length + 1 + 4096)))
        return owned_fd();
    DWORD written = 0;
    bool whole = WriteFile(write_end, line, static_cast<DWORD>(length), &written, nullptr) &&
                 written == length && WriteFile(write_end, "\n", 1, &written, nullptr) &&
                 written == 1;
    CloseHandle(write_end);
    int fd = whole ? _open_osfhandle(reinterpret_cast<intptr_t>(read_end),
                                     _O_RDONLY | _O_TEXT | _O_NOINHERIT)
                   : -1;
    if (fd < 0) {
        CloseHandle(read_end);
        return owned_fd();
    }
    owned_fd source(fd);
    if (fd >= first_private_fd)
        return source;
    return dup_private(fd);
}

int close_fd(int fd) {
    return _close(fd) == 0 ? 0 : -1;
}

owned_fd dup_private(int fd) {
    HANDLE original = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (original == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return owned_fd();
    }
    // The duplicate keeps the text or binary mode of the handle it copies.
    int mode = _setmode(fd, _O_BINARY);
    if (mode == -1)
        return owned_fd();
    _setmode(fd, mode);
    // The runtime takes the lowest free handle: the free ones below first_private_fd are
    // filled with place holders until the duplicate lands above them.
    int holders[first_private_fd];
    int held_count = 0;
    int result = -1;
    while (true) {
        HANDLE copy;
        if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            break;
        int got = _open_osfhandle(reinterpret_cast<intptr_t>(copy), mode | _O_NOINHERIT);
        if (got < 0) {
            CloseHandle(copy);
            break;
        }
        if (got >= first_private_fd) {
            result = got;
            break;
        }
        holders[held_count++] = got;
    }
    while (held_count > 0) _close(holders[--held_count]);
    // EBADF says only that fd was not open; here no handle could be had.
    if (result < 0)
        errno = EMFILE;
    return owned_fd(result);
}

int dup_onto(int from, int to) {
    if (from == to) {
        // A handle becomes inheritable by being made anew from a duplicate.
        int copy = _dup(to);
        if (copy < 0)
            return -1;
        int result = _dup2(copy, to);
        _close(copy);
        return result < 0 ? -1 : 0;
    }
    return _dup2(from, to) < 0 ? -1 : 0;
}

bool is_open(int fd) {
    return _get_osfhandle(fd) != -1;
}

int seek_end(int fd) {
    return _lseeki64(fd, 0, SEEK_END) < 0 ? -1 : 0;
}

int write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        unsigned piece = length > 0x10000 ? 0x10000u : static_cast<unsigned>(length);
        int written = _write(fd, text, piece);
        if (written <= 0)
            return -1;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

int unlink_file(const char* name) {
    return _unlink(name) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------

bool probe_readable(const char* name) {
    return static_cast<bool>(open_file(name, o_rdonly));
}

bool probe_executable(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool probe_regular_file(const char* name) {
    return probe_executable(name);
}

namespace {

constexpr std::size_t directory_size = longest_name + 1;

// The directory that holds `name`: what stands before its last slash or backslash (with
// that separator when it is the root of a drive or of the current drive), the current
// directory of a drive for "X:name", or the current directory. `buffer` holds
// directory_size bytes; null when the name does not fit.
const char* directory_of(const char* name, char* buffer) {
    std::size_t length = std::strlen(name);
    std::size_t end = length;
    while (end > 0 && name[end - 1] != '\\' && name[end - 1] != '/') --end;
    bool drive = length >= 2 && name[1] == ':';
    if (end == 0) {
        if (!drive)
            return ".";
        buffer[0] = name[0];
        buffer[1] = ':';
        buffer[2] = '.';
        buffer[3] = '\0';
        return buffer;
    }
    // A name right under a root (\x, C:\x) keeps the separator: without it the root would
    // be the current directory of the drive.
    std::size_t keep = end == 1 || (drive && end == 3) ? end : end - 1;
    if (keep >= directory_size)
        return nullptr;
    std::memcpy(buffer, name, keep);
    buffer[keep] = '\0';
    return buffer;
}

// A time of the runtime's stat, in seconds, in the unit of directory_stamp.
std::int64_t nanoseconds(__time64_t seconds) {
    return static_cast<std::int64_t>(seconds) * 1000000000;
}

}  // namespace

directory_stamp stat_directory_of(const char* name) {
    char buffer[directory_size];
    const char* directory = directory_of(name, buffer);
    struct _stat64 info;
    if (directory == nullptr || _stat64(directory, &info) != 0) {
        directory_stamp failed;
        failed.missing = directory != nullptr && errno == ENOENT;
        return failed;
    }
    return {true,
            false,
            static_cast<std::uint64_t>(info.st_dev),
            0,
            nanoseconds(info.st_mtime),
            nanoseconds(info.st_ctime)};
}

bool is_directory(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

candidate_stamp stat_candidate(const char* name) {
    // A file that cannot be opened may become openable by a change of its permissions,
    // which no time here shows: such an answer is never kept.
    candidate_stamp stamp;
    if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        stamp.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return stamp;
    }
    stamp.exists = true;
    return stamp;
}

std::int64_t clock_now() {
    return nanoseconds(_time64(nullptr));
}

bool directory_times_trusted(const char* name) {
    char buffer[directory_size];
    const char* directory = directory_of(name, buffer);
    char volume[directory_size];
    return directory != nullptr && GetVolumePathNameA(directory, volume, sizeof volume) != 0 &&
           volume_keeps_times(GetDriveTypeA(volume));
}

// ---------------------------------------------------------------------------------

std::FILE* host::stream_of(int fd) {
    return _fdopen(fd, "r");
}

// Read from the handle itself, in binary mode, so that the stream's buffer stays empty
// and the rest can still be read in either mode.
int host::first_byte(std::FILE* file) {
    int fd = _fileno(file);
    _setmode(fd, _O_BINARY);
    unsigned char byte;
    return _read(fd, &byte, 1) == 1 ? byte : EOF;
}

void host::read_raw(std::FILE* file, bool raw) {
    _setmode(_fileno(file), raw ? _O_BINARY : _O_TEXT);
}

// Ctrl-Z ends a file in the runtime's text mode.
int host::text_end_byte() {
    return 0x1A;
}

// The ANSI code page, with no best-fit stand-ins: a character it lacks is refused, not
// turned into a look-alike that names another file.
int host::encode_char(std::uint32_t code_point, char* out) {
    wchar_t units[2];
    int count = 1;
    if (code_point >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(code_point);
    }
    UINT code_page = GetACP();
    BOOL defaulted = FALSE;
    // UTF-8 takes neither the flag nor the question; it holds every character.
    bool utf8 = code_page == CP_UTF8;
    int written = WideCharToMultiByte(code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
                                      units, count, out, 4, nullptr, utf8 ? nullptr : &defaulted);
    return written <= 0 || defaulted ? -1 : written;
}

// ---------------------------------------------------------------------------------

int put_env(char* entry) {
    return _putenv(entry) == 0 ? 0 : -1;
}

bool double_byte_text() {
    return GetACP() == 932;
}

// ---------------------------------------------------------------------------------

namespace {

// What a handle_plan changed in vorn's own handles around a start, to put back after it:
// the runtime passes a program the handles vorn has, so they are made the program's for
// the start. Every handle is saved before the first step that changes it.
class applied_plan {
  public:
    explicit applied_plan(const handle_plan& plan) {
        for (std::size_t i = 0; i < plan.count; ++i) {
            const handle_step& step = plan.steps[i];
            if (!save(step.target))
                continue;  // it could not be put back, so it is not changed
            dup_onto(step.source, step.target);
        }
    }
    applied_plan(const applied_plan&) = delete;
    applied_plan& operator=(const applied_plan&) = delete;
    // Back in the reverse order of the changes.
    ~applied_plan() {
        while (count_ > 0) {
            saved_handle& saved = saved_[--count_];
            if (saved.copy) {
                dup_onto(saved.copy.get(), saved.fd);
            } else {
                close_fd(saved.fd);
            }
        }
    }

  private:
    struct saved_handle {
        int fd = -1;
        owned_fd copy;  ///< empty: fd was not open, so putting it back closes it
    };

    // False when `fd` cannot be saved (no handle free).
    bool save(int fd) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (saved_[i].fd == fd)
                return true;
        }
        owned_fd copy = dup_private(fd);
        if (!copy && errno != EBADF)
            return false;
        saved_[count_].fd = fd;
        saved_[count_].copy = std::move(copy);
        ++count_;
        return true;
    }

    saved_handle saved_[first_private_fd];
    std::size_t count_ = 0;
};

}  // namespace

spawn_result spawn_wait(const spawn_request& request, const handle_plan& handles) {
    std::string program =
        needs_quotes(request.file) ? std::string("\"") + request.file + "\"" : request.file;
    request.argv[0] = program.c_str();
    // The runtime joins the words with blanks: the interpreter's options come first.
    const char* with_options[] = {program.c_str(), interpreter_options, request.argv[1], nullptr};
    const char* const* argv = request.interpreter ? with_options : request.argv;

    // What vorn wrote before the child must come out before what the child writes.
    (void)std::fflush(nullptr);
    applied_plan applied(handles);
    errno = 0;
    intptr_t code = _spawnv(_P_WAIT, request.file, argv);
    if (code == -1 && errno != 0)
        return {spawn_end::not_started, errno, 0};
    return exit_result(static_cast<unsigned long>(code));
}

// ---------------------------------------------------------------------------------

void on_termination_signals(void (*handler)(int)) {
    termination_handler.store(handler);
    for (int number : termination_signals) {
        // What the caller ignored stays ignored, Ctrl-Break with Ctrl-C.
        bool ignored = std::signal(number, on_signal) == SIG_IGN;
        if (ignored)
            std::signal(number, SIG_IGN);
        if (number == SIGINT)
            break_ignored.store(ignored);
    }
    if (!break_handled.exchange(true))
        SetConsoleCtrlHandler(on_console_key, TRUE);
}

void ignore_termination_signals() {
    for (int number : termination_signals) std::signal(number, SIG_IGN);
    break_ignored.store(true);
}

void hold_termination_signals(bool hold) {
    if (hold) {
        hold_state.store(held);
        return;
    }
    int pending = hold_state.exchange(not_held);
    if (pending != held && pending != not_held)
        on_signal(pending);
}

// Windows has no SIGPIPE: a write to a pipe nobody reads fails, and the writer goes on.
bool ended_by_broken_pipe(const spawn_result&) {
    return false;
}

// A process ends by a signal only on POSIX; here the caller exits with 1.
void end_by_signal(int) {}

// The C runtime passes a started program the handles it knows, each as inheritable as
// vorn made it; nothing was left to vorn that a program could inherit by accident.
void make_inherited_handles_private() {}

}  // namespace platform
