// vorn.exe end to end on Windows: what differs on this host. Every run has a workspace
// of its own: bin\ (the only PATH directory) with the Windows test helper as helper.exe,
// tmp\ as TMP and TEMP, the workspace as working directory, the system's cmd.exe as
// COMSPEC, and a console of its own (so that Ctrl-C can be pressed there).
//
// Wine's cmd.exe is the interpreter here. Where it differs from Windows' own in what a
// test touches, the test says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/documented_examples.h"
#include "tests/test_support.h"

namespace {

// The note after the first capacity message of a run, as standard error shows it here.
std::string crlf_limits_note() {
    std::string note = test_support::limits_note;
    note.insert(note.size() - 1, "\r");
    return note;
}

using namespace std::string_literals;
using test_support::env_changes;
using test_support::exists;
using test_support::list_dir;
using test_support::read_file;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::write_file;

// The build tree's programs as Windows names: under Wine "/" is the root of drive Z:.
std::string windows_name(const std::string& name) {
    std::string converted = name[0] == '/' ? "Z:" + name : name;
    for (char& c : converted)
        if (c == '/')
            c = '\\';
    return converted;
}

// Replaces every "WS" in `text` by the workspace's path.
std::string in_workspace(std::string text, const std::string& workspace) {
    for (std::size_t at = text.find("WS"); at != std::string::npos;
         at = text.find("WS", at + workspace.size()))
        text.replace(at, 2, workspace);
    return text;
}

class workspace {
  public:
    workspace() {
        for (const char* sub : {"bin", "tmp"})
            CreateDirectoryA((dir.path() + "\\" + sub).c_str(), nullptr);
        install("bin\\helper.exe");
    }

    /// Copies the test helper to `name` (relative to the workspace), making its directory.
    void install(const std::string& name) {
        std::string path = dir.path() + "\\" + name;
        CreateDirectoryA(path.substr(0, path.rfind('\\')).c_str(), nullptr);
        test_support::install_helper(path);
    }
    /// Makes the file `name` (UTF-8, relative to the workspace), making its directory.
    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir.path() + "\\" + name;
        CreateDirectoryA(path.substr(0, path.rfind('\\')).c_str(), nullptr);
        std::ofstream(std::filesystem::u8path(path), std::ios::binary) << content;
        return path;
    }
    /// Runs vorn.exe with `words`; "WS" in a word, the input or a change stands for the
    /// workspace.
    run_result vorn(std::vector<std::string> words, const std::string& input = "",
                    const env_changes& changes = {}) const {
        words.insert(words.begin(), windows_name(test_support::vorn_binary()));
        return run(words, input, changes);
    }
    run_result run(std::vector<std::string> words, const std::string& input,
                   const env_changes& changes) const {
        for (std::string& word : words) word = in_workspace(word, path());
        test_support::run_options options;
        options.input = in_workspace(input, path());
        options.cwd = path();
        const char* comspec = std::getenv("COMSPEC");
        options.env = {{"PATH", path() + "\\bin"},
                       {"TMP", path() + "\\tmp"},
                       {"TEMP", path() + "\\tmp"},
                       {"COMSPEC", comspec ? comspec : ""},
                       {"CMDLINE", std::nullopt},
                       {"NOCMDLINE", std::nullopt},
                       {"LC_ALL", "C"},
                       {"LANG", std::nullopt},
                       {"LC_CTYPE", std::nullopt}};
        for (const auto& [name, value] : changes)
            options.env[name] = value ? std::optional(in_workspace(*value, path())) : value;
        return test_support::run(words, options);
    }
    const std::string& path() const { return dir.path(); }

    scratch_dir dir;
};

// ---------------------------------------------------------------------------------

struct e2e_case {
    std::string name;
    std::vector<std::string> words = {};  ///< vorn's arguments
    std::string input = {};               ///< vorn's standard input
    std::string out = {};                 ///< standard output expected
    int exit_code = 0;
    std::string err = {};                           ///< standard error expected
    env_changes env = {};                           ///< on top of the workspace's
    std::vector<std::string> helpers = {};          ///< more copies of the helper
    std::map<std::string, std::string> given = {};  ///< files made before the run
    std::map<std::string, std::string> files = {};  ///< files expected afterwards
};

void PrintTo(const e2e_case& c, std::ostream* os) {
    *os << c.name;
}

class end_to_end_win32 : public ::testing::TestWithParam<e2e_case> {};

void check_case(const e2e_case& c) {
    workspace ws;
    for (const std::string& name : c.helpers) ws.install(name);
    for (const auto& [name, content] : c.given) ws.file(name, content);
    run_result r = ws.vorn(c.words, c.input, c.env);
    EXPECT_EQ(r.out, in_workspace(c.out, ws.path()));
    EXPECT_EQ(r.err, in_workspace(c.err, ws.path()));
    EXPECT_EQ(r.exit_code, c.exit_code);
    for (const auto& [name, content] : c.files)
        EXPECT_EQ(read_file(ws.path() + "\\" + name), content) << name;
    // Pipe files and the filter's file are gone.
    EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
}

TEST_P(end_to_end_win32, runs_as_on_the_original_platform) {
    check_case(GetParam());
}

const e2e_case e2e_cases[] = {
    // In every directory ".com", ".exe", ".bat" in that order, the directories from the
    // current one along a PATH split at ';' (an empty element is the current directory
    // again). A bare name is no program on Windows. The program's name is what the
    // helper's stand-ins print first.
    {.name = "com_exe_bat_along_a_semicolon_path",
     .input = "u\nw\ntool x y\n",
     .out = "WS\\a\\u.com\n"
            "WS\\b\\w.com\n"
            "bat x y\r\n",
     .env = {{"PATH", "WS\\a;;WS\\b"}},
     .helpers = {"a\\u.com", "a\\u.exe", "b\\u.com", "b\\w.com", "b\\w.exe", "b\\tool.com"},
     .given = {{"a\\tool.bat", "@echo bat %1 %2\r\n"}}},
    // Windows keeps its own rule: the current directory comes before PATH.
    {.name = "the_current_directory_before_path",
     .input = "tool\n",
     .out = "tool.exe\n",
     .helpers = {"tool.exe", "bin\\tool.com"}},
    // An empty program word names no program: ".com" alone is never tried.
    {.name = "an_empty_program_word_probes_nothing",
     .input = "\"\" x\n\"\"\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't find \"\"\r\n"
            "vorn: error: <stdin>:2: Can't find \"\"\r\n",
     .helpers = {".com", ".exe", "bin\\.com"},
     .given = {{".bat", "@echo planted\r\n"}}},
    {.name = "a_bare_name_is_not_a_program",
     .input = "v\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't find v\r\n",
     .helpers = {"bin\\v"}},
    // Built-ins go to COMSPEC. Wine's copy says nothing where Windows' own prints
    // "1 file(s) copied.".
    {.name = "built_ins_run_through_the_interpreter",
     .input = "echo a  b\ntype data.txt\ndir /b *.txt\ncopy data.txt copied.txt\n",
     .out = "a  b \r\nDATA\r\ndata.txt\r\n",
     .given = {{"data.txt", "DATA\r\n"}},
     .files = {{"copied.txt", "DATA\r\n"}}},
    // The interpreter gets no AutoRun commands and no !NAME! expansion (/D /V:OFF), then
    // the switch character '/' and "c", then the stage's own program word and args, as
    // one command line. The blank that ends the command (prefix, entry, blank, tail)
    // reaches the program, as on the original platform.
    {.name = "the_interpreter_gets_slash_c",
     .input = "echo a  \"b\"\n",
     .out = "WS\\bin\\shell.exe /D /V:OFF /c echo a  \"b\" \n",
     .env = {{"COMSPEC", "WS\\bin\\shell.exe"}},
     .helpers = {"bin\\shell.exe"}},
    // The program receives "program args" and splits it with its own runtime: single
    // quotes are not quotes there, unlike the start-up rule of the POSIX host.
    {.name = "the_child_receives_program_and_args",
     .input = "helper line \"a  b\" 'c' d\\\"e\nhelper argv \"a  b\" 'c' d\\\"e\nhelper cmdline\n",
     .out = "line=WS\\bin\\helper.exe line \"a  b\" 'c' d\\\"e \n"
            "[a  b]\n['c']\n[d\"e]\n"
            "CMDLINE=helper cmdline \n"},
    // A listed a\ is a folder: it is not joined with the next line. Between the quotes of
    // -qd its final backslash, and a quote of a filter's line, reach the program as its
    // runtime splits them: written doubled and as \".
    {.name = "a_final_backslash_between_quotes_reaches_the_program",
     .words = {"-qd", "helper", "argv"},
     .input = "dir\\\nb\n",
     .out = "[dir\\]\n[b]\n"},
    // Several entries a command: each its own word, its runtime splitting them; a
    // refused one (a wildcard) is said at its place and left out, and -j makes the same
    // batches.
    {.name = "several_entries_a_command",
     .words = {"-E", "-n3", "-qd", "helper", "argv"},
     .input = "a b\ndir\\\nx*y\nc\nd\n",
     .out = "[a b]\n[dir\\]\n[c]\n[d]\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:3: Entry holds a wildcard (*): x*y\r\n"
            "helper argv \"a b\" \"dir\\\" \"c\" \r\nhelper argv \"d\" \r\n"},
    {.name = "several_entries_a_command_under_j",
     .words = {"-j2", "-E", "-n3", "-qd", "helper", "argv"},
     .input = "a b\ndir\\\nx*y\nc\nd\n",
     .out = "[a b]\n[dir\\]\n[c]\n[d]\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:3: Entry holds a wildcard (*): x*y\r\n"
            "helper argv \"a b\" \"dir\\\" \"c\" \r\nhelper argv \"d\" \r\n"},
    // rd on a listed a\ and b removes those two: the folder ab nobody listed stays.
    {.name = "rd_on_a_folder_listed_with_a_final_backslash",
     .words = {"-qd", "rd", "/s", "/q"},
     .input = "a\\\nb\n",
     .given = {{"a\\x.txt", "A\r\n"}, {"b\\y.txt", "B\r\n"}, {"ab\\keep.txt", "KEEP\r\n"}},
     .files = {{"ab\\keep.txt", "KEEP\r\n"}}},
    {.name = "a_quote_between_quotes_reaches_the_program",
     .words = {"-qd", "helper", "argv", "@", "@", "-helper", "out \"say \\\"hi\\\".txt\"",
               "\"@@\""},
     .input = "x\n",
     .out = "[x]\n[say \"hi\".txt]\n"},
    // A data backslash right before the template's own \" would make its runtime read
    // the pair \\" (a backslash, then a quote that opens): written doubled, the template's
    // \" stays a quote of the word.
    {.name = "a_data_backslash_before_an_escaped_quote_of_the_template",
     .words = {"helper", "argv", "@", "@", "\\\"@@\\\""},
     .input = "a\\\n",
     .out = "[a\\]\n[\"a\\\"]\n"},
    // The interpreter takes backslashes as they are, and its quotes are its own: a
    // quote of the data is refused there even between the template's quotes.
    {.name = "the_interpreter_gets_a_final_backslash_as_it_is",
     .words = {"-qd", "echo"},
     .input = "a\\\n",
     .out = "\"a\\\" \r\n"},
    {.name = "the_interpreter_refuses_a_quote_between_quotes",
     .words = {"-qd", "echo", "@", "@", "-helper", "out \"say \\\"hi\\\".txt\"", "\"@@\""},
     .input = "x\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Filter output holds a command character (\"): x\r\n"},
    // A pipe runs through 8.3 files in TMP: the last stage sees the first two. A
    // program gets handles 0 to 9 as its stage arranged them, and a handle a map opened
    // is closed again after the stage.
    {.name = "pipes_and_redirections_through_8_3_files",
     .input = "helper out x | helper cat | helper ls WS\\tmp\n"
              "helper out o err e > o2.txt 2>&1\n"
              "helper fds 5>&1 > o3.txt\n"
              "helper fds >> o3.txt\n"
              "helper cat < data.txt >> o4.txt\n",
     .out = "p1AA.AAA\np2AA.AAA\n",
     .given = {{"data.txt", "DATA\r\n"}, {"o4.txt", "OLD\n"}},
     .files = {{"o2.txt", "o\ne\n"},
               {"o3.txt", "fds: 0 1 2 5\nfds: 0 1 2\n"},
               {"o4.txt", "OLD\nDATA\r\n"}}},
    {.name = "crlf_input_is_text",
     .words = {"-e", "helper", "argv"},
     .input = "a  b\r\nc\r\n",
     .out = "[a]\n[b]\n[c]\n",
     .err = "a  b\r\nc\r\n"},
    // cmd.exe also takes `&`, `^` and `%` as syntax, `%NAME%` even inside double quotes:
    // an entry holding one never reaches it, built-in or batch file (also one that the
    // search finds for a word without extension). A program started directly gets
    // them as data.
    {.name = "the_interpreter_gets_no_ampersand_caret_or_percent",
     .words = {"echo"},
     .input = "a&b\nx^y\n\"%PATH%\"\nok\n",
     .out = "ok \r\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a command character (&): a&b\r\n"
            "vorn: error: <stdin>:2: Entry holds a command character (^): x^y\r\n"
            "vorn: error: <stdin>:3: Entry holds a command character (\"): \"%PATH%\"\r\n"},
    {.name = "a_batch_file_found_on_path_gets_no_percent",
     .words = {"tool"},
     .input = "100%\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a command character (%): 100%\r\n",
     .given = {{"bin\\tool.bat", "@echo bat %1\r\n"}}},
    {.name = "a_filter_line_for_the_interpreter_gets_no_ampersand",
     .words = {"echo", "@", "@", "-helper", "out x&y", "@@"},
     .input = "e\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Filter output holds a command character (&): e\r\n"},
    // cmd.exe's own internal commands are built-ins: `move` is no program to look for
    // (a planted move.exe does not run).
    {.name = "cmds_own_commands_are_built_ins",
     .words = {"-qd", "move", "@", "@", "old\\"},
     .input = "a b.txt\n",
     .helpers = {"move.exe", "bin\\move.exe"},
     .given = {{"a b.txt", "A\r\n"}, {"old\\keep.txt", "K\r\n"}},
     .files = {{"old\\a b.txt", "A\r\n"}, {"old\\keep.txt", "K\r\n"}}},
    // A first word with a blank in a path whose folder is there is one program name, as
    // a cmd.exe user types it in quotes: a planted My.bat or My.exe does not run (a
    // stand-in of the helper prints the command line it got).
    {.name = "a_batch_file_in_a_folder_with_a_blank",
     .words = {"-qd", "WS\\My Scripts\\tool.bat"},
     .input = "y.txt\n",
     .out = "tool \"y.txt\"\r\n",
     .given = {{"My Scripts\\tool.bat", "@echo tool %1\r\n"}, {"My.bat", "@echo planted\r\n"}}},
    {.name = "a_program_in_a_folder_with_a_blank",
     .words = {"-E", "My Scripts\\tool.exe", "argv"},
     .input = "a b\n",
     .out = "\"My Scripts\\tool.exe\" argv a b \n",
     .err = "\"My Scripts\\tool.exe\" argv a b \r\n",
     .helpers = {"My Scripts\\tool.exe", "My.exe", "bin\\My.exe"}},
    {.name = "a_program_and_its_options_in_one_word",
     .words = {"helper argv -9"},
     .input = "a\n",
     .out = "[-9]\n[a]\n"},
    // The interpreter named as the program gets the interpreter's refusals too: a listed
    // %OS%.txt is not Windows_NT.txt.
    {.name = "cmd_as_the_program_gets_no_percent",
     .words = {"-qd", "cmd", "/c", "type", "@", "pick.lst"},
     .exit_code = 1,
     .err = "vorn: error: pick.lst:1: Entry holds a command character (%): %OS%.txt\r\n"
            "vorn: error: pick.lst:2: Entry holds a command character (&): a&b.txt\r\n",
     .given = {{"pick.lst", "%OS%.txt\r\na&b.txt\r\n"}, {"Windows_NT.txt", "SECRET\r\n"}}},
    {.name = "comspec_as_the_program_gets_no_caret",
     .words = {"WS\\bin\\shell.exe", "/c", "type"},
     .input = "x^y.txt\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a command character (^): x^y.txt\r\n",
     .env = {{"COMSPEC", "WS\\bin\\shell.exe"}},
     .helpers = {"bin\\shell.exe"}},
    {.name = "a_program_gets_them_as_data",
     .words = {"helper", "argv"},
     .input = "a&b %PATH% x^y\n",
     .out = "[a&b]\n[%PATH%]\n[x^y]\n"},
    // No Windows name holds `?` or `*`, and the programs expand them themselves, quoted
    // or not: `dir` writes `?` for a character its code page lacks, and del "??.txt"
    // would delete every name of two letters. With a prefix such an entry, or filter
    // line, runs nothing; a command file keeps them (dir /b *.txt above).
    {.name = "an_entry_holding_a_wildcard_runs_nothing",
     .words = {"-qd", "del"},
     .input = "??.txt\nab*\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a wildcard (?): ??.txt\r\n"
            "vorn: error: <stdin>:2: Entry holds a wildcard (*): ab*\r\n",
     .given = {{"ab.txt", "A\r\n"}, {"cd.txt", "C\r\n"}},
     .files = {{"ab.txt", "A\r\n"}, {"cd.txt", "C\r\n"}}},
    {.name = "a_program_gets_no_wildcard_either",
     .words = {"helper", "argv"},
     .input = "a?b\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a wildcard (?): a?b\r\n"},
    {.name = "a_filter_line_holding_a_wildcard_runs_nothing",
     .words = {"helper", "argv", "@", "@", "-helper", "out x*y", "@@"},
     .input = "e\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Filter output holds a wildcard (*): e\r\n"},
    // The entries come from standard input: a command reads an empty input, never
    // the entries still to come (more than vorn has read ahead when the first runs).
    {.name = "commands_do_not_read_the_listing",
     .words = {"-t1", "helper", "cat", "out"},
     .input = "a\n" + std::string(1000 * 7, 'x') + "\n",
     .out = "a\n"},
    {.name = "an_input_file_is_read_as_text",
     .words = {"helper", "argv", "@", "list.txt"},
     .out = "[a]\n[b]\n[c]\n",
     .given = {{"list.txt", "a b\r\nc\r\n"}}},
    {.name = "an_interpreter_that_cannot_start_stops_the_run",
     .input = "echo a\nhelper out after\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't run the command interpreter WS\\missing.exe\r\n",
     .env = {{"COMSPEC", "WS\\missing.exe"}}},
    // The command tail holds 126 characters, unless VORN_LIMITS=host leaves the limit to
    // the host (a command line of 32,767 characters on Windows).
    // Here the tail is " argv", a blank, 60 x, a blank, 60 y and the blank that ends the
    // command: 128 characters.
    {.name = "a_tail_over_126_characters_starts_nothing",
     .words = {"helper", "argv", std::string(60, 'x')},
     .input = std::string(60, 'y') + "\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't run helper: command tail is too long(MAX:126)\r\n" +
            crlf_limits_note()},
    {.name = "the_host_limits_leave_the_tail_to_the_host",
     .words = {"helper", "argv", std::string(60, 'x')},
     .input = std::string(60, 'y') + "\n",
     .out = "[" + std::string(60, 'x') + "]\n[" + std::string(60, 'y') + "]\n",
     .env = {{"VORN_LIMITS", "host"}}},
    // A child that crashes or ends by Ctrl-C has failed: -s stops there.
    {.name = "a_crash_is_a_failure",
     .words = {"-s", "helper"},
     .input = "crash\nout after\n",
     .exit_code = 1},
    {.name = "an_end_by_ctrl_c_is_a_failure",
     .words = {"-s", "helper"},
     .input = "exit 0xC000013A\nout after\n",
     .exit_code = 1},
    // A redirection that cannot be opened fails its stage: the program does not run
    // (its output would have gone to vorn's own), the run fails, -s stops there.
    {.name = "a_redirection_that_cannot_be_opened_fails_its_stage",
     .input = "helper out x > nodir\\x.txt\n"
              "helper out y | helper cat < missing.txt\n"
              "helper out z > bin\n"
              "helper out after\n",
     .out = "after\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't open nodir\\x.txt: No such file or directory\r\n"
            "vorn: error: <stdin>:2: Can't open missing.txt: No such file or directory\r\n"
            "vorn: error: <stdin>:3: Can't open bin: Permission denied\r\n"},
    // Single quotes are no quotes in cmd.exe: a name written so comes out empty, and
    // the message shows it as written.
    {.name = "a_redirection_in_single_quotes_is_shown_as_written",
     .words = {"-qd", "helper", "out", "x", "@", "@", "@r", "'\"@@.out\"'"},
     .input = "a\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't open '\"a.out\"': No such file or directory\r\n"},
    {.name = "a_redirection_that_cannot_be_opened_stops_the_run_with_s",
     .words = {"-s"},
     .input = "helper out x > nodir\\x.txt\nhelper out after\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't open nodir\\x.txt: No such file or directory\r\n"},
    // A stage that fails anywhere in a line fails it, also before a bar.
    {.name = "a_failure_before_a_bar_fails_the_line",
     .words = {"-s"},
     .input = "helper exit 3 | helper cat\nnosuch | helper cat\nhelper out after\n",
     .exit_code = 1},
    // A program word or a redirection name in double quotes may hold blanks; the quotes
    // are removed (the program gets its file name quoted again, as it prints). A
    // backslash of a name is the host's own separator, also from data.
    {.name = "quoted_program_word_and_names",
     .input = "\"WS\\My Scripts\\tool.exe\" argv a  b\n"
              "helper cat <\"in file\" > \"out file\"\n",
     .out = "\"WS\\My Scripts\\tool.exe\" argv a  b \n",
     .helpers = {"My Scripts\\tool.exe"},
     .given = {{"in file", "DATA\r\n"}},
     .files = {{"out file", "DATA\r\n"}}},
    // A batch file goes through the interpreter, which reads its own command line: a
    // planted "My.bat" must not run for "My Scripts\tool.bat".
    {.name = "quoted_batch_file_with_a_blank",
     .input = "\"My Scripts\\tool.bat\" a \"b c\"\n\"My Scripts\\tool.bat\"\n",
     .out = "tool [a \"b c\" ]\r\ntool []\r\n",
     .given = {{"My Scripts\\tool.bat", "@echo tool [%*]\r\n"},
               {"My.bat", "@echo planted [%*]\r\n"}}},
    {.name = "quoted_redirection_name_for_an_entry",
     .words = {"helper", "argv", "@", "@", "@r", "\"@@.txt\""},
     .input = "my notes\n",
     .files = {{"my notes.txt", "[my]\n[notes]\n"}}},
    {.name = "unquoted_blank_in_a_name_from_data_is_refused",
     .words = {"helper", "argv", "@", "@", "@r", "@@"},
     .input = "victim.txt x\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a command character ( ): victim.txt x\r\n",
     .given = {{"victim.txt", "victim\r\n"}},
     .files = {{"victim.txt", "victim\r\n"}}},
    {.name = "backslash_in_a_name_from_data_is_native",
     .words = {"helper", "argv", "@", "@", "@r", "@@"},
     .input = "sub\\x.txt\n",
     .helpers = {"sub\\h.exe"},
     .files = {{"sub\\x.txt", "[sub\\x.txt]\n"}}},
    // A filter that is missing or fails leaves nothing to run for its entry; a NUL byte
    // in its first line is refused.
    {.name = "a_missing_filter_runs_nothing",
     .words = {"helper", "out", "ran", "@", "@", "-nofilter", "x", "@@"},
     .input = "a\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't find nofilter\r\n"},
    {.name = "a_failed_filter_runs_nothing",
     .words = {"helper", "out", "ran", "@", "@", "-helper", "exit 4", "@@"},
     .input = "a\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Filter failed (exit 4)\r\n"},
    {.name = "a_filter_line_with_a_nul_byte_runs_nothing",
     .words = {"helper", "out", "ran", "@", "@", "-helper", "cat < zero.bin", "@@"},
     .input = "a\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Filter output holds a NUL byte: a\r\n",
     .given = {{"zero.bin", std::string("x\0y\r\n", 5)}}},
    // A message about an entry names its input and number; one that refuses it ends
    // with the entry as read, control bytes escaped.
    {.name = "a_message_names_the_input_and_the_entry",
     .words = {"helper", "out", "@", "list.txt", "@", "@p", "@@"},
     .input = "",
     .exit_code = 1,
     .err = "vorn: error: list.txt:2: Can't find gizp\r\n",
     .given = {{"list.txt", "helper\r\ngizp\r\n"}}},
    {.name = "a_refused_entry_is_shown_on_one_line",
     .words = {"echo"},
     .input = "a\tb&c\x01\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry holds a command character (&): a\\tb&c\\x01\r\n"},
    // Under any code page but 932 a byte is a character: 0x83 does not hold the bar.
    {.name = "other_code_pages_split_at_every_bar",
     .input = "helper argv \x83| helper out no\n",
     .out = "no\n"},
    // /? as the first word is --help; elsewhere it is a word like any other.
    {.name = "slash_question_mark_after_the_command_is_an_argument",
     .words = {"helper", "argv", "/?"},
     .input = "x\n",
     .out = "[/?]\n[x]\n"},
    {.name = "version_on_standard_output",
     .words = {"--version"},
     .out = "vorn 2.50\r\nCopyright (c) 2026 the vorn developers\r\n"
            "License MIT: you may use, copy, change, sell and hand on vorn if this notice\r\n"
            "goes with it; the file LICENSE.txt holds the whole text.\r\n"
            "There is NO WARRANTY, to the extent permitted by law.\r\n"},
    // A NUL-separated input is read as it is: a carriage return or Ctrl-Z is part of the
    // name, and so is a newline between the quotes of -qd.
    {.name = "z_reads_names_as_they_are",
     .words = {"-z", "-qd", "helper", "argv"},
     .input = "a b\0c\x1a\0new\r\nline\0last"s,
     // Between the quotes of -qd a newline is a character of the argument too.
     .out = "[a b]\n[c\x1a]\n[new\r\nline]\n[last]\n"},
    {.name = "utf8_mark_dropped",
     .words = {"helper", "argv"},
     .input = "\xEF\xBB\xBFmy file\r\nb\r\n",
     .out = "[my]\n[file]\n[b]\n"},
    // What PowerShell 5.1's > writes: UTF-16LE with its mark, CRLF line ends.
    {.name = "utf16_lines",
     .words = {"-qd", "helper", "argv"},
     .input = "\xFF\xFEm\0y\0 \0f\0\r\0\n\0b\0\r\0\n\0"s,
     .out = "[my f]\n[b]\n"},
};

INSTANTIATE_TEST_SUITE_P(cases, end_to_end_win32, ::testing::ValuesIn(e2e_cases),
                         test_support::row_name{});

// ---------------------------------------------------------------------------------

// The examples of the help text, as written, with stand-ins for fin and sed and a
// directory of the test's own for a:\archive\.
TEST(end_to_end_win32_examples, convert_fin_files) {
    workspace ws;
    ws.install("bin\\fin.exe");
    ws.install("bin\\sed.exe");
    ws.file("A.FIN", "a");
    ws.file("B.FIN", "b");
    std::string vorn = windows_name(test_support::vorn_binary());
    const char* comspec = std::getenv("COMSPEC");
    ASSERT_NE(comspec, nullptr);
    run_result r =
        ws.run({comspec, "/c",
                "dir /b *.fin | " + vorn + " -E fin -mss @ @ -sed 's/\\.FIN/\\.MAN/' @r @@"},
               "", {});
    EXPECT_EQ(r.err, "fin -mss A.FIN > A.MAN\r\nfin -mss B.FIN > B.MAN\r\n");
    EXPECT_EQ(r.exit_code, 0);
    // The blank before the removed redirection stays in the program's command line.
    EXPECT_EQ(read_file(ws.path() + "\\A.MAN"), ws.path() + "\\bin\\fin.exe -mss A.FIN \n");
    EXPECT_EQ(read_file(ws.path() + "\\B.MAN"), ws.path() + "\\bin\\fin.exe -mss B.FIN \n");
    EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
}

TEST(end_to_end_win32_examples, copy_found_files_to_one_directory) {
    workspace ws;
    CreateDirectoryA((ws.path() + "\\archive").c_str(), nullptr);
    ws.file("vorn.c", "C\r\n");
    ws.file("vorn.h", "H\r\n");
    // What Windows' `where vorn.*` prints; Wine's where.exe is a stub that prints
    // nothing, so the listing is given here.
    run_result r =
        ws.vorn({"-E", "copy", "@", "@", "WS\\archive\\"}, "WS\\vorn.c\r\nWS\\vorn.h\r\n");
    EXPECT_EQ(r.err,
              in_workspace("copy WS\\vorn.c WS\\archive\\\r\ncopy WS\\vorn.h WS\\archive\\\r\n",
                           ws.path()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(list_dir(ws.path() + "\\archive"), (std::vector<std::string>{"vorn.c", "vorn.h"}));
    EXPECT_EQ(read_file(ws.path() + "\\archive\\vorn.h"), "H\r\n");
}

// Under code page 932 a lead byte and the byte after it are one character, also when
// that byte is '|' or a backslash. Wine takes a process's code page from the Unix locale it was
// started under, not from its Windows environment, so ctest runs this test alone with LC_ALL set to
// a Shift_JIS locale; elsewhere it is skipped.
TEST(end_to_end_win32_code_page_932, keeps_a_double_byte_character_together) {
    if (GetACP() != 932)
        GTEST_SKIP() << "needs the ANSI code page 932";
    workspace ws;
    run_result r = ws.vorn({}, "helper argv \x83| helper out no\n", {{"LC_ALL", std::nullopt}});
    EXPECT_EQ(r.out, "[\x83|]\n[helper]\n[out]\n[no]\n");
    EXPECT_EQ(r.exit_code, 0);
    // A dir /b listing in code page 932: a pair whose second byte is 0x5C (hyou, so) ends
    // no line and escapes no quote, and one whose second byte is '|' (po) is no bar.
    run_result listing = ws.vorn({"-qd", "helper", "wargv"},
                                 "\x95\x5C\n"
                                 "next\n"
                                 "\x83\x5C\x83|.txt\n",
                                 {{"LC_ALL", std::nullopt}});
    EXPECT_EQ(listing.out, "[\xE8\xA1\xA8]\n[next]\n[\xE3\x82\xBD\xE3\x83\x9D.txt]\n");
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.exit_code, 0);
}

// Names the ANSI code page cannot hold reach programs and files whole, from every kind
// of listing a Windows user makes: `dir /b` (the ANSI code page), `cmd /u /c dir /b`
// (UTF-16LE without a mark), PowerShell 5.1's `>` (UTF-16LE with one), Notepad (UTF-8,
// with a mark or without). Wine gives the ANSI code page 1252 under C.UTF-8 (ctest's
// locale for these tests), which holds e but no Japanese and no emoji; elsewhere skipped.
struct listing_case {
    std::string name;
    std::string listing;             ///< the file's bytes
    std::vector<std::string> names;  ///< the names it lists, in UTF-8
    std::string echoed;              ///< what -e writes for them, in the listing's encoding
};

void PrintTo(const listing_case& c, std::ostream* os) {
    *os << c.name;
}

// UTF-8 (ASCII and the three characters used here) as UTF-16LE.
std::string utf16(const std::string& text) {
    std::wstring units(text.size(), L'\0');
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    units.data(), static_cast<int>(units.size()));
    return std::string(reinterpret_cast<const char*>(units.data()),
                       static_cast<std::size_t>(count) * 2);
}

const std::string cafe = "caf\xC3\xA9.txt";
const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
const std::string smile = "\xF0\x9F\x98\x80.txt";  // outside the Basic Multilingual Plane
const std::string three_lines = cafe + "\r\n" + japan + "\r\n" + smile + "\r\n";
const std::string three_echoed = cafe + "\r\n" + japan + "\r\n" + smile + "\r\n";

const listing_case listing_cases[] = {
    {"utf16_with_mark", "\xFF\xFE" + utf16(three_lines), {cafe, japan, smile}, three_echoed},
    {"utf16_without_mark", utf16(three_lines), {cafe, japan, smile}, three_echoed},
    {"utf8_with_mark", "\xEF\xBB\xBF" + three_lines, {cafe, japan, smile}, three_echoed},
    {"utf8_without_mark", three_lines, {cafe, japan, smile}, three_echoed},
    // The first line that is not ASCII decides: here a plain one comes first.
    {"utf8_after_ascii",
     "plain.txt\r\n" + three_lines,
     {"plain.txt", cafe, japan, smile},
     "plain.txt\r\n" + three_echoed},
    // dir /b's own bytes: e is 0xE9 in code page 1252, and is echoed as it was read.
    {"ansi", "caf\xE9.txt\r\nplain.txt\r\n", {cafe, "plain.txt"}, "caf\xE9.txt\r\nplain.txt\r\n"},
};

class unicode_names_win32 : public ::testing::TestWithParam<listing_case> {
  protected:
    void SetUp() override {
        if (GetACP() != 1252)
            GTEST_SKIP() << "needs the ANSI code page 1252";
        // Each file holds its own name, so that what was typed shows which file it was.
        for (const std::string& name : GetParam().names) make(name, "in " + name + "\r\n");
        make("list.lst", GetParam().listing);
    }
    std::filesystem::path at(const std::string& name) const {
        return std::filesystem::u8path(ws.path() + "\\" + name);
    }
    void make(const std::string& name, const std::string& content) const {
        std::ofstream(at(name), std::ios::binary) << content;
    }
    std::optional<std::string> content(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    workspace ws;
};

// cmd.exe's type opens each file by the name vorn hands it.
TEST_P(unicode_names_win32, are_typed_by_a_built_in) {
    run_result r = ws.vorn({"-qd", "type", "@", "list.lst"});
    std::string typed;
    for (const std::string& name : GetParam().names) typed += "in " + name + "\r\n";
    EXPECT_EQ(r.out, typed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

// A program receives the name whole, vorn's redirection creates a file named after it,
// and the echo is in the listing's encoding; one at a time and four at once alike.
TEST_P(unicode_names_win32, reach_a_program_and_a_redirection) {
    for (std::string jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        run_result r = ws.vorn(
            {jobs, "-e", "-qd", "helper", "wargv", "@", "list.lst", "@", "@r", "\"@@.out\""});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, GetParam().echoed);
        EXPECT_EQ(r.exit_code, 0);
        for (const std::string& name : GetParam().names) {
            EXPECT_EQ(content(name + ".out"), "[" + name + "]\n") << name;
            std::filesystem::remove(at(name + ".out"));
        }
    }
}

// A filter gets the entry in its listing's encoding and its output is read back in it:
// the helper as `cat` gives the entry back, which must come out as the same name.
TEST_P(unicode_names_win32, go_through_a_filter_unchanged) {
    run_result r = ws.vorn({"helper", "wargv", "@", "list.lst", "@", "-helper", "cat", "@@"});
    std::string expected;
    for (const std::string& name : GetParam().names) expected += "[" + name + "]\n[" + name + "]\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(listings, unicode_names_win32, ::testing::ValuesIn(listing_cases),
                         test_support::row_name{});

// The capacities count the ANSI form of a text, so that an ANSI listing fits as it did
// before text was UTF-8 inside: é and € are one character each under code page 1252
// (three bytes for € in UTF-8). A text the code page cannot hold counts its UTF-8 bytes.
// `e` stands for é and `E` for €; the listing and vorn's own words are in code page
// 1252, what the helper reports is UTF-8.
std::string in_1252(const std::string& pattern) {
    std::string text;
    for (char c : pattern) text += c == 'e' ? "\xE9" : c == 'E' ? "\x80" : std::string(1, c);
    return text;
}
std::string in_utf8(const std::string& pattern) {
    std::string text;
    for (char c : pattern)
        text += c == 'e' ? "\xC3\xA9" : c == 'E' ? "\xE2\x82\xAC" : std::string(1, c);
    return text;
}
// `count` characters of runs of é and € between other characters, blanks among them.
std::string mixed(std::size_t count, bool blanks = true) {
    const std::string runs = blanks ? "eEEe x-" : "eEEex-";
    std::string pattern;
    while (pattern.size() < count) pattern += runs[pattern.size() % runs.size()];
    return pattern;
}

const std::string entry79 = mixed(79);
const std::string entry80 = mixed(80);
const std::string word62 = mixed(62, false);
const std::string japan_79_bytes = "\xE6\x97\xA5\xE6\x9C\xAC" + std::string(73, 'a');

class ansi_capacities_win32 : public ::testing::TestWithParam<e2e_case> {
  protected:
    void SetUp() override {
        if (GetACP() != 1252)
            GTEST_SKIP() << "needs the ANSI code page 1252";
    }
};

TEST_P(ansi_capacities_win32, count_the_ansi_form) {
    check_case(GetParam());
}

const e2e_case ansi_capacity_cases[] = {
    {.name = "an_entry_of_79_characters_runs",
     .words = {"-qd", "helper", "wargv"},
     .input = in_1252(entry79) + "\r\n",
     .out = "[" + in_utf8(entry79) + "]\n"},
    // A worker gets the whole entry too.
    {.name = "an_entry_of_79_characters_runs_under_j2",
     .words = {"-j2", "-qd", "helper", "wargv"},
     .input = in_1252(entry79) + "\r\nok\r\n",
     .out = "[" + in_utf8(entry79) + "]\n[ok]\n"},
    // The message shows the first 79 characters, in the listing's code page.
    {.name = "an_entry_of_80_characters_is_too_long",
     .words = {"-qd", "helper", "wargv"},
     .input = in_1252(entry80) + "\r\nok\r\n",
     .out = "[ok]\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Entry is too long(MAX:79): " + in_1252(entry79) + "...\r\n" +
            crlf_limits_note()},
    // "helper wargv", the entry and a tail of two more stages that each copy what they
    // read and name the entry again (each stage's tail well within 126): 14 + 62 + 164,
    // where the operators stand without a blank before them.
    {.name = "a_command_of_240_characters_runs",
     .words = {"helper", "wargv", "@", "@", "@p", "helper", "cat", "wargv", "@@", "@p", "helper",
               "cat", "wargv", "@@xy"},
     .input = in_1252(word62) + "\r\n",
     .out = "[" + in_utf8(word62) + "]\n[" + in_utf8(word62) + "]\n[" + in_utf8(word62) + "xy]\n"},
    {.name = "a_command_of_241_characters_is_too_long",
     .words = {"helper", "wargv", "@", "@", "@p", "helper", "cat", "wargv", "@@", "@p", "helper",
               "cat", "wargv", "@@xyz"},
     .input = in_1252(word62) + "\r\nok\r\n",
     .out = "[ok]\n[ok]\n[okxyz]\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Command line is too long(MAX:240): " + in_1252(word62) +
            "\r\n" + crlf_limits_note()},
    // The prefix is a text of 80: "helper wargv" and a blank, then 67 euro signs.
    {.name = "a_prefix_of_80_characters_is_taken",
     .words = {"helper", "wargv", in_1252(std::string(67, 'E'))},
     .input = "x\r\n",
     .out = "[" + in_utf8(std::string(67, 'E')) + "]\n[x]\n"},
    {.name = "a_prefix_of_81_characters_is_too_long",
     .words = {"helper", "wargv", in_1252(std::string(68, 'E'))},
     .input = "x\r\n",
     .exit_code = 1,
     .err = "vorn: error: Command is too long(MAX:80)\r\n" + crlf_limits_note()},
    // The command tail " wargv", 58 é, a blank, 59 y and the closing blank: 126.
    {.name = "a_tail_of_126_characters_starts",
     .words = {"helper", "wargv", in_1252(std::string(58, 'e'))},
     .input = std::string(59, 'y') + "\r\n",
     .out = "[" + in_utf8(std::string(58, 'e')) + "]\n[" + std::string(59, 'y') + "]\n"},
    {.name = "a_tail_of_127_characters_starts_nothing",
     .words = {"helper", "wargv", in_1252(std::string(59, 'e'))},
     .input = std::string(59, 'y') + "\r\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:1: Can't run helper: command tail is too long(MAX:126)\r\n" +
            crlf_limits_note()},
    // A UTF-8 listing is counted the same way: é fits the code page, Japanese does not.
    {.name = "utf8_e_acute_counts_as_in_the_code_page",
     .words = {"helper", "wargv"},
     .input = in_utf8(std::string(79, 'e')) + "\r\n",
     .out = "[" + in_utf8(std::string(79, 'e')) + "]\n"},
    {.name = "utf8_japanese_counts_its_bytes",
     .words = {"helper", "wargv"},
     .input = japan_79_bytes + "\r\n" + japan_79_bytes + "a\r\nok\r\n",
     .out = "[" + japan_79_bytes + "]\n[ok]\n",
     .exit_code = 1,
     .err = "vorn: error: <stdin>:2: Entry is too long(MAX:79): " + japan_79_bytes + "...\r\n" +
            crlf_limits_note()},
};

INSTANTIATE_TEST_SUITE_P(code_page_1252, ansi_capacities_win32,
                         ::testing::ValuesIn(ansi_capacity_cases), test_support::row_name{});

// What does not decode is refused with its place, never turned into a look-alike that
// names another file: a lone surrogate in UTF-16, a line of a UTF-8 listing that is not
// UTF-8, a character that a program would read as a quote or a blank. A name the ANSI code page
// lacks (a Chinese character, an L with a stroke, whose best fit would be L) reaches the program
// whole.
TEST(end_to_end_win32_code_page_1252, refuses_what_does_not_decode) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the ANSI code page 1252";
    workspace ws;
    std::string utf16_input =
        "\xFF\xFE"
        "c\0a\0f\0\xE9\0\n\0"
        "\x2D\x4E\n\0"
        "\x41\x01\n\0"
        "\x00\xD8\n\0"
        "\xAC\x20\n\0"s;
    run_result r = ws.vorn({"helper", "wargv"}, utf16_input);
    EXPECT_EQ(r.out, "[caf\xC3\xA9]\n[\xE4\xB8\xAD]\n[\xC5\x81]\n[\xE2\x82\xAC]\n");
    EXPECT_EQ(r.err,
              "vorn: error: <stdin>:4: Entry holds a character the code page cannot hold: ?\r\n");
    EXPECT_EQ(r.exit_code, 1);

    // A program that reads its command line in the ANSI code page would get a quote for
    // the fullwidth one (U+FF02), and one word more for the ideographic space (U+3000).
    run_result look_alike =
        ws.vorn({"-qd", "helper", "argv"}, "x\xEF\xBC\x82 -rf \xEF\xBC\x82y\nu\xE3\x80\x80v\nok\n");
    EXPECT_EQ(look_alike.out, "[ok]\n");
    EXPECT_EQ(look_alike.err,
              "vorn: error: <stdin>:1: Entry holds a character the code page cannot hold: "
              "x\xEF\xBC\x82 -rf \xEF\xBC\x82y\r\n"
              "vorn: error: <stdin>:2: Entry holds a character the code page cannot hold: "
              "u\xE3\x80\x80v\r\n");
    EXPECT_EQ(look_alike.exit_code, 1);
    run_result look_alike16 =
        ws.vorn({"-qd", "helper", "argv"}, "\xFF\xFEx\0\x02\xFF\n\0o\0k\0\n\0"s);
    EXPECT_EQ(look_alike16.out, "[ok]\n");
    EXPECT_EQ(look_alike16.err,
              "vorn: error: <stdin>:1: Entry holds a character the code page cannot hold: x?\r\n");

    run_result utf8 = ws.vorn({"helper", "wargv"}, "caf\xC3\xA9\nna\xEFve\nok\n");
    EXPECT_EQ(utf8.out, "[caf\xC3\xA9]\n[ok]\n");
    EXPECT_EQ(utf8.err,
              "vorn: error: <stdin>:2: Entry holds a character the code page cannot hold: "
              "na\xEFve\r\n");
    EXPECT_EQ(utf8.exit_code, 1);
}

// /? as the first word prints what --help prints, on standard output.
TEST(end_to_end_win32_help, slash_question_mark_is_help) {
    workspace ws;
    run_result help = ws.vorn({"--help"});
    run_result slash = ws.vorn({"/?"});
    EXPECT_EQ(slash.out, help.out);
    EXPECT_EQ(help.out.rfind("vorn ver 2.50 ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(" -z        : entries end at NUL bytes."), std::string::npos);
    EXPECT_EQ(slash.err, "");
    EXPECT_EQ(slash.exit_code, 0);
    EXPECT_EQ(ws.vorn({"-h"}).out, "");
}

// ---------------------------------------------------------------------------------

// Every example of the Windows guide, typed into cmd.exe as written: each block of
// prompt lines is run as a batch file, in a folder of the test's own with vorn.exe on
// PATH before the system's programs.
struct guide_example {
    const char* name;
    std::string command;  ///< exactly as docs/windows-readme.txt shows it, lines joined by \n
    std::map<std::string, std::string> given = {};
    std::string out = {};
    std::string err = {};
    int exit_code = 0;
    std::map<std::string, std::string> files = {};  ///< files expected afterwards
};

void PrintTo(const guide_example& e, std::ostream* os) {
    *os << e.name;
}

const std::string deep_txt = std::string(50, 'd') + "\\" + std::string(50, 'e') + "\\deep.txt";

const guide_example guide_examples[] = {
    {.name = "path_and_version",
     .command = "set PATH=%PATH%;C:\\Tools\\vorn-2.50-win64\nvorn --version",
     .out = "vorn 2.50\r\nCopyright (c) 2026 the vorn developers\r\n"
            "License MIT: you may use, copy, change, sell and hand on vorn if this notice\r\n"
            "goes with it; the file LICENSE.txt holds the whole text.\r\n"
            "There is NO WARRANTY, to the extent permitted by law.\r\n"},
    {.name = "type_every_file",
     .command = "dir /b *.txt | vorn type",
     .given = {{"a.txt", "hello\r\n"}, {"b.txt", "world\r\n"}},
     .out = "hello\r\nworld\r\n"},
    {.name = "copy_to_bak",
     .command = "dir /b *.txt | vorn -qd copy @ @ \"\\\"@@.bak\\\"\"",
     .given = {{"a.txt", "a\r\n"}, {"my notes.txt", "n\r\n"}},
     .files = {{"a.txt.bak", "a\r\n"}, {"my notes.txt.bak", "n\r\n"}}},
    {.name = "append_to_a_log",
     .command = "dir /b *.txt | vorn -qd type @ @ @a all.log",
     .given = {{"a.txt", "a\r\n"}, {"my notes.txt", "n\r\n"}},
     .files = {{"all.log", "a\r\nn\r\n"}}},
    {.name = "records",
     .command = "vorn -2 -F, echo @ users.csv",
     .given = {{"users.csv", "1,alice\r\n2,bob\r\n"}},
     // cmd.exe's echo keeps the blank that an empty tail leaves at the end.
     .out = "alice \r\nbob \r\n"},
    {.name = "several_at_once",
     .command = "dir /b *.txt | vorn -j4 -qd type",
     .given = {{"a.txt", "hello\r\n"}, {"b.txt", "world\r\n"}, {"c d.txt", "again\r\n"}},
     .out = "hello\r\nworld\r\nagain\r\n"},
    {.name = "built_ins_refuse_cmd_syntax",
     .command = "dir /b *.txt | vorn -qd type",
     .given = {{"R&D notes.txt", "r\r\n"}, {"a.txt", "a\r\n"}},
     .out = "a\r\n",
     .err = "vorn: error: <stdin>:2: Entry holds a command character (&): R&D notes.txt\r\n",
     .exit_code = 1},
    {.name = "programs_take_cmd_syntax_as_data",
     .command = "mkdir backup\ndir /b *.txt | vorn -qd xcopy @ @ backup",
     .given = {{"R&D notes.txt", "r\r\n"}, {"50% off.txt", "p\r\n"}, {"a^b.txt", "c\r\n"}},
     // What Wine's xcopy says; Windows' own words it a little differently.
     .out = "C:50% off.txt\r\n1 file(s) copied\r\nC:a^b.txt\r\n1 file(s) copied\r\n"
            "C:R&D notes.txt\r\n1 file(s) copied\r\n",
     .files = {{"backup\\R&D notes.txt", "r\r\n"},
               {"backup\\50% off.txt", "p\r\n"},
               {"backup\\a^b.txt", "c\r\n"}}},
    {.name = "a_program_path_with_blanks",
     .command = "dir /b *.txt | vorn -qd \"My Scripts\\show.bat\"",
     .given = {{"My Scripts\\show.bat", "@type %1\r\n"},
               {"My.bat", "@echo planted\r\n"},
               {"a.txt", "a\r\n"}},
     .out = "a\r\n"},
    {.name = "cmds_own_move",
     .command = "mkdir old\ndir /b *.txt | vorn -qd move @ @ old\\",
     .given = {{"a.txt", "a\r\n"}, {"my n.txt", "n\r\n"}},
     .files = {{"old\\a.txt", "a\r\n"}, {"old\\my n.txt", "n\r\n"}}},
    {.name = "full_paths_with_host_limits",
     .command = "set VORN_LIMITS=host\ndir /s /b *.txt | vorn -qd type",
     .given = {{deep_txt, "deep\r\n"}},
     .out = "deep\r\n"},
    // A Japanese name under code page 1252, as cmd /u lists it.
    {.name = "unicode_listing",
     .command = "cmd /u /c dir /b /o:n *.txt | vorn -qd type",
     .given = {{"a.txt", "a\r\n"}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "ja\r\n"}},
     .out = "a\r\nja\r\n"},
    {.name = "utf16_list",
     .command = "vorn -qd type @ list.txt",
     .given = {{"list.txt",
                "\xFF\xFE"
                "a\0.\0t\0x\0t\0\r\0\n\0m\0y\0 \0n\0.\0t\0x\0t\0\r\0\n\0"s},
               {"a.txt", "a\r\n"},
               {"my n.txt", "n\r\n"}},
     .out = "a\r\nn\r\n"},
};

class documented_example_win32 : public ::testing::TestWithParam<guide_example> {};

TEST_P(documented_example_win32, runs_in_cmd_as_written) {
    const guide_example& e = GetParam();
    workspace ws;
    ASSERT_TRUE(CopyFileA(windows_name(test_support::vorn_binary()).c_str(),
                          (ws.path() + "\\bin\\vorn.exe").c_str(), FALSE));
    for (const auto& [name, content] : e.given) {
        for (std::size_t at = name.find('\\'); at != std::string::npos;
             at = name.find('\\', at + 1))
            CreateDirectoryA((ws.path() + "\\" + name.substr(0, at)).c_str(), nullptr);
        ws.file(name, content);
    }
    std::string batch = "@echo off\r\n";
    for (char c : e.command) batch += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ws.file("example.bat", batch + "\r\n");
    const char* comspec = std::getenv("COMSPEC");
    ASSERT_NE(comspec, nullptr);
    const char* system_root = std::getenv("SystemRoot");
    run_result r =
        ws.run({comspec, "/c", "example.bat"}, "",
               {{"PATH", "WS\\bin;" + std::string(system_root ? system_root : "C:\\windows") +
                             "\\system32"}});
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err);
    EXPECT_EQ(r.exit_code, e.exit_code);
    for (const auto& [name, content] : e.files)
        EXPECT_EQ(read_file(ws.path() + "\\" + name), content) << name;
    EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(guide, documented_example_win32, ::testing::ValuesIn(guide_examples),
                         test_support::row_name{});

TEST(documented_examples_win32, are_the_ones_in_the_table) {
    std::vector<std::string> found = test_support::documented_examples(
        windows_name(test_support::source_dir()) + "\\docs\\windows-readme.txt");
    std::set<std::string> in_table;
    for (const guide_example& e : guide_examples) in_table.insert(e.command);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), in_table);
}

// Ctrl-C on the console while the filter runs: vorn deletes its temporary files and
// ends with exit code 1; the filter, which got the Ctrl-C too, ends with it. (Ctrl-Break
// takes the same way in vorn, but Wine cannot press it: GenerateConsoleCtrlEvent fails
// there for CTRL_BREAK_EVENT.)
TEST(end_to_end_win32_signals, ctrl_c_during_a_filter_leaves_no_temporary_file) {
    workspace ws;
    run_result r =
        ws.vorn({"helper", "out", "@", "@", "-helper", "ls WS\\tmp ctrl-c 1>&2", "@@"}, "one\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The filter saw vorn's file while it ran.
    EXPECT_NE(r.err.find("vornAA.AAA\n"), std::string::npos) << r.err;
    // The file goes once the last handle to it is closed, the stopped filter's too.
    std::vector<std::string> left;
    for (int tries = 0; tries < 6000; ++tries) {
        left = list_dir(ws.path() + "\\tmp");
        if (left.empty())
            break;
        Sleep(10);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

// Ctrl-C at -j2 while one entry's program ignores it: the run ends at once with exit
// code 1, its private folder gone, and the program that did not hear it is ended with
// the run rather than left behind.
TEST(end_to_end_win32_signals, ctrl_c_at_j2_ends_every_program_and_leaves_no_file) {
    workspace ws;
    run_result r = ws.vorn({"-j2"},
                           "helper deaf pid WS\\deaf sleep 120000 out late\n"
                           "helper wait WS\\deaf ctrl-c\n"
                           "helper out never\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
    std::optional<std::string> pid = read_file(ws.path() + "\\deaf");
    ASSERT_TRUE(pid) << r.err;
    DWORD id = static_cast<DWORD>(std::stoul(*pid));
    // Gone, or going: the job that held it ends it (a program left behind would sleep
    // for two minutes).
    if (HANDLE deaf = OpenProcess(SYNCHRONIZE, FALSE, id); deaf != nullptr) {
        EXPECT_EQ(WaitForSingleObject(deaf, 10000u * test_support::time_factor), WAIT_OBJECT_0);
        CloseHandle(deaf);
    }
}

// An entry still running at its deadline is ended with every program it started (here
// cmd.exe running a batch file, and the helper that the batch file started), which all
// ran in a job object of their own; what it wrote is kept and the next entry runs.
TEST(end_to_end_win32_timeout, ends_the_entry_s_job_and_runs_the_next_entry) {
    workspace ws;
    ws.file("slow.bat",
            in_workspace("@WS\\bin\\helper.exe pid WS\\slow out said sleep 120000\r\n", ws.path()));
    int tenths = 5 * test_support::time_factor;
    std::string seconds = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    run_result r = ws.vorn({"--timeout=" + seconds}, "WS\\slow.bat\nhelper out next\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "said\nnext\n");
    EXPECT_EQ(r.err, "vorn: error: <stdin>:1: Timed out after " + seconds + " s\r\n");
    EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
    std::optional<std::string> pid = read_file(ws.path() + "\\slow");
    ASSERT_TRUE(pid) << r.err;
    DWORD id = static_cast<DWORD>(std::stoul(*pid));
    // Gone, or going (a program left behind would sleep for two minutes).
    if (HANDLE slow = OpenProcess(SYNCHRONIZE, FALSE, id); slow != nullptr) {
        EXPECT_EQ(WaitForSingleObject(slow, 10000u * test_support::time_factor), WAIT_OBJECT_0);
        CloseHandle(slow);
    }
}

// ---------------------------------------------------------------------------------
// Several entries at once: workers are vorn.exe started again, and what the run writes
// on both streams, and its exit code, are those of one entry at a time, whatever order
// the entries finish in.

struct parallel_case {
    const char* name;
    std::vector<std::string> words;  ///< after -jN
    std::string input;
};

void PrintTo(const parallel_case& c, std::ostream* os) {
    *os << c.name;
}

const parallel_case parallel_cases[] = {
    {"both_streams_finishing_out_of_order",
     {},
     "helper sleep 300 out o1 err e1\nhelper sleep 200 out o2 err e2 exit 3\n"
     "helper sleep 100 out o3 err e3\nhelper out o4 err e4\n"},
    {"not_found_refused_and_too_long",
     {"helper", "argv"},
     "it's two.txt\na|b\nsay \"hi\"\n" + std::string(90, 'x') + "\n100%\n"},
    {"missing_program", {}, "no-such-program x\nhelper out after\n"},
    {"filter", {"helper", "argv", "@", "@", "-helper", "sleep 50 cat", "[@@]"}, "b\na b\nc\n"},
    {"pipes", {}, "helper sleep 100 out p1 | helper cat\nhelper out p2 | helper cat\n"},
    {"echo_entry", {"-e", "helper", "sleep", "@", "@", "@@", "out", "@@"}, "200\n1\n100\n"},
    {"many_tiny_entries",
     {"helper", "out", "@", "@", "@@", "err", "@@"},
     [] {
         std::string lines;
         for (int i = 0; i < 40; ++i) lines += "entry " + std::to_string(i) + "\n";
         return lines;
     }()},
};

class parallel_win32 : public ::testing::TestWithParam<parallel_case> {};

TEST_P(parallel_win32, is_that_of_one_at_a_time) {
    const parallel_case& c = GetParam();
    workspace ws;
    auto run = [&](const std::string& jobs) {
        std::vector<std::string> words = {jobs};
        words.insert(words.end(), c.words.begin(), c.words.end());
        return ws.vorn(words, c.input);
    };
    run_result one = run("-j1");
    EXPECT_FALSE(one.out.empty() && one.err.empty());
    for (const char* jobs : {"-j2", "-j4"}) {
        SCOPED_TRACE(jobs);
        run_result many = run(jobs);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.exit_code, one.exit_code);
        EXPECT_EQ(list_dir(ws.path() + "\\tmp"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(rows, parallel_win32, ::testing::ValuesIn(parallel_cases),
                         [](const ::testing::TestParamInfo<parallel_case>& row) {
                             return std::string(row.param.name);
                         });

// A job log at -j1 (one worker) and a resumed run at -j2 that appends to it: its lines
// are whole, their Command column escaped, and the resumed run runs only the new entry.
TEST(job_log_win32, is_appended_and_resumed) {
    workspace ws;
    run_result first = ws.vorn({"--joblog=run.log", "-qd", "helper", "argv"}, "a b\nc\td\n");
    EXPECT_EQ(first.out, "[a b]\n[c\td]\n");
    EXPECT_EQ(first.exit_code, 0);
    run_result second = ws.vorn({"--joblog=run.log", "--resume", "-j2", "-qd", "helper", "argv"},
                                "a b\nnew\nc\td\n");
    EXPECT_EQ(second.out, "[new]\n");
    EXPECT_EQ(second.err, "");
    std::ifstream log(ws.path() + "\\run.log", std::ios::binary);
    std::vector<std::string> commands;
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\r");
    while (std::getline(log, line)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << line;
        commands.push_back(line.substr(line.rfind('\t') + 1));
    }
    EXPECT_EQ(commands,
              (std::vector<std::string>{"helper argv \"a b\" \r", "helper argv \"c\\td\" \r",
                                        "helper argv \"new\" \r"}));
}

}  // namespace
