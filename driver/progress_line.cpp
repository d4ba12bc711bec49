// The status line of --progress: its text, its pacing, and the count of a run's entries
// where the inputs can be read twice.
#include "driver/progress_line.h"

#include <cstdio>

#include "driver/driver_state.h"
#include "driver/entry_reader.h"
#include "driver/template_expansion.h"
#include "platform/platform.h"

progress_line* shown_progress = nullptr;

namespace {

// A time span as the line shows it: "42s", "3m07s", "5h02m".
std::string span_text(std::uint64_t seconds) {
    char text[40];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%llum%02llus",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lluh%02llum",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60));
    return text;
}

// The entries one input holds within -f and -t, counted as read_entry reads them; -1
// when the input cannot be read to its end.
std::int64_t count_input(const char* name) {
    platform::text_stream* stream = platform::open_text(name);
    if (stream == nullptr)
        return -1;
    const bool nul_ended = settings.nul_entries;
    const bool continues = !nul_ended && !has_prefix();
    // Nothing of a line is kept: only its length and its final backslashes decide.
    char scratch[2];
    std::int64_t in_range_count = 0;
    entry_gathering gathered;
    bool continued = false;
    bool readable = true;
    for (entry_number number = 1;;) {
        if (settings.last_line != no_last_line && number > settings.last_line)
            break;
        platform::line_read line =
            platform::read_line(stream, scratch, sizeof scratch,
                                nul_ended ? platform::line_end::nul : platform::line_end::newline);
        if (!line.got) {
            readable = !line.error;
            // An input that ends inside a continued command still gives its entry.
            if (readable && continued && in_range(number))
                ++in_range_count;
            break;
        }
        continued = gathered.continues_after(line.length, line.backslashes, continues);
        if (continued)
            continue;
        if (in_range(number))
            ++in_range_count;
        ++number;
        gathered = {};
    }
    platform::close_text(stream);
    return readable ? in_range_count : -1;
}

}  // namespace

std::string progress_text(const progress_counts& counts, std::int64_t elapsed_ms) {
    const auto done = static_cast<unsigned long long>(counts.done);
    const bool total_known = counts.total.has_value() && *counts.total >= counts.done;
    char text[160];
    int length = 0;
    if (total_known)
        length = std::snprintf(text, sizeof text, "%s: %llu of %llu done", program_name, done,
                               static_cast<unsigned long long>(*counts.total));
    else
        length = std::snprintf(text, sizeof text, "%s: %llu done", program_name, done);
    std::string line(text, static_cast<std::size_t>(length));
    if (counts.failed != 0) {
        std::snprintf(text, sizeof text, ", %llu failed",
                      static_cast<unsigned long long>(counts.failed));
        line += text;
    }
    if (elapsed_ms <= 0)
        return line;
    const double rate = static_cast<double>(counts.done) * 1000.0 / static_cast<double>(elapsed_ms);
    // Slow runs keep a decimal, fast ones need none.
    std::snprintf(text, sizeof text, rate < 10.0 ? ", %.1f/s" : ", %.0f/s", rate);
    line += text;
    if (total_known && counts.done > 0) {
        // The entries left at the rate so far, rounded up to a whole second.
        const std::uint64_t left = *counts.total - counts.done;
        const auto elapsed = static_cast<std::uint64_t>(elapsed_ms);
        const std::uint64_t left_ms = left * elapsed / counts.done;
        line += ", " + span_text((left_ms + 999) / 1000) + " left";
    }
    return line;
}

progress_line::progress_line(std::optional<std::uint64_t> total, clock now, writer write)
    : now_(now), write_(write), started_(now()), drawn_at_(started_) {
    counts_.total = total;
    draw();
}

void progress_line::entries_done(std::uint64_t count, bool failed) {
    counts_.done += count;
    if (failed)
        counts_.failed += count;
    if (now_() - drawn_at_ >= interval_ms)
        draw();
}

void progress_line::draw() {
    if (broken_)
        return;
    const std::int64_t now = now_();
    std::string text = "\r" + progress_text(counts_, now - started_);
    const std::size_t width = text.size() - 1;
    // A shorter line leaves the end of the longer one: blanks take it off.
    if (width < shown_)
        text.append(shown_ - width, ' ');
    drawn_at_ = now;
    if (write_(text.data(), text.size()) != 0) {
        broken_ = true;
        shown_ = 0;
        return;
    }
    shown_ = width;
}

void progress_line::clear() {
    if (shown_ == 0 || broken_)
        return;
    std::string text = "\r" + std::string(shown_, ' ') + "\r";
    shown_ = 0;
    if (write_(text.data(), text.size()) != 0)
        broken_ = true;
}

std::optional<std::uint64_t> count_named_entries() {
    // Which entries a record choice passes over, or a job log lets a resumed run skip,
    // shows only as they are read: no count beats a wrong one.
    if (settings.read_standard_input || settings.record != record_choice::whole_entry ||
        settings.resume != resume_choice::nothing)
        return std::nullopt;
    std::uint64_t total = 0;
    for (int index = 0; index < settings.file_count; ++index) {
        const char* name = settings.files[index];
        if (!platform::probe_regular_file(name))
            return std::nullopt;
        std::int64_t count = count_input(name);
        if (count < 0)
            return std::nullopt;
        total += static_cast<std::uint64_t>(count);
    }
    // A shard runs the entries whose run number less 1 is K modulo N.
    const auto shards = static_cast<std::uint64_t>(settings.shard_count);
    const auto shard = static_cast<std::uint64_t>(settings.shard_index);
    return total / shards + (shard < total % shards ? 1 : 0);
}

void clear_progress_line() {
    if (shown_progress != nullptr)
        shown_progress->clear();
}
