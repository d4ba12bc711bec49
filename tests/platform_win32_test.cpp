// Tests of the Windows platform layer: which handles a child inherits, the command line
// it receives, how its end maps onto a result, the temporary names, text mode and the
// hold of the termination signals. They start the Windows build of the test helper.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "execution/launch_request.h"
#include "platform/platform.h"
#include "tests/executor_support.h"
#include "tests/result_numbers.h"
#include "tests/test_support.h"

namespace {

using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

// Runs `file` with spawn_wait with its handle 1 writing `output` (as a stage's `>`
// arranges it: a private handle and a plan), and returns the result. vorn's own handle 1
// must be the same afterwards.
platform::spawn_result spawn_result_into(const std::string& output, const std::string& file,
                                         const std::vector<const char*>& args, xs_spawn_kind kind) {
    platform::owned_fd opened = platform::open_file(
        output.c_str(), platform::o_wronly | platform::o_creat | platform::o_trunc);
    EXPECT_TRUE(opened);
    platform::owned_fd file_handle = platform::dup_private(opened.get());
    opened.reset();
    EXPECT_GE(file_handle.get(), platform::first_private_fd);
    platform::handle_plan plan;
    plan.add(1, file_handle.get());
    HANDLE own_before = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    platform::spawn_result result =
        xs_spawn(test_support::context(), file.c_str(), args.data(), args.size(), kind, plan);
    EXPECT_EQ(reinterpret_cast<HANDLE>(_get_osfhandle(1)) != INVALID_HANDLE_VALUE,
              own_before != INVALID_HANDLE_VALUE);
    return result;
}

// spawn_result_into as a number (test_support::number_of); `start_error` is set when
// nothing ran.
int spawn_into(const std::string& output, const std::string& file,
               const std::vector<const char*>& args, xs_spawn_kind kind = xs_spawn_kind::program,
               int* start_error = nullptr) {
    platform::spawn_result result = spawn_result_into(output, file, args, kind);
    if (start_error != nullptr && !result.ran())
        *start_error = result.code;
    return test_support::number_of(result);
}

class win32_platform : public ::testing::Test {
  protected:
    win32_platform() { test_support::install_helper(helper); }

    scratch_dir dir;
    std::string helper = dir.path() + "\\helper.exe";
    std::string out = dir.path() + "\\out.txt";
};

// ---------------------------------------------------------------------------------

// The child sees handles 0 to 9 as they stand and none of vorn's private ones.
TEST_F(win32_platform, child_inherits_handles_0_to_9_only) {
    std::string data = write_file(dir.path() + "\\data.txt", "data");
    int low = platform::open_file(data.c_str(), platform::o_rdonly).release();
    ASSERT_EQ(low, 3);
    int moved = platform::dup_private(low).release();
    int mapped = platform::dup_onto(low, 7);
    ASSERT_GE(moved, platform::first_private_fd);
    ASSERT_EQ(mapped, 0);
    ASSERT_TRUE(platform::is_open(moved));

    EXPECT_EQ(spawn_into(out, helper, {"fds"}), 0);
    EXPECT_EQ(read_file(out), "fds: 0 1 2 3 7\n");

    for (int fd : {low, moved, 7}) platform::close_fd(fd);
    EXPECT_FALSE(platform::is_open(7));
}

// A handle that a `n>&n` map names must be handed on even when vorn opened it privately.
TEST_F(win32_platform, dup_onto_itself_makes_a_private_handle_inheritable) {
    std::string data = write_file(dir.path() + "\\data.txt", "data");
    for (int fd = 3; fd < 8; ++fd) platform::open_file(data.c_str(), platform::o_rdonly).release();
    int high = platform::open_file(data.c_str(), platform::o_rdonly).release();
    ASSERT_GE(high, 8);
    int priv = platform::dup_private(high).release();
    EXPECT_EQ(spawn_into(out, helper, {"fds"}), 0);
    std::string before = read_file(out).value_or("");
    EXPECT_EQ(platform::dup_onto(priv, priv), 0);
    EXPECT_EQ(spawn_into(out, helper, {"fds"}), 0);
    std::string after = read_file(out).value_or("");
    EXPECT_EQ(before.find(" " + std::to_string(priv) + "\n"), std::string::npos) << before;
    EXPECT_NE(after.find(" " + std::to_string(priv) + "\n"), std::string::npos) << after;
    for (int fd = 3; fd <= priv; ++fd)
        if (platform::is_open(fd))
            platform::close_fd(fd);
}

// ---------------------------------------------------------------------------------

// The child gets "program args" and splits it with its own runtime.
TEST_F(win32_platform, child_receives_the_program_and_the_args_text) {
    struct row {
        const char* name;
        std::string program;
        std::vector<const char*> args;
        std::string expected;
    };
    std::string spaced = dir.path() + "\\a b";
    CreateDirectoryA(spaced.c_str(), nullptr);
    std::string spaced_helper = spaced + "\\helper.exe";
    test_support::install_helper(spaced_helper);
    const std::vector<row> rows = {
        {"no args", helper, {"line"}, "line=" + helper + " line\n"},
        {"args text as written",
         helper,
         {"line  \"x  y\" 'z' a\\\"b "},
         "line=" + helper + " line  \"x  y\" 'z' a\\\"b \n"},
        {"split by the child", helper, {"argv \"x  y\" 'z' a\\\"b"}, "[x  y]\n['z']\n[a\"b]\n"},
        {"program name with a blank is quoted",
         spaced_helper,
         {"line"},
         "line=\"" + spaced_helper + "\" line\n"},
        {"words after an empty one are left out", helper, {"argv", "", "x"}, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(spawn_into(out, r.program, r.args), 0) << r.name;
        EXPECT_EQ(read_file(out), r.expected) << r.name;
    }
}

TEST_F(win32_platform, the_interpreter_gets_switch_program_and_args) {
    const char* comspec = platform::get_env("COMSPEC");
    ASSERT_NE(comspec, nullptr);
    EXPECT_EQ(spawn_into(out, comspec, {"/c", "echo", "a  \"b\"  c"}, xs_spawn_kind::interpreter),
              0);
    EXPECT_EQ(read_file(out), "a  \"b\"  c\r\n");
}

TEST_F(win32_platform, maps_how_the_child_ended) {
    using platform::spawn_end;
    struct row {
        const char* action;
        platform::spawn_result result;
    };
    const std::vector<row> rows = {
        {"exit 0", {spawn_end::exited, 0, 0}},
        {"exit 7", {spawn_end::exited, 7, 0}},
        {"exit 0x1FF", {spawn_end::exited, 0xFF, 0}},  // only the low 8 bits of an exit code
        {"exit 0xC000013A", {spawn_end::signaled, 0x3A, SIGINT}},  // ended by Ctrl-C
        {"exit 0xC0000409", {spawn_end::signaled, 0x09, 0}},       // any other failure code
        {"crash", {spawn_end::signaled, 0x05, 0}},                 // access violation, 0xC0000005
    };
    for (const row& r : rows) {
        EXPECT_EQ(spawn_result_into(out, helper, {r.action}, xs_spawn_kind::program), r.result)
            << r.action;
    }
}

TEST_F(win32_platform, says_why_a_program_did_not_start) {
    std::string tail(125, 'x');  // with its blank, the longest tail
    int error = 0;
    EXPECT_EQ(spawn_into(out, helper, {tail.c_str()}, xs_spawn_kind::program, &error), 99);
    EXPECT_EQ(spawn_into(out, helper, {"x", tail.c_str()}, xs_spawn_kind::program, &error), -1);
    EXPECT_EQ(error, platform::spawn_tail_too_long);
    std::string missing = dir.path() + "\\missing.exe";
    EXPECT_EQ(spawn_into(out, missing, {"x"}, xs_spawn_kind::program, &error), -1);
    EXPECT_EQ(error, ENOENT);
    std::string text = write_file(dir.path() + "\\text.com", "not a program");
    EXPECT_EQ(spawn_into(out, text, {"x"}, xs_spawn_kind::program, &error), -1);
}

// ---------------------------------------------------------------------------------

// AA.AAA first; once it is taken, other names of the same form, each free.
TEST_F(win32_platform, temporary_names_are_made_and_created_exclusively) {
    std::string base = dir.path() + "\\p1XXXXXX";
    std::string first = base;
    ASSERT_NE(platform::create_temp_file(first.data()), nullptr);
    EXPECT_EQ(first, dir.path() + "\\p1AA.AAA");
    std::string second = base;
    ASSERT_NE(platform::create_temp_file(second.data()), nullptr);
    EXPECT_NE(second, first);
    std::string free_name = base;
    ASSERT_NE(platform::make_temp_name(free_name.data()), nullptr);
    EXPECT_NE(free_name, first);
    EXPECT_NE(free_name, second);
    EXPECT_FALSE(test_support::exists(free_name));
    std::vector<std::string> names = test_support::list_dir(dir.path());
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& name : {first, second}) {
        std::string leaf = name.substr(dir.path().size() + 1);
        EXPECT_TRUE(std::regex_match(leaf, std::regex("p1[A-Z]{2}\\.[A-Z]{3}"))) << leaf;
        EXPECT_NE(std::find(names.begin(), names.end(), leaf), names.end()) << leaf;
    }
}

// The clean-up after Ctrl-C deletes a file that a child being stopped still holds open.
TEST_F(win32_platform, a_file_still_open_can_be_deleted) {
    std::string name = dir.path() + "\\vornAA.AAA";
    int fd = platform::open_file(name.c_str(), platform::o_wronly | platform::o_creat |
                                                   platform::o_excl | platform::o_private)
                 .release();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::unlink_file(name.c_str()), 0);
    platform::close_fd(fd);
    EXPECT_FALSE(test_support::exists(name));
}

TEST_F(win32_platform, probes_and_opens_refuse_directories) {
    std::string data = write_file(dir.path() + "\\data.txt", "x");
    EXPECT_TRUE(platform::probe_readable(data.c_str()));
    EXPECT_FALSE(platform::probe_readable(dir.path().c_str()));
    EXPECT_FALSE(platform::open_file(dir.path().c_str(), platform::o_rdonly));
    EXPECT_EQ(platform::open_text(dir.path().c_str()), nullptr);
    EXPECT_FALSE(platform::probe_readable((dir.path() + "\\missing.txt").c_str()));
}

// Text mode is the runtime's own: CRLF ends a line, and Ctrl-Z ends the file.
TEST_F(win32_platform, reads_input_in_text_mode) {
    std::string input = write_file(dir.path() + "\\in.txt", "a b\r\nc\rd\r\n\x1alost\r\n");
    platform::text_stream* stream = platform::open_text(input.c_str());
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> lines;
    char buffer[80];
    while (true) {
        platform::line_read got = platform::read_line(stream, buffer, sizeof buffer);
        if (!got.got)
            break;
        lines.push_back(buffer);
    }
    platform::close_text(stream);
    EXPECT_EQ(lines, (std::vector<std::string>{"a b", "c\rd"}));
}

// ---------------------------------------------------------------------------------

std::vector<int> handled;
void note_signal(int number) {
    handled.push_back(number);
}

// The runtime has no signal mask: a signal during the hold reaches the handler when the
// hold ends, once.
TEST(win32_signals, a_held_signal_is_handled_when_the_hold_ends) {
    handled.clear();
    platform::on_termination_signals(note_signal);
    platform::hold_termination_signals(true);
    std::raise(SIGTERM);
    EXPECT_EQ(handled, std::vector<int>{});
    platform::hold_termination_signals(false);
    EXPECT_EQ(handled, std::vector<int>{SIGTERM});
    platform::on_termination_signals(note_signal);
    std::raise(SIGINT);
    EXPECT_EQ(handled, (std::vector<int>{SIGTERM, SIGINT}));
    for (int number : {SIGINT, SIGTERM, SIGABRT}) std::signal(number, SIG_DFL);
}

// Only a fixed disk or a RAM disk keeps directory times the search may trust.
TEST(win32_directory_times, trusts_fixed_drives_only) {
    struct row {
        UINT type;
        bool trusted;
    };
    const row rows[] = {{DRIVE_FIXED, true},       {DRIVE_RAMDISK, true}, {DRIVE_REMOTE, false},
                        {DRIVE_REMOVABLE, false},  {DRIVE_CDROM, false},  {DRIVE_UNKNOWN, false},
                        {DRIVE_NO_ROOT_DIR, false}};
    for (const row& r : rows) EXPECT_EQ(platform::volume_keeps_times(r.type), r.trusted) << r.type;
}

// Wine, as Windows, gives a directory a new time when a name is made in it; the search
// relies on it.
TEST(win32_directory_times, a_name_made_changes_the_stamp) {
    test_support::scratch_dir dir;
    std::string sub = dir.path() + "\\sub";
    CreateDirectoryA(sub.c_str(), nullptr);
    // Set the directory's times an hour back, so that a change within the second shows.
    HANDLE handle =
        CreateFileA(sub.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER back{{now.dwLowDateTime, now.dwHighDateTime}};
    back.QuadPart -= 3600ULL * 10000000ULL;
    FILETIME earlier{back.LowPart, back.HighPart};
    ASSERT_NE(SetFileTime(handle, nullptr, nullptr, &earlier), 0);
    CloseHandle(handle);
    platform::directory_stamp before = platform::stat_directory_of((sub + "\\prog").c_str());
    ASSERT_TRUE(before.exists);
    test_support::write_file(sub + "\\prog.exe", "");
    platform::directory_stamp after = platform::stat_directory_of((sub + "\\prog").c_str());
    EXPECT_GT(after.modified, before.modified);
    EXPECT_TRUE(platform::directory_times_trusted((sub + "\\prog").c_str()));
}

}  // namespace

namespace {

// A temporary file is read back through its own handle from its start, emptied when it
// is written anew: a file someone puts under its name meanwhile is never what is read.
TEST(win32_temp_handle, reads_back_its_own_file_whatever_holds_the_name_now) {
    scratch_dir dir;
    std::string name = dir.path() + "\\p1XXXXXX";
    platform::owned_fd held = platform::create_temp_handle(name.data());
    ASSERT_TRUE(held);
    EXPECT_GE(held.get(), platform::first_private_fd);
    auto read_back = [&] {
        platform::text_stream* stream = platform::reread_text(held.get());
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr)
            return std::string("(none)");
        std::string lines;
        char line[64];
        while (platform::read_line(stream, line, sizeof line).got) lines += std::string(line) + "|";
        platform::close_text(stream);
        return lines;
    };
    ASSERT_EQ(platform::write_all(held.get(), "first line\r\nsecond\r\n", 20), 0);
    ASSERT_NE(MoveFileA(name.c_str(), (dir.path() + "\\moved").c_str()), 0);
    write_file(name, "intruder\n");
    EXPECT_EQ(read_back(), "first line|second|");
    EXPECT_EQ(read_back(), "first line|second|");
    ASSERT_EQ(platform::empty_file(held.get()), 0);
    ASSERT_EQ(platform::write_all(held.get(), "new\r\n", 5), 0);
    EXPECT_EQ(read_back(), "new|");
    EXPECT_EQ(read_file(name), "intruder\n");
}

// ---------------------------------------------------------------------------------
// The parent's wait on its workers' pipes: it blocks until a pipe has something to say
// (bytes or its end), and never wakes to find nothing there.

struct pipe_under_test {
    platform::owned_fd read_end;
    platform::owned_fd write_end;
    std::string sent;
    std::string received;
    bool ended = false;
};

// Waits on every pipe not at its end and reads the ready ones in small pieces, until
// all have ended. False when a wait or a read fails.
bool read_until_all_end(std::vector<pipe_under_test>& pipes) {
    for (;;) {
        std::vector<int> fds;
        std::vector<pipe_under_test*> open;
        for (pipe_under_test& p : pipes)
            if (!p.ended) {
                fds.push_back(p.read_end.get());
                open.push_back(&p);
            }
        if (fds.empty())
            return true;
        std::vector<std::uint8_t> ready(fds.size(), 0);
        platform::input_wait waited =
            platform::wait_for_input(fds.data(), fds.size(), ready.data());
        if (waited.what != platform::input_wait::kind::ready)
            return false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (ready[i] == 0)
                continue;
            // Smaller than a read brings: what is left is kept for the next one.
            char piece[1000];
            long got = platform::read_some(fds[i], piece, sizeof piece);
            if (got < 0)
                return false;
            if (got == 0)
                open[i]->ended = true;
            open[i]->received.append(piece, static_cast<std::size_t>(got));
        }
    }
}

TEST(win32_worker_pipes, a_wait_blocks_until_a_pipe_has_bytes_or_its_end) {
    std::vector<pipe_under_test> pipes(6);
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        ASSERT_TRUE(platform::make_output_pipe(pipes[i].read_end, pipes[i].write_end));
        // More than the pipe holds for one of them: its writer waits for the reader.
        pipes[i].sent = i == 2 ? std::string(300000, 'x') + "end\n"
                               : "line " + std::to_string(i) + "\r\n\x1a|<>\n";
    }
    const std::uint64_t empty_before = platform::empty_wakes();
    // A writer that takes its time, as a program does: the reader blocks meanwhile.
    std::thread writer([&pipes] {
        for (pipe_under_test& p : pipes) {
            Sleep(20);
            EXPECT_EQ(platform::write_all(p.write_end.get(), p.sent.data(), p.sent.size()), 0);
            Sleep(20);
            p.write_end.reset();
        }
    });
    bool read = read_until_all_end(pipes);
    writer.join();
    ASSERT_TRUE(read);
    for (const pipe_under_test& p : pipes) EXPECT_EQ(p.received, p.sent);
    EXPECT_EQ(platform::empty_wakes(), empty_before);
}

// A pipe closed by the parent while its read is under way (an entry's output that
// nobody reads any more), and a new pipe made on the same handle number: the new pipe
// reads its own bytes, and the old read's completion wakes nobody up for it.
TEST(win32_worker_pipes, a_pipe_closed_while_read_leaves_nothing_to_the_next) {
    pipe_under_test ended;
    pipe_under_test silent;
    ASSERT_TRUE(platform::make_output_pipe(ended.read_end, ended.write_end));
    ASSERT_TRUE(platform::make_output_pipe(silent.read_end, silent.write_end));
    ended.write_end.reset();
    const int fds[2] = {ended.read_end.get(), silent.read_end.get()};
    std::uint8_t ready[2] = {0, 0};
    // Both pipes get a read under way; only the ended one completes.
    ASSERT_EQ(platform::wait_for_input(fds, 2, ready).what, platform::input_wait::kind::ready);
    EXPECT_EQ(ready[0], 1);
    EXPECT_EQ(ready[1], 0);
    const int silent_fd = silent.read_end.get();
    silent.read_end.reset();
    ended.read_end.reset();
    std::vector<pipe_under_test> next(1);
    ASSERT_TRUE(platform::make_output_pipe(next[0].read_end, next[0].write_end));
    EXPECT_TRUE(next[0].read_end.get() == silent_fd || next[0].read_end.get() == fds[0]);
    next[0].sent = "fresh\n";
    ASSERT_EQ(platform::write_all(next[0].write_end.get(), "fresh\n", 6), 0);
    next[0].write_end.reset();
    ASSERT_TRUE(read_until_all_end(next));
    EXPECT_EQ(next[0].received, "fresh\n");
    silent.write_end.reset();
}

// Ctrl-C is noted on a thread of its own while the parent waits on a pipe nobody
// writes: the wait returns at once with the signal. (The note lasts for the process.)
TEST(win32_worker_pipes, a_noted_signal_ends_a_wait_at_once) {
    pipe_under_test silent;
    ASSERT_TRUE(platform::make_output_pipe(silent.read_end, silent.write_end));
    const int fd = silent.read_end.get();
    std::thread noter([] {
        Sleep(50);
        platform::note_signal_for_workers(SIGINT);
    });
    std::uint8_t ready = 0;
    platform::input_wait waited = platform::wait_for_input(&fd, 1, &ready);
    noter.join();
    EXPECT_EQ(waited.what, platform::input_wait::kind::signal);
    EXPECT_EQ(platform::signal_noted_for_workers(), SIGINT);
}

// What the capacities count under code page 1252: the ANSI form where it holds the whole
// text exactly, else the UTF-8 bytes. A best-fit stand-in (L for an L with a stroke)
// is no exact form; neither is a byte that is no UTF-8.
struct counted_case {
    std::string name;
    std::string text;  ///< UTF-8
    std::size_t counted;
};

void PrintTo(const counted_case& c, std::ostream* os) {
    *os << c.name;
}

class counted_length_1252 : public ::testing::TestWithParam<counted_case> {};

TEST_P(counted_length_1252, is_the_ansi_form_where_it_holds_the_text) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the ANSI code page 1252";
    const counted_case& c = GetParam();
    EXPECT_EQ(platform::counted_length(c.text.data(), c.text.size()), c.counted);
}

const counted_case counted_cases[] = {
    {"ascii", "a b|c", 5},
    {"e_acute_and_euro", "caf\xC3\xA9 \xE2\x82\xAC", 6},
    {"a_nul_byte_counts", std::string("\xC3\xA9\0x", 4), 3},
    {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC", 6},
    // One character the code page lacks makes the whole text count in UTF-8.
    {"e_acute_beside_japanese", "\xC3\xA9\xE6\x97\xA5", 5},
    {"l_with_a_stroke_has_only_a_best_fit", "\xC5\x81x", 3},
    {"outside_the_basic_plane", "\xF0\x9F\x98\x80", 4},
    {"not_utf8", "\xE9x", 2},
    {"empty", "", 0},
};

INSTANTIATE_TEST_SUITE_P(texts, counted_length_1252, ::testing::ValuesIn(counted_cases),
                         test_support::row_name{});

}  // namespace
