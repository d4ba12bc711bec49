// The constants of platform.h that are the POSIX host's own. Included by platform.h.
#pragma once

#include <csignal>
#include <cstddef>

namespace platform {

/// A file that reads as empty and takes whatever is written to it.
inline constexpr char null_device[] = "/dev/null";

/// The character that starts the command interpreter's options on this host.
constexpr unsigned char switch_char() {
    return '-';
}

/// The signal a write to a pipe nobody reads raises. A run whose reader has gone ends
/// by it where it is not 0.
inline constexpr int broken_pipe_signal = SIGPIPE;

/// The separator of the elements of PATH on this host.
inline constexpr char path_separator = ':';

/// The longest name the host takes, in characters (PATH_MAX less its NUL).
inline constexpr std::size_t longest_name = 4095;

/// The most bytes of text one character that the capacities count may take. Here a
/// capacity counts bytes, so a text of n counted characters is n bytes.
inline constexpr std::size_t bytes_per_counted_character = 1;

/// The command interpreter that stands in when COMSPEC is unset.
inline constexpr const char* host_shell = "/bin/sh";

/// True when a program word without a directory part is looked for in the current
/// directory before PATH. Not here: only an empty PATH element or "." names it, as for
/// every POSIX tool, so a planted program in a listing's directory never runs.
inline constexpr bool search_current_directory_first = false;

/// True when a file system of the statfs type `type` keeps directory times that the
/// program search may trust (see directory_times_trusted): a local one whose directory
/// times change with every name made, removed or renamed. Overlay is one too, as its
/// upper layer keeps times as any local file system does and its lower layers do not
/// change under a running container. Anything else (network, FUSE, shared folders of
/// virtual machines, cluster file systems, FAT with its two-second times, one nobody
/// listed yet) is searched afresh every time.
constexpr bool file_system_keeps_times(long type) {
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
        case 0xF2F52010UL:  // F2FS
        case 0x794C7630UL:  // overlay
            return true;
        default:
            return false;
    }
}

/// The coarsest step of the directory times of a file system the program search trusts,
/// in nanoseconds (FAT, of two seconds, is not trusted at all).
inline constexpr long long directory_time_step = 1000000000LL;

/// True when a file named exactly as the word, without an extension, is a program kind
/// of its own (an executable regular file), probed after ".com", ".exe" and ".bat".
inline constexpr bool bare_name_is_program = true;

/// True when a program file that the host refuses as no format it knows (ENOEXEC: a
/// script without "#!") is run by host_shell as its script, as execvp and every shell
/// run it: argv "host_shell FILE ARGS...".
inline constexpr bool plain_file_runs_under_shell = true;

/// True when the host's command interpreter is cmd.exe, whose own internal commands
/// beyond the original list (MOVE, START, PUSHD, ...) are built-ins too. Not here: the
/// POSIX interpreter has none of them, and such a word is a program like any other.
inline constexpr bool interpreter_is_cmd = false;

/// What the command interpreter is started with before its switch word: nothing here.
inline constexpr char interpreter_options[] = "";

/// Characters that the host's command interpreter takes as syntax even where vorn hands
/// it words as data, so that an entry holding one must not reach it. None here: the
/// POSIX interpreter is given every word as data.
inline constexpr char interpreter_syntax[] = "";

/// Characters that a name given as data must not hold because the programs of this host
/// expand them as wildcards themselves, whatever the quoting. None here: the shell
/// expands wildcards, and vorn starts no shell on data; `*` and `?` are a name's
/// characters.
inline constexpr char wildcard_characters[] = "";

/// True when names handed to the file system have each backslash turned into a slash,
/// as here: a backslash in a name from data would name another file (`..\..\x` two
/// directories up, `\etc\x` an absolute one).
inline constexpr bool names_map_backslashes = true;

/// Where the temporary files go: the first of the variables that is set and not empty,
/// else the default. Never the current directory, where a listing would show them and a
/// read-only directory would fail every pipe.
inline constexpr const char* pipe_dir_variables[] = {"TMP", "TMPDIR"};
inline constexpr const char* filter_dir_variables[] = {"TMP", "TEMP", "TMPDIR"};
inline constexpr char pipe_dir_default[] = "/tmp";
inline constexpr char filter_dir_default[] = "/tmp";

/// The separator that joins a directory and a temporary name.
inline constexpr char temp_separator[] = "/";

/// The first argument word that asks for the help text on standard output, as --help
/// does, besides --help itself; empty for none. None here: on POSIX `/?` is a name like any other.
inline constexpr char help_word[] = "";

/// True where a started program receives its command line whole and splits it itself; false where
/// it receives argv.
inline constexpr bool child_splits_command_line = false;

/// The file that holds the licence's whole text where vorn is installed from its package.
inline constexpr char licence_file[] = "LICENSE";

}  // namespace platform
