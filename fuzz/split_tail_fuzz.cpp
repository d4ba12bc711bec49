// Fuzzes the start-up splitting of a command tail into argument words. The first input
// byte holds the settings (bit 0: the double-byte rule; bits 1 to 4: how many word
// pointers the caller has room for); the rest, up to a NUL, is the tail. The words are
// computed here independently, character by character, and must match exactly; the
// scratch and the pointer array are sized exactly as the contract says, so a write past
// either is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "execution/argument_split.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// The words of `tail`: blanks separate them outside quotes; a quote opens a run that
// only the same kind closes (or the end); a backslash before a quote gives the quote;
// a lead byte and the byte after it are one character under the double-byte rule.
std::vector<std::string> expected_words(const std::string& tail, bool double_byte) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char open = '\0';
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        bool has_next = i + 1 < tail.size();
        if (open == '\0' && is_blank(c)) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (double_byte && platform::is_lead_byte(static_cast<unsigned char>(c)) && has_next) {
            word += c;
            word += tail[++i];
        } else if (c == '\\' && has_next && is_quote(tail[i + 1])) {
            word += tail[++i];
        } else if (open == '\0' && is_quote(c)) {
            open = c;
        } else if (open != '\0' && c == open) {
            open = '\0';
        } else {
            word += c;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    bool double_byte = (data[0] & 1) != 0;
    std::size_t max_words = (data[0] >> 1) & 0x0F;
    std::string tail(reinterpret_cast<const char*>(data) + 1, size - 1);
    tail.resize(std::strlen(tail.c_str()));

    // Exactly what the contract asks for, on the heap, so that one byte more is caught.
    auto scratch = std::make_unique<char[]>(tail.size() + 1);
    auto words = std::make_unique<const char*[]>(max_words);
    std::size_t count =
        xs_split_tail(tail.c_str(), scratch.get(), double_byte, words.get(), max_words);

    auto shown = [&] {
        return " (tail \"" + fuzz_escape(tail) + "\"" + (double_byte ? ", double-byte)" : ")");
    };
    std::vector<std::string> expected = expected_words(tail, double_byte);
    FUZZ_REQUIRE(count == expected.size(), "the number of words is " + std::to_string(count) +
                                               ", not " + std::to_string(expected.size()) +
                                               shown());
    std::size_t total = 0;
    for (std::size_t i = 0; i < count && i < max_words; ++i) {
        FUZZ_REQUIRE(words[i] != nullptr, "a word pointer is null" + shown());
        FUZZ_REQUIRE(words[i] >= scratch.get() && words[i] <= scratch.get() + tail.size(),
                     "a word lies outside the scratch" + shown());
        FUZZ_REQUIRE(expected[i] == words[i], "word " + std::to_string(i) + " is \"" +
                                                  fuzz_escape(words[i]) + "\", not \"" +
                                                  fuzz_escape(expected[i]) + "\"" + shown());
        total += std::strlen(words[i]);
    }
    FUZZ_REQUIRE(total <= tail.size(), "the words hold more than the tail" + shown());

    // Without quotes and the double-byte rule, no word may hold a blank.
    if (!double_byte && tail.find_first_of("\"'") == std::string::npos) {
        for (std::size_t i = 0; i < count && i < max_words; ++i) {
            FUZZ_REQUIRE(std::strpbrk(words[i], " \t") == nullptr,
                         "a word holds an unquoted blank" + shown());
        }
    }
    return 0;
}
