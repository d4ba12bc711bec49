// Tests of the platform services that both hosts share: the start-up splitting of a
// command tail, the walk of the temporary names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_name_walk.h"

namespace {

std::vector<std::string> split(const std::string& tail, bool double_byte) {
    std::vector<char> scratch(tail.size() + 1);
    const char* words[64];
    std::size_t count = platform::split_tail(tail.c_str(), scratch.data(), double_byte, words, 64);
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
    EXPECT_EQ(platform::split_tail("a b c", scratch, false, words, 2), 3u);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "b");
}

}  // namespace

namespace {

// Every name a template can take, each offered once whichever name the walk jumps to
// after AA.AAA, so that a run finds the one free name among any number of stale ones.
TEST(TempNameWalk, OffersAaAaaFirstThenEveryOtherNameOnce) {
    constexpr std::uint32_t count = 26 * 26 * 26 * 26 * 26;
    std::vector<std::string> second_names;
    for (int walk = 0; walk < 2; ++walk) {
        std::vector<bool> seen(count);
        std::uint32_t offered = 0;
        std::string first;
        std::string second;
        std::string name = "dir\\p1XXXXXX";
        bool made = platform::temp_names::walk(name.data(), [&](const char* tried) {
            std::string text(tried);
            EXPECT_EQ(text.substr(0, 6), "dir\\p1");
            const char* x = tried + 6;
            std::uint32_t index = 0;
            for (int i : {0, 1, 3, 4, 5})
                index = index * 26 + static_cast<std::uint32_t>(x[i] - 'A');
            EXPECT_EQ(x[2], '.');
            if (offered == 0)
                first = text;
            if (offered == 1)
                second = text;
            if (index >= count || seen[index]) {
                ADD_FAILURE() << text << " offered twice or out of range";
                return -1;
            }
            seen[index] = true;
            ++offered;
            return 0;
        });
        EXPECT_FALSE(made);
        EXPECT_EQ(offered, count);
        EXPECT_EQ(first, "dir\\p1AA.AAA");
        second_names.push_back(second);
    }
    // Two walks jump to different names (a chance of one in 11,881,375 to fail).
    EXPECT_NE(second_names[0], second_names[1]);
}

TEST(TempNameWalk, StopsAtTheFirstNameTakenOrAtAnError) {
    std::string name = "p2XXXXXX";
    int calls = 0;
    EXPECT_TRUE(
        platform::temp_names::walk(name.data(), [&](const char*) { return ++calls == 3 ? 1 : 0; }));
    EXPECT_EQ(calls, 3);
    EXPECT_NE(name, "p2AA.AAA");
    name = "p2XXXXXX";
    calls = 0;
    EXPECT_FALSE(platform::temp_names::walk(name.data(), [&](const char*) { return ++calls, -1; }));
    EXPECT_EQ(calls, 1);
    std::string no_template = "p2XXXXX";
    EXPECT_FALSE(platform::temp_names::walk(no_template.data(), [](const char*) { return 1; }));
}

}  // namespace
