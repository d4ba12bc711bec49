// The Windows build of the program that the tests start in place of real commands. Its
// arguments are actions, carried out in order (as in vorn_test_helper.cpp, with what
// differs on this host):
//
//   argv            print every later argument, as this program's runtime split its
//                   command line, as "[word]" on a line of its own, then stop
//   wargv           as argv, the words as the runtime splits the Unicode command line,
//                   in UTF-8
//   line            print the command line as received, "line=<text>", then stop
//   cmdline         print "CMDLINE=<value>" or "CMDLINE unset"
//   env NAME        print "NAME=<value>" or "NAME unset"
//   fds             print the open handles of the C runtime as "fds: 0 1 2"
//   cat             copy standard input to standard output
//   out TEXT        print TEXT and a newline on standard output
//   err TEXT        print TEXT and a newline on standard error
//   touch FILE      create FILE
//   sleep MS        sleep for MS milliseconds
//   wait FILE       wait until FILE exists (at most a minute)
//   crash           write through a null pointer
//   ctrl-c          press Ctrl-C on the console (every program attached to it gets it)
//   deaf            ignore Ctrl-C from now on
//   pid FILE        write this process's id to FILE, once it is whole
//   ls DIR          print the names in DIR, sorted, one a line
//   exit N          end with exit code N (decimal, or hexadecimal after 0x)
//
// Copied under another name it stands in for the program of that name: as "sed" it
// applies its one expression s/OLD/NEW/ (in single quotes or not, \. for a full stop) to
// the first OLD of every input line; under any other name it prints the command line it
// received and ends with exit code 0.
//
// Standard input and output are in binary mode, so what the tests see is exactly what
// this program read and wrote. Without an action it ends with exit code 0.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int wildcards,
                              int* start_info);

namespace {

std::string utf8_of(const wchar_t* units) {
    int size = WideCharToMultiByte(CP_UTF8, 0, units, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

void put(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        int n = _write(fd, p, static_cast<unsigned>(left));
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void copy_input() {
    char buffer[8192];
    int n;
    while ((n = _read(0, buffer, sizeof buffer)) > 0)
        put(1, std::string(buffer, static_cast<std::size_t>(n)));
}

// The program's own name, without directory and extension, in lower case.
std::string own_name(const char* argv0) {
    std::string name = std::filesystem::path(argv0).stem().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// The stand-in for sed: s/OLD/NEW/ on every line of standard input.
int stand_in_sed(const std::string& expression) {
    std::string text = expression;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> parts;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            piece += text[++i];
        } else if (text[i] == '/') {
            parts.push_back(piece);
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    if (parts.size() != 3 || parts[0] != "s" || !piece.empty()) {
        put(2, "sed: unknown expression " + expression + "\n");
        return 1;
    }
    std::string input;
    char buffer[4096];
    int n;
    while ((n = _read(0, buffer, sizeof buffer)) > 0)
        input.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::size_t at = line.find(parts[1]); at != std::string::npos)
            line.replace(at, parts[1].size(), parts[2]);
        put(1, line + "\n");
        start = end == std::string::npos ? input.size() : end + 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
    // A crash ends the program with its exception code, without a debugger or a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(
        [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    std::string self = own_name(argv[0]);
    if (self == "sed")
        return stand_in_sed(argc > 1 ? argv[1] : "");
    if (self != "helper" && self != "vorn_test_helper") {
        put(1, std::string(GetCommandLineA()) + "\n");
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string action = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (action == "argv") {
            for (int j = i + 1; j < argc; ++j) put(1, std::string("[") + argv[j] + "]\n");
            return 0;
        } else if (action == "wargv") {
            int count = 0;
            wchar_t** words = nullptr;
            wchar_t** environment = nullptr;
            int new_mode = 0;
            __wgetmainargs(&count, &words, &environment, 0, &new_mode);
            for (int j = i + 1; j < count; ++j) put(1, "[" + utf8_of(words[j]) + "]\n");
            return 0;
        } else if (action == "line") {
            put(1, std::string("line=") + GetCommandLineA() + "\n");
            return 0;
        } else if (action == "cmdline") {
            const char* line = std::getenv("CMDLINE");
            put(1, line != nullptr ? std::string("CMDLINE=") + line + "\n" : "CMDLINE unset\n");
        } else if (action == "env") {
            const char* found = std::getenv(value);
            put(1, std::string(value) + (found != nullptr ? std::string("=") + found : " unset") +
                       "\n");
            ++i;
        } else if (action == "fds") {
            std::string list = "fds:";
            for (int fd = 0; fd < 64; ++fd) {
                if (_get_osfhandle(fd) != -1) {
                    list += ' ';
                    list += std::to_string(fd);
                }
            }
            put(1, list + "\n");
        } else if (action == "cat") {
            copy_input();
        } else if (action == "out") {
            put(1, std::string(value) + "\n");
            ++i;
        } else if (action == "err") {
            put(2, std::string(value) + "\n");
            ++i;
        } else if (action == "touch") {
            int fd = _open(value, _O_WRONLY | _O_CREAT, 0644);
            if (fd >= 0)
                _close(fd);
            ++i;
        } else if (action == "sleep") {
            Sleep(static_cast<DWORD>(std::atol(value)));
            ++i;
        } else if (action == "wait") {
            for (int tries = 0;
                 tries < 6000 && GetFileAttributesA(value) == INVALID_FILE_ATTRIBUTES; ++tries)
                Sleep(10);
            ++i;
        } else if (action == "crash") {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (action == "ctrl-c") {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
                put(2, "vorn_test_helper: no console\n");
                return 98;
            }
            Sleep(60000);
        } else if (action == "deaf") {
            SetConsoleCtrlHandler(nullptr, TRUE);
        } else if (action == "pid") {
            // Written aside and renamed, so that a reader that waits for FILE reads it whole.
            std::string aside = std::string(value) + ".part";
            int fd = _open(aside.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
            std::string text = std::to_string(GetCurrentProcessId());
            if (fd >= 0) {
                _write(fd, text.data(), static_cast<unsigned>(text.size()));
                _close(fd);
            }
            MoveFileA(aside.c_str(), value);
            ++i;
        } else if (action == "ls") {
            std::vector<std::string> names;
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(value, ignored))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) put(1, name + "\n");
            ++i;
        } else if (action == "exit") {
            ExitProcess(static_cast<UINT>(std::strtoul(value, nullptr, 0)));
        } else {
            put(2, "vorn_test_helper: unknown action " + action + "\n");
            return 99;
        }
    }
    return 0;
}
