// The check that the data of an entry holds no command syntax, before anything of the
// entry runs.
#pragma once

/// With a prefix (one that holds more than blanks), the entry and every filter line in
/// driver_texts.command are data: when a byte of them would act as the executor's
/// syntax (a bar, a redirection, a quote, a backslash before a quote, a handle map's
/// digit), that is reported as "Entry holds a command character (%c)" or "Filter
/// output holds a command character (%c)" (0xFE00, status 0xFE00), and false says that
/// the entry must run nothing. A byte of data that is one of the host's wildcards
/// (platform::wildcard_characters: `?` and `*` on Windows), quoted or not, is reported
/// as "Entry holds a wildcard (%c)" or "Filter output holds a wildcard (%c)" the same way;
/// of several, the first in the command is shown. Without a prefix the entry is the
/// command: always true.
bool check_command_characters();

/// True when check_command_characters would pass driver_texts.command; says nothing and
/// changes no status.
bool command_characters_pass();

/// In filter mode, checks the entry's own bytes as check_command_characters does, in the
/// command composed with an empty tail, so that an entry refused on its own bytes is
/// refused before its filter runs. Outside filter mode, or without a prefix: true.
bool check_entry_characters();
