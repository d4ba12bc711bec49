// The start-up split of a command tail into argument words. One walk serves both the
// split itself and the check of a composed command, so the two cannot disagree.
#include "execution/argument_split.h"

#include "platform/platform.h"

namespace {

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool is_quote(unsigned char c) {
    return c == '"' || c == '\'';
}

// The walk. `emit(byte)` stores a byte of the current word, `end_word()` ends it;
// `is_data(at)` says whether a byte came from data (never, when `origins` is false);
// with a check, every data byte the split acts on is refused.
template <class Data, class Emit, class End>
void walk(const char* tail, bool double_byte, bool origins, const std::uint32_t* position,
          xs_origin_check* check, Data&& is_data, Emit&& emit, End&& end_word) {
    const auto* start = reinterpret_cast<const unsigned char*>(tail);
    const auto* p = start;
    auto refuse = [&](const unsigned char* at) {
        if (check != nullptr)
            check->refuse_data(position[at - start]);
    };
    // Whether the template's double quote before `from` has a closing one of the
    // template, read as this walk reads: only then is the data between them text.
    auto closed = [&](const unsigned char* from) {
        for (const unsigned char* q = from; *q != '\0'; ++q) {
            if (is_data(q))
                continue;
            // A pair, or an escaped quote of the template, is one character here.
            if ((double_byte && platform::is_lead_byte(*q) && q[1] != '\0') ||
                (*q == '\\' && is_quote(q[1]) && !is_data(q + 1)))
                ++q;
            else if (*q == '"')
                return true;
        }
        return false;
    };
    while (true) {
        while (is_blank(*p)) ++p;
        if (*p == '\0')
            break;
        unsigned char open = 0;  // the quote character that is open, or 0
        bool pair = false;       // the open quote is the template's, and it closes
        while (*p != '\0') {
            unsigned char c = *p;
            if (open == 0 && is_blank(c))
                break;
            if (pair && is_data(p)) {
                // Between the template's quotes a data byte is a character, whatever it is.
                if (check != nullptr)
                    check->note_literal(position[p - start], static_cast<char>(c),
                                        p != start && p[-1] == '\\' && !is_data(p - 1));
                emit(c);
                ++p;
            } else if (double_byte && platform::is_lead_byte(c) && p[1] != '\0') {
                if (check != nullptr)
                    check->check_pair(position[p - start], position[p + 1 - start], p[1]);
                emit(c);
                emit(p[1]);
                p += 2;
            } else if (c == '\\' && is_quote(p[1]) && !(pair && is_data(p + 1))) {
                // The pair gives the quote alone: the backslash is lost, the quote is
                // taken as text.
                refuse(p);
                refuse(p + 1);
                emit(p[1]);
                p += 2;
            } else {
                if (open == 0 && is_quote(c)) {
                    refuse(p);
                    open = c;
                    pair = origins && c == '"' && !is_data(p) && closed(p + 1);
                } else if (open != 0 && c == open) {
                    refuse(p);
                    open = 0;
                    pair = false;
                } else {
                    emit(c);
                }
                ++p;
            }
        }
        end_word();
    }
}

}  // namespace

std::size_t xs_split_tail(const char* tail, char* scratch, bool double_byte, const char** words,
                          std::size_t max_words, const unsigned char* data) {
    std::size_t count = 0;
    char* out = scratch;
    char* word = out;
    const auto* start = reinterpret_cast<const unsigned char*>(tail);
    walk(
        tail, double_byte, data != nullptr, nullptr, nullptr,
        [&](const unsigned char* at) { return data != nullptr && data[at - start] != 0; },
        [&](unsigned char c) { *out++ = static_cast<char>(c); },
        [&] {
            *out++ = '\0';
            if (count < max_words)
                words[count] = word;
            ++count;
            word = out;
        });
    return count;
}

void xs_check_tail(const char* tail, const std::uint32_t* position, xs_origin_check& check) {
    const auto* start = reinterpret_cast<const unsigned char*>(tail);
    walk(
        tail, check.double_byte, true, position, &check,
        [&](const unsigned char* at) { return check.data(position[at - start]); },
        [](unsigned char) {}, [] {});
}
