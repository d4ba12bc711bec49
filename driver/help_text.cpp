// The texts of -h and -x, written to standard error one line at a time.
#include "driver/help_text.h"

#include <cstdio>

#include "driver/driver_state.h"
#include "platform/platform.h"

namespace {

// The version shown in the banner is cut from this text.
constexpr char revision_text[] = "$Revision: 2.50 $";

constexpr const char* option_lines[] = {
    "<options>\n",
    " -e        : echo back target filename.      -S        : echo back to stdout.\n",
    " -E        : echo back executing command string.\n",
    " -s        : sudden exit mode. (exit when system's return code is not 0.)\n",
    " -<num>    : specify use record number. (default: use all records in a line.)\n",
    " -l        : specify last record.\n",
    " -F<token> : specify a token separating records. (default: space and tab.)\n",
    " -f<line>  : file line number from.          -t<line>  : file line number to.\n",
    " -qd       : enclose entry by double quote.  -qs       : also by single quote.\n",
    " -h        : print this message.             -x        : display examples.\n",
    "<filter>\n",
    " compile entries of file(s). to use compiled image, use \"@@\".\n",
    " any command can be specified. like 'sed','awk','perl'...etc.\n",
    "<filter-command>\n",
    " command of filter. only one command can be specified. like 's/foo/bar/'.\n",
    "<special characters>\n",
    " @@ - target filename.  @p - pipe(|).  @r - redirection(>).  @a - append(>>).\n",
};

// Lines holding "%s" are filled with the program name; "%%" prints one percent sign.
constexpr const char* example_lines[] = {
    "<examples>\n",
    " Display all MAG files.\n",
    "    %%ls -1 *.mag | %s mag\n",
    " Convert FIN format files.(*.FIN -> *.MAN)\n",
    "    %%dir /b *.fin | %s -E fin -mss @ @ -sed 's/\\.FIN/\\.MAN/' @r @@\n",
    " Pass each files to the filter command.\n",
    "    %%ls -1 *.c | %s sed \"'s/foo/bar/g'\" @ @ @p pcp @@\n",
    " Copy found files to one directory in MSDOS\n",
    "    %%where vorn.* | %s -E copy @ @ a:\\archive\\\n",
};

void write_line(const char* line) {
    platform::write_text(platform::stderr_stream(), line);
}

// Writes a line that is a format whose only conversions are "%s", filled with the
// program name, and "%%".
void write_formatted(const char* format) {
    char line[160];
    std::size_t length = 0;
    auto put = [&](char c) {
        if (length + 1 < sizeof line)
            line[length++] = c;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else if (p[0] == '%' && p[1] == 's') {
            for (const char* name = program_name; *name != '\0'; ++name) put(*name);
            ++p;
        } else {
            put(*p);
        }
    }
    line[length] = '\0';
    write_line(line);
}

// The second blank-separated word of the revision text, or "?.??" when there is none.
void cut_version(char* version, std::size_t capacity) {
    const char* p = revision_text;
    const char* word = nullptr;
    std::size_t length = 0;
    for (int n = 0; n < 2; ++n) {
        while (*p == ' ') ++p;
        if (*p == '\0') {
            std::snprintf(version, capacity, "?.??");
            return;
        }
        word = p;
        while (*p != '\0' && *p != ' ') ++p;
        length = static_cast<std::size_t>(p - word);
    }
    std::snprintf(version, capacity, "%.*s", static_cast<int>(length), word);
}

}  // namespace

[[noreturn]] void print_usage() {
    char version[16];
    cut_version(version, sizeof version);
    char line[160];
    std::snprintf(line, sizeof line, "%s ver %s Copyright (C) the vorn developers\n", program_name,
                  version);
    write_line(line);
    write_line("Execute command for each entry in file(s)\n");
    std::snprintf(line, sizeof line,
                  "Usage: %s [<options>] [command [option ...] [@ [file [...]] [@\n", program_name);
    write_line(line);
    write_line("       [-<filter> <filter-command>] {command|@@} ...]]]\n");
    for (const char* option_line : option_lines) write_line(option_line);
    leave_program(code_error >> 8);
}

[[noreturn]] void print_examples() {
    for (const char* example_line : example_lines) write_formatted(example_line);
    leave_program(code_error >> 8);
}
