// The start-up splitting of a command tail into argument words.
#include "execution/argument_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& tail, bool double_byte) {
    std::vector<char> scratch(tail.size() + 1);
    const char* words[64];
    std::size_t count = xs_split_tail(tail.c_str(), scratch.data(), double_byte, words, 64);
    return std::vector<std::string>(words, words + count);
}

struct split_case {
    const char* name;
    std::string tail;
    std::vector<std::string> double_byte;  // the words when Shift_JIS is in effect
    std::vector<std::string> single_byte;  // the words under UTF-8
};

TEST(SplitTail, SplitsByTheStartUpRule) {
    const std::vector<split_case> cases = {
        {"empty", "", {}, {}},
        {"only blanks", " \t  ", {}, {}},
        {"blanks and tabs separate", "  a \t\tb  ", {"a", "b"}, {"a", "b"}},
        {"double quotes group", "\"a b\" c", {"a b", "c"}, {"a b", "c"}},
        {"single quotes group", "'a  b'", {"a  b"}, {"a  b"}},
        {"single quote inside double", "\"it's\"", {"it's"}, {"it's"}},
        {"double quote inside single", "'say \"hi\"'", {"say \"hi\""}, {"say \"hi\""}},
        {"quoted pieces join", "a\"b c\"d'e f'", {"ab cde f"}, {"ab cde f"}},
        {"backslash before double quote", "\\\"a b\\\"", {"\"a", "b\""}, {"\"a", "b\""}},
        {"backslash before single quote", "it\\'s", {"it's"}, {"it's"}},
        {"other backslashes literal",
         "c:\\bin\\ a\\\\b",
         {"c:\\bin\\", "a\\\\b"},
         {"c:\\bin\\", "a\\\\b"}},
        {"backslash pair then quote", "a\\\\\"b c", {"a\\\"b", "c"}, {"a\\\"b", "c"}},
        {"empty double quotes", "\"\"", {""}, {""}},
        {"empty quotes between words", "a '' b \"\"", {"a", "", "b", ""}, {"a", "", "b", ""}},
        {"unclosed double quote", "x \"a b", {"x", "a b"}, {"x", "a b"}},
        {"unclosed single quote", "'a \"b", {"a \"b"}, {"a \"b"}},
        {"tab inside quotes", "\"a\tb\"", {"a\tb"}, {"a\tb"}},
        // 0x83 0x22 is one character under Shift_JIS; byte-wise the 0x22 opens a quote.
        {"trail byte is a double quote", "\x83\" x", {"\x83\"", "x"}, {"\x83 x"}},
        // 0x95 0x5C ends in a backslash byte that must not escape the quote after it.
        {"trail byte is a backslash", "\x95\\\"a b\"", {"\x95\\a b"}, {"\x95\"a", "b"}},
        {"lead byte at the end", "a \x83", {"a", "\x83"}, {"a", "\x83"}},
    };
    for (const split_case& c : cases) {
        EXPECT_EQ(split(c.tail, true), c.double_byte) << c.name;
        EXPECT_EQ(split(c.tail, false), c.single_byte) << c.name;
    }
}

TEST(SplitTail, CountsWordsBeyondTheRoomGiven) {
    char scratch[16];
    const char* words[2] = {nullptr, nullptr};
    EXPECT_EQ(xs_split_tail("a b c", scratch, false, words, 2), 3u);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "b");
}

}  // namespace

namespace {

// With the bytes' origins ({ and } mark the data, and are not part of the tail), a data
// byte between the template's double quotes is a character of its word.
struct marked_case {
    const char* name;
    std::string marked;
    std::vector<std::string> words;
};

std::vector<std::string> split_marked(const std::string& marked) {
    std::string tail;
    std::vector<unsigned char> data;
    unsigned char from_data = 0;
    for (char c : marked) {
        if (c == '{' || c == '}') {
            from_data = c == '{' ? 1 : 0;
            continue;
        }
        tail += c;
        data.push_back(from_data);
    }
    data.push_back(0);
    std::vector<char> scratch(tail.size() + 1);
    const char* words[64];
    std::size_t count = xs_split_tail(tail.c_str(), scratch.data(), false, words, 64, data.data());
    return std::vector<std::string>(words, words + count);
}

TEST(SplitTail, TakesDataBetweenTheTemplatesQuotesAsText) {
    const std::vector<marked_case> cases = {
        {"quote", "\"{say \"hi\".txt}\" x", {"say \"hi\".txt", "x"}},
        {"final backslash", "\"{dir\\}\"", {"dir\\"}},
        {"backslash before an apostrophe", "\"{it\\'s}\"", {"it\\'s"}},
        {"newline and blanks", "\"{a\n b}\"", {"a\n b"}},
        {"template backslash before a data quote", "\"\\{\"}\"", {"\\\""}},
        {"template escaped quote stays a quote", "\"{a}\\\"{b}\"", {"a\"b"}},
        {"outside the pair data splits", "{a b} \"{c d}\"", {"a", "b", "c d"}},
        {"single quotes are no pair", "'{a}'", {"a"}},
        {"data quote opens no pair", "{\"a b}", {"a b"}},
        {"unclosed pair", "\"{a\"b c}", {"ab", "c"}},
    };
    for (const marked_case& c : cases) EXPECT_EQ(split_marked(c.marked), c.words) << c.name;
}

}  // namespace
