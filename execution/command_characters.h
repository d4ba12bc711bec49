// Keeping data out of the executor's syntax. A composed command holds bytes that came
// from a listing (the entry, or a filter line made from it); on Linux a file name may
// hold any of `| < > " ' \`, and none of them may change how the command is cut into
// lines, stages, program words, redirections, handle maps and argument words. This
// finds the first data byte that would.
#pragma once

#include <cstddef>

/// The position of the first byte of `command` whose origin (one value per byte, 0 for
/// text of the command itself, any other for data) is data and that would act as syntax
/// when the command runs, or -1 when there is none. Data acts as syntax when it is
///  - a double quote or a newline (which no entry holds), anywhere;
///  - a `|` outside double quotes (not as the second byte of a double-byte pair);
///  - a `<` or `>` outside double quotes;
///  - a single quote not inside double quotes;
///  - a backslash right before a double or a single quote (the argument split would
///    drop the backslash and take the quote literally);
///  - a digit that is the n or the m of a handle map `n>&m` outside double quotes;
///  - with `double_byte`, a lead byte whose second byte is not data too, and a blank or
///    tab inside a double-byte pair;
///  - a byte of `interpreter_syntax` in a stage whose program goes to the command
///    interpreter (a built-in, or a batch file named or found by the search), for hosts
///    whose interpreter expands text that vorn cannot quote; empty on POSIX.
/// Blanks and tabs are no syntax: they separate words where no quote holds them.
long xs_find_command_character(const char* command, const unsigned char* origin, bool double_byte,
                               const char* interpreter_syntax);
