// The allocation wrappers (zeroed blocks, growth that keeps contents, the fixed
// out-of-memory messages and exit code) and the life of stage records (creation,
// copies of texts, release of long chains without recursion).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "execution/xs_command.h"
#include "execution/xsystem.h"
#include "tests/test_support.h"

namespace {

using test_support::under_asan;

constexpr std::size_t address_limit = std::size_t{512} << 20;
constexpr std::size_t more_than_the_limit = std::size_t{1} << 30;

// Leaves this (death-test) process too little address space for a large block, so
// that the allocation fails for certain whatever the host's overcommit policy.
void limit_address_space() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > address_limit) {
        limit.rlim_cur = address_limit;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
}

// Standard error must be exactly the message: nothing before or after it.
::testing::Matcher<const std::string&> exactly(const char* text) {
    return ::testing::Matcher<const std::string&>(std::string(text));
}

TEST(xs_alloc, gives_zeroed_blocks) {
    constexpr std::size_t size = 4096;
    auto* block = static_cast<unsigned char*>(xs_alloc(size));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    std::free(block);
}

TEST(xs_alloc, grow_keeps_the_contents) {
    auto* block = static_cast<char*>(xs_alloc(16));
    std::memcpy(block, "fifteen letters", 16);
    block = static_cast<char*>(xs_grow(block, 1 << 20));
    EXPECT_STREQ(block, "fifteen letters");
    block[(1 << 20) - 1] = 'x';  // the whole new size is usable
    block = static_cast<char*>(xs_grow(block, 8));
    EXPECT_EQ(std::string(block, 8), "fifteen ");
    std::free(block);
}

// A request for no bytes is not a lack of memory: realloc to 0 may free the block and
// answer null, which must neither end the program nor lose the block.
TEST(xs_alloc, zero_sizes_still_give_blocks) {
    void* block = xs_alloc(0);
    ASSERT_NE(block, nullptr);
    block = xs_grow(block, 0);
    ASSERT_NE(block, nullptr);
    block = xs_grow(block, 32);
    ASSERT_NE(block, nullptr);
    std::free(block);
}

TEST(xs_alloc, new_record_is_empty_with_identity_map) {
    xs_command_ptr command = xs_make_command();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->next, nullptr);
    EXPECT_EQ(command->text, nullptr);
    EXPECT_EQ(command->program, nullptr);
    EXPECT_EQ(command->args, nullptr);
    EXPECT_EQ(command->in_path, nullptr);
    EXPECT_EQ(command->in_flags, 0);
    EXPECT_EQ(command->out_path, nullptr);
    EXPECT_EQ(command->out_flags, 0);
    for (int i = 0; i < xs_handle_count; ++i) EXPECT_EQ(command->fd_map[i], i);
}

TEST(xs_alloc, copy_text_is_a_separate_block) {
    const char original[] = "prog a > out";
    xs_text copy = xs_copy_text(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), original);
    EXPECT_STREQ(copy.get(), original);
    EXPECT_STREQ(xs_copy_text("").get(), "");
}

// Released one record after the other: a recursive release of this many records would
// run out of stack. Every text and record is freed (the sanitizer build checks leaks).
TEST(xs_alloc, releases_a_long_chain_in_constant_stack) {
    constexpr int count = 200000;
    xs_command_ptr head = xs_make_command();
    xs_command* last = head.get();
    for (int i = 1; i < count; ++i) {
        last->next = xs_make_command();
        last = last->next.get();
        last->text = xs_copy_text("stage");
        last->out_path = xs_copy_text("out");
    }
    head.reset();
    EXPECT_EQ(head, nullptr);
}

TEST(xs_alloc_DeathTest, alloc_failure_writes_its_message_and_exits_1) {
    if (under_asan)
        GTEST_SKIP() << "the address-space limit does not work under ASan";
    EXPECT_EXIT(
        {
            limit_address_space();
            void* volatile block = xs_alloc(more_than_the_limit);
            static_cast<void>(block);
        },
        ::testing::ExitedWithCode(1), exactly("xsystem: Out of memory.!\n"));
}

TEST(xs_alloc_DeathTest, grow_failure_writes_its_own_message_and_exits_1) {
    if (under_asan)
        GTEST_SKIP() << "the address-space limit does not work under ASan";
    EXPECT_EXIT(
        {
            void* block = xs_alloc(16);
            limit_address_space();
            void* volatile grown = xs_grow(block, more_than_the_limit);
            static_cast<void>(grown);
        },
        ::testing::ExitedWithCode(1), exactly("xsystem: Out of memory!.\n"));
}

TEST(xs_alloc_DeathTest, runtime_allocation_failure_ends_the_same_way) {
    if (under_asan)
        GTEST_SKIP() << "the address-space limit does not work under ASan";
    EXPECT_EXIT(
        {
            xs_install_new_handler();
            limit_address_space();
            char* volatile block = new char[more_than_the_limit];
            static_cast<void>(block);
        },
        ::testing::ExitedWithCode(1), exactly("xsystem: Out of memory.!\n"));
}

}  // namespace
