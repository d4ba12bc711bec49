// The host services of platform.h on Windows, through the C runtime's low-level handles
// as the original design uses them: a program is started with _wspawnv and splits its
// own command line, handles 0 to 9 are what a child inherits, and text is read and
// written in the runtime's text mode. What both hosts share is in platform_common.cpp.
//
// Above this file text is UTF-8: every name, the command line, the environment and what
// a program is started with cross the host boundary here, through the wide calls, so that
// a name the ANSI code page cannot hold works as any other.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_files.h"
#include "platform/platform.h"

// The C runtime's split of the Unicode command line, as it makes a wide main's arguments.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int wildcards,
                              int* start_info);

namespace platform {
namespace {

// ---------------------------------------------------------------------------------
// UTF-8 and UTF-16.

// A UTF-8 text in UTF-16, on the stack, for the calls that take a name: no allocation, so
// that unlink_file stays safe where a signal is handled. Empty and not `ok` when the text
// does not fit (errno ENAMETOOLONG).
class wide_text {
  public:
    explicit wide_text(const char* text) {
        int length = static_cast<int>(std::strlen(text));
        int got = length == 0 ? 0
                              : MultiByteToWideChar(CP_UTF8, 0, text, length, units_,
                                                    static_cast<int>(std::size(units_)) - 1);
        ok_ = length == 0 || got > 0;
        units_[ok_ ? got : 0] = L'\0';
        if (!ok_)
            errno = ENAMETOOLONG;
    }
    const wchar_t* get() const { return units_; }
    bool ok() const { return ok_; }

  private:
    wchar_t units_[longest_name + 2];
    bool ok_ = false;
};

// A text of any length in UTF-16.
std::wstring wide(const char* text, int length = -1) {
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    std::wstring units(static_cast<std::size_t>(length), L'\0');
    int got = length == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text, length, units.data(), length);
    units.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return units;
}

// UTF-16 in the code page `code_page` (CP_UTF8 or the ANSI one). `lossy` is set when the
// code page lacks a character, which then stands as '?' (never a look-alike: a best-fit
// stand-in would name another file).
std::string in_code_page(const wchar_t* units, int count, UINT code_page, bool* lossy = nullptr) {
    if (lossy != nullptr)
        *lossy = false;
    if (count == 0)
        return {};
    bool utf8 = code_page == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* asked = utf8 ? nullptr : &defaulted;
    int size = WideCharToMultiByte(code_page, flags, units, count, nullptr, 0, nullptr, asked);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(code_page, flags, units, count, text.data(), size, nullptr, asked);
    if (lossy != nullptr)
        *lossy = defaulted != FALSE || size <= 0;
    return text;
}

std::string utf8_of(const wchar_t* units) {
    return in_code_page(units, static_cast<int>(std::wcslen(units)), CP_UTF8);
}

// True when `text` (length bytes) is valid UTF-8; `complete` false allows a sequence cut
// off at the end.
bool valid_utf8(const unsigned char* text, std::size_t length, bool complete) {
    std::size_t i = 0;
    while (i < length) {
        unsigned char c = text[i];
        std::size_t more = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            min = 0x10000;
        } else {
            return false;
        }
        std::uint32_t code = c & (0x3F >> more);
        for (std::size_t k = 1; k <= more; ++k) {
            if (i + k >= length)
                return !complete;
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (text[i + k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// True when a program that reads its command line in the ANSI code page would find
// `code_point`, which that code page lacks, as a look-alike that splits or quotes its
// words: a fullwidth quotation mark or backslash becomes '"' or '\\' there (code page
// 932's yen sign is its backslash), an ideographic space a blank. Such a character is
// refused as one the code page cannot hold.
bool stands_for_syntax(std::uint32_t code_point) {
    if (code_point < 0x80)
        return false;
    wchar_t units[2];
    int count = 1;
    if (code_point >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(code_point);
    }
    char out[8];
    int written = WideCharToMultiByte(CP_ACP, 0, units, count, out, sizeof out, nullptr, nullptr);
    return written == 1 && std::strchr("\"\\ \t", out[0]) != nullptr;
}

// The code point of the UTF-8 sequence at `text` (valid), and its length in `length`.
std::uint32_t code_point_at(const unsigned char* text, std::size_t* length) {
    unsigned char c = text[0];
    std::size_t more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    std::uint32_t code = more == 0 ? c : c & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) code = code << 6 | (text[k] & 0x3F);
    *length = more + 1;
    return code;
}

bool all_ascii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

// The encoding of the input the last entry came from, as what is written for it follows
// it: the ANSI code page, UTF-8 (UTF-16 inputs too), or undecided.
std::atomic<text_code> entry_code{text_code::undecided};

// `text` (UTF-8) as it is written to a pipe or a file for the entry last read: in its
// input's encoding; while that is undecided, in the ANSI code page where it holds the
// text, else in UTF-8.
std::string for_output(const char* text) {
    text_code code = entry_code.load();
    if (code == text_code::utf8 || all_ascii(text))
        return text;
    std::wstring units = wide(text);
    bool lossy = false;
    std::string ansi = in_code_page(units.data(), static_cast<int>(units.size()), CP_ACP, &lossy);
    return code == text_code::undecided && lossy ? std::string(text) : ansi;
}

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
    if ((modes & o_rdwr) != 0)
        access = GENERIC_READ | GENERIC_WRITE;
    else if ((modes & o_wronly) != 0)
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
    wide_text wide_name(name);
    if (!wide_name.ok())
        return -1;
    bool inherit = inherit_low && lowest_free_handle() < first_private_fd;
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inherit ? TRUE : FALSE};
    HANDLE file =
        CreateFileW(wide_name.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return -1;
    }
    int flags = _O_TEXT | ((modes & (o_wronly | o_rdwr)) != 0 ? 0 : _O_RDONLY) |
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
    if (GetFileAttributesW(wide_text(name).get()) != INVALID_FILE_ATTRIBUTES)
        return true;
    // A file that is being deleted still holds its name.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

int host::open_exclusive(const char* name) {
    return open_handle(name, o_rdwr | o_creat | o_excl, false);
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
    // The filter reads its entry in the entry's encoding.
    std::string text = for_output(line);
    std::size_t length = text.size();
    HANDLE read_end;
    HANDLE write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, static_cast<DWORD>(length + 1 + 4096)))
        return owned_fd();
    DWORD written = 0;
    bool whole = WriteFile(write_end, text.data(), static_cast<DWORD>(length), &written, nullptr) &&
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

int seek_start(int fd) {
    return _lseeki64(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

int empty_file(int fd) {
    return _chsize_s(fd, 0) == 0 ? seek_start(fd) : -1;
}

long read_file_bytes(int fd, void* buffer, std::size_t length) {
    unsigned piece = length > 0x10000 ? 0x10000u : static_cast<unsigned>(length);
    return _read(fd, buffer, piece);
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
    wide_text wide_name(name);
    return wide_name.ok() && _wunlink(wide_name.get()) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------

bool probe_readable(const char* name) {
    return static_cast<bool>(open_file(name, o_rdonly));
}

bool probe_executable(const char* name) {
    DWORD attributes = GetFileAttributesW(wide_text(name).get());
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
    if (directory == nullptr || _wstat64(wide_text(directory).get(), &info) != 0) {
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
    DWORD attributes = GetFileAttributesW(wide_text(name).get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

candidate_stamp stat_candidate(const char* name) {
    // A file that cannot be opened may become openable by a change of its permissions,
    // which no time here shows: such an answer is never kept.
    candidate_stamp stamp;
    if (GetFileAttributesW(wide_text(name).get()) == INVALID_FILE_ATTRIBUTES) {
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
    if (directory == nullptr)
        return false;
    wchar_t volume[directory_size];
    return GetVolumePathNameW(wide_text(directory).get(), volume,
                              static_cast<DWORD>(std::size(volume))) != 0 &&
           volume_keeps_times(GetDriveTypeW(volume));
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

// Text above this file is UTF-8, which holds every character; a lone surrogate never
// comes here, nor what a program would take for a quote, a backslash or a blank.
int host::encode_char(std::uint32_t code_point, char* out) {
    return stands_for_syntax(code_point) ? -1 : encode_utf8(code_point, out);
}

void host::decide_start(text_stream* stream, bool in_lines) {
    if (stream->entry_text) {
        // A filter's output: its entry's encoding, whatever its first bytes are.
        stream->code = entry_code.load();
        return;
    }
    if (stream->code != text_code::undecided || !in_lines)
        return;
    // UTF-16LE without a mark (cmd /u): two ASCII characters' zero high bytes. Read ahead
    // only while the bytes still look so, so a line typed at a console is not held back.
    auto byte_at = [stream](unsigned char i) {
        while (stream->ahead_count <= i) {
            int c = host::first_byte(stream->file);
            if (c == EOF)
                return -1;
            stream->ahead[stream->ahead_count++] = static_cast<unsigned char>(c);
        }
        return static_cast<int>(stream->ahead[i]);
    };
    if (byte_at(0) > 0 && byte_at(1) == 0 && byte_at(2) > 0 && byte_at(3) == 0)
        stream->utf16 = true;
}

void host::note_line(const text_stream* stream) {
    // What is written for an entry of a UTF-16 input is UTF-8.
    if (!stream->entry_text)
        entry_code.store(stream->utf16 ? text_code::utf8 : stream->code);
}

void host::decode_line(text_stream* stream, std::size_t stored, char* buffer, std::size_t capacity,
                       line_read& result) {
    const auto* raw = reinterpret_cast<const unsigned char*>(stream->raw.data());
    bool whole = stored == result.length;
    bool high = false;
    for (std::size_t i = 0; i < stored && !high; ++i) high = raw[i] >= 0x80;
    if (high && stream->code == text_code::undecided)
        stream->code = valid_utf8(raw, stored, whole) ? text_code::utf8 : text_code::ansi;

    std::string decoded;
    const char* text = stream->raw.data();
    std::size_t length = stored;
    if (high && stream->code == text_code::ansi) {
        // A double-byte pair of code page 932 becomes one character here, so nothing after
        // this sees its second byte as a backslash or a bar.
        int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text,
                                        static_cast<int>(stored), nullptr, 0);
        if (count <= 0) {
            result.unmappable = whole;
            count = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(stored), nullptr, 0);
        }
        std::wstring units(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(stored), units.data(), count);
        decoded = in_code_page(units.data(), count, CP_UTF8);
        text = decoded.data();
        length = decoded.size();
    } else if (high && !valid_utf8(raw, stored, whole)) {
        result.unmappable = true;
    } else if (high) {
        // What the code page lacks goes on as it is, but for a look-alike of syntax.
        for (std::size_t i = 0, step = 1; i < stored && !result.unmappable; i += step) {
            step = 1;
            if (raw[i] < 0x80)
                continue;
            std::size_t need = raw[i] < 0xE0 ? 2 : raw[i] < 0xF0 ? 3 : 4;
            if (i + need > stored)
                break;  // cut off: the line is too long, and refused as that
            result.unmappable = stands_for_syntax(code_point_at(raw + i, &step));
        }
    }
    result.length = length + (result.length - stored);
    std::size_t keep = capacity == 0 ? 0 : std::min(length, capacity - 1);
    // A character that does not fit whole is not kept in part.
    while (keep > 0 && keep < length && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    std::memcpy(buffer, text, keep);
    if (capacity > 0)
        buffer[keep] = '\0';
    if (whole) {
        std::size_t backslashes = 0;
        while (backslashes < length && text[length - 1 - backslashes] == '\\') ++backslashes;
        result.backslashes = backslashes;
    }
}

// ---------------------------------------------------------------------------------

int put_env(char* entry) {
    return _wputenv(wide(entry).c_str()) == 0 ? 0 : -1;
}

const char* get_env(const char* name) {
    // Every value handed out stays valid: a changed one is kept beside the old.
    static std::map<std::string, const std::string*> latest;
    static std::forward_list<std::string> values;
    wide_text wide_name(name);
    DWORD size = GetEnvironmentVariableW(wide_name.get(), nullptr, 0);
    if (size == 0)
        return nullptr;
    std::wstring units(size, L'\0');
    DWORD got = GetEnvironmentVariableW(wide_name.get(), units.data(), size);
    units.resize(got < size ? got : 0);
    std::string value = in_code_page(units.data(), static_cast<int>(units.size()), CP_UTF8);
    auto found = latest.find(name);
    if (found != latest.end() && *found->second == value)
        return found->second->c_str();
    values.push_front(std::move(value));
    latest[name] = &values.front();
    return values.front().c_str();
}

void take_arguments(int& argc, char**& argv) {
    int count = 0;
    wchar_t** words = nullptr;
    wchar_t** environment = nullptr;
    int new_mode = 0;
    // The runtime's own split of the command line, as main's arguments were made.
    if (__wgetmainargs(&count, &words, &environment, 0, &new_mode) != 0 || words == nullptr)
        return;
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(utf8_of(words[i]));
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

// Text is UTF-8 once read (platform_common.cpp's read_line), with code page 932's pairs
// already made characters.
bool double_byte_text() {
    return false;
}

std::size_t ansi_form_length(const char* text, std::size_t length) {
    // Plain ASCII reads the same in every ANSI code page, and in UTF-8 as the ANSI code
    // page there is nothing to count again: the common cases cost no conversion.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (std::all_of(bytes, bytes + length, [](unsigned char c) { return c < 0x80; }))
        return length;
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8)
        return length;
    std::wstring units = wide(text, static_cast<int>(length));
    BOOL defaulted = FALSE;
    int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units.data(),
                                   static_cast<int>(units.size()), nullptr, 0, nullptr, &defaulted);
    // A character the code page lacks (or a byte that is no UTF-8, which decodes to one
    // no code page holds) leaves the UTF-8 form to count.
    if (size <= 0 || defaulted != FALSE)
        return length;
    return static_cast<std::size_t>(size);
}

namespace {

bool is_console(std::FILE* stream, HANDLE* handle) {
    *handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return *handle != INVALID_HANDLE_VALUE && GetConsoleMode(*handle, &mode) != 0;
}

int write_out(std::FILE* stream, const char* text, bool newline) {
    HANDLE console;
    if (is_console(stream, &console)) {
        if (std::fflush(stream) != 0)
            return -1;
        // A console takes whole lines, with the line ends text mode would have written.
        std::wstring units;
        for (wchar_t unit : wide(text)) {
            if (unit == L'\n')
                units += L'\r';
            units += unit;
        }
        if (newline)
            units += L"\r\n";
        DWORD written = 0;
        for (std::size_t at = 0; at < units.size(); at += written) {
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(units.size() - at, 0x4000));
            if (!WriteConsoleW(console, units.data() + at, piece, &written, nullptr) ||
                written == 0)
                return -1;
        }
        return 0;
    }
    std::string out = for_output(text);
    if (std::fputs(out.c_str(), stream) < 0 || (newline && std::fputc('\n', stream) == EOF))
        return -1;
    return std::fflush(stream) == 0 ? 0 : -1;
}

}  // namespace

int write_text(std::FILE* stream, const char* text) {
    return write_out(stream, text, false);
}

int entry_encoding() {
    return static_cast<int>(entry_code.load());
}

void set_entry_encoding(int encoding) {
    if (encoding >= 0 && encoding <= static_cast<int>(text_code::ansi))
        entry_code.store(static_cast<text_code>(encoding));
}

int write_line(std::FILE* stream, const char* text) {
    return write_out(stream, text, true);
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

// Waits for the started `process` (whose handle it closes) until `deadline`: a program
// still running then is ended with every process of its job object, which it was put in
// as soon as it started (a host that refuses a job ends the program alone).
spawn_result wait_with_deadline(HANDLE process, std::int64_t deadline) {
    HANDLE group = CreateJobObjectW(nullptr, nullptr);
    if (group != nullptr && !AssignProcessToJobObject(group, process)) {
        CloseHandle(group);
        group = nullptr;
    }
    bool timed_out = false;
    for (;;) {
        std::int64_t left = deadline - steady_now();
        DWORD wait = left <= 0 ? 0
                               : static_cast<DWORD>(std::min<std::int64_t>(
                                     (left + 999'999) / 1'000'000, INFINITE - 1));
        DWORD got = WaitForSingleObject(process, wait);
        if (got == WAIT_OBJECT_0)
            break;
        if (got == WAIT_TIMEOUT && steady_now() < deadline)
            continue;
        timed_out = true;
        if (group == nullptr || !TerminateJobObject(group, 1))
            TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        break;
    }
    DWORD code = 0;
    BOOL known = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (group != nullptr)
        CloseHandle(group);
    if (timed_out)
        return {spawn_end::timed_out, 1, 0};
    if (!known)
        return {spawn_end::not_started, EINVAL, 0};
    return exit_result(code);
}

}  // namespace

spawn_result spawn_wait(const spawn_request& request, const handle_plan& handles) {
    std::string program =
        needs_quotes(request.file) ? std::string("\"") + request.file + "\"" : request.file;
    request.argv[0] = program.c_str();
    // The runtime joins the words with blanks: the interpreter's options come first.
    const char* with_options[] = {program.c_str(), interpreter_options, request.argv[1], nullptr};
    const char* const* argv = request.interpreter ? with_options : request.argv;
    // The command line in UTF-16: the composed text as it is, every character kept.
    std::vector<std::wstring> words;
    for (const char* const* word = argv; *word != nullptr; ++word) words.push_back(wide(*word));
    std::vector<const wchar_t*> wide_argv;
    for (const std::wstring& word : words) wide_argv.push_back(word.c_str());
    wide_argv.push_back(nullptr);
    std::wstring file = wide(request.file);

    // What vorn wrote before the child must come out before what the child writes.
    (void)std::fflush(nullptr);
    applied_plan applied(handles);
    errno = 0;
    if (request.deadline != no_deadline) {
        // Nothing starts once the time is up, not even for a moment.
        if (steady_now() >= request.deadline)
            return {spawn_end::timed_out, 1, 0};
        intptr_t process = _wspawnv(_P_NOWAIT, file.c_str(), wide_argv.data());
        if (process == -1)
            return {spawn_end::not_started, errno != 0 ? errno : ENOEXEC, 0};
        return wait_with_deadline(reinterpret_cast<HANDLE>(process), request.deadline);
    }
    intptr_t code = _wspawnv(_P_WAIT, file.c_str(), wide_argv.data());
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

bool is_terminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

}  // namespace platform
