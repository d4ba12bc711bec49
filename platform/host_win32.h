// The constants of platform.h that are the Windows host's own. Included by platform.h.
#pragma once

namespace platform {

/// A file that reads as empty and takes whatever is written to it.
inline constexpr char null_device[] = "NUL";

/// The character that starts the command interpreter's options on this host.
constexpr unsigned char switch_char() {
    return '/';
}

/// The separator of the elements of PATH on this host.
inline constexpr char path_separator = ';';

/// The command interpreter that stands in when COMSPEC is unset (Windows always sets it).
inline constexpr const char* host_shell = "C:\\Windows\\System32\\cmd.exe";

/// True when a program word without a directory part is looked for in the current
/// directory before PATH, as Windows itself does.
inline constexpr bool search_current_directory_first = true;

/// True when a volume of the drive type `drive_type` (GetDriveType) whose file system is
/// named `file_system` keeps directory times that the program search may trust (see
/// directory_times_trusted): a local fixed disk or a RAM disk, and not FAT, whose times
/// are of two seconds.
constexpr bool volume_keeps_times(unsigned drive_type, const char* file_system) {
    constexpr unsigned drive_fixed = 3;
    constexpr unsigned drive_ramdisk = 6;
    if (drive_type != drive_fixed && drive_type != drive_ramdisk)
        return false;
    const char fat[] = "FAT";
    for (int i = 0; i < 3; ++i) {
        char c = file_system[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != fat[i])
            return true;
    }
    return false;
}

/// True when a file named exactly as the word, without an extension, is a program kind
/// of its own. On Windows only ".com", ".exe" and ".bat" are.
inline constexpr bool bare_name_is_program = false;

/// Characters that the host's command interpreter takes as syntax even where vorn hands
/// it words as data, so that an entry holding one must not reach it: cmd.exe chains
/// commands at `&`, escapes with `^` and expands `%NAME%` even inside double quotes.
inline constexpr char interpreter_syntax[] = "&^%";

}  // namespace platform
