// The path of one entry, which the sequential loop and a parallel run's workers share:
// an entry read is handled (reported, its record chosen, its command composed, echoed
// and run) and comes to an outcome that the loop that called it acts on; and the
// reading of every input, entry by entry.
#pragma once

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
    /// Its command ran and failed: --retries may run the entry again.
    bool retryable = false;
};

/// Handles the entry just read, which lies in the -f/-t range, as the run does: reports
/// a skipped one, chooses the record, and runs the command unless the entry names
/// nothing. Every message said meanwhile names it (`input`, `number`). The run's
/// driver_state.failed and stop take the entry's part too.
entry_outcome handle_entry(entry_read got, const char* input, entry_number number);

/// The name messages give input `index`: "<stdin>" for standard input, else the file.
const char* input_name(int index);

/// What takes each entry in range: false stops the reading of every input.
using entry_taker = bool (*)(entry_read got, int input, entry_number number);

/// Reads every input in command-line order, and each of its entries up to its end or
/// past -t, handing every entry in the -f/-t range to `take` until it says stop, or the
/// stop rule stops the run (-s and an input that cannot be opened or read).
void read_inputs(entry_taker take);
