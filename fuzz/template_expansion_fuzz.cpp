// Fuzzes the tail expansion and the composition of the command, outside filter mode.
// The first input byte picks the quote (none, double, single); the rest is the prefix,
// the entry and the tail, separated by NUL bytes, each cut to its capacity. The
// expanded tail and the command are computed here independently and must match, or,
// when they would exceed the command's capacity (240 characters, 16,383 with
// VORN_LIMITS=host), the entry must be refused with status 0xFE00
// and an empty command. No working text may outgrow its buffer. Nothing may run: the
// target's own xsystem, xsystem_with and xsystem_command_character fail the run if they
// are called.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/driver_state.h"
#include "driver/template_expansion.h"
#include "execution/xsystem.h"
#include "fuzz/fuzz_support.h"

std::int16_t xsystem(xs_executor& /*executor*/, const char* command) {
    FUZZ_REQUIRE(false, "a command ran outside filter mode: \"" + fuzz_escape(command) + "\"");
    return 0;
}

std::int16_t xsystem_with(xs_executor& executor, const char* command,
                          const xs_streams& /*streams*/) {
    return xsystem(executor, command);
}

long xsystem_command_character(xs_executor& /*executor*/, const xs_marked_text& command) {
    FUZZ_REQUIRE(false, "a command was checked: \"" + fuzz_escape(command.text) + "\"");
    return -1;
}

namespace {

// The expanded tail: words cut at runs of blanks; the first "@@" of a word becomes the
// entry; the whole words @p, @r, @a (either case) become |, >, >> with no blank before.
std::string expected_tail(const std::string& tail, const std::string& entry) {
    std::string out;
    std::size_t at = 0;
    while ((at = tail.find_first_not_of(' ', at)) != tail.npos) {
        std::size_t end = tail.find(' ', at);
        std::string word = tail.substr(at, end == tail.npos ? tail.npos : end - at);
        at = end == tail.npos ? tail.size() : end;
        std::string lower = word;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        std::size_t pair = word.find("@@");
        if (pair != word.npos) {
            if (!out.empty())
                out += ' ';
            out += word.substr(0, pair) + entry + word.substr(pair + 2);
        } else if (lower == "@p") {
            out += "|";
        } else if (lower == "@r") {
            out += ">";
        } else if (lower == "@a") {
            out += ">>";
        } else {
            if (!out.empty())
                out += ' ';
            out += word;
        }
    }
    return out;
}

// `text` holds at most `capacity` characters and its NUL.
void require_fits(const char* text, std::size_t capacity, const char* name) {
    FUZZ_REQUIRE(::strnlen(text, capacity + 1) <= capacity,
                 std::string(name) + " outgrew its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const quotes[] = {"", "\"", "'"};
    const char* quote = quotes[data[0] % 3];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string prefix = fuzz_take_piece(input, text_capacity());
    std::string entry = fuzz_take_piece(input, entry_capacity());
    std::string tail = fuzz_take_piece(input, text_capacity());

    reset_driver_state();
    std::strcpy(settings_to_fill().prefix, prefix.c_str());
    std::strcpy(settings_to_fill().tail, tail.c_str());
    std::strcpy(settings_to_fill().quote, quote);
    std::strcpy(driver_texts.entry, entry.c_str());

    auto shown = [&] {
        return " (prefix \"" + fuzz_escape(prefix) + "\", entry \"" + fuzz_escape(entry) +
               "\", tail \"" + fuzz_escape(tail) + "\", quote \"" + quote + "\")";
    };
    std::string expanded = expected_tail(tail, entry);
    bool expanded_fits = expanded.size() <= command_capacity();
    bool expanded_ok = expand_tail();

    require_fits(driver_texts.expanded_tail.text, command_capacity(), "the expanded tail");
    require_fits(driver_texts.tail_copy, text_capacity(), "the tail copy");
    require_fits(driver_texts.command.text, command_capacity(), "the command");
    FUZZ_REQUIRE(driver_texts.entry == entry, "the entry changed" + shown());
    FUZZ_REQUIRE(settings.prefix == prefix && settings.tail == tail,
                 "the prefix or the tail changed" + shown());
    FUZZ_REQUIRE(expanded_ok == expanded_fits,
                 std::string("the expanded tail was ") + (expanded_ok ? "accepted" : "refused") +
                     " at " + std::to_string(expanded.size()) + " characters" + shown());
    if (!expanded_ok) {
        FUZZ_REQUIRE(driver_state.status == code_error, "a refused tail left no status" + shown());
        return 0;
    }
    FUZZ_REQUIRE(driver_texts.expanded_tail.text == expanded,
                 "the expanded tail is \"" + fuzz_escape(driver_texts.expanded_tail.text) +
                     "\", not \"" + fuzz_escape(expanded) + "\"" + shown());
    FUZZ_REQUIRE(driver_state.status == 0, "an accepted tail set a status" + shown());

    std::string command = prefix + " " + quote + entry + quote + " " + expanded;
    bool command_ok = compose_command();
    require_fits(driver_texts.command.text, command_capacity(), "the command");
    FUZZ_REQUIRE(
        std::strlen(driver_texts.command.text) <= command_capacity(),
        "the command is over " + std::to_string(command_capacity()) + " characters" + shown());
    FUZZ_REQUIRE(command_ok == (command.size() <= command_capacity()),
                 std::string("the command was ") + (command_ok ? "accepted" : "refused") + " at " +
                     std::to_string(command.size()) + " characters" + shown());
    if (command_ok) {
        FUZZ_REQUIRE(driver_texts.command.text == command,
                     "the command is \"" + fuzz_escape(driver_texts.command.text) + "\", not \"" +
                         fuzz_escape(command) + "\"" + shown());
        FUZZ_REQUIRE(driver_state.status == 0, "an accepted command set a status" + shown());
    } else {
        FUZZ_REQUIRE(driver_texts.command.text[0] == '\0', "a refused command was left" + shown());
        FUZZ_REQUIRE(driver_state.status == code_error,
                     "a refused command left no status" + shown());
    }
    return 0;
}
