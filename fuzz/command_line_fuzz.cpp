// Fuzzes the command-line grammar. The input is the argument words, separated by NUL
// bytes (an empty input is no argument at all). The grammar is walked here a second
// time, independently, and every field of the settings must match; so must the way
// out: a fatal error or -h/-x ends the program (caught here: the target's exit throws)
// with exit code 1, --help or --version before the command with exit code 0, with the
// fields as they were when the offending word came up.
// Every text stays within its capacity.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace {

// What the grammar should leave behind.
struct grammar_result {
    bool exited = false;
    int exit_code = 0;
    filter_pair filter = filter_pair::none;
    const char* filter_program = nullptr;
    const char* filter_command = nullptr;
    std::string separators = " \t";
    record_choice record = record_choice::whole_entry;
    std::int64_t record_number = 0;
    echo_choice echo_mode = echo_choice::nothing;
    bool stop_at_first_failure = false;
    bool read_standard_input = false;
    std::int64_t first_line = 1;
    std::int64_t last_line = -1;
    bool nul_entries = false;
    bool entry_only_in_tail = false;
    int jobs = 1;
    std::int64_t batch_size = 0;
    bool dry_run = false;
    int retries = 0;
    bool progress = false;
    std::int64_t timeout = 0;  // nanoseconds
    const char* timeout_text = nullptr;
    std::int64_t shard_index = 0;
    std::int64_t shard_count = 1;
    const char* job_log = nullptr;
    resume_choice resume = resume_choice::nothing;
    std::string quote;
    bool echo_to_stdout = false;
    std::int16_t status = 0;
    std::string prefix;
    std::string tail;
    std::vector<std::string> files;
    int file_count = 0;
};

// Ends the model's walk where the program would end.
struct walk_ended {};

// As atol reads: white space, a sign, decimal digits. False when the value lies outside
// the numbers in force: 16 bits, or 64 with the host's capacities.
bool read_number(const char* text, std::int64_t& value) {
    const bool host = run_executor().limits().entry == xs_host_capacities.entry;
    const std::uint64_t largest = host ? std::uint64_t{INT64_MAX} : std::uint64_t{INT16_MAX};
    while (std::strchr(" \t\n\v\f\r", *text) != nullptr && *text != '\0') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Digits past the largest magnitude only make it larger: stop counting there, before
    // the count itself could wrap.
    std::uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude > (UINT64_MAX - 9) / 10)
            return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*text - '0');
        if (magnitude > largest + 1)
            return false;
    }
    if (magnitude > largest + (negative ? 1 : 0))
        return false;
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

class grammar_model {
  public:
    grammar_result walk(const std::vector<char*>& words) {
        try {
            for (char* word : words) take(word);
            // A long option's value was still to come.
            if (value_for_ != nullptr)
                fatal();
            // -o: a tail without @@ would never hold the entry.
            if (r_.entry_only_in_tail && r_.tail.find("@@") == std::string::npos)
                fatal();
            // Resuming needs the log, and a command known without a filter.
            if (r_.resume != resume_choice::nothing &&
                (r_.filter != filter_pair::none || r_.job_log == nullptr))
                fatal();
            r_.file_count = static_cast<int>(r_.files.size());
            if (r_.files.empty()) {
                r_.read_standard_input = true;
                r_.file_count = 1;
            }
        } catch (const walk_ended&) {
            r_.file_count = static_cast<int>(r_.files.size());
        }
        return r_;
    }

  private:
    [[noreturn]] void fatal() {
        r_.status = code_fatal;
        leave();
    }

    [[noreturn]] void leave(int code = 1) {
        r_.exited = true;
        r_.exit_code = code;
        throw walk_ended{};
    }

    // The number `text` begins with, into `value`; fatal out of range.
    void number(const char* text, std::int64_t& value) {
        if (!read_number(text, value))
            fatal();
    }

    // Appends `word` to `text`, a blank first when `blank`; fatal past 80 characters.
    void append(std::string& text, bool blank, const char* word) {
        std::string longer = text + (blank ? " " : "") + word;
        if (longer.size() > text_capacity())
            fatal();
        text = longer;
    }

    // The first command word as the prefix takes it: a path with a blank or tab whose
    // directory (before its last slash or backslash, the root for a name right under it)
    // is there goes in double quotes, and a quote in it is fatal.
    std::string program_word(const char* word) {
        std::string w = word;
        std::size_t last = w.find_last_of("\\/");
        if (w.find_first_of(" \t") == std::string::npos || last == std::string::npos)
            return w;
        std::string directory = w.substr(0, last == 0 ? 1 : last);
        std::replace(directory.begin(), directory.end(), '\\', '/');
        struct stat info {};
        if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return w;
        if (w.find('"') != std::string::npos)
            fatal();
        return '"' + w + '"';
    }

    void option(const char* word) {
        for (const char* p = word + 1; *p != '\0'; ++p) {
            char c = *p;
            if (c >= '0' && c <= '9') {
                number(p, r_.record_number);
                r_.record =
                    r_.record_number == 0 ? record_choice::whole_entry : record_choice::numbered;
                return;
            }
            switch (c) {
                case 'E':
                    r_.echo_mode = echo_choice::command;
                    break;
                case 'e':
                    r_.echo_mode = echo_choice::entry;
                    break;
                case 'S':
                    r_.echo_to_stdout = true;
                    break;
                case 's':
                    r_.stop_at_first_failure = true;
                    break;
                case 'l':
                    r_.record = record_choice::last;
                    break;
                case 'h':
                case 'x':
                    leave();
                case 'z':
                    r_.nul_entries = true;
                    break;
                case 'o':
                    r_.entry_only_in_tail = true;
                    break;
                case 'j': {
                    // Digits or nothing (0 or none: one per online processor); anything
                    // else in the word is an illegal number, more than 1024 too many jobs.
                    std::int64_t asked = 0;
                    for (const char* d = p + 1; *d != '\0'; ++d) {
                        if (*d < '0' || *d > '9')
                            fatal();
                        if (asked <= 1024)
                            asked = asked * 10 + (*d - '0');
                    }
                    if (asked > 1024)
                        fatal();
                    r_.jobs = asked == 0 ? std::min(platform::processor_count(), 1024)
                                         : static_cast<int>(asked);
                    return;
                }
                case 'n': {
                    // Digits only, 1 to 2147483647: no digits, 0 or anything else is an
                    // illegal number.
                    std::int64_t asked = 0;
                    for (const char* d = p + 1; *d != '\0'; ++d) {
                        if (*d < '0' || *d > '9')
                            fatal();
                        if (asked <= INT32_MAX)
                            asked = asked * 10 + (*d - '0');
                    }
                    if (asked == 0 || asked > INT32_MAX)
                        fatal();
                    r_.batch_size = asked;
                    return;
                }
                case 'F':
                    if (std::strlen(p + 1) > separators_capacity)
                        fatal();
                    r_.separators = p + 1;
                    return;
                case 'f':
                    number(p + 1, r_.first_line);
                    return;
                case 't':
                    number(p + 1, r_.last_line);
                    return;
                case 'q':
                    if (p[1] == 'd')
                        r_.quote = "\"";
                    if (p[1] == 's')
                        r_.quote = "'";
                    return;
                default:
                    fatal();
            }
        }
    }

    // A number of --shard=K/N or --retries: digits only, at most 2147483647.
    std::int64_t digits_number(const std::string& digits) {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            fatal();
        std::int64_t value = 0;
        for (char digit : digits) {
            value = value * 10 + (digit - '0');
            if (value > INT32_MAX)
                fatal();
        }
        return value;
    }

    // --timeout's seconds: digits, then optionally a point and one to three digits; above
    // 0 and at most 2147483647 whole seconds.
    void timeout_value(const char* value) {
        std::string text = value;
        std::size_t point = text.find('.');
        std::string whole = text.substr(0, point);
        std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
        auto digits_only = [](const std::string& t) {
            return t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (whole.empty() || !digits_only(whole) || !digits_only(decimals) ||
            (point != std::string::npos && (decimals.empty() || decimals.size() > 3)))
            fatal();
        std::int64_t seconds = 0;
        for (char d : whole)
            seconds = std::min<std::int64_t>(seconds * 10 + (d - '0'), INT32_MAX + 1LL);
        std::int64_t milliseconds = 0;
        for (std::size_t i = 0; i < 3; ++i)
            milliseconds = milliseconds * 10 + (i < decimals.size() ? decimals[i] - '0' : 0);
        if (seconds == 0 && milliseconds == 0)
            fatal();
        if (seconds > INT32_MAX)
            fatal();
        r_.timeout = (seconds * 1000 + milliseconds) * 1000000;
        r_.timeout_text = value;
    }

    void long_value(const char* name, const char* value) {
        if (std::strcmp(name, "timeout") == 0) {
            timeout_value(value);
            return;
        }
        if (std::strcmp(name, "retries") == 0) {
            r_.retries = static_cast<int>(digits_number(value));
            return;
        }
        if (std::strcmp(name, "joblog") == 0) {
            if (*value == '\0')
                fatal();
            r_.job_log = value;
            return;
        }
        std::string text = value;
        std::size_t slash = text.find('/');
        if (slash == std::string::npos)
            fatal();
        r_.shard_index = digits_number(text.substr(0, slash));
        r_.shard_count = digits_number(text.substr(slash + 1));
        if (r_.shard_count == 0 || r_.shard_index >= r_.shard_count)
            fatal();
    }

    // The name of a long option that takes a value, as a text that lasts.
    static const char* value_name(const std::string& name) {
        return name == "shard"     ? "shard"
               : name == "joblog"  ? "joblog"
               : name == "retries" ? "retries"
                                   : "timeout";
    }

    // A word "--NAME" or "--NAME=VALUE" before the command.
    void long_option(char* word) {
        std::string name = word + 2;
        const char* equals = std::strchr(word, '=');
        if (equals != nullptr)
            name.resize(static_cast<std::size_t>(equals - word - 2));
        const bool takes_value =
            name == "shard" || name == "joblog" || name == "timeout" || name == "retries";
        if (!takes_value && equals != nullptr)
            fatal();
        if (name == "help" || name == "version")
            leave(0);
        if (name == "dry-run")
            r_.dry_run = true;
        else if (name == "progress")
            r_.progress = true;
        else if (name == "resume")
            r_.resume = resume_choice::ended;
        else if (name == "resume-failed")
            r_.resume = resume_choice::succeeded;
        else if (!takes_value)
            fatal();
        else if (equals != nullptr)
            long_value(value_name(name), equals + 1);
        else
            value_for_ = value_name(name);
    }

    void take(char* word) {
        if (value_for_ != nullptr) {
            const char* name = value_for_;
            value_for_ = nullptr;
            long_value(name, word);
            return;
        }
        if (state_ == 0 && word[0] == '-' && word[1] == '-' && word[2] != '\0') {
            long_option(word);
            return;
        }
        if (state_ == 0 && word[0] == '-') {
            option(word);
            return;
        }
        if (std::strcmp(word, "@") == 0) {
            if (state_ == 3)
                fatal();
            if (state_ != 0)
                ++state_;
            return;
        }
        switch (state_) {
            case 0:
                append(r_.prefix, false, program_word(word).c_str());
                state_ = 1;
                break;
            case 1:
                append(r_.prefix, true, word);
                break;
            case 2:
                if (r_.files.size() >= static_cast<std::size_t>(max_files))
                    fatal();
                if (std::strlen(word) > text_capacity())
                    fatal();
                r_.files.emplace_back(word);
                break;
            default:
                if (r_.filter == filter_pair::lacks_command) {
                    r_.filter_command = word;
                    r_.filter = filter_pair::given;
                } else if (word[0] == '-') {
                    r_.filter_program = word + 1;
                    r_.filter = filter_pair::lacks_command;
                } else {
                    append(r_.tail, tail_taken_, word);
                    tail_taken_ = true;
                }
                break;
        }
    }

    grammar_result r_;
    int state_ = 0;  // 0 options, 1 command, 2 files, 3 tail
    bool tail_taken_ = false;
    const char* value_for_ = nullptr;  // the long option whose value is the next word
};

template <std::size_t N>
std::string checked_text(const char (&text)[N], const std::string& name) {
    FUZZ_REQUIRE(::strnlen(text, N) < N, name + " outgrew its buffer");
    return text;
}

// A text of the capacity in force.
std::string checked_sized_text(const char* text, const std::string& name) {
    FUZZ_REQUIRE(::strnlen(text, text_capacity() + 1) <= text_capacity(),
                 name + " outgrew its buffer");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');
    char program[] = "vorn";
    std::vector<char*> argv{program};
    if (size > 0) {
        for (std::size_t at = 0; at < buffer.size(); at += std::strlen(&buffer[at]) + 1) {
            argv.push_back(&buffer[at]);
        }
    }
    std::vector<char*> words(argv.begin() + 1, argv.end());
    auto shown = [&] {
        std::string text = " (words:";
        for (const char* word : words) text += " \"" + fuzz_escape(word) + "\"";
        return text + ")";
    };
    argv.push_back(nullptr);

    grammar_result want = grammar_model().walk(words);

    reset_driver_state();
    bool exited = false;
    int exit_code = 0;
    try {
        parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const fuzz_exit& e) {
        exited = true;
        exit_code = e.code;
    }

    const driver_settings& got = settings;
    FUZZ_REQUIRE(exited == want.exited, std::string(exited ? "ended" : "did not end") + shown());
    FUZZ_REQUIRE(exit_code == want.exit_code, "exit code " + std::to_string(exit_code) + shown());
    FUZZ_REQUIRE(driver_state.status == want.status,
                 "status " + std::to_string(driver_state.status) + shown());
    FUZZ_REQUIRE(got.filter == want.filter, "filter" + shown());
    FUZZ_REQUIRE(got.filter_program == want.filter_program,
                 "filter_program does not point into its word" + shown());
    FUZZ_REQUIRE(got.filter_command == want.filter_command,
                 "filter_command is not its word" + shown());
    FUZZ_REQUIRE(checked_text(got.separators, "separators") == want.separators,
                 "separators" + shown());
    FUZZ_REQUIRE(got.record == want.record, "record" + shown());
    FUZZ_REQUIRE(got.record_number == want.record_number,
                 "record " + std::to_string(got.record_number) + shown());
    FUZZ_REQUIRE(got.echo_mode == want.echo_mode, "echo_mode" + shown());
    FUZZ_REQUIRE(got.stop_at_first_failure == want.stop_at_first_failure,
                 "stop_at_first_failure" + shown());
    FUZZ_REQUIRE(got.read_standard_input == want.read_standard_input,
                 "read_standard_input" + shown());
    FUZZ_REQUIRE(got.first_line == want.first_line,
                 "first_line " + std::to_string(got.first_line) + shown());
    FUZZ_REQUIRE(got.last_line == want.last_line,
                 "last_line " + std::to_string(got.last_line) + shown());
    FUZZ_REQUIRE(got.nul_entries == want.nul_entries, "nul_entries" + shown());
    FUZZ_REQUIRE(got.entry_only_in_tail == want.entry_only_in_tail, "entry_only_in_tail" + shown());
    FUZZ_REQUIRE(got.jobs == want.jobs, "jobs " + std::to_string(got.jobs) + shown());
    FUZZ_REQUIRE(got.shard_index == want.shard_index && got.shard_count == want.shard_count,
                 "shard " + std::to_string(got.shard_index) + "/" +
                     std::to_string(got.shard_count) + shown());
    FUZZ_REQUIRE(got.job_log == want.job_log, "job_log is not its word" + shown());
    FUZZ_REQUIRE(got.batch_size == want.batch_size,
                 "batch_size " + std::to_string(got.batch_size) + shown());
    FUZZ_REQUIRE(got.dry_run == want.dry_run, "dry_run" + shown());
    FUZZ_REQUIRE(got.retries == want.retries, "retries " + std::to_string(got.retries) + shown());
    FUZZ_REQUIRE(got.progress == want.progress, "progress" + shown());
    FUZZ_REQUIRE(got.timeout == want.timeout && got.timeout_text == want.timeout_text,
                 "timeout " + std::to_string(got.timeout) + shown());
    FUZZ_REQUIRE(got.resume == want.resume, "resume" + shown());
    FUZZ_REQUIRE(checked_text(got.quote, "quote") == want.quote, "quote" + shown());
    FUZZ_REQUIRE(got.echo_stream ==
                     (want.echo_to_stdout ? platform::stdout_stream() : platform::stderr_stream()),
                 "echo_stream" + shown());
    FUZZ_REQUIRE(checked_sized_text(got.prefix, "prefix") == want.prefix,
                 "prefix \"" + fuzz_escape(got.prefix) + "\"" + shown());
    FUZZ_REQUIRE(checked_sized_text(got.tail, "tail") == want.tail,
                 "tail \"" + fuzz_escape(got.tail) + "\"" + shown());
    FUZZ_REQUIRE(got.file_count == want.file_count,
                 "file_count " + std::to_string(got.file_count) + shown());
    // Only the names given are set; standard input has none.
    for (std::size_t i = 0; i < want.files.size(); ++i) {
        std::string name = checked_sized_text(got.files[i], "a file name");
        const std::string& expected = want.files[i];
        FUZZ_REQUIRE(name == expected,
                     "file " + std::to_string(i) + " \"" + fuzz_escape(name) + "\"" + shown());
    }
    return 0;
}
