// Keeping data out of the executor's syntax. A composed command holds bytes that came
// from a listing (the entry, or a filter line made from it); on Linux a file name may
// hold any of `| < > " ' \`, and none of them may change how the command is cut into
// lines, stages, program words, redirections, handle maps and argument words. The
// parsers themselves decide: each is handed where every byte came from and refuses a
// data byte at the moment it would act on it as syntax. This file holds only what they
// share for that.
#pragma once

#include <cstddef>
#include <cstdint>

class xs_program_search;

/// Where a byte of a composed command came from.
inline constexpr unsigned char xs_from_template = 0;  ///< prefix, quote or tail template
inline constexpr unsigned char xs_from_entry = 1;     ///< the entry
inline constexpr unsigned char xs_from_filter = 2;    ///< a filter line that replaced @@

/// A composed command: its bytes and, for each of them (and the NUL), where it came from.
struct xs_marked_text {
    const char* text;
    const unsigned char* origin;
};

/// Between a pair of double quotes that the template wrote (an opening one and a later
/// closing one, both of the template), a data byte is a character of the text they
/// quote, whatever it is: every parser that is given the bytes' origins reads it so.
/// Outside such a pair, and between single quotes or after a quote left open, data is
/// refused wherever it would act.
///
/// A check of one composed command under way: what the parsers consult while they read
/// it, and the first data byte that one of them refused. Every parser that is given a
/// check also gets the position of its own text's first byte in the command.
struct xs_origin_check {
    const unsigned char* origin;     ///< of the composed command, one per byte
    bool double_byte;                ///< a Shift_JIS lead byte and the next are one character
    bool backslash_is_separator;     ///< the host turns a backslash of a name into a slash
    const char* interpreter_syntax;  ///< what data must not hold in an interpreter's stage
    long refused = -1;               ///< the lowest position refused so far, or -1
    /// The executor's search, for a stage that may find the interpreter; null for a
    /// search of the check's own that keeps nothing.
    xs_program_search* search = nullptr;

    /// True when the byte at `position` came from data.
    bool data(std::size_t position) const { return origin[position] != xs_from_template; }

    /// Refuses the byte at `position` when it came from data.
    void refuse_data(std::size_t position) {
        if (data(position) && (refused < 0 || static_cast<long>(position) < refused))
            refused = static_cast<long>(position);
    }

    /// The lowest position of a data byte that stood between a pair of the template's
    /// double quotes and was taken as a character there although outside such a pair it
    /// would act (a double quote, a newline, a backslash, a single quote after the
    /// template's backslash), or -1. Only a parse that the
    /// run keeps knows where data stood; a command whose parse is not kept refuses it.
    long literal = -1;

    /// Notes the data byte `c` at `position`, read as a character between the
    /// template's quotes; `after_backslash` when the template's backslash stands right
    /// before it (which outside the pair would make a quote of it text).
    void note_literal(std::size_t position, char c, bool after_backslash = false) {
        bool acts = c == '"' || c == '\n' || c == '\\' || (after_backslash && c == '\'');
        if (acts && (literal < 0 || static_cast<long>(position) < literal))
            literal = static_cast<long>(position);
    }

    /// A double-byte pair is one character to the splitters but two bytes to the stage
    /// parser: data in it must not reach past it, and a blank in it (no Shift_JIS text
    /// holds one) separates words for one step and not for the other.
    void check_pair(std::size_t first, std::size_t second, unsigned char second_byte) {
        bool blank = second_byte == ' ' || second_byte == '\t';
        if (data(first) && (!data(second) || blank))
            refuse_data(first);
        if (blank)
            refuse_data(second);
    }
};
