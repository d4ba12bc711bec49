// The job log's lines, their escaping, and the reading of an old log for resuming.
#include "driver/job_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

void append_escaped_command(std::string& line, std::string_view command) {
    for (char c : command) {
        if (c == '\\') {
            line += "\\\\";
            continue;
        }
        char shown[5];
        show_byte(c, shown);
        line += shown;
    }
}

job_log_ending ending_of(std::int16_t status) {
    auto word = static_cast<std::uint16_t>(status);
    // A nonzero low byte is the executor's own word for an ending (127, 141); the high
    // byte a program's exit code, 0xFF for one that never started.
    if ((word & 0xFF) != 0)
        return {word & 0xFF, 0};
    return {word >> 8, 0};
}

namespace {

// Seconds with three decimals, ten places wide as the peers' logs have them. A double
// holds the milliseconds of any date to come exactly enough for three decimals.
void append_seconds(std::string& line, std::int64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.3f", static_cast<double>(milliseconds) / 1000.0);
    line += text;
}

}  // namespace

std::string job_log_line(const job_log_entry& entry) {
    const job_log_ending ending = ending_of(entry.status);
    char numbers[128];
    std::string line;
    line.reserve(96 + entry.command.size());
    std::snprintf(numbers, sizeof numbers, "%" PRId64 "\t:\t", entry.seq);
    line += numbers;
    append_seconds(line, entry.start_ms);
    line += '\t';
    append_seconds(line, entry.runtime_ms);
    std::snprintf(numbers, sizeof numbers, "\t0\t%" PRIu64 "\t%d\t%d\t", entry.received,
                  ending.exit_value, ending.signal);
    line += numbers;
    append_escaped_command(line, entry.command);
    line += '\n';
    return line;
}

std::unordered_map<std::string, std::int64_t> commands_logged(std::string_view text,
                                                              resume_choice resume) {
    std::unordered_map<std::string, std::int64_t> logged;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A line without its newline was cut short: it says nothing for sure.
        if (end == std::string_view::npos)
            break;
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view columns[9];
        std::size_t column = 0;
        for (; column < 8; ++column) {
            std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos)
                break;
            columns[column] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        // The header, and anything else that is no log line, has no number first.
        if (column < 8 || columns[0].empty() ||
            columns[0].find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        columns[8] = line;
        auto trimmed = [](std::string_view v) {
            std::size_t first = v.find_first_not_of(' ');
            return first == std::string_view::npos ? std::string_view{} : v.substr(first);
        };
        const bool succeeded = trimmed(columns[6]) == "0" && trimmed(columns[7]) == "0";
        if (resume == resume_choice::ended || succeeded)
            ++logged[std::string(columns[8])];
    }
    return logged;
}

void job_log::open(const char* name, resume_choice resume, bool writes) {
    name_ = name;
    std::uint16_t modes = platform::o_wronly | platform::o_creat | platform::o_append;
    bool empty = true;
    bool cut_short = false;  // the last line has no newline: a write that failed
    if (resume == resume_choice::nothing) {
        modes |= platform::o_trunc;
    } else if (platform::owned_fd old = platform::open_file(name, platform::o_rdonly)) {
        std::string text;
        std::vector<char> piece(64 << 10);
        for (;;) {
            long got = platform::read_file_bytes(old.get(), piece.data(), piece.size());
            if (got < 0) {
                int error = errno;
                fatal_error("Can't read job log %s: %s", name, std::strerror(error));
            }
            if (got == 0)
                break;
            text.append(piece.data(), static_cast<std::size_t>(got));
        }
        empty = text.empty();
        cut_short = !empty && text.back() != '\n';
        to_skip_ = commands_logged(text, resume);
    } else if (errno != ENOENT) {
        int error = errno;
        fatal_error("Can't open job log %s: %s", name, std::strerror(error));
    }
    if (!writes)
        return;
    platform::owned_fd opened = platform::open_file(name, modes);
    // Above the handles a command can name, as every handle of vorn's own.
    if (opened)
        fd_ = platform::dup_private(opened.get());
    // The lines go at the end even where the duplicate lost the append mode (Windows'
    // runtime keeps it per handle): this process is the log's one writer.
    if (fd_ && platform::seek_end(fd_.get()) != 0)
        fd_.reset();
    if (!fd_) {
        int error = errno;
        fatal_error("Can't open job log %s: %s", name, std::strerror(error));
    }
    if (empty)
        write(job_log_header);
    // Ended, so that the next line stands alone. Whatever column it was cut in, its
    // Command column now holds a tab, which no command's does: it matches nothing.
    if (cut_short)
        write("\t\t\t\t\t\t\t\t\tcut short\n");
}

bool job_log::skips(std::string_view command) {
    if (to_skip_.empty())
        return false;
    escaped_.clear();
    append_escaped_command(escaped_, command);
    auto found = to_skip_.find(escaped_);
    if (found == to_skip_.end())
        return false;
    if (--found->second == 0)
        to_skip_.erase(found);
    return true;
}

void job_log::append(const job_log_entry& entry) {
    write(job_log_line(entry));
}

void job_log::write(const std::string& text) {
    if (platform::write_all(fd_.get(), text.data(), text.size()) != 0) {
        int error = errno;
        fatal_error("Can't write job log %s: %s", name_, std::strerror(error));
    }
}

job_log& run_job_log() {
    static job_log log;
    return log;
}

bool log_skips_entry() {
    if (settings.resume == resume_choice::nothing)
        return false;
    const char* command = entry_command();
    return command != nullptr && run_job_log().skips(command);
}

bool log_skips_batch(const entry_batch& batch) {
    if (settings.resume == resume_choice::nothing)
        return false;
    const char* command = batch_command(batch);
    return command != nullptr && run_job_log().skips(command);
}
