// Fuzzes the script splitting of xsystem_in. The target defines its own xs_run_line,
// which records every line instead of running it (so the pipeline runner is never
// linked in). The input, up to a NUL, is the command. The lines are computed here
// independently and must match exactly: cut at newlines outside quotes (each kind
// closed only by itself), the text from a line holding an unclosed quote run as the
// last line, blank lines not run, the input path given to the first line that runs
// only, and the status of the last line run returned (0 when none ran). Apart from the
// newlines that end lines and the blank lines, nothing of the command may be lost.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "execution/pipeline_runner.h"
#include "execution/xsystem.h"
#include "fuzz/fuzz_support.h"

namespace {

struct line_run {
    std::string line;
    const char* input_path;
};

std::vector<line_run> lines_run;

constexpr char input_path[] = "input.txt";

// A status of its own for every line (of the last 255), so that the one returned tells
// which line it was.
xs_status status_of(std::size_t index) {
    return {xs_ending::failed, static_cast<std::uint8_t>(1 + index % 255)};
}

bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t") == line.npos;
}

}  // namespace

xs_status xs_run_line(xs_context& /*context*/, const char* line, const xs_line_io& io) {
    lines_run.push_back({line, io.input_path});
    return status_of(lines_run.size() - 1);
}

// Only a command checked just before runs from its parsed stages; none is checked here.
xs_status xs_run_chain(xs_context& /*context*/, xs_command_ptr /*chain*/,
                       const xs_line_io& /*io*/) {
    FUZZ_REQUIRE(false, "a parsed line ran");
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string command(reinterpret_cast<const char*>(data), size);
    command.resize(std::char_traits<char>::length(command.c_str()));
    auto shown = [&] { return " (command \"" + fuzz_escape(command) + "\")"; };

    lines_run.clear();
    std::string before = command;
    static xs_executor executor;
    std::int16_t result = xsystem_in(executor, command.c_str(), input_path);
    FUZZ_REQUIRE(command == before, "the command was modified" + shown());

    std::vector<std::string> lines = fuzz_script_lines(command);
    std::vector<line_run> expected;
    for (const std::string& line : lines) {
        if (!is_blank(line))
            expected.push_back({line, expected.empty() ? input_path : nullptr});
    }

    FUZZ_REQUIRE(lines_run.size() == expected.size(),
                 std::to_string(lines_run.size()) + " lines ran, not " +
                     std::to_string(expected.size()) + shown());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string which = "line " + std::to_string(i);
        FUZZ_REQUIRE(lines_run[i].line == expected[i].line,
                     which + " is \"" + fuzz_escape(lines_run[i].line) + "\", not \"" +
                         fuzz_escape(expected[i].line) + "\"" + shown());
        FUZZ_REQUIRE(lines_run[i].input_path == expected[i].input_path,
                     which + (expected[i].input_path != nullptr ? " lacks" : " got") +
                         " the input path" + shown());
    }
    std::int16_t last = lines_run.empty() ? 0 : xs_status_word(status_of(lines_run.size() - 1));
    FUZZ_REQUIRE(result == last, "the status is not that of the last line run" + shown());

    // Independently of where lines end: the lines run appear in the command in order,
    // and what lies between them is only blanks, tabs and newlines.
    std::size_t at = 0;
    for (const line_run& run : lines_run) {
        std::size_t found = command.find(run.line, at);
        FUZZ_REQUIRE(found != command.npos, "a line run is not part of the command" + shown());
        FUZZ_REQUIRE(command.find_first_not_of(" \t\n", at) >= found,
                     "text before a line run was lost" + shown());
        at = found + run.line.size();
    }
    FUZZ_REQUIRE(command.find_first_not_of(" \t\n", at) == command.npos,
                 "text after the last line run was lost" + shown());
    return 0;
}
