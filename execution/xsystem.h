// The entry of the command-execution module: runs a command text of one or more lines
// and returns the xsystem status of the last line that failed, else of the last line run.
#pragma once

#include <cstdint>

#include "execution/capacities.h"
#include "execution/command_characters.h"
#include "execution/xs_failure.h"

struct xs_context;

/// Makes every allocation the C++ runtime makes run out of memory as the executor's own
/// blocks do: the remembered temporary files deleted, "xsystem: Out of memory.!\n" on
/// handle 2, exit code 1. Called once, first thing at start.
void xs_install_new_handler();

/// The executor of a run: what its commands share from one to the next (the failure
/// sink, the CMDLINE string, the program search's kept answers, the parse of the command
/// last checked, the block of a start's arguments). The driver makes one and hands it to
/// every call.
class xs_executor {
  public:
    /// `failure_sink` receives every failure as it happens, once it is over; null hands
    /// nothing over, and failures show in the statuses only.
    explicit xs_executor(xs_failure_sink failure_sink = nullptr);
    ~xs_executor();
    xs_executor(const xs_executor&) = delete;
    xs_executor& operator=(const xs_executor&) = delete;

    /// Hands every failure from now on to `failure_sink` (null: to nobody).
    void hand_failures_to(xs_failure_sink failure_sink);

    /// Puts `value` (one of the constants of execution/capacities.h) in force for
    /// every command from now on. Called once at start, before anything is sized by it
    /// (and by tests between runs).
    void set_limits(const xs_capacities& value);

    /// The capacities in force; xs_original_capacities until set_limits changes them.
    const xs_capacities& limits() const;

    /// Every program started from now on must have ended by `deadline` (a moment of
    /// platform::steady_now), or it is ended, with every program it started, and its
    /// stage ends as timed_out (a failure handed over): no later stage or line of that
    /// command runs. platform::no_deadline (as at first) lets programs run as long as
    /// they take, without a group of their own.
    void set_deadline(std::int64_t deadline);

    /// The state itself, for the execution module (execution/xs_context.h).
    xs_context& context() { return *context_; }

  private:
    xs_context* context_;
};

/// Runs `command` (not modified, not kept) with no input path.
std::int16_t xsystem(xs_executor& executor, const char* command);

/// Runs every line of `command` in turn; `input_path`, when not null, becomes standard
/// input of the first stage of the first line. Returns the status of the last line
/// that failed (a nonzero status), else that of the last line run, or 0 when no line
/// ran.
std::int16_t xsystem_in(xs_executor& executor, const char* command, const char* input_path);

/// What the ends of a command read and write in place of this process's own handles 0
/// and 1. A stage's own `<` or `>` wins over each, as it wins over a pipe; every handle
/// is as it was when xsystem_with returns.
struct xs_streams {
    /// When not null, the first stage of the first line that runs reads exactly this
    /// text and a newline (an empty input should that not be possible).
    const char* input_line = nullptr;
    /// When set, the first stage of every other line, and of the first one when
    /// input_line is null, reads an empty input (the null device).
    bool empty_input = false;
    /// When not -1, the last stage of the last line that runs writes the file of this
    /// handle of ours (through a duplicate, never by its name), emptied first (emptied
    /// also when the stage's own `>` wins).
    int output_file = -1;
    /// The name of output_file, for a failure to say.
    const char* output_name = nullptr;
};

/// Runs every line of `command` (not modified, not kept) in turn with its ends as
/// `streams` says. Returns the status as xsystem_in does.
std::int16_t xsystem_with(xs_executor& executor, const char* command, const xs_streams& streams);

/// The position in `command` of the first byte that came from data (origin not
/// xs_from_template) and that the executor would take as syntax when `command` runs, as
/// its own parsers read it (double-byte text as the locale says, the host's rules for
/// names and its interpreter); -1 when every such byte is taken as text. A command of
/// one line that passes keeps its parse in `executor`: its next xsystem call, when it
/// runs the same text, runs those stages instead of parsing it again (any other call
/// drops them). Only that parse knows which bytes are data, so a data byte between the
/// template's double quotes is a character of its argument there (a quote, a newline, a
/// backslash before the closing quote included), while a command of several lines
/// refuses such a byte as it refuses it outside quotes.
long xsystem_command_character(xs_executor& executor, const xs_marked_text& command);

/// xsystem_command_character with the rules of `check` (its `refused` is -1 at first).
long xs_find_command_character(const char* command, xs_origin_check& check);
