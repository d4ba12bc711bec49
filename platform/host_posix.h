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

/// The command interpreter that stands in when COMSPEC is unset.
inline constexpr const char* host_shell = "/bin/sh";

/// True when a program word without a directory part is looked for in the current
/// directory before PATH. Not here: only an empty PATH element or "." names it, as for
/// every POSIX tool, so a planted program in a listing's directory never runs.
inline constexpr bool search_current_directory_first = false;

/// True when a file system of the statfs type `type` keeps directory times that the
/// program search may trust (see directory_times_trusted).
constexpr bool file_system_keeps_times(long type) {
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x01021997UL:  // 9P (virtual machines, WSL)
        case 0x00C36400UL:  // Ceph
        case 0x564CUL:      // NCP
        case 0x7461636FUL:  // OCFS2
        case 0x01161970UL:  // GFS2
        case 0x0BD00BD0UL:  // Lustre
        case 0x4D44UL:      // FAT: times of two seconds
            return false;
        default:
            return true;
    }
}

/// The coarsest step of the directory times of a file system the program search trusts,
/// in nanoseconds (FAT, of two seconds, is not trusted at all).
inline constexpr long long directory_time_step = 1000000000LL;

/// True when a file named exactly as the word, without an extension, is a program kind
/// of its own (an executable regular file), probed after ".com", ".exe" and ".bat".
inline constexpr bool bare_name_is_program = true;

/// Characters that the host's command interpreter takes as syntax even where vorn hands
/// it words as data, so that an entry holding one must not reach it. None here: the
/// POSIX interpreter is given every word as data.
inline constexpr char interpreter_syntax[] = "";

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

}  // namespace platform
