// One entry's path: an entry outside the record chosen, or a blank one after a prefix,
// is passed over in silence; any other is expanded, composed, echoed on request and
// run (or only written, under --dry-run), and its status goes through the stop rule.
// Every message said meanwhile names the entry. With -n the entries that would run are
// first gathered into batches, here for both loops, so that a parallel run's job is
// the batch the sequential run would have made.
#include "driver/entry_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/entry_check.h"
#include "driver/entry_reader.h"
#include "driver/filter_run.h"
#include "driver/template_expansion.h"
#include "execution/xsystem.h"
#include "platform/platform.h"

namespace {

// Writes an echo line: `text`, each byte from `origin` (null: all of it data). On a
// terminal a control byte of data is shown as a message shows it (\t, \xHH), so a name
// holding an escape sequence cannot drive the terminal; elsewhere the bytes are as they are.
void echo(const char* text, const unsigned char* origin) {
    std::FILE* stream = settings.echo_stream;
    const char* line = text;
    std::string shown_line;
    if (settings.echo_on_terminal) {
        for (std::size_t i = 0; text[i] != '\0'; ++i) {
            char shown[5] = {text[i], '\0'};
            if (origin == nullptr || origin[i] != xs_from_template)
                show_byte(text[i], shown);
            shown_line += shown;
        }
        line = shown_line.c_str();
    }
    // Flushed before the command runs, so the line comes before the command's output.
    if (platform::write_line(stream, line) != 0)
        leave_on_write_error(stream);
}

// True when the entry holds nothing but blanks and tabs: a blank line of a listing names
// nothing, and in `rm -rf "build/@@"` it would name the whole directory.
bool names_nothing(const char* entry) {
    return entry[std::strspn(entry, " \t")] == '\0';
}

// Whether the entry (or batch) being handled has run its command, whatever its status:
// what a job log records.
bool command_ran = false;

// Writes the command composed in driver_texts.command where -E writes it and, unless
// this is a dry run, runs it; its status goes through the stop rule. A dry run counts
// every command as succeeded: nothing is searched, nothing started, no file made.
void run_composed() {
    const marked_text& command = driver_texts.command;
    if (settings.echo_mode == echo_choice::command || settings.dry_run)
        echo(command.text, command.origin);
    if (settings.dry_run) {
        check_status(0);
        return;
    }
    // Entries still unread wait on our standard input: a command must not eat them.
    xs_streams streams;
    streams.empty_input = settings.read_standard_input;
    check_status(xsystem_with(run_executor(), command.text, streams));
    command_ran = true;
}

std::int64_t milliseconds_since_epoch() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The deadline of one entry: every program it starts, its filter's included, must have
// ended by then. Without --timeout there is none, and programs start as they always did.
struct entry_deadline {
    entry_deadline() {
        if (settings.timeout > 0)
            run_executor().set_deadline(platform::steady_now() + settings.timeout);
    }
    ~entry_deadline() { run_executor().set_deadline(platform::no_deadline); }
    entry_deadline(const entry_deadline&) = delete;
    entry_deadline& operator=(const entry_deadline&) = delete;
};

void run_entry() {
    const entry_deadline deadline;
    // The filter's file belongs to the run, not to this entry: a failure to make it is
    // said as the run's.
    if (settings.filter == filter_pair::given && !driver_state.temp_made) {
        entry_place at = driver_state.entry_at;
        driver_state.entry_at = {};
        make_temp_name();
        driver_state.entry_at = at;
    }
    // A text that outgrew its limit, or data that would act as syntax, has been
    // reported; the entry runs nothing, and its filter does not run either.
    if (!check_entry_characters() || !expand_tail() || !compose_command() ||
        !check_command_characters())
        return;
    if (settings.echo_mode == echo_choice::entry)
        echo(driver_texts.entry, nullptr);
    run_composed();
}

void run_batch(const entry_batch& batch) {
    const entry_deadline deadline;
    if (!expand_tail() || !compose_batch_command(batch.records, batch.count) ||
        !check_command_characters())
        return;
    if (settings.echo_mode == echo_choice::entry) {
        const char* record = batch.records;
        for (std::size_t i = 0; i < batch.count; ++i, record += std::strlen(record) + 1)
            echo(record, nullptr);
    }
    run_composed();
}

// Runs `body` as the handling of one entry (or batch) at `at`: the entry's own failure
// and stop come back as its outcome, and the run's take its part.
template <typename Body>
entry_outcome handled_at(const entry_place& at, Body body) {
    const bool failed_before = driver_state.failed;
    driver_state.failed = false;
    driver_state.capacity_hit = false;
    driver_state.entry_at = at;
    // Only a job log wants the times.
    const bool timed = settings.job_log != nullptr;
    const std::int64_t start_ms = timed ? milliseconds_since_epoch() : 0;
    const auto started =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    command_ran = false;
    body();
    driver_state.entry_at = {};
    entry_outcome outcome{driver_state.status, driver_state.failed, driver_state.stop,
                          driver_state.capacity_hit};
    outcome.ran = command_ran;
    if (timed) {
        outcome.start_ms = start_ms;
        outcome.runtime_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    }
    driver_state.failed = failed_before || outcome.failed;
    return outcome;
}

// Reads every input as read_inputs says; `input_ended`, when set, is told of the end of
// each input that was read (false: stop).
void read_all(entry_taker take, bool (*input_ended)()) {
    for (int index = 0; index < settings.file_count; ++index) {
        platform::text_stream* input = open_input(index);
        // An input that cannot be opened has been reported, and status says so.
        if (input == nullptr) {
            if (driver_state.stop.stops)
                return;
            continue;
        }
        // Skipped entries (too long, or holding a NUL byte) count for the numbering
        // like any other; outside the range nothing is said of them, as a header
        // taken off with -f2 is none of the run's business, nor of an entry without
        // the chosen record, nor of another shard's. Past -t nothing more of the input
        // is wanted: it is not read on (it may never end).
        bool more = true;
        for (entry_number number = 1; more; ++number) {
            if (settings.last_line != no_last_line && number > settings.last_line)
                break;
            entry_read got = read_entry(input, index);
            if (got == entry_read::end)
                break;
            if (!in_range(number) || (got == entry_read::entry && !has_chosen_record()))
                continue;
            // Every shard numbers the listing alike, whatever happens to an entry later.
            if (in_shard(++driver_state.run_number))
                more = take(got, index, number);
        }
        if (more && !driver_state.stop.stops && input_ended != nullptr)
            more = input_ended();
        platform::close_text(input);
        if (!more || driver_state.stop.stops)
            return;
    }
}

// The batch being gathered (-n), in memory taken once.
struct batch_gathering {
    entry_taker take_alone = nullptr;
    batch_taker take_batch = nullptr;
    std::string records;  ///< the records so far, each ended by a NUL
    std::size_t count = 0;
    int input = 0;
    entry_number number = 0;
    std::int64_t run_number = 0;  ///< the first entry's
    /// The command's bytes but the records': the prefix, the blank and the expanded tail.
    std::size_t fixed_bytes = 0;
    /// The bytes the records take in the command: a blank and the quoted record each.
    std::size_t record_bytes = 0;
    /// The bytes a start may add to the command's own in its command tail: the
    /// interpreter's " -c " before the program word, and where the word is a quoted path
    /// the quotes of a host whose interpreter splits its own line.
    std::size_t tail_overhead = 0;
    std::vector<char> as_read;  ///< the entry as read while its record is tried
};

batch_gathering gathering;

// The command the batch would be with `record` added (`alone`: of `record` alone),
// composed as compose_batch_command composes it, without the origins: only for
// counting, where bytes alone cannot tell.
std::string candidate_command(const char* record, bool alone) {
    std::string command = settings.prefix;
    auto add = [&](const char* text) {
        command += ' ';
        command += settings.quote;
        command += text;
        command += settings.quote;
    };
    const char* records = gathering.records.c_str();
    const char* end = alone ? records : records + gathering.records.size();
    for (const char* r = records; r < end; r += std::strlen(r) + 1) add(r);
    add(record);
    command += ' ';
    command.append(driver_texts.expanded_tail.text, driver_texts.expanded_tail.length);
    return command;
}

// True when the batch with `record` added (its records then taking `record_bytes`) is
// within the command's capacity and every command tail it may give is within the
// tail's. `alone`: the command of `record` alone, which runs as without -n, so only the
// command's capacity counts. A text counts no more characters than bytes, so bytes
// within a capacity fit and the exact count is needed only beyond it.
bool fits(const char* record, std::size_t record_bytes, bool alone) {
    const std::size_t bytes = gathering.fixed_bytes + record_bytes;
    // The tail ends at the command's last word, not at the blank before an empty tail.
    const std::size_t trailing = driver_texts.expanded_tail.length == 0 ? 1 : 0;
    const std::size_t tail_limit = run_executor().limits().tail;
    const bool tail_counts = !alone && tail_limit != xs_no_tail_limit;
    const std::size_t tail_bytes = bytes - trailing + gathering.tail_overhead;
    if (bytes <= command_capacity() && (!tail_counts || tail_bytes <= tail_limit))
        return true;
    if (bytes > room_for(command_capacity()))
        return false;
    const std::string command = candidate_command(record, alone);
    const std::size_t counted = platform::counted_length(command.data(), command.size());
    return counted <= command_capacity() &&
           (!tail_counts || counted - trailing + gathering.tail_overhead <= tail_limit);
}

// Hands the batch gathered to take_batch and starts the next one empty.
bool hand_batch() {
    if (gathering.count == 0)
        return true;
    entry_batch batch;
    batch.records = gathering.records.data();
    batch.length = gathering.records.size();
    batch.count = gathering.count;
    batch.input = gathering.input;
    batch.number = gathering.number;
    batch.run_number = gathering.run_number;
    const bool more = gathering.take_batch(batch);
    gathering.records.clear();
    gathering.count = 0;
    gathering.record_bytes = 0;
    return more;
}

// True when every byte of `record` is a letter, a digit or one of "/._-+,:=@", which no
// rule of the executor takes as syntax wherever an entry stands. The check of the whole
// batch before it runs still has the last word: this only spares such an entry the
// parse of its own command, most of the cost of a batch of plain names.
bool plain_text(const char* record) {
    for (const char* p = record; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("/._-+,:=@", c) != nullptr))
            return false;
    }
    return true;
}

bool gather_entry(entry_read got, int input, entry_number number) {
    if (got == entry_read::entry) {
        const bool whole = settings.record == record_choice::whole_entry;
        if (!whole)
            std::memcpy(gathering.as_read.data(), driver_texts.entry,
                        driver_texts.entry_length + 1);
        if (!(whole || select_record()) || names_nothing(driver_texts.entry))
            return true;
        const char* record = driver_texts.entry;
        const std::size_t record_bytes = 1 + 2 * std::strlen(settings.quote) + std::strlen(record);
        // Composed alone, as without -n, so that the data check reads the record where
        // it stands in every batch: what would be refused goes alone and is said there.
        // compose_command says nothing of a command within its capacity.
        if (fits(record, record_bytes, true) &&
            (plain_text(record) || (compose_command() && command_characters_pass()))) {
            if (!fits(record, gathering.record_bytes + record_bytes, false) && !hand_batch())
                return false;
            if (gathering.count == 0) {
                gathering.input = input;
                gathering.number = number;
                gathering.run_number = driver_state.run_number;
            }
            gathering.records.append(record, std::strlen(record) + 1);
            gathering.record_bytes += record_bytes;
            ++gathering.count;
            if (gathering.count >= static_cast<std::size_t>(settings.batch_size))
                return hand_batch();
            return true;
        }
        if (!whole)
            std::memcpy(driver_texts.entry, gathering.as_read.data(),
                        driver_texts.entry_length + 1);
    }
    return gathering.take_alone(got, input, number);
}

}  // namespace

entry_outcome handle_entry(entry_read got, const char* input, entry_number number) {
    return handled_at({input, number, driver_texts.entry, driver_texts.entry_length}, [got] {
        if (got != entry_read::entry) {
            report_skipped_entry(got);
            return;
        }
        if (settings.record != record_choice::whole_entry) {
            // The message shows the entry as read, not the record taken from it.
            std::memcpy(driver_texts.entry_as_read, driver_texts.entry,
                        driver_texts.entry_length + 1);
            driver_state.entry_at.text = driver_texts.entry_as_read;
        }
        bool chosen = settings.record == record_choice::whole_entry || select_record();
        if (chosen && !(has_prefix() && names_nothing(driver_texts.entry)))
            run_entry();
    });
}

entry_outcome handle_batch(const entry_batch& batch) {
    const entry_place at{input_name(batch.input), batch.number, batch.records,
                         std::strlen(batch.records)};
    return handled_at(at, [&batch] { run_batch(batch); });
}

namespace {

// Composes, in silence and running nothing, what `compose` composes into
// driver_texts.command; the run's state and the entry are left as they were.
template <typename Compose>
const char* composed_in_silence(Compose compose) {
    const driver_record saved = driver_state;
    const std::string entry(driver_texts.entry, driver_texts.entry_length);
    driver_state.quiet = true;
    const bool composed = compose();
    driver_state = saved;
    std::memcpy(driver_texts.entry, entry.data(), entry.size());
    driver_texts.entry[entry.size()] = '\0';
    return composed ? driver_texts.command.text : nullptr;
}

}  // namespace

const char* entry_command() {
    return composed_in_silence([] {
        return (settings.record == record_choice::whole_entry || select_record()) &&
               !(has_prefix() && names_nothing(driver_texts.entry)) && expand_tail() &&
               compose_command();
    });
}

const char* batch_command(const entry_batch& batch) {
    return composed_in_silence(
        [&batch] { return expand_tail() && compose_batch_command(batch.records, batch.count); });
}

bool in_shard(std::int64_t run_number) {
    return (run_number - 1) % settings.shard_count == settings.shard_index;
}

const char* input_name(int index) {
    return settings.read_standard_input ? "<stdin>" : settings.files[index];
}

void read_inputs(entry_taker take) {
    read_all(take, nullptr);
}

void read_entries(entry_taker take, batch_taker take_batch) {
    if (settings.batch_size == 0 || !has_prefix()) {
        read_all(take, nullptr);
        return;
    }
    gathering.take_alone = take;
    gathering.take_batch = take_batch;
    gathering.records.reserve(room_for(command_capacity()) + 1);
    gathering.as_read.resize(room_for(entry_capacity()) + 1);
    // The tail has no @@: it is the same for every batch, and fits a command.
    expand_tail();
    gathering.fixed_bytes = std::strlen(settings.prefix) + 1 + driver_texts.expanded_tail.length;
    gathering.tail_overhead = 4 + (settings.prefix[0] == '"' ? 3 : 0);
    read_all(gather_entry, hand_batch);
}
