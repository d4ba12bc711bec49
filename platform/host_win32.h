// The constants of platform.h that are the Windows host's own. Included by platform.h.
#pragma once

#include <cstddef>

namespace platform {

/// A file that reads as empty and takes whatever is written to it.
inline constexpr char null_device[] = "NUL";

/// The character that starts the command interpreter's options on this host.
constexpr unsigned char switch_char() {
    return '/';
}

/// The signal a write to a pipe nobody reads raises: none here (Windows has no SIGPIPE;
/// the write fails). A run whose reader has gone ends by it where it is not 0.
inline constexpr int broken_pipe_signal = 0;

/// The separator of the elements of PATH on this host.
inline constexpr char path_separator = ';';

/// The longest name vorn hands the host, in characters (as on POSIX).
inline constexpr std::size_t longest_name = 4095;

/// The most bytes of UTF-8 text one character that the capacities count may take: a
/// capacity counts the bytes of a text's ANSI form, and one ANSI byte stands for up to
/// three bytes of UTF-8 (the euro sign of code page 1252).
inline constexpr std::size_t bytes_per_counted_character = 3;

/// The command interpreter that stands in when COMSPEC is unset (Windows always sets it).
inline constexpr const char* host_shell = "C:\\Windows\\System32\\cmd.exe";

/// True when a program word without a directory part is looked for in the current
/// directory before PATH, as Windows itself does.
inline constexpr bool search_current_directory_first = true;

/// True when a volume of the drive type `drive_type` (GetDriveType) keeps directory times
/// that the program search may trust (see directory_times_trusted): a local fixed disk or
/// a RAM disk; not a network drive, nor a removable one.
constexpr bool volume_keeps_times(unsigned drive_type) {
    constexpr unsigned drive_fixed = 3;
    constexpr unsigned drive_ramdisk = 6;
    return drive_type == drive_fixed || drive_type == drive_ramdisk;
}

/// The coarsest step of the directory times of a file system the program search trusts,
/// in nanoseconds: FAT keeps times of two seconds, and its file system name cannot be
/// asked for on every host without reading the volume.
inline constexpr long long directory_time_step = 2000000000LL;

/// True when a file named exactly as the word, without an extension, is a program kind
/// of its own. On Windows only ".com", ".exe" and ".bat" are.
inline constexpr bool bare_name_is_program = false;

/// True when a program file that the host refuses as no format it knows is run by
/// host_shell as its script. Not on Windows: what it cannot start is not a script.
inline constexpr bool plain_file_runs_under_shell = false;

/// True when the host's command interpreter is cmd.exe, whose own internal commands
/// beyond the original list (MOVE, START, PUSHD, ...) are built-ins too, as here.
inline constexpr bool interpreter_is_cmd = true;

/// What the command interpreter is started with before its switch word: no AutoRun
/// commands from the registry (/D), no expansion of !NAME! (/V:OFF) whatever the
/// registry asks for. Not part of the command tail, whose limit is the original one.
inline constexpr char interpreter_options[] = "/D /V:OFF";

/// Characters that the host's command interpreter takes as syntax even where vorn hands
/// it words as data, so that an entry holding one must not reach it: cmd.exe chains
/// commands at `&`, escapes with `^` and expands `%NAME%` even inside double quotes.
inline constexpr char interpreter_syntax[] = "&^%";

/// Characters that a name given as data must not hold because the programs of this host
/// expand them as wildcards themselves, whatever the quoting: `?` and `*`. No Windows
/// name holds them, and `dir` writes a `?` for every character its code page lacks, so
/// `del "??.txt"` would delete every name of two characters.
inline constexpr char wildcard_characters[] = "?*";

/// True when names handed to the file system have each backslash turned into a slash.
/// Not here: the backslash is the host's own separator, so a name is used as written.
inline constexpr bool names_map_backslashes = false;

/// Where the temporary files go: the first of the variables that is set and not empty,
/// else the default; pipe files without TMP go to the current directory, as they always
/// have here.
inline constexpr const char* pipe_dir_variables[] = {"TMP"};
inline constexpr const char* filter_dir_variables[] = {"TMP", "TEMP"};
inline constexpr char pipe_dir_default[] = "";
inline constexpr char filter_dir_default[] = "/tmp";

/// The separator that joins a directory and a temporary name.
inline constexpr char temp_separator[] = "\\";

/// The first argument word that asks for the help text on standard output, as --help
/// does, besides --help itself; empty for none. `/?`, as every tool of the host takes it.
inline constexpr char help_word[] = "/?";

/// True where a started program receives its command line whole and splits it itself (with its own
/// runtime's start-up code); false where it receives argv.
inline constexpr bool child_splits_command_line = true;

/// The file that holds the licence's whole text where vorn is installed from its package.
inline constexpr char licence_file[] = "LICENSE.txt";

}  // namespace platform
