// The walk of the temporary names: AA.AAA first, then every other name once.
#include "platform/temp_name_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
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
                return name_answer::stop;
            }
            seen[index] = true;
            ++offered;
            return name_answer::next;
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
