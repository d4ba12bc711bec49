// --progress: one status line on the terminal of standard error, redrawn as entries
// end (at most ten times a second) and cleared before anything else is written there.
// Only the parent of a run of workers draws it, so that it owns every write to the
// terminal; the text and the pacing are plain functions of counts and a clock, so that
// a test pins them without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// The counts the line shows.
struct progress_counts {
    std::uint64_t done = 0;              ///< entries whose last attempt has ended
    std::uint64_t failed = 0;            ///< of those, the ones that failed
    std::optional<std::uint64_t> total;  ///< the entries of the run, where they were counted
};

/// The line for `counts` after `elapsed_ms` milliseconds of the run, without any
/// terminal control: "vorn: 12 of 40 done, 1 failed, 3.1/s, 9s left". "of N" and the
/// time left only where the total is known (and not passed: a count that fell short is
/// dropped rather than shown wrong); the time left only once an entry is done.
std::string progress_text(const progress_counts& counts, std::int64_t elapsed_ms);

/// The status line of one run. Every write goes through `write`, which returns 0 or an
/// errno value (a failed write ends the drawing: the line is cosmetic, the run goes on).
class progress_line {
  public:
    using clock = std::int64_t (*)();  ///< a monotonic clock, in milliseconds
    using writer = int (*)(const char* bytes, std::size_t length);

    /// The least time between two drawings.
    static constexpr std::int64_t interval_ms = 100;

    /// Draws the line with nothing done yet.
    progress_line(std::optional<std::uint64_t> total, clock now, writer write);

    /// Counts `count` entries whose last attempt has ended (a batch of -n is several),
    /// failed or not, and redraws the line when the last drawing is at least
    /// interval_ms old (a line cleared meanwhile comes back then).
    void entries_done(std::uint64_t count, bool failed);

    /// Takes the line off the terminal (a carriage return, blanks over it, a carriage
    /// return), before other output goes there; nothing when it is not shown.
    void clear();

    const progress_counts& counts() const { return counts_; }

  private:
    void draw();

    progress_counts counts_;
    clock now_;
    writer write_;
    std::int64_t started_;
    std::int64_t drawn_at_;
    std::size_t shown_ = 0;  // the characters on the terminal, 0: not shown
    bool broken_ = false;
};

/// The entries of a run whose inputs are all named regular files: each file read once
/// before the run as the entries will be (lines, or NUL-ended entries under -z;
/// continuation lines where there is no prefix), within -f and -t, and of those the
/// shard's (--shard). Nullopt where an input is standard input or anything but a
/// regular file (a pipe can be read only once) or a file cannot be read, and where a
/// record is chosen (-<num>, -l) or a run resumes: which entries those pass over shows
/// only as they are read.
std::optional<std::uint64_t> count_named_entries();

/// The line the parent of this process shows, or null: what report() and the run's
/// output clear first. A worker holds none.
extern progress_line* shown_progress;

/// Clears shown_progress, if any.
void clear_progress_line();
