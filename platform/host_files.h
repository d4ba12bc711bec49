// What platform_common.cpp needs from the host's own file: the pieces of the platform
// services that differ between hosts below the shared logic. Internal to platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#if defined(_WIN32)
#include <string>
#endif

namespace platform {

#if defined(_WIN32)
/// What the bytes of a Windows input are, once decided.
enum class text_code : std::uint8_t {
    undecided,  ///< nothing but ASCII so far
    utf8,
    ansi,  ///< the ANSI code page
};
#endif

/// An input read as text; both hosts wrap a C stream. Its first bytes are looked at
/// before anything else is read, for a byte-order mark: what was read ahead and is no
/// mark waits in `ahead`.
struct text_stream {
    std::FILE* file;
    bool started = false;  ///< the start has been looked at
    bool utf16 = false;    ///< read as UTF-16LE (a mark, or on Windows its bytes, said so)
    bool ended = false;    ///< the end came inside what was read ahead
#if defined(_WIN32)
    /// What a program wrote for an entry: read in that entry's encoding, no mark looked for.
    bool entry_text = false;
    text_code code = text_code::undecided;  ///< of a stream that is not UTF-16
    std::string raw = {};                   ///< a line's bytes before they are decoded
#endif
    unsigned char ahead[4] = {};
    unsigned char ahead_count = 0;
    unsigned char ahead_next = 0;
    std::int32_t held = -1;       ///< a character read one too far, or -1
    std::int32_t held_unit = -1;  ///< a UTF-16 unit read one too far, or -1
};

/// Writes `code_point` in UTF-8 to `out` (room for 4 bytes) and returns the number of
/// bytes, or -1 for a surrogate or a value past U+10FFFF.
int encode_utf8(std::uint32_t code_point, char* out);

namespace host {

/// True when something has the name `name` (a dangling symbolic link too).
bool name_exists(const char* name);

/// Creates `name` empty and exclusively, owner read and write only, and returns its
/// handle, open for reading and writing and not inherited by children; -1 with errno
/// EEXIST when the name exists already, or with another errno on any other failure.
int open_exclusive(const char* name);

/// A number that differs from run to run, for where a walk of temporary names starts.
/// Not for secrets: the names are claimed by exclusive creation, never by guessing.
std::uint64_t random_seed();

/// A stream reading text from `fd`, which it then owns; null when the host cannot make
/// one (standard input then stays where it is, see park_standard_input).
std::FILE* stream_of(int fd);

/// Reads the first byte of `file` as it is, without the host's text-mode translation, and
/// before the stream has buffered anything; EOF at the end.
int first_byte(std::FILE* file);

/// Makes the rest of `file` read as it is (`raw`: NUL-separated or UTF-16 input) or in
/// the host's text mode. Nothing has been buffered by the stream yet.
void read_raw(std::FILE* file, bool raw);

/// The byte that ends an input read in the host's text mode, or -1 for none.
int text_end_byte();

/// Writes `code_point` in the host's text to `out` (room for 4 bytes) and returns the
/// number of bytes, or -1 when the host's text cannot hold it.
int encode_char(std::uint32_t code_point, char* out);

#if defined(_WIN32)
/// Looks at what a mark did not decide at the start of `stream`: the bytes of UTF-16LE
/// without a mark (only for an input read in lines, `in_lines`), or, for entry text, the
/// encoding of the entry last read.
void decide_start(text_stream* stream, bool in_lines);

/// Turns the line of `stream` gathered in its `raw` (`stored` bytes of it kept, of
/// result.length) into UTF-8 in `buffer` (capacity bytes, NUL-terminated), deciding the
/// stream's encoding at its first line holding a byte of 0x80 or more; sets result's
/// length, backslashes and unmappable for the decoded text.
void decode_line(text_stream* stream, std::size_t stored, char* buffer, std::size_t capacity,
                 line_read& result);

/// Notes that a line of `stream` was read: an input's encoding is then the one that what
/// is written for its entry follows.
void note_line(const text_stream* stream);
#endif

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
