// The job log (--joblog): one tab-separated line per entry as it ends, in the columns
// and with the header that the peers' job logs have, so that the tools that read those
// read this one; and the reading of an existing log for --resume and --resume-failed,
// which skip an entry by its command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "driver/driver_state.h"
#include "driver/entry_run.h"
#include "platform/platform.h"

/// The log's first line.
inline constexpr char job_log_header[] =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

/// What one line of the log says of an entry that ran.
struct job_log_entry {
    std::int64_t seq = 0;         ///< the entry's run number
    std::int64_t start_ms = 0;    ///< when it started, in milliseconds since the epoch
    std::int64_t runtime_ms = 0;  ///< how long it ran, in milliseconds
    std::uint64_t received = 0;   ///< the bytes of output it wrote
    std::int16_t status = 0;      ///< its status word, as the stop rule saw it
    std::string_view command;     ///< the command as composed (any bytes but NUL)
};

/// Appends `command` to `line` as the Command column holds it: as a message shows an
/// entry (a tab as \t, another control byte as \xHH) and a backslash as \\, so the
/// column holds no tab or newline and the escaping can be undone.
void append_escaped_command(std::string& line, std::string_view command);

/// The Exitval and Signal columns of `status`: a program's exit code (128 + N when a
/// signal N ended it, as the status word holds it), 255 for a program not found or not
/// started, 127 for an interpreter that did not run, and 141 for a program ended by a
/// reader that had gone; the signal column is 0, as the status word keeps no signal
/// apart from the exit code.
struct job_log_ending {
    int exit_value = 0;
    int signal = 0;
};
job_log_ending ending_of(std::int16_t status);

/// The line the log gets for `entry`, its newline included.
std::string job_log_line(const job_log_entry& entry);

/// How many lines of the log `text` show each command (its escaped form) as ended
/// (resume_choice::ended) or as succeeded, Exitval and Signal both 0
/// (resume_choice::succeeded). The header, a line that is not a log line and a last line
/// without its newline (cut short) count for nothing.
std::unordered_map<std::string, std::int64_t> commands_logged(std::string_view text,
                                                              resume_choice resume);

/// The run's log: opened once, before the first entry, and appended to by the one
/// process that writes it (the parent of a run over workers).
class job_log {
  public:
    /// Opens `name`: emptied, with a new header, unless `resume` says to resume; then
    /// read first for the commands to skip, and appended to (a header first when it is
    /// new or empty). Unless `writes` (a dry run), it is only read, when resuming, and
    /// neither made nor changed. A log that cannot be opened, read or written is fatal.
    void open(const char* name, resume_choice resume, bool writes = true);

    /// True when the log is open.
    bool is_open() const { return fd_.get() >= 0; }

    /// True when the entry whose command is `command` is to be skipped: its k-th
    /// occurrence in this run is, when the log showed at least k matching lines.
    bool skips(std::string_view command);

    /// Appends the line of `entry` in one write, so that a run ended at any moment
    /// leaves whole lines. A write that fails is fatal.
    void append(const job_log_entry& entry);

  private:
    void write(const std::string& text);

    const char* name_ = "";
    platform::owned_fd fd_;
    std::unordered_map<std::string, std::int64_t> to_skip_;
    std::string escaped_;  // reused: the escaped command being matched
};

/// The run's one job log (open only when --joblog was given).
job_log& run_job_log();

/// True when --resume or --resume-failed skips the entry just read (an entry_read::entry
/// in range): its command (entry_command) is one the run's log still holds.
bool log_skips_entry();

/// The same for `batch` (batch_command).
bool log_skips_batch(const entry_batch& batch);
