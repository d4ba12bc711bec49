// The command-line grammar. Lone `@` words move a small state machine from the options
// through the command words and the input files to the tail template; options are
// only recognised before the first command word.
#include "driver/command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "driver/driver_state.h"
#include "driver/help_text.h"
#include "driver/parallel_run.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace {

// Where the walk is: the lone `@` words move it on.
enum class grammar_state { options, command, files, tail };

// A number read as atol reads it (white space, an optional sign, decimal digits; no
// digits give 0). A value outside the range of the numbers in force (16 bits, or 64
// with the host's capacities) is fatal: keeping its low bits would turn -f39999 into a
// range that takes every entry.
std::int64_t read_number(const char* text) {
    const bool host = run_executor().limits().entry == xs_host_capacities.entry;
    const std::uint64_t largest =
        host ? std::uint64_t{INT64_MAX} : std::uint64_t{static_cast<std::uint16_t>(INT16_MAX)};
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    std::uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        auto digit = static_cast<std::uint64_t>(*p - '0');
        // The negative bound is one beyond the positive one.
        if (value > (largest + (negative ? 1 : 0) - digit) / 10) {
            fatal_capacity_error("Number is out of range(MAX:%lld)",
                                 static_cast<long long>(largest));
        }
        value = value * 10 + digit;
    }
    if (negative)
        return value == largest + 1 ? -static_cast<std::int64_t>(largest) - 1
                                    : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

// The number of an option the original lacks: decimal digits and nothing else (no
// sign, no blank, no trailing letter), read from `digits` on; `word` is the whole
// option word, which the message shows. No digits at all give nullopt, the option's own
// meaning of "not said"; anything else in the word is fatal. A value too large for 64
// bits gives UINT64_MAX, which every caller's range refuses.
std::optional<std::uint64_t> read_digits(const char* word, const char* digits) {
    if (*digits == '\0')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            fatal_error("Illegal number: %s", word);
        auto digit = static_cast<std::uint64_t>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// Appends `word` to `text` (capacity text_capacity()), with a blank before it when a word
// was taken before (even an empty one). False, with `text` unchanged, when the result
// would not fit.
bool append_word(char* text, bool taken_before, const char* word) {
    const std::size_t length = std::strlen(text);
    const std::size_t needed = (taken_before ? 1 : 0) + std::strlen(word);
    if (length + needed > room_for(text_capacity()))
        return false;
    std::size_t end = length;
    if (taken_before)
        text[end++] = ' ';
    std::strcpy(text + end, word);
    if (platform::counted_length(text, length + needed) > text_capacity()) {
        text[length] = '\0';
        return false;
    }
    return true;
}

// The value of -j in option word `word`, its digits from `digits` on: how many entries
// may run at once, 0 (or no digits) for one per online processor.
int read_jobs(const char* word, const char* digits) {
    std::uint64_t asked = read_digits(word, digits).value_or(0);
    if (asked > static_cast<std::uint64_t>(max_jobs))
        fatal_error("Too many jobs(MAX:%d)", max_jobs);
    if (asked == 0)
        return std::min(platform::processor_count(), max_jobs);
    return static_cast<int>(asked);
}

// The value of -n in option word `word`, its digits from `digits` on: how many entries
// one command may take, 1 to 2147483647; there is no default to fall back on.
std::int64_t read_batch_size(const char* word, const char* digits) {
    std::uint64_t asked = read_digits(word, digits).value_or(0);
    if (asked == 0 || asked > static_cast<std::uint64_t>(INT32_MAX))
        fatal_error("Illegal number: %s", word);
    return static_cast<std::int64_t>(asked);
}

// True when the first command word is one program name although it holds a blank or a
// tab: a path (a backslash or slash in it) whose directory is there, such as
// "C:\My Scripts\tool.bat" or "/opt/my tools/run". Split at its blank it would run a
// planted C:\My.bat or /opt/my. Other words with a blank are a program and its options
// ("gzip -9").
bool is_program_path(const char* word) {
    if (std::strpbrk(word, " \t") == nullptr)
        return false;
    const char* last = nullptr;
    for (const char* p = word; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/')
            last = p;
    }
    if (last == nullptr)
        return false;
    // A name right under the root has the root as its directory.
    std::string directory(word, last == word ? 1 : static_cast<std::size_t>(last - word));
    return platform::is_directory(directory.c_str());
}

// Appends the first command word to the prefix: a program path (is_program_path) in
// double quotes, so that the command keeps it one word.
void take_program_word(driver_settings& s, const char* word) {
    if (!is_program_path(word)) {
        if (!append_word(s.prefix, false, word))
            fatal_capacity_error("Command is too long(MAX:%d)", static_cast<int>(text_capacity()));
        return;
    }
    // The quotes would end at the word's own quote.
    if (std::strchr(word, '"') != nullptr)
        fatal_error("Program name holds a quote (\"): %s", word);
    std::string quoted = std::string("\"") + word + '"';
    if (!append_word(s.prefix, false, quoted.c_str()))
        fatal_capacity_error("Command is too long(MAX:%d)", static_cast<int>(text_capacity()));
}

void store_file(driver_settings& s, const char* word) {
    if (s.file_count >= max_files) {
        fatal_error("Too many files(MAX:%d)", max_files);
    }
    // Counted first: a name within the capacity is within its buffer's room too.
    if (platform::counted_length(word, std::strlen(word)) > text_capacity()) {
        fatal_capacity_error("File name is too long(MAX:%d)", static_cast<int>(text_capacity()));
    }
    std::strcpy(s.files[s.file_count++], word);
}

// A word of the tail: a filter program (a word with a dash), the filter command that
// follows it, or a word of the template.
void take_tail_word(driver_settings& s, char* word, bool& tail_taken) {
    if (s.filter == filter_pair::lacks_command) {
        s.filter_command = word;
        s.filter = filter_pair::given;
    } else if (word[0] == '-') {
        s.filter_program = word + 1;
        s.filter = filter_pair::lacks_command;
    } else {
        if (!append_word(s.tail, tail_taken, word)) {
            fatal_capacity_error("Template is too long(MAX:%d)", static_cast<int>(text_capacity()));
        }
        tail_taken = true;
    }
}

// The letters of one option word, from its second character on. A letter that takes a
// value takes the rest of the word, so it ends the word.
void take_option_word(driver_settings& s, const char* word) {
    for (const char* p = word + 1; *p != '\0'; ++p) {
        switch (*p) {
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                s.record_number = read_number(p);
                s.record =
                    s.record_number == 0 ? record_choice::whole_entry : record_choice::numbered;
                return;
            case 'E':
                s.echo_mode = echo_choice::command;
                break;
            case 'F':
                if (std::strlen(p + 1) > separators_capacity) {
                    fatal_error("Specified token is too long(MAX:%d)",
                                static_cast<int>(separators_capacity));
                }
                std::strcpy(s.separators, p + 1);
                return;
            case 'S':
                s.echo_stream = platform::stdout_stream();
                break;
            case 'e':
                s.echo_mode = echo_choice::entry;
                break;
            case 'f':
                s.first_line = read_number(p + 1);
                return;
            case 'h':
                print_usage();
            case 'j':
                s.jobs = read_jobs(word, p + 1);
                return;
            case 'n':
                s.batch_size = read_batch_size(word, p + 1);
                return;
            case 'l':
                s.record = record_choice::last;
                break;
            case 'o':
                s.entry_only_in_tail = true;
                break;
            case 'q':
                if (p[1] == 'd')
                    std::strcpy(s.quote, "\"");
                if (p[1] == 's')
                    std::strcpy(s.quote, "'");
                return;
            case 's':
                s.stop_at_first_failure = true;
                break;
            case 't':
                s.last_line = read_number(p + 1);
                return;
            case 'x':
                print_examples();
            case 'z':
                s.nul_entries = true;
                break;
            default:
                fatal_error("Illegal option %c", *p);
        }
    }
}

// The largest --timeout, in whole seconds.
constexpr std::uint64_t max_timeout = 2147483647;

// --timeout's value: decimal seconds, with up to three decimals after a full stop,
// above 0; nothing else (no sign, no exponent, no bare full stop).
void take_timeout(driver_settings& s, const char* value) {
    const char* p = value;
    std::uint64_t seconds = 0;
    while (*p >= '0' && *p <= '9') {
        seconds = std::min(seconds * 10 + static_cast<std::uint64_t>(*p - '0'), max_timeout + 1);
        ++p;
    }
    std::uint64_t milliseconds = 0;
    bool legal = p != value;
    if (legal && *p == '.') {
        const char* decimals = ++p;
        for (std::uint64_t unit = 100; *p >= '0' && *p <= '9' && p - decimals < 3; unit /= 10)
            milliseconds += static_cast<std::uint64_t>(*p++ - '0') * unit;
        legal = p != decimals;
    }
    if (!legal || *p != '\0' || (seconds == 0 && milliseconds == 0))
        fatal_error("Illegal number: %s", value);
    if (seconds > max_timeout)
        fatal_error("Number is out of range(MAX:%lld)", static_cast<long long>(max_timeout));
    s.timeout = static_cast<std::int64_t>(seconds * 1000 + milliseconds) * 1'000'000;
    s.timeout_text = value;
}

void take_help(driver_settings& /*settings*/, const char* /*value*/) {
    print_help();
}

void take_version(driver_settings& /*settings*/, const char* /*value*/) {
    print_version();
}

// One of the numbers of --shard=K/N (`digits`, `length` bytes of `value`): digits
// only, up to 2147483647.
std::int64_t read_shard_number(const char* value, const char* digits, std::size_t length) {
    std::string number(digits, length);
    std::optional<std::uint64_t> read = read_digits(value, number.c_str());
    if (!read)
        fatal_error("Illegal number: %s", value);
    if (*read > static_cast<std::uint64_t>(INT32_MAX))
        fatal_error("Number is out of range(MAX:%d)", INT32_MAX);
    return static_cast<std::int64_t>(*read);
}

void take_shard(driver_settings& s, const char* value) {
    const char* slash = std::strchr(value, '/');
    if (slash == nullptr)
        fatal_error("Illegal number: %s", value);
    s.shard_index = read_shard_number(value, value, static_cast<std::size_t>(slash - value));
    s.shard_count = read_shard_number(value, slash + 1, std::strlen(slash + 1));
    if (s.shard_count == 0)
        fatal_error("Illegal number: %s", value);
    if (s.shard_index >= s.shard_count)
        fatal_error("Shard %s does not exist: K must be below N", value);
}

void take_job_log(driver_settings& s, const char* value) {
    if (*value == '\0')
        fatal_error("Option --joblog needs a file name");
    s.job_log = value;
}

void take_resume(driver_settings& s, const char* /*value*/) {
    s.resume = resume_choice::ended;
}

void take_resume_failed(driver_settings& s, const char* /*value*/) {
    s.resume = resume_choice::succeeded;
}

// --retries=N: digits only, up to the largest int.
void take_retries(driver_settings& filled, const char* value) {
    std::optional<std::uint64_t> asked = read_digits(value, value);
    if (!asked)
        fatal_error("Illegal number: %s", value);
    if (*asked > static_cast<std::uint64_t>(INT32_MAX))
        fatal_error("Number is out of range(MAX:%d)", INT32_MAX);
    filled.retries = static_cast<int>(*asked);
}

void take_progress(driver_settings& filled, const char* /*value*/) {
    filled.progress = true;
}

void take_dry_run(driver_settings& settings, const char* /*value*/) {
    settings.dry_run = true;
}

constexpr long_option long_option_table[] = {
    {"help", false, take_help},
    {"version", false, take_version},
    {"dry-run", false, take_dry_run},
    {"timeout", true, take_timeout},
    {"shard", true, take_shard},                   // K/N: a part of the entries
    {"joblog", true, take_job_log},                // FILE: a line for each entry that ended
    {"resume", false, take_resume},                // skip what the log shows ended
    {"resume-failed", false, take_resume_failed},  // skip what the log shows succeeded
    {"retries", true, take_retries},
    {"progress", false, take_progress},
};

}  // namespace

std::span<const long_option> long_options() {
    return long_option_table;
}

int take_long_option(std::span<const long_option> options, driver_settings& filled, int argc,
                     char** argv, int at) {
    const char* name = argv[at] + 2;
    const char* equals = std::strchr(name, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
    for (const long_option& option : options) {
        if (std::strlen(option.name) != length || std::strncmp(option.name, name, length) != 0)
            continue;
        if (!option.takes_value) {
            if (equals != nullptr)
                fatal_error("Option --%s takes no value", option.name);
            option.take(filled, nullptr);
            return at;
        }
        if (equals != nullptr) {
            option.take(filled, equals + 1);
            return at;
        }
        if (at + 1 >= argc)
            fatal_error("Option --%s needs a value", option.name);
        option.take(filled, argv[at + 1]);
        return at + 1;
    }
    fatal_error("Illegal option --%.*s", static_cast<int>(length), name);
}

void parse_command_line(int argc, char** argv) {
    driver_settings& s = settings_to_fill();
    grammar_state state = grammar_state::options;
    bool tail_taken = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (state == grammar_state::options) {
            // The host's own way to ask for help, as the first word.
            if (i == 1 && *platform::help_word != '\0' &&
                std::strcmp(word, platform::help_word) == 0)
                print_help();
            // "--" alone is no long option: its second dash is an illegal letter.
            if (word[0] == '-' && word[1] == '-' && word[2] != '\0') {
                i = take_long_option(long_options(), s, argc, argv, i);
                continue;
            }
        }
        if (state == grammar_state::options && word[0] == '-') {
            take_option_word(s, word);
            continue;
        }
        if (std::strcmp(word, "@") == 0) {
            switch (state) {
                case grammar_state::command:
                    state = grammar_state::files;
                    break;
                case grammar_state::files:
                    state = grammar_state::tail;
                    break;
                case grammar_state::tail:
                    fatal_error("Too many @'s");
                case grammar_state::options:
                    break;  // before the command a lone @ is ignored
            }
            continue;
        }
        switch (state) {
            case grammar_state::options:
                take_program_word(s, word);
                state = grammar_state::command;
                break;
            case grammar_state::command:
                if (!append_word(s.prefix, true, word)) {
                    fatal_capacity_error("Command is too long(MAX:%d)",
                                         static_cast<int>(text_capacity()));
                }
                state = grammar_state::command;
                break;
            case grammar_state::files:
                store_file(s, word);
                break;
            case grammar_state::tail:
                take_tail_word(s, word, tail_taken);
                break;
        }
    }
    // Without the entry after the prefix, a tail without @@ would never name it.
    if (s.entry_only_in_tail && std::strstr(s.tail, "@@") == nullptr)
        fatal_error("Option -o needs @@ in the tail");
    // With a filter only the filter's run tells the command an entry is matched by.
    if (s.resume != resume_choice::nothing && s.filter != filter_pair::none)
        fatal_error("Option --%s cannot be used with a filter",
                    s.resume == resume_choice::ended ? "resume" : "resume-failed");
    // What to resume is only in the log.
    if (s.resume != resume_choice::nothing && s.job_log == nullptr)
        fatal_error("Option --%s needs --joblog",
                    s.resume == resume_choice::ended ? "resume" : "resume-failed");
    if (s.file_count == 0) {
        s.read_standard_input = true;
        s.file_count = 1;
    }
}
