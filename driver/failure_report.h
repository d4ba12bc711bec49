// Saying what the executor could not do. The executor hands every failure over as a
// value; the driver turns it into one line on standard error, and the status of the
// command goes through the stop rule as any other: saying it changes nothing that runs.
#pragma once

#include "execution/xsystem.h"

/// Writes the line for `failure`, prefixed as every message: "Can't find WORD", "Can't
/// run WORD: REASON" (the system's text for the error, or "command tail is too
/// long(MAX:126)"), "Can't run the command interpreter NAME", "Can't make pipe file
/// NAME: REASON", "Timed out after N s" (N as --timeout was written). Changes no status.
void report_failure(const xs_failure& failure);
