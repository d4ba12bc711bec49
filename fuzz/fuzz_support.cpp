// What the fuzz targets share. Every target links this file, so the program's two ways
// out throw instead of ending the process: the library's process_exit.o is then
// never pulled in, and an exit that a target does not expect escapes as an exception,
// which libFuzzer reports as a crash.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace {

// The standard error the fuzzer started with; -close_fd_mask=2 silences descriptor 2
// only after LLVMFuzzerInitialize has run.
int report_fd = 2;

}  // namespace

namespace platform {

[[noreturn]] void exit_process(int code) {
    throw fuzz_exit{code};
}

[[noreturn]] void exit_now(int code) {
    throw fuzz_exit{code};
}

}  // namespace platform

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    int kept = ::fcntl(2, F_DUPFD_CLOEXEC, 20);
    if (kept >= 0)
        report_fd = kept;
    // The capacities are chosen as the program chooses them, so every target runs under
    // either set: VORN_LIMITS=host fuzzes the host's.
    const xs_capacities* in_force = xs_capacities_named(std::getenv("VORN_LIMITS"));
    if (in_force == nullptr)
        fuzz_fail("VORN_LIMITS must be empty or host");
    run_executor().set_limits(*in_force);
    return 0;
}

void fuzz_fail(const std::string& what) {
    std::string line = "fuzz: property broken: " + what + "\n";
    platform::write_all(report_fd, line.data(), line.size());
    std::abort();
}

std::string fuzz_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        }
    }
    return out;
}

namespace {

// Where the program word and a file name end.
constexpr const char* word_ends = " \t\"'<>";

// True when `text` has `c` outside double quotes; every double quote toggles.
bool has_unquoted(std::string_view text, char c) {
    bool quoted = false;
    for (char t : text) {
        if (t == '"')
            quoted = !quoted;
        else if (!quoted && t == c)
            return true;
    }
    return false;
}

std::string_view view(const xs_text& text) {
    return text == nullptr ? std::string_view() : std::string_view(text.get());
}

}  // namespace

void fuzz_check_stage(const xs_command& record, std::string_view stage) {
    auto shown = [&] { return " (stage \"" + fuzz_escape(stage) + "\")"; };
    FUZZ_REQUIRE(record.text != nullptr && record.program != nullptr && record.args != nullptr,
                 "text, program or args is null" + shown());

    std::size_t first = stage.find_first_not_of(" \t");
    std::string_view text = first == std::string_view::npos ? "" : stage.substr(first);
    FUZZ_REQUIRE(view(record.text) == text,
                 "text is not the stage from its first non-blank character" + shown());

    // The program word is what double quotes at the start of the stage hold, up to the
    // closing quote or the end; else the word up to a blank, quote or operator. The rest
    // is what follows it (the closing quote not included).
    std::string_view program = view(record.program);
    std::string_view expected_program;
    std::string_view rest;
    if (!text.empty() && text[0] == '"') {
        std::size_t close = text.find('"', 1);
        expected_program = text.substr(1, close == text.npos ? text.npos : close - 1);
        rest = close == text.npos ? std::string_view() : text.substr(close + 1);
    } else {
        expected_program = text.substr(0, text.find_first_of(word_ends));
        rest = text.substr(expected_program.size());
    }
    FUZZ_REQUIRE(program == expected_program, "program is not the word that starts the stage: \"" +
                                                  fuzz_escape(program) + "\"" + shown());

    // The documented open modes: read-only, and write + create + truncate or append.
    FUZZ_REQUIRE((record.in_path != nullptr) == (record.in_flags == platform::o_rdonly) &&
                     (record.in_path != nullptr || record.in_flags == 0),
                 "in_flags does not match in_path" + shown());
    bool write_mode = record.out_flags == 0x0302 || record.out_flags == 0x0902;
    FUZZ_REQUIRE((record.out_path != nullptr) == write_mode &&
                     (record.out_path != nullptr || record.out_flags == 0),
                 "out_flags does not match out_path" + shown());
    // A name ends at a double quote, whether it was written in quotes or not.
    for (std::string_view path : {view(record.in_path), view(record.out_path)}) {
        FUZZ_REQUIRE(path.find('"') == std::string_view::npos,
                     "a file name holds a double quote" + shown());
    }

    bool identity = true;
    for (int n = 0; n < xs_handle_count; ++n) {
        FUZZ_REQUIRE(record.fd_map[n] >= 0 && record.fd_map[n] <= 9,
                     "fd_map holds a handle outside 0 to 9" + shown());
        identity = identity && record.fd_map[n] == n;
    }

    std::string_view args = view(record.args);
    FUZZ_REQUIRE(args.size() <= stage.size(), "args is longer than the stage" + shown());
    FUZZ_REQUIRE(
        program.size() + args.size() + view(record.in_path).size() + view(record.out_path).size() <=
            text.size(),
        "the record holds more text than the stage" + shown());

    // Every double quote after the program word toggles the quote state and lands in the
    // tail, but those around a redirection name, which go with it; nothing outside them
    // is an operator.
    auto quotes = [](std::string_view t) { return std::count(t.begin(), t.end(), '"'); };
    FUZZ_REQUIRE(quotes(args) <= quotes(rest), "args gained a double quote" + shown());
    FUZZ_REQUIRE(!has_unquoted(args, '<') && !has_unquoted(args, '>'),
                 "args holds an unquoted < or >: \"" + fuzz_escape(args) + "\"" + shown());
    FUZZ_REQUIRE((record.in_path != nullptr) == has_unquoted(rest, '<'),
                 "in_path is set without an unquoted <, or missing with one" + shown());
    if (!has_unquoted(rest, '>')) {
        FUZZ_REQUIRE(record.out_path == nullptr && identity,
                     "an output redirection or handle map without an unquoted >" + shown());
    }
    if (rest.find_first_of("<>") == std::string_view::npos) {
        // Without operators the tail is the rest less the one blank after the program.
        std::string_view expected = rest;
        if (!expected.empty() && (expected[0] == ' ' || expected[0] == '\t'))
            expected.remove_prefix(1);
        FUZZ_REQUIRE(args == expected, "args is not the rest of a stage without operators: \"" +
                                           fuzz_escape(args) + "\"" + shown());
    }
}

std::string fuzz_take_piece(std::string_view& input, std::size_t capacity) {
    std::size_t end = input.find('\0');
    std::string piece(input.substr(0, end));
    input.remove_prefix(end == input.npos ? input.size() : end + 1);
    if (piece.size() > capacity)
        piece.resize(capacity);
    return piece;
}

std::vector<std::string> fuzz_script_lines(const std::string& command) {
    std::vector<std::string> lines(1);
    char open = '\0';
    for (char c : command) {
        if (open == '\0' && c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (open == '\0' && (c == '"' || c == '\''))
            open = c;
        else if (open != '\0' && c == open)
            open = '\0';
        lines.back() += c;
    }
    return lines;
}
