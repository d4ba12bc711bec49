// Fuzzes the entry reader on a real input file (a memory file opened by its /proc
// name, so it goes through open_input like any named input). The first input byte is
// the record number (as a signed byte: 0 the whole entry, -1 the last record); the
// second picks the separators (bit 7: the default blank and tab, else bits 0 and 1 give
// how many of the following bytes form the set, a NUL ending it early), with bit 6
// NUL-ended entries (-z) and with bit 5 a prefix; the rest is the file. The entries are
// computed here independently and must match in order: a UTF-8 mark at the start
// dropped (kept under -z), a UTF-16LE mark making the rest UTF-16 (read as UTF-8, a
// broken character refusing its entry); lines in text mode, without a prefix joined
// after a trailing backslash while the entry gathered so far holds at least 2
// characters (an input ending inside such an entry gives it with its last backslash),
// with a prefix each an entry as it stands, or with -z pieces between NULs as they are;
// an entry over its capacity (79 characters, 4,095 with VORN_LIMITS=host; too_long) or
// else holding a NUL (holds_nul) or a broken character (unmappable) skipped whole
// without a word or a status (the range is the caller's). Selection must give the
// record the standard tokenizer gives, never empty and free of separators.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/entry_reader.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

struct outcome {
    bool skipped;
    bool too_long;
    std::string entry;
};

// The input file, made once: a memory file, rewritten for every input.
int input_fd() {
    static int fd = [] {
        int made = ::memfd_create("entries", MFD_CLOEXEC);
        FUZZ_REQUIRE(made >= 0, "cannot make the memory file");
        return made;
    }();
    return fd;
}

void write_input(std::string_view content) {
    int fd = input_fd();
    FUZZ_REQUIRE(::ftruncate(fd, 0) == 0, "cannot empty the memory file");
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        FUZZ_REQUIRE(n > 0, "cannot write the memory file");
        done += static_cast<std::size_t>(n);
    }
}

// The physical lines of `content` in text mode: a carriage return right before a line
// feed is dropped; a last line without a newline still counts.
std::vector<std::string> physical_lines(std::string_view content) {
    std::string text;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            continue;
        text += content[i];
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == text.npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// What UTF-8 never holds, standing for a broken character of a UTF-16 input.
constexpr char broken = '\xFF';

bool is_utf16(std::string_view content) {
    return content.substr(0, 2) == "\xFF\xFE";
}

// The input as the reader hands it on: a UTF-8 mark dropped (in lines only), UTF-16LE
// after its mark turned into UTF-8.
std::string decoded(std::string_view content, bool nul_ended) {
    if (!nul_ended && content.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(content.substr(3));
    if (!is_utf16(content))
        return std::string(content);
    std::vector<std::uint32_t> units;
    for (std::size_t i = 2; i < content.size(); i += 2) {
        if (i + 1 == content.size()) {
            units.push_back(0xFFFFFFFF);
            break;
        }
        units.push_back(static_cast<unsigned char>(content[i]) |
                        static_cast<unsigned char>(content[i + 1]) << 8);
    }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFFFFFF) {
            text += broken;
            continue;
        }
        auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
        if (c < 0x80) {
            text += byte(c);
        } else if (c < 0x800) {
            text += {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            text += {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
        } else {
            text += {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)),
                     byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
        }
    }
    return text;
}

// The pieces of `text` between NULs, a last one without its NUL counting.
std::vector<outcome> nul_ended_entries(const std::string& text, bool utf16) {
    std::vector<outcome> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.find('\0', at), text.size());
        std::string piece = text.substr(at, end - at);
        bool too_long = piece.size() > entry_capacity();
        bool bad = too_long || (utf16 && piece.find(broken) != piece.npos);
        out.push_back({bad, too_long, bad ? std::string() : piece});
        at = end + 1;
    }
    return out;
}

std::vector<outcome> expected_entries(std::string_view content, bool nul_ended, bool prefix) {
    std::string text = decoded(content, nul_ended);
    bool utf16 = is_utf16(content);
    if (nul_ended)
        return nul_ended_entries(text, utf16);
    std::vector<std::string> lines = physical_lines(text);
    std::vector<outcome> out;
    std::size_t next = 0;
    while (next < lines.size()) {
        std::string gathered;
        bool complete = false;
        while (next < lines.size()) {
            gathered += lines[next++];
            if (!prefix && gathered.size() >= 2 && gathered.back() == '\\') {
                gathered.pop_back();
                continue;
            }
            complete = true;
            break;
        }
        if (!complete)
            gathered += '\\';  // the input ended inside a continued entry
        bool too_long = gathered.size() > entry_capacity();
        bool bad = too_long || gathered.find('\0') != gathered.npos ||
                   (utf16 && gathered.find(broken) != gathered.npos);
        out.push_back({bad, too_long, bad ? std::string() : gathered});
    }
    return out;
}

// The record the standard tokenizer picks; false when there is none.
bool expected_record(const std::string& entry, const char* separators, int record,
                     std::string& chosen) {
    std::vector<char> copy(entry.begin(), entry.end());
    copy.push_back('\0');
    std::vector<std::string> records;
    for (char* token = std::strtok(copy.data(), separators); token != nullptr;
         token = std::strtok(nullptr, separators)) {
        records.emplace_back(token);
    }
    if (records.empty())
        return false;
    std::size_t index = 0;
    if (record == -1) {
        index = records.size() - 1;
    } else if (record > 1) {
        index = static_cast<std::size_t>(record - 1);
        if (index >= records.size())
            return false;
    }
    chosen = records[index];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    reset_driver_state();
    int record = data[0] < 0x80 ? data[0] : data[0] - 0x100;  // a signed byte
    settings_to_fill().record = record == 0    ? record_choice::whole_entry
                                : record == -1 ? record_choice::last
                                               : record_choice::numbered;
    settings_to_fill().record_number = record;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    if ((data[1] & 0x80) == 0) {
        std::size_t length = std::min<std::size_t>(data[1] & 3, rest.size());
        std::string set(rest.substr(0, length));
        std::strcpy(settings_to_fill().separators, set.c_str());
        rest.remove_prefix(length);
    }
    const std::string separators = settings.separators;
    const bool nul_ended = (data[1] & 0x40) != 0;
    settings_to_fill().nul_entries = nul_ended;
    const bool prefix = (data[1] & 0x20) != 0;
    if (prefix)
        std::strcpy(settings_to_fill().prefix, "rm");

    write_input(rest);
    std::snprintf(settings_to_fill().files[0], text_capacity() + 1, "/proc/self/fd/%d", input_fd());
    settings_to_fill().file_count = 1;

    auto shown = [&] {
        return " (file \"" + fuzz_escape(rest) + "\"" + (nul_ended ? " with -z" : "") +
               (prefix ? " with a prefix" : "") + ", record " + std::to_string(record) +
               ", separators \"" + fuzz_escape(separators) + "\")";
    };
    platform::text_stream* stream = open_input(0);
    FUZZ_REQUIRE(stream != nullptr, "the input did not open" + shown());

    std::vector<outcome> expected = expected_entries(rest, nul_ended, prefix);
    std::size_t count = 0;
    for (;;) {
        entry_read got = read_entry(stream, 0);
        if (got == entry_read::end)
            break;
        std::string which = "entry " + std::to_string(count);
        FUZZ_REQUIRE(count < expected.size(), "more entries than expected" + shown());
        const outcome& want = expected[count++];
        if (got == entry_read::too_long || got == entry_read::holds_nul ||
            got == entry_read::unmappable) {
            FUZZ_REQUIRE(want.skipped, which + " was skipped, not read as \"" +
                                           fuzz_escape(want.entry) + "\"" + shown());
            // Only the caller knows whether the entry lies in the range, so the reader
            // itself says nothing and leaves the status alone.
            FUZZ_REQUIRE(driver_state.status == 0, "a skip set a status by itself" + shown());
            FUZZ_REQUIRE((got == entry_read::too_long) == want.too_long,
                         which + " was skipped for the wrong reason" + shown());
            continue;
        }
        std::string entry = driver_texts.entry;
        FUZZ_REQUIRE(!want.skipped,
                     which + " \"" + fuzz_escape(entry) + "\" was read, not skipped" + shown());
        FUZZ_REQUIRE(
            entry.size() <= entry_capacity(),
            which + " is over " + std::to_string(entry_capacity()) + " characters" + shown());
        FUZZ_REQUIRE(entry == want.entry, which + " is \"" + fuzz_escape(entry) + "\", not \"" +
                                              fuzz_escape(want.entry) + "\"" + shown());
        if (record == 0)
            continue;

        std::string chosen;
        bool has = expected_record(entry, separators.c_str(), record, chosen);
        bool selected = select_record();
        std::string after = driver_texts.entry;
        FUZZ_REQUIRE(selected == has,
                     which + (selected ? " gave" : " lacks") + " a record" + shown());
        if (!selected) {
            FUZZ_REQUIRE(after == entry, "a failed selection changed the entry" + shown());
            continue;
        }
        FUZZ_REQUIRE(!after.empty(), "an empty record was selected" + shown());
        FUZZ_REQUIRE(after.find_first_of(separators) == after.npos,
                     "the record holds a separator" + shown());
        FUZZ_REQUIRE(after == chosen, which + ": the record is \"" + fuzz_escape(after) +
                                          "\", not \"" + fuzz_escape(chosen) + "\"" + shown());
    }
    platform::close_text(stream);
    FUZZ_REQUIRE(count == expected.size(), std::to_string(count) + " entries, not " +
                                               std::to_string(expected.size()) + shown());
    FUZZ_REQUIRE(driver_state.status == 0, "reading set a status" + shown());
    return 0;
}
