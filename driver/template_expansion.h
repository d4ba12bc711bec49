// Turning the tail template and the entry into the command to run, with filter mode.
#pragma once

/// Builds driver_texts.expanded_tail for the current entry, running the filter for
/// every tail word holding "@@" in filter mode. False when a text outgrew its limit
/// (reported; the entry then runs nothing).
bool expand_tail();

/// Makes driver_state.temp_name once per run; ends the program when it cannot.
void make_temp_name();

/// Runs the filter on the entry and leaves the first line of its output in
/// driver_texts.filter_line. False when that line is too long (reported).
bool run_filter();

/// Builds driver_texts.command from the prefix, the quoted entry and the expanded tail.
/// False when the command is too long (reported).
bool compose_command();
