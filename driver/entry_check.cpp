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

bool check_entry_characters() {
    if (settings.filter != filter_pair::given || !has_prefix())
        return true;
    // The entry's bytes are read as the whole command will read them: what precedes
    // them is the same, and after them come the quote and a blank either way.
    driver_texts.expanded_tail.clear();
    return compose_command() && check_command_characters();
}

bool check_command_characters() {
    // Without a prefix the entry is the command itself, to run as written.
    if (!has_prefix()) {
        // One entry is one command line: a newline that -z let into the entry would
        // start a second one that nobody listed.
        if (std::strchr(driver_texts.entry, '\n') == nullptr)
            return true;
        char shown[5];
        show_byte('\n', shown);
        entry_error("Entry holds a command character (%s)", shown);
        return false;
    }
    const marked_text& command = driver_texts.command;
    long at = xsystem_command_character(run_executor(), command.marked());
    if (at < 0)
        return true;
    char shown[5];
    show_byte(command.text[at], shown);
    if (command.origin[at] == xs_from_filter)
        entry_error("Filter output holds a command character (%s)", shown);
    else
        entry_error("Entry holds a command character (%s)", shown);
    return false;
}
