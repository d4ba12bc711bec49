// Cutting one line of a command text into its pipeline stages at every `|` outside
// double quotes, and parsing the stages into a chain of records in the order of the
// line. This is the one place of the module that knows double-byte text: unless the
// locale is UTF-8, a Shift_JIS lead byte and the byte after it are one character, so
// a second byte that happens to be `|` or a double quote neither splits nor quotes.
#include "execution/pipeline_splitter.h"

#include "execution/xs_buffer.h"
#include "platform/platform.h"

namespace {

// First capacity and growth step of the stage scratch buffer.
constexpr std::size_t scratch_size = 128;

}  // namespace

xs_command_ptr xs_parse_pipeline(const char* line, xs_origin_check* check, std::size_t base) {
    xs_buffer stage = xs_buffer_make(scratch_size, scratch_size);
    bool quoted = false;
    const bool double_byte = check != nullptr ? check->double_byte : platform::double_byte_text();
    // A stage is the text of the line between its bars, so its bytes stand at
    // consecutive positions of the command.
    std::size_t stage_start = base;
    auto at = [&](const char* q) { return base + static_cast<std::size_t>(q - line); };

    // The closing quote of the template's pair under way, found as this loop reads
    // (pairs of bytes whole): before it every data byte is a character of the stage.
    const char* pair_end = nullptr;
    auto closing_quote = [&](const char* from) -> const char* {
        for (const char* q = from; *q != '\0'; ++q) {
            if (double_byte && platform::is_lead_byte(static_cast<unsigned char>(*q)) &&
                q[1] != '\0')
                ++q;
            else if (*q == '"' && !check->data(at(q)))
                return q;
        }
        return nullptr;
    };

    xs_command_ptr head;
    xs_command* last = nullptr;
    const char* p = line;
    for (;;) {
        // Room for a byte pair and the NUL is always left.
        xs_buffer_room(stage, 2);
        char c = *p++;
        if (double_byte && platform::is_lead_byte(static_cast<unsigned char>(c)) && *p != '\0') {
            if (check != nullptr)
                check->check_pair(at(p - 1), at(p), static_cast<unsigned char>(*p));
            xs_buffer_put(stage, c);
            xs_buffer_put(stage, *p++);
            continue;
        }
        if (pair_end != nullptr && p - 1 != pair_end) {
            if (check->data(at(p - 1)))
                check->note_literal(at(p - 1), c);
            xs_buffer_put(stage, c);
            continue;
        }
        // A newline is an ordinary character of its stage unless it is the line's
        // very last byte.
        bool final_newline = c == '\n' && *p == '\0';
        if ((c == '|' && !quoted) || c == '\0' || final_newline) {
            if (check != nullptr && c == '|')
                check->refuse_data(at(p - 1));
            xs_command_ptr command =
                xs_parse_command(xs_buffer_terminate(stage), check, stage_start);
            stage_start = at(p);
            xs_command* added = command.get();
            if (last == nullptr) {
                head = std::move(command);
            } else {
                last->next = std::move(command);
            }
            last = added;
            stage.length = 0;
            if (c != '|')
                break;
            continue;
        }
        if (c == '"') {
            pair_end = nullptr;
            if (check != nullptr) {
                check->refuse_data(at(p - 1));
                if (!quoted && !check->data(at(p - 1)))
                    pair_end = closing_quote(p);
            }
            quoted = !quoted;
        }
        xs_buffer_put(stage, c);
    }
    return head;
}
