// The constants of platform.h that are the POSIX host's own. Included by platform.h.
#pragma once

namespace platform {

/// A file that reads as empty and takes whatever is written to it.
inline constexpr char null_device[] = "/dev/null";

/// The character that starts the command interpreter's options on this host.
constexpr unsigned char switch_char() {
    return '-';
}

/// The separator of the elements of PATH on this host.
inline constexpr char path_separator = ':';

/// The command interpreter that stands in when COMSPEC is unset.
inline constexpr const char* host_shell = "/bin/sh";

/// True when a file named exactly as the word, without an extension, is a program kind
/// of its own (an executable regular file), probed after ".com", ".exe" and ".bat".
inline constexpr bool bare_name_is_program = true;

/// Characters that the host's command interpreter takes as syntax even where vorn hands
/// it words as data, so that an entry holding one must not reach it. None here: the
/// POSIX interpreter is given every word as data.
inline constexpr char interpreter_syntax[] = "";

/// The first argument word that asks for the help text on standard output, as --help
/// does, besides --help itself; empty for none. None here: on POSIX `/?` is a name like any other.
inline constexpr char help_word[] = "";

}  // namespace platform
