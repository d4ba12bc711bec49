// The platform services that read the same on every host: the start-up splitting of a
// command tail, reading a text line, the walk of the temporary names and the record of
// the temporary files to delete. What they need from the host comes from host_files.h.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/temp_name_walk.h"

namespace platform {
namespace {

text_stream standard_input{stdin};

// The files remember_temp_file was told of. A signal handler reads the table, so its
// slots are atomic pointers; a line needs two, the filter one more (a few to spare).
std::atomic<const char*> remembered[6];
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

// ---------------------------------------------------------------------------------

namespace {

// A text stream that owns `fd` from now on; null when no stream can be made over it.
text_stream* text_stream_over(owned_fd fd, std::uint16_t extra) {
    std::FILE* file = host::stream_of(fd.get());
    if (file == nullptr)
        return nullptr;
    fd.release();
    auto* stream = new text_stream{file};
#if defined(_WIN32)
    stream->entry_text = (extra & o_entry_text) != 0;
#else
    (void)extra;
#endif
    return stream;
}

}  // namespace

text_stream* open_text(const char* name, std::uint16_t extra) {
    owned_fd fd = open_file(name, o_rdonly | (extra & ~o_entry_text));
    if (!fd)
        return nullptr;
    // Keep the input's descriptor out of the range a command can name.
    if (fd.get() < first_private_fd) {
        fd = dup_private(fd.get());
        if (!fd)
            return nullptr;
    }
    return text_stream_over(std::move(fd), extra);
}

text_stream* reread_text(int fd, std::uint16_t extra) {
    owned_fd copy = dup_private(fd);
    if (!copy || seek_start(copy.get()) != 0)
        return nullptr;
    return text_stream_over(std::move(copy), extra);
}

int encode_utf8(std::uint32_t code_point, char* out) {
    auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        out[0] = byte(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = byte(0xC0 | code_point >> 6);
        out[1] = byte(0x80 | (code_point & 0x3F));
        return 2;
    }
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        return -1;
    if (code_point < 0x10000) {
        out[0] = byte(0xE0 | code_point >> 12);
        out[1] = byte(0x80 | (code_point >> 6 & 0x3F));
        out[2] = byte(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | code_point >> 18);
    out[1] = byte(0x80 | (code_point >> 12 & 0x3F));
    out[2] = byte(0x80 | (code_point >> 6 & 0x3F));
    out[3] = byte(0x80 | (code_point & 0x3F));
    return 4;
}

text_stream* stdin_text() {
    return &standard_input;
}

bool park_standard_input() {
    if (standard_input_parked())
        return true;
    owned_fd kept = dup_private(0);
    if (!kept)
        return false;
    std::FILE* file = host::stream_of(kept.get());
    if (file == nullptr)
        return false;
    kept.release();
    owned_fd empty = open_file(null_device, o_rdonly);
    if (!empty || dup_onto(empty.get(), 0) != 0) {
        std::fclose(file);
        return false;
    }
    // Landed on 0 itself, the null device stays there.
    if (empty.get() == 0)
        empty.release();
    standard_input.file = file;
    // The private handle goes with the process, not before it, whichever way it ends.
    std::atexit([] { std::fclose(standard_input.file); });
    return true;
}

bool standard_input_parked() {
    return standard_input.file != stdin;
}

void close_text(text_stream* stream) {
    if (stream == nullptr || stream == &standard_input)
        return;
    std::fclose(stream->file);
    delete stream;
}

namespace {

constexpr std::int32_t end_of_input = -1;
// The character of a UTF-16 input that is none: a lone surrogate, a last odd byte.
constexpr std::int32_t broken_char = 0x7FFFFFFF;

// The next byte of the stream: what was read ahead at its start, then the stream.
int next_byte(text_stream* stream) {
    if (stream->ahead_next < stream->ahead_count)
        return stream->ahead[stream->ahead_next++];
    if (stream->ended)
        return EOF;
    return host::next_byte(stream->file);
}

// Looks at the start of the input once: a UTF-8 mark is dropped, the UTF-16LE mark makes
// the input UTF-16. Reads ahead only as far as the bytes can still be a mark, so that a
// line typed at a terminal is never held back. NUL-ended entries keep a UTF-8 mark (a
// Linux name may begin with those bytes); a program's output is never searched for a
// mark at all: its bytes are the name.
void look_at_start(text_stream* stream, line_end end) {
    stream->started = true;
#if defined(_WIN32)
    if (stream->entry_text) {
        host::decide_start(stream, end == line_end::newline);
        host::read_raw(stream->file, end == line_end::nul);
        return;
    }
#endif
    auto take = [stream]() {
        int c = host::first_byte(stream->file);
        if (c != EOF)
            stream->ahead[stream->ahead_count++] = static_cast<unsigned char>(c);
        return c;
    };
    if (end != line_end::newline_bytes) {
        int c = take();
        if (c == 0xEF && end == line_end::newline && take() == 0xBB && take() == 0xBF) {
            stream->ahead_count = 0;
#if defined(_WIN32)
            stream->code = text_code::utf8;
#endif
        } else if (c == 0xFF && take() == 0xFE) {
            stream->ahead_count = 0;
            stream->utf16 = true;
        }
#if defined(_WIN32)
        else if (stream->ahead_count > 0) {
            host::decide_start(stream, end == line_end::newline);
        }
#endif
    }
    bool raw = stream->utf16 || end == line_end::nul;
    host::read_raw(stream->file, raw);
    // What text mode would have taken for the end of the input may have been read ahead.
    if (!raw) {
        for (unsigned char i = 0; i < stream->ahead_count; ++i) {
            if (stream->ahead[i] == host::text_end_byte()) {
                stream->ahead_count = i;
                stream->ended = true;
                break;
            }
        }
    }
}

// The next UTF-16 code unit, or -1 at the end (a last odd byte gives broken_char).
std::int32_t next_unit(text_stream* stream) {
    if (stream->held_unit >= 0) {
        std::int32_t unit = stream->held_unit;
        stream->held_unit = -1;
        return unit;
    }
    int low = next_byte(stream);
    if (low == EOF)
        return -1;
    int high = next_byte(stream);
    return high == EOF ? broken_char : low | high << 8;
}

// The next UTF-16 character: a code point (broken_char for a lone surrogate or a last
// odd byte), or end_of_input at the end.
std::int32_t next_char(text_stream* stream) {
    if (stream->held >= 0) {
        std::int32_t c = stream->held;
        stream->held = -1;
        return c;
    }
    std::int32_t u = next_unit(stream);
    if (u < 0)
        return end_of_input;
    if (u < 0xD800 || u > 0xDFFF || u == broken_char)
        return u;
    if (u > 0xDBFF)
        return broken_char;
    std::int32_t v = next_unit(stream);
    if (v < 0xDC00 || v > 0xDFFF) {
        // A lone high surrogate: what follows it is read again as a unit of its own.
        stream->held_unit = v;
        return broken_char;
    }
    return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
}

// Keeps the characters of a line in a buffer of `capacity` bytes, counting what does
// not fit. Used by value inside one loop, so that its counters stay in registers while
// the buffer is written.
struct line_keeper {
    char* buffer;
    std::size_t capacity;
    std::size_t stored = 0;
    std::size_t length = 0;
    std::size_t backslashes = 0;
    // Under the double-byte rule a pair's second byte is never a backslash, so it cannot
    // make the line continue. The locale is asked at the first lead byte only.
    int pairs = -1;
    bool trail = false;

    void keep(char c) {
        if (stored + 1 < capacity)
            buffer[stored++] = c;
        backslashes = c == '\\' && !trail ? backslashes + 1 : 0;
        bool lead = !trail && is_lead_byte(static_cast<unsigned char>(c));
        if (lead && pairs < 0)
            pairs = double_byte_text() ? 1 : 0;
        trail = lead && pairs == 1;
        ++length;
    }

    void finish(line_read& result) const {
        if (capacity > 0)
            buffer[stored] = '\0';
        result.length = length;
        result.backslashes = backslashes;
    }
};

// The bytes of a stream once what was read ahead at its start is used up: the stream
// alone, in locals, so that the loop below reloads nothing after every byte it stores.
struct stream_bytes {
    std::FILE* file;
    int next() { return host::next_byte(file); }
    void put_back(int c) {
        if (c != EOF)
            ungetc(c, file);
    }
};

// The bytes of a stream while some read ahead are left, or the input ended among them.
struct ahead_bytes {
    text_stream* stream;
    bool last_from_ahead = false;
    int next() {
        last_from_ahead = stream->ahead_next < stream->ahead_count;
        return next_byte(stream);
    }
    void put_back(int c) {
        if (last_from_ahead)
            --stream->ahead_next;
        else if (c != EOF)
            ungetc(c, stream->file);
    }
};

// A line of bytes as they are, the common case.
template <class Bytes>
line_read gather_bytes(Bytes bytes, line_end end, line_keeper line) {
    line_read result;
    const int terminator = end == line_end::nul ? 0 : '\n';
    int c;
    while ((c = bytes.next()) != EOF) {
        result.got = true;
        if (c == terminator) {
            result.newline = true;
            break;
        }
        if (c == '\r' && end != line_end::nul) {
            int after = bytes.next();
            if (after == '\n') {
                result.newline = true;
                break;
            }
            bytes.put_back(after);
        }
        if (c == 0)
            result.nul = true;
        line.keep(static_cast<char>(c));
    }
    line.finish(result);
    return result;
}

// A line of a UTF-16 input, turned into the host's text.
line_read gather_utf16(text_stream* stream, line_end end, line_keeper line) {
    line_read result;
    const std::int32_t terminator = end == line_end::nul ? 0 : '\n';
    std::int32_t c;
    while ((c = next_char(stream)) != end_of_input) {
        result.got = true;
        if (c == terminator) {
            result.newline = true;
            break;
        }
        if (c == '\r' && end != line_end::nul) {
            std::int32_t after = next_char(stream);
            if (after == '\n') {
                result.newline = true;
                break;
            }
            stream->held = after;
        }
        if (c == 0)
            result.nul = true;
        char bytes[4];
        int count = c == broken_char ? -1 : host::encode_char(static_cast<std::uint32_t>(c), bytes);
        if (count < 0) {
            result.unmappable = true;
            line.keep('?');
        }
        for (int i = 0; i < count; ++i) line.keep(bytes[i]);
    }
    line.finish(result);
    return result;
}

}  // namespace

line_read read_line(text_stream* stream, char* buffer, std::size_t capacity, line_end end) {
    if (!stream->started) {
        look_at_start(stream, end);
        // A first read that failed (or that a signal cut short) is an error, not an
        // input to read again.
        if (std::ferror(stream->file)) {
            line_read failed;
            failed.error = true;
            return failed;
        }
    }
    line_keeper line{buffer, capacity};
    line_read result;
    if (stream->utf16)
        result = gather_utf16(stream, end, line);
#if defined(_WIN32)
    else {
        // The bytes as they are first, kept as far as they could fill the buffer (text
        // never gets shorter as UTF-8), then decoded into it.
        stream->raw.resize(capacity > 0 ? capacity : 1);
        line_keeper raw{stream->raw.data(), stream->raw.size()};
        if (stream->ahead_next < stream->ahead_count || stream->ended)
            result = gather_bytes(ahead_bytes{stream}, end, raw);
        else
            result = gather_bytes(stream_bytes{stream->file}, end, raw);
        std::size_t stored = result.length < raw.capacity ? result.length : raw.capacity - 1;
        host::decode_line(stream, stored, buffer, capacity, result);
    }
#else
    else if (stream->ahead_next < stream->ahead_count || stream->ended)
        result = gather_bytes(ahead_bytes{stream}, end, line);
    else
        result = gather_bytes(stream_bytes{stream->file}, end, line);
#endif
    if (std::ferror(stream->file)) {
        result.got = false;
        result.error = true;
    }
#if defined(_WIN32)
    if (result.got)
        host::note_line(stream);
#endif
    return result;
}

// ---------------------------------------------------------------------------------

std::FILE* stderr_stream() {
    return stderr;
}
std::FILE* stdout_stream() {
    return stdout;
}

#if !defined(_WIN32)
int write_text(std::FILE* stream, const char* text) {
    if (std::fputs(text, stream) < 0)
        return -1;
    return std::fflush(stream) == 0 ? 0 : -1;
}

int write_line(std::FILE* stream, const char* text) {
    if (std::fprintf(stream, "%s\n", text) < 0)
        return -1;
    return std::fflush(stream) == 0 ? 0 : -1;
}

const char* get_env(const char* name) {
    return std::getenv(name);
}

void take_arguments(int&, char**&) {}

int entry_encoding() {
    return 0;
}

void set_entry_encoding(int) {}
#endif

// ---------------------------------------------------------------------------------

namespace {

template <std::size_t count>
const char* first_set(const char* const (&variables)[count], const char* fallback) {
    for (const char* variable : variables) {
        const char* value = get_env(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return fallback;
}

}  // namespace

namespace {
const char* temp_directory_given = nullptr;
}  // namespace

void set_temp_directory(const char* directory) {
    temp_directory_given = directory;
}

const char* pipe_file_directory() {
    if (temp_directory_given != nullptr)
        return temp_directory_given;
    return first_set(pipe_dir_variables, pipe_dir_default);
}

const char* filter_file_directory() {
    if (temp_directory_given != nullptr)
        return temp_directory_given;
    return first_set(filter_dir_variables, filter_dir_default);
}

const char* temp_joint(const char* directory) {
    std::size_t length = std::strlen(directory);
    if (length == 0 || directory[length - 1] == '/' || directory[length - 1] == '\\')
        return "";
    return temp_separator;
}

char* make_temp_name(char* name_template) {
    using temp_names::name_answer;
    bool made = temp_names::walk(name_template, [](const char* name) {
        return host::name_exists(name) ? name_answer::next : name_answer::take;
    });
    return made ? name_template : nullptr;
}

owned_fd create_temp_handle(char* name_template) {
    int fd = -1;
    // A template without its six X's is never tried, and says so.
    errno = EINVAL;
    using temp_names::name_answer;
    bool made = temp_names::walk(name_template, [&fd](const char* name) {
        fd = host::open_exclusive(name);
        if (fd >= 0)
            return name_answer::take;
        return errno == EEXIST ? name_answer::next : name_answer::stop;
    });
    owned_fd made_fd(made ? fd : -1);
    // Kept out of the handles a command can name; a file we cannot keep is not left.
    if (made_fd && made_fd.get() < first_private_fd) {
        made_fd = dup_private(made_fd.get());
        if (!made_fd) {
            int error = errno;
            unlink_file(name_template);
            errno = error;
        }
    }
    return made_fd;
}

char* create_temp_file(char* name_template) {
    if (!create_temp_handle(name_template))
        return nullptr;
    return name_template;
}

int remember_temp_file(const char* name) {
    for (int slot = 0; slot < static_cast<int>(std::size(remembered)); ++slot) {
        const char* empty = nullptr;
        if (remembered[slot].compare_exchange_strong(empty, name))
            return slot;
    }
    return -1;
}

void forget_temp_file(int slot) {
    if (slot >= 0)
        remembered[slot].store(nullptr);
}

void remove_temp_files() {
    for (auto& slot : remembered) {
        const char* name = slot.exchange(nullptr);
        if (name != nullptr)
            unlink_file(name);
    }
}

}  // namespace platform
