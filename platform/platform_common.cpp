// The platform services that read the same on every host: the start-up splitting of a
// command tail, reading a text line, the walk of the temporary names and the record of
// the temporary files to delete. What they need from the host comes from host_files.h.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/temp_name_walk.h"

namespace platform {
namespace {

text_stream standard_input{stdin};

// The files remember_temp_file was told of. A signal handler reads the table, so its
// slots are atomic pointers; a line needs two, the filter one more.
std::atomic<const char*> remembered[4];
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

// ---------------------------------------------------------------------------------

text_stream* open_text(const char* name, std::uint16_t extra) {
    int fd = open_file(name, o_rdonly | extra);
    if (fd < 0)
        return nullptr;
    // Keep the input's descriptor out of the range a command can name.
    if (fd < first_private_fd) {
        int moved = dup_private(fd);
        close_fd(fd);
        if (moved < 0)
            return nullptr;
        fd = moved;
    }
    std::FILE* file = host::stream_of(fd);
    if (file == nullptr) {
        close_fd(fd);
        return nullptr;
    }
    return new text_stream{file};
}

text_stream* stdin_text() {
    return &standard_input;
}

bool park_standard_input() {
    if (standard_input_parked())
        return true;
    int kept = dup_private(0);
    if (kept < 0)
        return false;
    std::FILE* file = host::stream_of(kept);
    if (file == nullptr) {
        close_fd(kept);
        return false;
    }
    int empty = open_file(null_device, o_rdonly);
    if (empty < 0 || dup_onto(empty, 0) != 0) {
        if (empty >= 0)
            close_fd(empty);
        std::fclose(file);
        return false;
    }
    if (empty != 0)
        close_fd(empty);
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

line_read read_line(text_stream* stream, char* buffer, std::size_t capacity) {
    line_read result;
    std::FILE* file = stream->file;
    std::size_t stored = 0;
    // Under the double-byte rule a pair's second byte is never a backslash, so it cannot
    // make the line continue. The locale is asked at the first lead byte only.
    int pairs = -1;
    bool trail = false;
    auto keep = [&](char c) {
        if (stored + 1 < capacity)
            buffer[stored++] = c;
        result.backslashes = c == '\\' && !trail ? result.backslashes + 1 : 0;
        bool lead = !trail && is_lead_byte(static_cast<unsigned char>(c));
        if (lead && pairs < 0)
            pairs = double_byte_text() ? 1 : 0;
        trail = lead && pairs == 1;
        ++result.length;
    };
    int c;
    bool any = false;
    while ((c = host::next_byte(file)) != EOF) {
        any = true;
        if (c == '\n') {
            result.newline = true;
            break;
        }
        if (c == '\r') {
            int after = host::next_byte(file);
            if (after == '\n') {
                result.newline = true;
                break;
            }
            if (after != EOF)
                ungetc(after, file);
        }
        if (c == '\0')
            result.nul = true;
        keep(static_cast<char>(c));
    }
    if (capacity > 0)
        buffer[stored] = '\0';
    if (std::ferror(file)) {
        result.error = true;
        return result;
    }
    result.got = any;
    return result;
}

// ---------------------------------------------------------------------------------

std::FILE* stderr_stream() {
    return stderr;
}
std::FILE* stdout_stream() {
    return stdout;
}

int write_text(std::FILE* stream, const char* text) {
    if (std::fputs(text, stream) < 0)
        return -1;
    return std::fflush(stream) == 0 ? 0 : -1;
}

const char* get_env(const char* name) {
    return std::getenv(name);
}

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

const char* pipe_file_directory() {
    return first_set(pipe_dir_variables, pipe_dir_default);
}

const char* filter_file_directory() {
    return first_set(filter_dir_variables, filter_dir_default);
}

const char* temp_joint(const char* directory) {
    std::size_t length = std::strlen(directory);
    if (length == 0 || directory[length - 1] == '/' || directory[length - 1] == '\\')
        return "";
    return temp_separator;
}

char* make_temp_name(char* name_template) {
    bool made = temp_names::walk(name_template,
                                 [](const char* name) { return host::name_exists(name) ? 0 : 1; });
    return made ? name_template : nullptr;
}

int create_temp_handle(char* name_template) {
    int fd = -1;
    // A template without its six X's is never tried, and says so.
    errno = EINVAL;
    bool made = temp_names::walk(name_template, [&fd](const char* name) {
        fd = host::open_exclusive(name);
        if (fd >= 0)
            return 1;
        return errno == EEXIST ? 0 : -1;
    });
    return made ? fd : -1;
}

char* create_temp_file(char* name_template) {
    int fd = create_temp_handle(name_template);
    if (fd < 0)
        return nullptr;
    close_fd(fd);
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
