// Keeping data out of the command's syntax. With a prefix the entry (and a filter
// line made from it) is data: the executor's own parsers are asked where a byte of
// data would act as syntax, and such an entry runs nothing. Without a prefix the entry
// is the command itself.
#include "driver/entry_check.h"

#include <cstring>

#include "driver/driver_state.h"
#include "driver/marked_text.h"
#include "driver/template_expansion.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

// The position of the first byte of data before `end` that is one of the host's
// wildcards, or -1.
long first_wildcard(const marked_text& command, std::size_t end) {
    if (*platform::wildcard_characters == '\0')
        return -1;
    for (std::size_t i = 0; i < end; ++i) {
        if (command.origin[i] != xs_from_template &&
            std::strchr(platform::wildcard_characters, command.text[i]) != nullptr)
            return static_cast<long>(i);
    }
    return -1;
}

// Reports the data byte at `at` of the composed command as what it would be (`what`),
// saying whether it came from the entry or from the filter's output. Returns false.
bool refuse_data_byte(const marked_text& command, std::size_t at, const char* what) {
    char shown[5];
    show_byte(command.text[at], shown);
    if (command.origin[at] == xs_from_filter)
        entry_error("Filter output holds %s (%s)", what, shown);
    else
        entry_error("Entry holds %s (%s)", what, shown);
    return false;
}

}  // namespace

bool check_entry_characters() {
    if (settings.filter != filter_pair::given || !has_prefix())
        return true;
    // The entry's bytes are read as the whole command will read them: what precedes
    // them is the same, and after them come the quote and a blank either way.
    driver_texts.expanded_tail.clear();
    return compose_command() && check_command_characters();
}

namespace {

// Where check_command_characters finds the data byte it refuses, and what it would be;
// -1 when there is none.
struct refused_byte {
    long at = -1;
    const char* what = "";
};

refused_byte find_refused_byte() {
    // Without a prefix the entry is the command itself, to run as written.
    if (!has_prefix()) {
        // One entry is one command line: a newline that -z let into the entry would
        // start a second one that nobody listed.
        const char* newline = std::strchr(driver_texts.entry, '\n');
        return {newline == nullptr ? -1 : 0, "a command character"};
    }
    const marked_text& command = driver_texts.command;
    long at = xsystem_command_character(run_executor(), command.marked());
    // A wildcard of the host is refused wherever it stands in the data: the program
    // expands it itself, quoted or not. The first refused byte is the one shown.
    long wildcard = first_wildcard(command, at < 0 ? command.length : static_cast<std::size_t>(at));
    if (wildcard >= 0)
        return {wildcard, "a wildcard"};
    return {at, "a command character"};
}

}  // namespace

bool check_command_characters() {
    refused_byte refused = find_refused_byte();
    if (refused.at < 0)
        return true;
    if (!has_prefix()) {
        char shown[5];
        show_byte('\n', shown);
        entry_error("Entry holds %s (%s)", refused.what, shown);
        return false;
    }
    return refuse_data_byte(driver_texts.command, static_cast<std::size_t>(refused.at),
                            refused.what);
}

bool command_characters_pass() {
    return find_refused_byte().at < 0;
}
