// Fuzzes the job log: its Command column's escaping and the reading of a log for
// resuming. The input is a settings byte (bit 0: --resume-failed, bits 1-2: the line's
// status: success, an exit code, a program not run, a gone reader), a log text up to the
// first NUL and a command after it. The command's line must hold no tab or newline in
// its column and unescape to the command; appended to the log (after a newline that
// ends its last line), it must count once more for its escaped command, as succeeded
// lines do for --resume-failed, and change nothing else: every line stands alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/job_log.h"
#include "fuzz/fuzz_support.h"

namespace {

// Undoes the Command column's escaping as its documentation says: \\, \t, \xHH.
std::string unescaped(std::string_view column) {
    std::string text;
    for (std::size_t i = 0; i < column.size(); ++i) {
        if (column[i] != '\\' || i + 1 >= column.size()) {
            text += column[i];
        } else if (column[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (column[i + 1] == 't') {
            text += '\t';
            ++i;
        } else if (column[i + 1] == 'x' && i + 3 < column.size()) {
            text += static_cast<char>(std::stoi(std::string(column.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            text += column[i];
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string log = fuzz_take_piece(input, input.size());
    std::string command(input);
    const resume_choice resume =
        (choice & 1) != 0 ? resume_choice::succeeded : resume_choice::ended;
    constexpr std::int16_t statuses[] = {0, 0x0300, static_cast<std::int16_t>(0xFF00), 141};
    const std::int16_t status = statuses[(choice >> 1) & 3];

    std::string column;
    append_escaped_command(column, command);
    FUZZ_REQUIRE(column.find_first_of("\t\n\r") == std::string::npos,
                 "the column holds a tab or a line end: " + fuzz_escape(column));
    FUZZ_REQUIRE(unescaped(column) == command,
                 "the column does not unescape: " + fuzz_escape(column));

    // Whatever the text, reading it is safe; its last line once ended counts as any other.
    log += '\n';
    const auto before = commands_logged(log, resume);
    const std::string line = job_log_line({7, 1798929767220, 12, 3, status, command});
    FUZZ_REQUIRE(line.back() == '\n' && line.find('\n') == line.size() - 1,
                 "a line that is not one: " + fuzz_escape(line));
    auto after = commands_logged(log + line, resume);
    const bool counts = resume == resume_choice::ended || status == 0;
    auto expected = before;
    if (counts)
        ++expected[column];
    FUZZ_REQUIRE(after == expected, "the line for \"" + fuzz_escape(command) +
                                        "\" counted wrong after \"" + fuzz_escape(log) + "\"");
    return 0;
}
