// The filter: in filter mode every entry passes through a filter program, and the
// first line of its output replaces @@. Its output goes to one temporary file, made at
// the first entry and deleted by every way out of the program.
#pragma once

/// Makes driver_state.temp_name once per run in platform::filter_file_directory(),
/// joined by platform::temp_joint: "vorn" and six unique characters; creates that file
/// empty and exclusively and keeps it open (the filter writes it, and its output is read
/// back, through that handle: the name is never opened again); from then on every way
/// out deletes it (temp_used and temp_made are set). Ends the program with "Can't make
/// temporary file '%s'" when the name does not fit in 80 characters or no file can be
/// created.
void make_temp_name();

/// Runs the filter on the current entry ("<program> <command>" through xsystem, its
/// first stage reading exactly the entry and a newline unless it has its own `<`, its
/// last stage writing the filter's file unless it has its own `>`; the status through
/// the stop rule) and leaves the first line of its output, without the newline, in
/// driver_texts.filter_line (empty when the filter wrote nothing). Returns false, and
/// the entry must run nothing, when the filter failed (not found, not started, ended by
/// a signal or a nonzero exit: said by the executor or the filter, the status is
/// failed), and when the filter command line exceeds 240 characters (nothing runs) or
/// the output line exceeds 80 characters or holds a NUL byte: that is reported and
/// status becomes 0xFE00. May end the program by the stop rule.
bool run_filter();
