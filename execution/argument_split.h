// The start-up rule by which a program's command tail becomes its argument words, as
// ports of Unix tools split it on the original platform. It is the last step of the
// command language: the host decides whether vorn applies it (POSIX, where a program
// receives argv) or the child does (Windows, where it receives the text whole).
#pragma once

#include <cstddef>
#include <cstdint>

#include "execution/command_characters.h"

/// Splits a command tail into argument words by the start-up rule: blanks and tabs
/// separate words; double or single quotes group text and are removed (each kind
/// closes only itself, the other is literal inside it; quoted pieces join the text
/// around them; an unclosed quote runs to the end; "" or '' alone is an empty word); a
/// backslash right before a quote gives that quote; every other backslash is literal;
/// with `double_byte` a lead byte and the byte after it are one character. With `data`
/// (one value per byte of tail, nonzero where the byte came from data), a data byte
/// between a double quote of the template and the template's next one is a character
/// of its word, whatever it is (a template backslash before such a quote is one too).
/// The words are written one after the other, NUL-terminated, into `scratch`, which
/// needs strlen(tail) + 1 bytes; the first `max_words` of them are pointed to from
/// `words`. Returns the number of words, which may exceed max_words.
std::size_t xs_split_tail(const char* tail, char* scratch, bool double_byte, const char** words,
                          std::size_t max_words, const unsigned char* data = nullptr);

/// Follows the split of `tail` (as xs_split_tail, double-byte as `check` says) without
/// keeping the words, and refuses in `check` every data byte the split acts on: a quote
/// that opens or closes a group, a backslash before a quote and that quote, a pair that
/// reaches past the data or holds a blank. Data between the template's double quotes is
/// text, as xs_split_tail with `data` reads it. `position` holds, for every byte of tail,
/// its position in the composed command.
void xs_check_tail(const char* tail, const std::uint32_t* position, xs_origin_check& check);
