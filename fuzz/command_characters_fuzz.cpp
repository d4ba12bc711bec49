// Fuzzes the check that keeps entries out of the executor's syntax. The first input
// byte picks the code page (bit 0: Shift_JIS, else UTF-8) and the quote (the rest,
// modulo 3: none, double, single); then come the prefix, the entry and the tail,
// separated by NUL bytes, each cut to its capacity. The driver composes the command as
// it does for a run. Whenever the check lets the entry through, the command as the run
// takes it (the parse the check kept, which knows the bytes' origins; for a command of
// several lines each line parsed again) must parse exactly like the same command with
// every character of the entry replaced by a letter (a double-byte pair by two; blanks
// and tabs stay, since they may separate words): the same lines, the same stages, the
// same program words, redirection files, open modes and handle maps, and the same
// argument words, each the same text but where the letters stand, and where the letters
// stand the argument words hold the entry's own bytes in order: a byte between the
// template's quotes reaches the program unchanged, whatever it is, and outside them no
// byte acts. A second control replaces the entry's blanks and tabs by the letter too:
// only the argument words may then differ, since a blank from data may decide nothing
// else (where a name ends, whether a handle map stands).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/template_expansion.h"
#include "execution/argument_split.h"
#include "execution/pipeline_splitter.h"
#include "execution/xs_context.h"
#include "execution/xsystem.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

// True when `text` of the command reads as `letters` of the letter version: the same
// length, the same bytes except where the letter version holds the letter.
bool same_but_letters(std::string_view text, std::string_view letters, char letter) {
    if (text.size() != letters.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (letters[i] != letter && letters[i] != text[i])
            return false;
    }
    return true;
}

std::string text_of(const xs_text& text) {
    return text ? std::string(text.get()) : std::string("(null)");
}

std::vector<std::string> words_of(const xs_command& stage, bool double_byte) {
    std::string args = text_of(stage.args);
    std::vector<char> scratch(args.size() + 1);
    std::vector<const char*> words(args.size() + 1);
    std::size_t count = xs_split_tail(args.c_str(), scratch.data(), double_byte, words.data(),
                                      words.size(), stage.args_data.get());
    return std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(count));
}

// The bytes of the stage's tail that came from data, blanks and tabs left out.
std::string data_of(const xs_command& stage) {
    std::string bytes;
    if (stage.args_data == nullptr)
        return bytes;
    for (std::size_t i = 0; stage.args.get()[i] != '\0'; ++i) {
        char c = stage.args.get()[i];
        if (stage.args_data.get()[i] != 0 && c != ' ' && c != '\t')
            bytes += c;
    }
    return bytes;
}

// Requires `command` to parse as `letters` does but where the letter stands; the
// argument words too when `words` is set. `kept` is the parse the check kept for the
// run, when it kept one.
void require_same_parse(const std::string& command, const std::string& letters, char letter,
                        bool double_byte, bool words, const xs_command* kept,
                        const std::string& shown) {
    std::vector<std::string> lines =
        kept != nullptr ? std::vector<std::string>{command} : fuzz_script_lines(command);
    std::vector<std::string> letter_lines = fuzz_script_lines(letters);
    FUZZ_REQUIRE(lines.size() == letter_lines.size(), "the lines differ" + shown);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (kept == nullptr) {
            FUZZ_REQUIRE(same_but_letters(lines[l], letter_lines[l], letter),
                         "line " + std::to_string(l) + " differs" + shown);
        }
        xs_command_ptr chain = kept != nullptr ? nullptr : xs_parse_pipeline(lines[l].c_str());
        xs_command_ptr letter_chain = xs_parse_pipeline(letter_lines[l].c_str());
        const xs_command* a = kept != nullptr ? kept : chain.get();
        const xs_command* b = letter_chain.get();
        for (int stage = 0; a != nullptr || b != nullptr; ++stage) {
            const std::string where =
                " in stage " + std::to_string(stage) + " of line " + std::to_string(l) + shown;
            FUZZ_REQUIRE(a != nullptr && b != nullptr, "the stages differ" + where);
            FUZZ_REQUIRE(same_but_letters(text_of(a->text), text_of(b->text), letter),
                         "the stage text differs" + where);
            FUZZ_REQUIRE(same_but_letters(text_of(a->program), text_of(b->program), letter),
                         "the program word differs" + where);
            FUZZ_REQUIRE(same_but_letters(text_of(a->in_path), text_of(b->in_path), letter) &&
                             a->in_flags == b->in_flags,
                         "the input redirection differs" + where);
            FUZZ_REQUIRE(same_but_letters(text_of(a->out_path), text_of(b->out_path), letter) &&
                             a->out_flags == b->out_flags,
                         "the output redirection differs" + where);
            FUZZ_REQUIRE(std::memcmp(a->fd_map, b->fd_map, sizeof a->fd_map) == 0,
                         "the handle map differs" + where);
            FUZZ_REQUIRE(same_but_letters(text_of(a->args), text_of(b->args), letter),
                         "the arguments differ" + where);
            if (words) {
                std::vector<std::string> words_a = words_of(*a, double_byte);
                std::vector<std::string> words_b = words_of(*b, double_byte);
                FUZZ_REQUIRE(words_a.size() == words_b.size(),
                             std::to_string(words_a.size()) + " argument words, not " +
                                 std::to_string(words_b.size()) + where);
                std::string reached;
                for (std::size_t w = 0; w < words_a.size(); ++w) {
                    FUZZ_REQUIRE(same_but_letters(words_a[w], words_b[w], letter),
                                 "argument word " + std::to_string(w) + " differs" + where);
                    for (std::size_t i = 0; i < words_b[w].size(); ++i) {
                        if (words_b[w][i] == letter)
                            reached += words_a[w][i];
                    }
                }
                if (a->args_data != nullptr) {
                    FUZZ_REQUIRE(reached == data_of(*a),
                                 "the words hold \"" + fuzz_escape(reached) +
                                     "\" of the data, not \"" + fuzz_escape(data_of(*a)) + "\"" +
                                     where);
                }
            }
            a = a->next.get();
            b = b->next.get();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool double_byte = (data[0] & 1) != 0;
    static const char* const quotes[] = {"", "\"", "'"};
    const char* quote = quotes[(data[0] >> 1) % 3];
    ::setenv("LC_ALL", double_byte ? "ja_JP.SJIS" : "C.UTF-8", 1);

    reset_driver_state();
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string prefix = fuzz_take_piece(input, text_capacity());
    std::string entry = fuzz_take_piece(input, entry_capacity());
    std::string tail = fuzz_take_piece(input, text_capacity());
    std::strcpy(settings_to_fill().prefix, prefix.c_str());
    std::strcpy(settings_to_fill().tail, tail.c_str());
    std::strcpy(settings_to_fill().quote, quote);
    std::strcpy(driver_texts.entry, entry.c_str());
    if (prefix.find_first_not_of(" \t") == prefix.npos)
        return 0;  // no prefix: the entry is the command
    if (!expand_tail() || !compose_command())
        return 0;
    const std::string command = driver_texts.command.text;
    const unsigned char* origin = driver_texts.command.origin;
    if (xsystem_command_character(run_executor(), {command.c_str(), origin}) >= 0)
        return 0;
    // What the run takes: the parse the check kept for it (a command of one line).
    xs_command_ptr kept = std::move(run_executor().context().last_checked.chain);

    // A letter the command's own text does not hold marks where the entry stood.
    char letter = '\0';
    for (char candidate : std::string_view("xqzjkvwyXQZJKVWY")) {
        bool used = false;
        for (std::size_t i = 0; i < command.size() && !used; ++i)
            used = origin[i] == xs_from_template && command[i] == candidate;
        if (!used) {
            letter = candidate;
            break;
        }
    }
    if (letter == '\0')
        return 0;
    // Every data byte becomes the letter; blanks and tabs only in the second control.
    auto make_letters = [&](bool blanks) {
        std::string letters = command;
        bool trail = false;
        for (std::size_t i = 0; i < command.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(command[i]);
            bool lead = double_byte && !trail && platform::is_lead_byte(c) &&
                        i + 1 < command.size() && command[i + 1] != '\n';
            if (origin[i] != xs_from_template && (trail || blanks || (c != ' ' && c != '\t')))
                letters[i] = letter;
            trail = lead;
        }
        return letters;
    };
    for (bool blanks : {false, true}) {
        const std::string letters = make_letters(blanks);
        const std::string shown = " (command \"" + fuzz_escape(command) + "\", letters \"" +
                                  fuzz_escape(letters) + "\", " +
                                  (double_byte ? "Shift_JIS" : "UTF-8") + ")";
        require_same_parse(command, letters, letter, double_byte, !blanks, kept.get(), shown);
    }
    return 0;
}
