// Turning the tail template and the entry into the command to run: the special words
// @@, @p, @r and @a, the quote around the entry, and filter mode, where a filter
// program turns the entry into the text that replaces @@.
#pragma once

/// Builds driver_texts.expanded_tail from driver_state.tail for the current entry
/// (driver_texts.entry). In filter mode it first makes the temporary name if none
/// exists yet, and runs the filter once for every tail word holding "@@". Returns
/// false when the expanded tail would exceed the command's 240 characters or a filter
/// run failed (see run_filter): the entry must run nothing. May end the program (a
/// fatal error, the stop rule on the filter).
bool expand_tail();

/// Makes driver_state.temp_name once per run in platform::filter_file_directory(),
/// joined by platform::temp_joint: "vorn" and six unique characters; creates that file
/// empty and exclusively; from then on every way out deletes it (temp_used and
/// temp_made are set). Ends the program with "Can't make temporary file '%s'" when
/// the name does not fit in 80 characters or no file can be created.
void make_temp_name();

/// Runs the filter on the current entry ("<program> <command>" through xsystem, its
/// first stage reading exactly the entry and a newline unless it has its own `<`, its
/// last stage writing temp_name unless it has its own `>`; the status through the stop
/// rule) and leaves the first line of its output, without the newline, in
/// driver_texts.filter_line (empty when the filter wrote nothing). Returns false, and
/// the entry must run nothing, when the filter failed (not found, not started, ended by
/// a signal or a nonzero exit: said by the executor or the filter, the status is
/// failed), and when the filter command line exceeds 240 characters (nothing runs) or
/// the output line exceeds 80 characters or holds a NUL byte: that is reported and
/// status becomes 0xFE00. May end the program by the stop rule.
bool run_filter();

/// Builds driver_texts.command as the prefix, a blank, the quoted entry, a blank and
/// the expanded tail. Returns false when that exceeds 240 characters: that is
/// reported, status becomes 0xFE00 and the command is left empty.
bool compose_command();

/// True when the command has a prefix: one that holds more than blanks and tabs.
bool has_prefix();

/// With a prefix (one that holds more than blanks), the entry and every filter line in
/// driver_texts.command are data: when a byte of them would act as the executor's
/// syntax (a bar, a redirection, a quote, a backslash before a quote, a handle map's
/// digit), that is reported as "Entry holds a command character (%c)" or "Filter
/// output holds a command character (%c)" (0xFE00, status 0xFE00), and false says that
/// the entry must run nothing. Without a prefix the entry is the command: always true.
bool check_command_characters();

/// In filter mode, checks the entry's own bytes as check_command_characters does, in the
/// command composed with an empty tail, so that an entry refused on its own bytes is
/// refused before its filter runs. Outside filter mode, or without a prefix: true.
bool check_entry_characters();
