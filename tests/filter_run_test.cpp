// The filter's temporary file: where its name comes from, how it is created, and the
// name that does not fit.
#include "driver/filter_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>

#include "driver/driver_state.h"
#include "tests/test_support.h"

namespace {

// Runs make_temp_name in child processes under chosen values of TMP, TEMP and TMPDIR, then checks
// from the parent the name it left in driver_state, the file it created and how the child ended.
// The table-driven suite covers which variable wins and how the separator is added; the single
// tests after it cover the /tmp default, a name already taken and the length limit. Each child
// resets the driver state and sets its environment before the call, because the name is built from
// that environment.
struct temp_name_case {
    const char* name;
    const char* tmp;     // relative to the scratch directory; null: unset
    const char* temp;    // likewise
    const char* tmpdir;  // likewise
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name
// instead of as raw bytes.
void PrintTo(const temp_name_case& c, std::ostream* out) {
    *out << c.name;
}

class temp_name_source : public ::testing::TestWithParam<temp_name_case> {};

// The created file, as the file system names it.
std::string on_disk(std::string name) {
    for (char& c : name) {
        // A backslash ending the variable stays in the generated name, so "/a\vornAA.AAA" has to
        // become "/a/vornAA.AAA" before stat can find the file.
        if (c == '\\')
            c = '/';
    }
    return name;
}

TEST_P(temp_name_source, is_made_from_the_environment_and_created_privately) {
    const temp_name_case& c = GetParam();
    test_support::scratch_dir dir;
    ::mkdir((dir / "a").c_str(), 0700);
    ::mkdir((dir / "b").c_str(), 0700);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        // A null entry must clear the variable, not just skip it: a value inherited from the shell
        // that started the tests would otherwise take part in the choice.
        if (c.tmp != nullptr) {
            ::setenv("TMP", (dir.path() + c.tmp).c_str(), 1);
        } else {
            ::unsetenv("TMP");
        }
        if (c.temp != nullptr) {
            ::setenv("TEMP", (dir.path() + c.temp).c_str(), 1);
        } else {
            ::unsetenv("TEMP");
        }
        if (c.tmpdir != nullptr) {
            ::setenv("TMPDIR", (dir.path() + c.tmpdir).c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        make_temp_name();
        std::printf("%d %d %s", driver_state.temp_made ? 1 : 0, driver_state.temp_used,
                    driver_state.temp_name);
    });
    std::string expected = dir.path() + c.expected;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "1 1 " + expected);
    struct stat info {};
    // An assertion, because the checks below read info, which is filled in only when stat
    // succeeds.
    ASSERT_EQ(::stat(on_disk(expected).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

const temp_name_case temp_name_cases[] = {
    {"from_tmp", "/a", nullptr, nullptr, "/a/vornAA.AAA"},
    {"tmp_before_temp", "/a", "/b", nullptr, "/a/vornAA.AAA"},
    {"from_temp_without_tmp", nullptr, "/b", nullptr, "/b/vornAA.AAA"},
    {"temp_before_tmpdir", nullptr, "/b", "/a", "/b/vornAA.AAA"},
    {"from_tmpdir_alone", nullptr, nullptr, "/a", "/a/vornAA.AAA"},
    {"final_backslash_is_not_doubled", "/a\\", nullptr, nullptr, "/a\\vornAA.AAA"},
    {"final_slash_is_not_doubled", "/a/", nullptr, nullptr, "/a/vornAA.AAA"},
};

INSTANTIATE_TEST_SUITE_P(environment, temp_name_source, ::testing::ValuesIn(temp_name_cases),
                         test_support::row_name{});

TEST(temp_name, defaults_to_tmp_when_neither_variable_is_set) {
    auto result = test_support::in_child([] {
        reset_driver_state();
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
        ::unsetenv("TMPDIR");
        make_temp_name();
        std::printf("%s", driver_state.temp_name);
    });
    ASSERT_EQ(result.exit_code, 0);
    // /tmp is shared, so vornAA.AAA may already be taken there. The length (15) and the first nine
    // characters are checked instead of the whole name.
    ASSERT_EQ(result.out.size(), std::strlen("/tmp/vornAA.AAA"));
    EXPECT_EQ(result.out.substr(0, 9), "/tmp/vorn");
    EXPECT_TRUE(test_support::exists(on_disk(result.out)));
    ::unlink(on_disk(result.out).c_str());
}

// AA.AAA is tried first; a dangling link there counts as taken and is never followed,
// and the name then taken is another one of the same form.
TEST(temp_name, passes_over_names_that_exist_and_never_follows_a_link) {
    test_support::scratch_dir dir;
    // The link's target is never created by the test, so if it exists afterwards, the creation
    // went through the link.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "vornAA.AAA").c_str()), 0);
    auto result = test_support::in_child([&] {
        reset_driver_state();
        ::setenv("TMP", dir.path().c_str(), 1);
        make_temp_name();
        std::printf("%s", driver_state.temp_name);
    });
    const std::string prefix = dir.path() + "/vorn";
    // Must stop the test on a mismatch: the substr below throws if the output is shorter than the
    // prefix.
    ASSERT_EQ(result.out.substr(0, prefix.size()), prefix);
    std::string name = result.out.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]{2}\\.[A-Z]{3}"))) << name;
    EXPECT_NE(name, "AA.AAA");
    EXPECT_FALSE(test_support::exists(dir / "target"));
    EXPECT_TRUE(test_support::exists(dir / ("vorn" + name)));
}

TEST(temp_name, fits_in_80_characters_or_is_a_fatal_error) {
    // The scratch path may have at most 68 characters, since the subtraction below is unsigned and
    // would wrap. With a path of 20, 48 letters are added: 20 + 1 + 48 = 69, and the 11 characters
    // of the file part bring the name to exactly 80.
    test_support::scratch_dir dir;
    // The name is the directory, a slash, "vorn" and six characters.
    std::string fits = dir.path() + "/" + std::string(80 - 11 - dir.path().size() - 1, 'd');
    ASSERT_EQ(::mkdir(fits.c_str(), 0700), 0);
    // One more letter makes the full name 81 characters. The directory itself exists, so length is
    // the sole reason for this row to fail.
    std::string too_long = fits + "d";
    ASSERT_EQ(::mkdir(too_long.c_str(), 0700), 0);
    struct row {
        std::string tmp;
        int exit_code;
        std::string err;
    };
    const row rows[] = {
        {fits, 0, ""},
        {too_long, 1, "vorn: error: Can't make temporary file '" + too_long + "/vornXXXXXX'\n"},
        {dir / "missing", 1,
         "vorn: error: Can't make temporary file '" + dir / "missing" + "/vornXXXXXX'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tmp);
        auto result = test_support::in_child([&] {
            reset_driver_state();
            ::setenv("TMP", r.tmp.c_str(), 1);
            make_temp_name();
        });
        EXPECT_EQ(result.exit_code, r.exit_code);
        EXPECT_EQ(result.err, r.err);
    }
    // The parent reads the directories after all the children have ended: the name that fits left
    // one file, and the one that is too long left nothing behind, not even under a shortened name.
    EXPECT_EQ(test_support::list_dir(fits), std::vector<std::string>{"vornAA.AAA"});
    EXPECT_TRUE(test_support::list_dir(too_long).empty());
}

}  // namespace
