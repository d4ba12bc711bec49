// The walk of the temporary names: AA.AAA first, then every other name once.
#include "platform/temp_name_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::temp_names::name_answer;

// Every name a template can take, each offered once whichever name the walk jumps to
// after AA.AAA, so that a run finds the one free name among any number of stale ones.
TEST(TempNameWalk, OffersAaAaaFirstThenEveryOtherNameOnce) {
    constexpr std::uint32_t count = 26 * 26 * 26 * 26 * 26;
    std::vector<std::string> second_names;
    for (int walk = 0; walk < 2; ++walk) {
        // Twelve million names a walk: checked without a string or an assertion per name,
        // so that the walk costs little in every build; the first wrong name is kept.
        std::vector<bool> seen(count);
        std::uint32_t offered = 0;
        std::string first;
        std::string second;
        std::string wrong;
        std::string name = "dir\\p1XXXXXX";
        bool made = platform::temp_names::walk(name.data(), [&](const char* tried) {
            const char* x = tried + 6;
            std::uint32_t index = 0;
            bool letters = true;
            for (int i : {0, 1, 3, 4, 5}) {
                letters = letters && x[i] >= 'A' && x[i] <= 'Z';
                index = index * 26 + static_cast<std::uint32_t>(x[i] - 'A');
            }
            if (std::memcmp(tried, "dir\\p1", 6) != 0 || x[2] != '.' || x[6] != '\0' || !letters ||
                seen[index]) {
                wrong = tried;
                return name_answer::stop;
            }
            if (offered < 2)
                (offered == 0 ? first : second) = tried;
            seen[index] = true;
            ++offered;
            return name_answer::next;
        });
        EXPECT_EQ(wrong, "") << "offered twice or not of the form";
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
    EXPECT_TRUE(platform::temp_names::walk(name.data(), [&](const char*) {
        return ++calls == 3 ? name_answer::take : name_answer::next;
    }));
    EXPECT_EQ(calls, 3);
    EXPECT_NE(name, "p2AA.AAA");
    name = "p2XXXXXX";
    calls = 0;
    EXPECT_FALSE(platform::temp_names::walk(
        name.data(), [&](const char*) { return ++calls, name_answer::stop; }));
    EXPECT_EQ(calls, 1);
    std::string no_template = "p2XXXXX";
    EXPECT_FALSE(platform::temp_names::walk(no_template.data(),
                                            [](const char*) { return name_answer::take; }));
}

}  // namespace
