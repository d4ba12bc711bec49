// The host services vorn uses, and the only door to the host: the driver and the
// execution module reach files, processes, the environment and signals through these
// declarations alone. There is one implementation per host: on POSIX platform_posix.cpp
// (files, handles, probes, environment), process_start_posix.cpp (starting a program)
// and signals_posix.cpp; platform_win32.cpp on Windows; what both share in
// platform_common.cpp. What a program is started with is the caller's to compose (a
// spawn_request): nothing here holds a rule of vorn's own. The constants that
// differ between the hosts (the PATH separator, the switch character, the null device,
// ...) come from the host's header, host_posix.h or host_win32.h, included here.
//
// On POSIX every name handed to the file system here has each backslash turned into a
// slash first, since both separate directories in the command texts vorn works with; on
// Windows the backslash is the host's own separator.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include "platform/host_win32.h"
#else
#include "platform/host_posix.h"
#endif

namespace platform {

// ---------------------------------------------------------------------------------
// Open modes. The values are those of the original C library, so that the stage
// records hold the documented numbers (0x0001, 0x0302, 0x0902); the POSIX file maps
// them onto the host's flags.
inline constexpr std::uint16_t o_rdonly = 0x0001;
inline constexpr std::uint16_t o_wronly = 0x0002;
/// Open for reading and writing (a temporary file vorn writes and reads back).
inline constexpr std::uint16_t o_rdwr = 0x0004;
inline constexpr std::uint16_t o_creat = 0x0100;
inline constexpr std::uint16_t o_trunc = 0x0200;
inline constexpr std::uint16_t o_excl = 0x0400;
inline constexpr std::uint16_t o_append = 0x0800;
/// Refuse to open a symbolic link in the last component.
inline constexpr std::uint16_t o_nofollow = 0x1000;
/// Create with owner read and write only, instead of the usual 0666 less the umask.
inline constexpr std::uint16_t o_private = 0x2000;
/// For open_text only: the text is what a program wrote for the entry last read. On
/// Windows it is read in that entry's encoding and never searched for a byte-order mark;
/// on POSIX the flag changes nothing.
inline constexpr std::uint16_t o_entry_text = 0x4000;

/// The lowest descriptor vorn's own duplicates may take: 0 to 9 are the handles a
/// command text can name, so private descriptors stay above them.
inline constexpr int first_private_fd = 10;

// ---------------------------------------------------------------------------------
// Handles.

/// Closes a handle. Returns 0, or -1.
int close_fd(int fd);

/// A handle that is closed when its owner goes: what every call here that opens a handle
/// gives back. Empty (get() -1) when the call failed, the reason in errno.
class owned_fd {
  public:
    owned_fd() = default;
    explicit owned_fd(int fd) : fd_(fd) {}
    owned_fd(owned_fd&& other) noexcept : fd_(other.release()) {}
    owned_fd& operator=(owned_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the handle up without closing it; the owner is empty afterwards.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the handle now, if there is one.
    void reset() {
        if (fd_ >= 0)
            close_fd(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

/// Opens `name` with the given open modes (permission 0666, or 0600 with o_private,
/// when the file is created) on the lowest free handle, or gives an empty owner. The
/// handle is close-on-exec wherever it lands: a program inherits the file only through
/// a handle_plan. A directory cannot be opened for reading.
/// On Windows "close-on-exec" means not inherited by a started program, here and below.
owned_fd open_file(const char* name, std::uint16_t modes);

/// Returns a handle from which exactly `line` and one newline are read, and then the end
/// of the input; close-on-exec wherever it lands, as open_file's. Empty when no such
/// handle can be made (no handle free, or a line longer than the host can hold back,
/// which is more than 4,095 bytes on every supported host).
owned_fd open_line_source(const char* line);

/// Called once at start: makes every handle from first_private_fd up that the caller
/// left open close-on-exec, so that a started program inherits only handles 0 to 9.
/// Nothing on Windows, whose handles vorn's programs inherit only as the C runtime
/// passes them.
void make_inherited_handles_private();

/// Returns a close-on-exec duplicate of `fd` numbered first_private_fd or above; empty
/// when `fd` is not open (errno EBADF) or no handle is free.
owned_fd dup_private(int fd);

/// Makes `to` refer to what `from` refers to; `to` is inheritable afterwards.
/// Returns 0, or -1.
int dup_onto(int from, int to);

/// True when `fd` is an open handle.
bool is_open(int fd);

/// Moves the position of `fd` to the end of its file. Returns 0, or -1.
int seek_end(int fd);

/// Moves the position of `fd` to the start of its file. Returns 0, or -1.
int seek_start(int fd);

/// Cuts the file of `fd` to nothing and moves the position to its start, so that the
/// handle (and every duplicate of it, which shares the position) writes it anew.
/// Returns 0, or -1.
int empty_file(int fd);

/// Reads at most `length` bytes of the file of `fd` from its position, unbuffered,
/// retrying after interruptions. Returns the bytes read, 0 at the end, -1 on an error.
long read_file_bytes(int fd, void* buffer, std::size_t length);

/// Writes all of `text` (length bytes) to `fd`, unbuffered, retrying after
/// interruptions. Safe in a signal handler. Returns 0, or -1.
int write_all(int fd, const char* text, std::size_t length);

/// Deletes the file `name`. Safe in a signal handler. Returns 0, or -1.
/// On Windows a file that a handle still holds open is deleted too, once the last
/// handle to it is closed.
int unlink_file(const char* name);

// ---------------------------------------------------------------------------------
// Probes for program resolution.

/// True when `name` can be opened read-only (the probe of the ".com", ".exe" and ".bat"
/// kinds). A directory does not count, as it cannot be opened as a file on the
/// original platform. Leaves no handle open.
bool probe_readable(const char* name);

/// True when `name` is a regular file that the user may execute (the host's native
/// program kind). Opens nothing.
bool probe_executable(const char* name);

/// True when `name` is a regular file, whatever its permissions (following symbolic
/// links): what tells a program file that lacks the execute permission from no file.
/// Opens nothing.
bool probe_regular_file(const char* name);

/// True when `name` is an existing directory (following symbolic links).
bool is_directory(const char* name);

/// What one stat of a directory shows: enough to tell that a name was made, removed or
/// renamed in it, that its permissions changed, or that another directory took its place.
struct directory_stamp {
    bool exists = false;   ///< the stat succeeded (what it named need not be a directory)
    bool missing = false;  ///< it failed as nothing (or no directory) has that name
    std::uint64_t device = 0;
    std::uint64_t inode = 0;    ///< 0 on a host that has none (Windows)
    std::int64_t modified = 0;  ///< modification time, nanoseconds since 1970
    std::int64_t changed = 0;   ///< status change time (Windows: creation), the same unit
    bool operator==(const directory_stamp&) const = default;
};

/// One stat of the directory that holds the file `name` (as the host resolves `name`:
/// relative names from the current directory). A failed stat gives a stamp that does not
/// exist, and the same one every time it fails for the same reason.
directory_stamp stat_directory_of(const char* name);

/// The host's clock, in the unit of directory_stamp's times.
std::int64_t clock_now();

/// True when the directory that holds `name` lies on a file system whose directory times
/// change with every name made, removed or renamed in it, in steps of at most
/// directory_time_step: on POSIX only on the local file systems that are known to
/// (file_system_keeps_times), on Windows only on fixed drives, and never when the host
/// cannot tell.
bool directory_times_trusted(const char* name);

/// What one look at a program candidate that a probe passed over shows (without following
/// a symbolic link): enough to tell that it was made executable or readable, or replaced.
struct candidate_stamp {
    bool exists = false;  ///< something has that name (a dangling link too)
    /// exists, and every change that could make it pass a probe changes the stamp: false
    /// for a symbolic link (its target changes unseen), when the look failed for another
    /// reason than the name's absence, and on a host whose times do not follow a change
    /// of permissions (Windows).
    bool watchable = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed = 0;  ///< status change time, in the unit of directory_stamp's
    bool operator==(const candidate_stamp&) const = default;
};

/// One look (lstat) at the file `name`, as stat_directory_of names it.
candidate_stamp stat_candidate(const char* name);

// ---------------------------------------------------------------------------------
// Text streams, read in text mode: a carriage return right before a line feed is
// dropped. A UTF-8 byte-order mark at the start of an input read in lines is dropped
// (never under line_end::nul or newline_bytes); an input that (outside newline_bytes)
// starts with the UTF-16LE mark is read as UTF-16 and handed on as UTF-8.
//
// On Windows every input is handed on as UTF-8 too, decoded by what it is, decided once
// per input: a mark decides (UTF-8, UTF-16LE); else, for an input read in lines, UTF-16LE
// when its bytes 2 and 4 are 0 and bytes 1 and 3 are not; else the first line holding a
// byte of 0x80 or more decides: valid UTF-8 makes it UTF-8, anything else the ANSI code
// page (a double-byte pair of code page 932 stays one character). A later line that does
// not decode is `unmappable`. Text written to a pipe or a file (write_text, write_line,
// open_line_source) is in the encoding of the input the last entry came from (UTF-8 for
// UTF-16 inputs; before any, or while that input has shown nothing but ASCII: the ANSI
// code page where it holds the text, else UTF-8); to a console it is written as Unicode.

struct text_stream;

/// Opens `name` for reading as text, with o_rdonly and the open modes `extra` (such as
/// o_nofollow). Returns null when it cannot be opened or is a directory. The stream's
/// descriptor is close-on-exec. A temporary file of vorn's is read with reread_text.
text_stream* open_text(const char* name, std::uint16_t extra = 0);

/// Reads the file of `fd` as text from its start, as open_text would, through a
/// close-on-exec duplicate that the stream owns: the file is never looked up by name
/// again, so a file put in its place cannot be read instead. `fd` stays open; its
/// position (shared with the duplicate) moves as the stream reads. Null when no
/// duplicate can be made or the file cannot be rewound. `extra` as for open_text (only
/// o_entry_text counts).
text_stream* reread_text(int fd, std::uint16_t extra = 0);

/// The stream of standard input. It is never closed.
text_stream* stdin_text();

/// Moves standard input to a private handle, from which stdin_text() reads from then
/// on, and puts the null device on handle 0: every program started afterwards reads an
/// empty input where its stage gives it none, without a change of handle 0 per start.
/// Call before anything is read from stdin_text(). False, with nothing changed, when it
/// cannot be done (standard input closed, no handle free).
bool park_standard_input();

/// True once park_standard_input() has succeeded.
bool standard_input_parked();

/// Closes a stream from open_text; standard input is left open.
void close_text(text_stream* stream);

/// What read_line found.
struct line_read {
    bool got = false;         ///< a line (possibly empty) was read; false at the end or on error
    bool error = false;       ///< the stream reported a read error (got is then false)
    bool newline = false;     ///< the line ended in a newline (else the input ended)
    bool nul = false;         ///< the line holds a NUL byte
    bool unmappable = false;  ///< the line held a character the host's text cannot hold (or
                              ///< broken UTF-16), stored as '?'
    std::size_t length = 0;   ///< the line's full length without its newline
    /// The run of backslashes ending the line, stored or not; under the double-byte rule
    /// a pair's second byte is none.
    std::size_t backslashes = 0;
};

/// What ends a line.
enum class line_end {
    newline,        ///< a newline (a carriage return before it dropped)
    nul,            ///< a NUL byte: a newline or carriage return is data, read as it is
    newline_bytes,  ///< a newline as with `newline`, but the input's start is no
                    ///< byte-order mark: its bytes are the line's (a program's output)
};

/// Reads one physical line. At most capacity - 1 characters of it are stored in
/// `buffer`, NUL-terminated, without its end; the rest of the line is consumed and
/// counted in `length`, so a caller can tell that it did not fit. Every read of a stream
/// passes the same `end`.
line_read read_line(text_stream* stream, char* buffer, std::size_t capacity,
                    line_end end = line_end::newline);

// ---------------------------------------------------------------------------------
// Output streams.

/// Standard error and standard output as buffered streams.
std::FILE* stderr_stream();
std::FILE* stdout_stream();

/// Writes `text` to `stream` and flushes it. Returns 0, or -1.
int write_text(std::FILE* stream, const char* text);

/// True when `stream` writes to a terminal (a console on Windows).
bool is_terminal(std::FILE* stream);

/// Writes `text` and a newline to `stream` and flushes it. Returns 0, or -1.
int write_line(std::FILE* stream, const char* text);

/// The encoding of the input the last entry came from, as a number that
/// set_entry_encoding takes back: a worker of a parallel run is handed it with the entry,
/// so that what it writes for the entry is in that encoding. Always 0 on POSIX, where
/// text is the bytes as they are.
int entry_encoding();

/// Makes `encoding` (from entry_encoding) the one of the entry last read.
void set_entry_encoding(int encoding);

// ---------------------------------------------------------------------------------
// Environment.

/// Called first thing with main's arguments. On Windows it replaces them by the command
/// line as the host gives it in Unicode (GetCommandLineW), split as the C runtime splits
/// it, each word in UTF-8; on POSIX nothing changes.
void take_arguments(int& argc, char**& argv);

/// The value of `name`, or null when it is not set (on Windows in UTF-8).
const char* get_env(const char* name);

/// Puts `entry` ("NAME=value") into the environment, replacing an entry of the same
/// name. The string itself is kept, not a copy: it must stay valid while it is there.
/// On Windows `entry` is UTF-8, and the host keeps a copy of it in UTF-16.
int put_env(char* entry);

/// True when text is taken as double-byte (Shift_JIS): the first non-empty of LC_ALL,
/// LC_CTYPE and LANG names the codeset SJIS, Shift_JIS, Shift-JIS, CP932 or Windows-31J
/// (in any case; the codeset is what follows the full stop, up to an @, or the whole
/// value without a full stop). Under every other locale, C, POSIX and none included,
/// bytes are single characters: names on Linux are UTF-8 whatever the locale says.
/// On Windows never: text is UTF-8 there once read, a pair of code page 932 kept whole by
/// that conversion.
bool double_byte_text();

/// The length of the text in the ANSI code page's form (Windows): its `length` bytes of
/// UTF-8 as that code page writes them when it holds every character exactly, else
/// `length`. Defined on Windows only; use counted_length.
std::size_t ansi_form_length(const char* text, std::size_t length);

/// The length of `text` (`length` bytes, NUL bytes included) as the capacities count
/// it: on POSIX its bytes; on Windows the bytes of its ANSI form, or of its UTF-8 form
/// where the ANSI code page cannot hold it, so that an ANSI listing fits as it always
/// did. Never more than `length` and never less than `length` divided by
/// bytes_per_counted_character.
inline std::size_t counted_length(const char* text, std::size_t length) {
    if constexpr (bytes_per_counted_character == 1) {
        static_cast<void>(text);
        return length;
    } else {
        return ansi_form_length(text, length);
    }
}

/// True when `c` is a Shift_JIS lead byte (0x81 to 0x9F, 0xE0 to 0xFC).
constexpr bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// ---------------------------------------------------------------------------------
// Temporary names.

/// Replaces the trailing "XXXXXX" of `name_template` by two letters, a full stop and
/// three letters and keeps the first name for which nothing exists (a dangling symbolic
/// link exists). AA.AAA is tried first; when it is taken, every other name once, in a
/// random order, so that names left behind cost nothing. Returns the template, or null
/// when every name exists or the template does not end in six X's.
char* make_temp_name(char* name_template);

/// As make_temp_name, but also creates the file empty and exclusively (owner read and
/// write only), moving on to the next name when one appears meanwhile. Returns the
/// template, or null.
char* create_temp_file(char* name_template);

/// As create_temp_file, and returns the new file's handle, open for reading and writing,
/// close-on-exec and numbered first_private_fd or above: the name is made and the file
/// created in one step, so that runs sharing a directory never take the same name, and
/// the file is written and read back through this handle (or duplicates of it), never
/// by its name, which anyone who may write the directory can give to another file.
/// Empty when no file can be made (the reason in errno: EEXIST when every name is
/// taken); a file made but not kept is deleted again.
owned_fd create_temp_handle(char* name_template);

/// The directory of the pipe files: on POSIX TMP, else TMPDIR, else /tmp; on Windows
/// TMP, else "" (the current directory). A variable set to "" counts as unset.
const char* pipe_file_directory();

/// The directory of the filter's file: TMP, else TEMP, else (on POSIX) TMPDIR, else
/// /tmp. A variable set to "" counts as unset.
const char* filter_file_directory();

/// Makes `directory` the directory of the pipe files and of the filter's file for the
/// rest of the process, whatever TMP and TEMP say (a worker of a parallel run, in the
/// run's private directory); null goes back to the variables. Kept, not copied.
void set_temp_directory(const char* directory);

/// What joins `directory` and a name in it: "" when the directory is empty or ends in
/// a slash or a backslash, else the host's separator ("/" on POSIX, "\\" on Windows).
const char* temp_joint(const char* directory);

/// Records `name` as a temporary file to delete when the process is cut short (kept,
/// not copied: it must stay valid until forgotten). Returns a slot for
/// forget_temp_file, or -1 when all slots are taken.
int remember_temp_file(const char* name);

/// Stops remembering the name in `slot` (nothing for -1).
void forget_temp_file(int slot);

/// Deletes every remembered temporary file and forgets it. Safe in a signal handler.
void remove_temp_files();

// ---------------------------------------------------------------------------------
// Programs.

/// The host's monotonic clock, in nanoseconds from a start of its own: what a program's
/// deadline is measured on.
inline std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// No deadline: a program runs as long as it takes.
inline constexpr std::int64_t no_deadline = 0;

/// How long a program that was sent SIGTERM at its deadline has before it gets SIGKILL.
inline constexpr std::int64_t kill_grace = std::int64_t{2'000'000'000};

/// One step of what a started program's handles 0 to 9 are made: `target` becomes a copy
/// of what `source` refers to at that step (inheritable).
struct handle_step {
    int target;  ///< 0 to 9
    int source;  ///< first_private_fd or above, or a handle 0 to 9 as the steps before left it
};

/// The steps, in order, that make a started program's handles what its stage says. They
/// are applied for the program alone: the caller's own handles are the same before, while
/// and after it runs. A step whose source is not open changes nothing.
struct handle_plan {
    static constexpr std::size_t capacity = 16;
    handle_step steps[capacity] = {};
    std::size_t count = 0;

    /// Appends a step; false, with nothing added, when the plan is full.
    bool add(int target, int source) {
        if (count == capacity)
            return false;
        steps[count++] = {target, source};
        return true;
    }
};

/// How a started program ended, or why nothing ran.
enum class spawn_end : std::uint8_t {
    exited,         ///< the program exited; `code` is its exit code (0 to 255)
    signaled,       ///< the program was ended by a signal (on Windows: an NTSTATUS code)
    not_started,    ///< nothing started; `code` is the errno value that says why
    tail_too_long,  ///< the caller's command tail was over its limit; nothing started
    timed_out,      ///< the program still ran at its deadline and was ended (POSIX: its
                    ///< group SIGTERM, then SIGKILL; Windows: its job object ended)
};

/// What spawn_wait gives back.
struct spawn_result {
    spawn_end end = spawn_end::exited;
    /// exited: the exit code. signaled: the byte a status shows for it, 128 + the signal
    /// (on Windows the exit code's low 8 bits). timed_out: 128 + the last signal it needed
    /// (SIGTERM, or SIGKILL when it outlived the grace), on Windows 1. not_started: an
    /// errno value.
    int code = 0;
    /// signaled: the signal (on Windows SIGINT for Ctrl-C's 0xC000013A, else 0).
    /// timed_out: the last signal it needed (on Windows 0).
    int signal = 0;

    /// The program ran (and has ended).
    bool ran() const {
        return end == spawn_end::exited || end == spawn_end::signaled ||
               end == spawn_end::timed_out;
    }
    bool operator==(const spawn_result&) const = default;
};

/// What a program is started with: made by the caller, whose rules say what the
/// program receives.
struct spawn_request {
    const char* file;  ///< the program file, as a command names it
    /// What the program receives, null-terminated. argv[0] is left for spawn_wait, which
    /// puts `file` there as handed to the file system (on Windows in double quotes when
    /// it holds a blank); where child_splits_command_line, argv[1] is the command tail
    /// whole (without its first blank), or null.
    const char** argv;
    std::size_t argv_bytes;  ///< the bytes argv and the texts it points to take
    /// The file is the command interpreter: where child_splits_command_line, its command
    /// line starts with interpreter_options (not counted in the tail).
    bool interpreter = false;
    /// When set (POSIX only), argv[1] is left for spawn_wait too, which puts this file
    /// there as handed to the file system: the script that `file`, a shell, runs.
    const char* script = nullptr;
    /// When not no_deadline, a moment of steady_now(): the program starts in a group of
    /// its own (POSIX: a process group, Windows: a job object), and should it still run
    /// then, the group is ended.
    std::int64_t deadline = no_deadline;
};

/// Runs request.file and waits for it. Buffered stream output is flushed first. The
/// child inherits the open handles that are not close-on-exec, made what `handles` says
/// (on POSIX by the child itself before it execs, on Windows around the start), the
/// environment and the caller's signal mask; a signal with a handler from
/// on_termination_signals is at its default in it, an ignored one stays ignored. The
/// start copies no memory: the child shares vorn's until it execs.
/// Returns how the program ended: its exit code, or the signal that ended it; or
/// not_started with the reason (the program is missing, not executable, not a format
/// the host can run). On Windows an exit code of 0xC0000000 and above counts as signaled.
///
/// With a deadline the program and every process it starts are one group, which this
/// process ends when the deadline passes (timed_out): on POSIX the group gets SIGTERM
/// (and SIGCONT, so that a stopped one hears it), and whatever of it is left SIGKILL
/// kill_grace later, or at once should the program end before; on Windows the job object
/// is ended. A deadline passed already starts nothing: timed_out, as for a program that
/// SIGTERM ended. The time is measured here, in the wait. On POSIX the group is made the
/// terminal's foreground group while the program runs where this process's handle 0 is
/// its controlling terminal and this process is in the foreground (so that a program can
/// ask the terminal), and given back after; a termination signal is passed on to the
/// whole group, and a program that the terminal's Ctrl-C or Ctrl-\ ended ends this
/// process too, once it has gone, as if the signal had reached both; a program that the
/// terminal stopped (Ctrl-Z) stops this process's own group, the terminal given back,
/// and is continued with it.
spawn_result spawn_wait(const spawn_request& request, const handle_plan& handles = {});

/// The reason a failure carries for a command tail over its limit, where an errno value
/// stands otherwise.
inline constexpr int spawn_tail_too_long = -1;

// ---------------------------------------------------------------------------------
// Signals and exit.

/// Called once at start: makes `handler` the handler of the termination signals
/// (SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGPIPE, SIGQUIT), except of those that are ignored at
/// that moment: a signal the caller ignored (nohup, `&` in a script) stays ignored, for
/// vorn and its children. Sets SIGCHLD back to its default, so that every child can be
/// waited for. A started child sets back to their defaults the signals given a handler
/// here and those that had a handler already (a runtime's, a preloaded library's).
/// While spawn_wait waits for a program, a termination signal does not reach `handler`
/// at once: it is passed on to the program (unless the terminal sent it to both), and
/// `handler` runs with it once the program has gone.
/// On Windows the termination signals are SIGINT (Ctrl-C, and Ctrl-Break taken from the
/// console as SIGINT), SIGTERM and SIGABRT; the keys reach the handler on a thread of
/// their own.
void on_termination_signals(void (*handler)(int));

/// Sets the termination signals to be ignored. Safe in a signal handler.
void ignore_termination_signals();

/// Holds back (true) the termination signals, so that a file can be created and
/// recorded for deletion without a signal in between, or puts the signal mask back as
/// it was before the hold (false). Holds do not nest.
void hold_termination_signals(bool hold);

/// True when `result` says that the child was ended by a write to a pipe nobody reads
/// any more (SIGPIPE): whoever read the output has gone.
/// Always false on Windows, which has no SIGPIPE.
bool ended_by_broken_pipe(const spawn_result& result);

/// Ends the process by `signal_number` with the signal's default action, so that the
/// caller sees a death by that signal. Safe in a signal handler. Returns only where the
/// process survives it: on Windows, which ends no process by a signal (the caller then
/// exits with 1).
void end_by_signal(int signal_number);

/// Flushes and closes the streams and ends the process with `code`.
[[noreturn]] void exit_process(int code);

/// Ends the process with `code` at once, without flushing. Safe in a signal handler.
[[noreturn]] void exit_now(int code);

}  // namespace platform

// The mechanics of a run of several entries at once.
#include "platform/workers.h"  // IWYU pragma: export
