// What platform_common.cpp needs from the host's own file: the pieces of the platform
// services that differ between hosts below the shared logic. Internal to platform/.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

/// An input read as text; both hosts wrap a C stream.
struct text_stream {
    std::FILE* file;
};

namespace host {

/// True when something has the name `name` (a dangling symbolic link too).
bool name_exists(const char* name);

/// Creates `name` empty and exclusively, owner read and write only, and returns its
/// handle, open for writing and not inherited by children; -1 with errno EEXIST when the
/// name exists already, or with another errno on any other failure.
int open_exclusive(const char* name);

/// A number that differs from run to run, for where a walk of temporary names starts.
/// Not for secrets: the names are claimed by exclusive creation, never by guessing.
std::uint64_t random_seed();

/// A stream reading text from `fd`, which it then owns; null when the host cannot make
/// one (standard input then stays where it is, see park_standard_input).
std::FILE* stream_of(int fd);

/// The next byte of `file`, or EOF; the stream is used by one thread only.
inline int next_byte(std::FILE* file) {
#if defined(_WIN32)
    return std::getc(file);
#else
    return getc_unlocked(file);
#endif
}

}  // namespace host
}  // namespace platform
