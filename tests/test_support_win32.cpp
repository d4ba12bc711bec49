// The test helpers of test_support.h on Windows: scratch directories, environment
// changes and running a program to its end with CreateProcess.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "tests/test_support.h"

namespace test_support {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    // A result above MAX_PATH is the size that would have been needed, and the buffer then holds
    // no path.
    if (length == 0 || length > MAX_PATH)
        throw std::runtime_error("GetTempPath failed");
    // Shared by all objects of the process, so process 4120 makes vorn-test-4120-1, then
    // vorn-test-4120-2. A directory left by an earlier process with the same id makes the creation
    // fail, and the loop tries the next number.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = std::string(base) + "vorn-test-" +
                           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (CreateDirectoryA(name.c_str(), nullptr)) {
            path_ = name;
            return;
        }
    }
    throw std::runtime_error("CreateDirectory failed");
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool exists(const std::string& path) {
    // For a symbolic link these are the link's own attributes, so a dangling link exists here as
    // well.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

scoped_env::scoped_env(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name.c_str()))
        old_ = old;
    // The runtime's copy and the process's own block must agree: children get the latter.
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    // "NAME=" with nothing after it is how _putenv removes a variable, which serves the case
    // without a value.
    _putenv((name + "=" + value.value_or("")).c_str());
}

scoped_env::~scoped_env() {
    SetEnvironmentVariableA(name_.c_str(), old_ ? old_->c_str() : nullptr);
    _putenv((name_ + "=" + old_.value_or("")).c_str());
}

namespace {

// Quotes a word so that the C runtime's start-up splits it back into the same word.
std::string quoted(const std::string& word) {
    // An empty word needs quotes, or it would vanish from the command line. Backslashes alone need
    // none, so C:\dir\x passes unchanged.
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so they are counted until the next
        // character is known. For a\"b the count is 1 at the quote, and 2 * 1 + 1 = 3 backslashes
        // are written before it: two stand for the original one, the third escapes the quote.
        // Before another character the count is written as it is.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

// This process's environment with `changes` applied (or only the changes), as the
// block CreateProcess takes.
std::string environment_block(const run_options& options) {
    std::map<std::string, std::string> variables;
    if (!options.clean_env) {
        char* block = GetEnvironmentStringsA();
        for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
            std::string entry = p;
            // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose
            // names begin with an equals sign.
            std::size_t equals = entry.find('=', 1);
            if (equals != std::string::npos)
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : options.env) {
        // Windows names are case-blind: a change replaces any spelling of the name.
        for (auto it = variables.begin(); it != variables.end();) {
            it = _stricmp(it->first.c_str(), name.c_str()) == 0 ? variables.erase(it) : ++it;
        }
        if (value)
            variables[name] = *value;
    }
    std::string text;
    // Each entry ends in a zero and one more ends the block. With no variables the string's own
    // terminator supplies the second zero that an empty block needs.
    for (const auto& [name, value] : variables) text += name + "=" + value + '\0';
    return text + '\0';
}

HANDLE inheritable_file(const std::string& path, bool write) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // handle.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

run_result run(const std::vector<std::string>& argv, const run_options& options) {
    scratch_dir io;
    std::string in_path = write_file(io.path() + "\\in", options.input);
    std::string out_path = io.path() + "\\out";
    std::string err_path = io.path() + "\\err";
    HANDLE in = inheritable_file(in_path, false);
    HANDLE out = inheritable_file(out_path, true);
    HANDLE err = inheritable_file(err_path, true);

    std::string line;
    // CreateProcess takes one string, so each word is quoted separately and joined by single
    // spaces.
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + quoted(word);
    std::string environment = environment_block(options);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // A console of its own, as a user's window gives, where Ctrl-C can be pressed.
    constexpr DWORD creation = CREATE_NEW_CONSOLE;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    run_result result;
    // Inheritance must be on (TRUE) for the three handles to reach the child. If the start fails,
    // nothing is thrown: exit_code stays -1 and signal stays 0, a value that this function leaves
    // alone in every case.
    if (CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, creation,
                       environment.data(), options.cwd.empty() ? nullptr : options.cwd.c_str(),
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit_code = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Closed before `io` goes out of scope, since a file with an open handle could keep its
    // directory from being removed.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    result.out = read_file(out_path).value_or("");
    result.err = read_file(err_path).value_or("");
    return result;
}

}  // namespace test_support
