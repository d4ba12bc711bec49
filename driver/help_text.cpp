// The texts of -h and -x, written to standard error one line at a time, and of --help
// and --version, written to standard output as GNU tools write them.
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
    " -z        : entries end at NUL bytes. (find -print0, git ls-files -z)\n",
    " -j<num>   : run num entries at once, output in entry order. (-j: one per CPU.)\n",
    " -o        : entry only at @@ in the tail, not after the command.\n",
    " -n<num>   : up to num entries a command, as many as fit. (no @@, no filter.)\n",
    " -F<token> : specify a token separating records. (default: space and tab.)\n",
    " -f<line>  : file line number from.          -t<line>  : file line number to.\n",
    " -qd       : enclose entry by double quote.  -qs       : also by single quote.\n",
    " -h        : print this message.             -x        : display examples.\n",
    " --help    : this message to stdout.         --version : version and licence.\n",
    " --dry-run : show each command as -E does, run none. (filters still run.)\n",
    " --timeout=<sec> : end an entry still running after sec seconds. (e.g. 2.5)\n",
    " --shard=K/N   : only the entries whose run number less 1 is K modulo N.\n",
    " --joblog=FILE : a line in FILE for each entry as it ends: times, exit, command.\n",
    " --resume      : skip entries FILE shows ended. --resume-failed : succeeded.\n",
    " --retries=<num> : run a failed entry again, up to num times; last output only.\n",
    " --progress      : a status line on the terminal (standard error).\n",
    "<filter>\n",
    " compile entries of file(s). to use compiled image, use \"@@\".\n",
    " any command can be specified. like 'sed','awk','perl'...etc.\n",
    "<filter-command>\n",
    " command of filter. only one command can be specified. like 's/foo/bar/'.\n",
    "<special characters>\n",
    " @@ - target filename.  @p - pipe(|).  @r - redirection(>).  @a - append(>>).\n",
};

// What --version says after "vorn 2.50": the copyright and the licence in short, around
// the line that names the licence's file as the host's package holds it.
constexpr const char* version_lines[] = {
    "Copyright (c) 2026 the vorn developers\n",
    "License MIT: you may use, copy, change, sell and hand on vorn if this notice\n",
};
constexpr const char* version_end = "There is NO WARRANTY, to the extent permitted by law.\n";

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

// False when the line could not be written.
bool write_line(const char* line, std::FILE* stream = platform::stderr_stream()) {
    return platform::write_text(stream, line) == 0;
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

// The banner and the option summary: standard error for -h, standard output for --help.
// False when a line could not be written.
bool write_usage(std::FILE* stream) {
    char version[16];
    cut_version(version, sizeof version);
    char line[160];
    std::snprintf(line, sizeof line, "%s ver %s Copyright (C) the vorn developers\n", program_name,
                  version);
    bool written = write_line(line, stream);
    written = write_line("Execute command for each entry in file(s)\n", stream) && written;
    std::snprintf(line, sizeof line,
                  "Usage: %s [<options>] [command [option ...] [@ [file [...]] [@\n", program_name);
    written = write_line(line, stream) && written;
    written =
        write_line("       [-<filter> <filter-command>] {command|@@} ...]]]\n", stream) && written;
    for (const char* option_line : option_lines)
        written = write_line(option_line, stream) && written;
    return written;
}

}  // namespace

[[noreturn]] void print_usage() {
    write_usage(platform::stderr_stream());
    leave_program(1);
}

// A text asked for on standard output that did not all arrive (a full disk, a closed
// pipe) is a failure, as a script that saved it must learn.
[[noreturn]] void print_help() {
    leave_program(write_usage(platform::stdout_stream()) ? 0 : 1);
}

[[noreturn]] void print_version() {
    char version[16];
    cut_version(version, sizeof version);
    char line[160];
    std::snprintf(line, sizeof line, "%s %s\n", program_name, version);
    std::FILE* out = platform::stdout_stream();
    bool written = write_line(line, out);
    for (const char* version_line : version_lines)
        written = write_line(version_line, out) && written;
    std::snprintf(line, sizeof line, "goes with it; the file %s holds the whole text.\n",
                  platform::licence_file);
    written = write_line(line, out) && written;
    written = write_line(version_end, out) && written;
    leave_program(written ? 0 : 1);
}

[[noreturn]] void print_examples() {
    for (const char* example_line : example_lines) write_formatted(example_line);
    leave_program(1);
}
