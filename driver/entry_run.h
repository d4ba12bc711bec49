// The path of one entry, which the sequential loop and a parallel run's workers share:
// an entry read is handled (reported, its record chosen, its command composed, echoed
// and run) and comes to an outcome that the loop that called it acts on; and the
// reading of every input, entry by entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"
#include "driver/entry_reader.h"

/// What one entry came to.
struct entry_outcome {
    std::int16_t status = 0;  ///< its last status
    bool failed = false;      ///< a status of the entry had a nonzero high byte
    run_stop stop;            ///< whether the stop rule stops the run there, and how it ends
    /// Under -j: a capacity message of the entry left the run's note to the parent.
    bool capacity_hit = false;
    /// Its command ran (whatever its status): it was neither refused nor stopped by its
    /// filter; driver_texts.command holds the command.
    bool ran = false;
    /// With a job log: when its handling began, in milliseconds since the epoch, and
    /// how long it took (0 without one).
    std::int64_t start_ms = 0;
    std::int64_t runtime_ms = 0;
};

/// True when the entry's command ran and failed with a status another attempt may mend
/// (--retries): not a refused entry or a failed filter, whose command never ran, nor a
/// status that stops the run whatever -s says (no interpreter, a reader gone).
inline bool may_retry(const entry_outcome& outcome) {
    return outcome.ran && (outcome.status & 0xFF00) != 0 && (outcome.status & 0xFF) == 0;
}

/// Handles the entry just read, which lies in the -f/-t range, as the run does: reports
/// a skipped one, chooses the record, and runs the command unless the entry names
/// nothing. Every message said meanwhile names it (`input`, `number`). The run's
/// driver_state.failed and stop take the entry's part too.
entry_outcome handle_entry(entry_read got, const char* input, entry_number number);

/// Entries that run as one command (-n): the record of each, as the entry alone would
/// have run it, in entry order, all of one input.
struct entry_batch {
    const char* records = nullptr;  ///< the records, each ended by a NUL
    std::size_t length = 0;         ///< the bytes of records, their NULs included
    std::size_t count = 0;          ///< how many records
    int input = 0;                  ///< the input's index
    entry_number number = 0;        ///< the first entry's number, which messages give
    std::int64_t run_number = 0;    ///< the first entry's run number (the job log's Seq)
};

/// Handles a batch as handle_entry handles an entry: one command composed of the prefix,
/// every record (quoted as -qd and -qs say) and the expanded tail, checked, echoed,
/// written under --dry-run or run, its status through the stop rule once. Every
/// message said meanwhile names the batch's first entry.
entry_outcome handle_batch(const entry_batch& batch);

/// The name messages give input `index`: "<stdin>" for standard input, else the file.
const char* input_name(int index);

/// The command of `batch` as handle_batch would compose it, composed as entry_command
/// composes an entry's; null when it would run none.
const char* batch_command(const entry_batch& batch);

/// The command the entry just read (an entry_read::entry in range with the chosen record)
/// would run, composed as handle_entry composes it but in silence, with nothing run and
/// the run's state left as it was; null when the entry would run none (a blank one
/// after a prefix, a command over its capacity). Not for a run with a filter, whose
/// command only the filter's run can tell.
const char* entry_command();

/// True when the entry of `run_number` (from 1) belongs to the run's shard (--shard).
bool in_shard(std::int64_t run_number);

/// What takes each entry in range: false stops the reading of every input.
using entry_taker = bool (*)(entry_read got, int input, entry_number number);

/// Reads every input in command-line order, and each of its entries up to its end or
/// past -t, numbering (driver_state.run_number) every entry in the -f/-t range that has
/// the chosen record, and handing each of those that belongs to the run's shard to
/// `take` until it says stop, or the stop rule stops the run (-s and an input that
/// cannot be opened or read).
void read_inputs(entry_taker take);

/// What takes each batch: false stops the reading of every input.
using batch_taker = bool (*)(const entry_batch& batch);

/// read_inputs, and with -n (and a prefix) the entries that would run gathered into
/// batches for `take_batch`: up to settings.batch_size of them while the command (the
/// command's capacity) and, where the capacities have one, the command tail of any way
/// the command may be started (the interpreter's included) still fit. A batch never
/// spans two inputs. An entry that would be refused on its own (skipped by the reader,
/// too long for a command, data that would act as syntax) goes to `take` alone at once,
/// as read, so that it is reported at its place; one that names nothing, or lacks the
/// record chosen, to neither. Without -n every entry goes to `take`.
void read_entries(entry_taker take, batch_taker take_batch);
