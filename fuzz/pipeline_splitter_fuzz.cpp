// Fuzzes the pipeline splitter under both code pages. The first input byte picks the
// locale (odd: UTF-8, byte-wise; even: a Shift_JIS locale, where a lead byte and the
// byte after it are one character); the rest, up to a NUL, is the line. The stages
// are computed here independently and must match the chain: one record per stage, in
// order, each with its stage's text and a valid record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "execution/pipeline_splitter.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

// The environment keeps these strings themselves, so switching between them allocates
// nothing.
char utf8_locale[] = "LC_ALL=C.UTF-8";
char sjis_locale[] = "LC_ALL=ja_JP.SJIS";

// The stages of `line`: cut at every `|` outside double quotes, a lead byte taking the
// byte after it along when `double_byte`, a final newline dropped.
std::vector<std::string> expected_stages(const std::string& line, bool double_byte) {
    std::vector<std::string> stages(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        bool lead = byte >= 0x81 && (byte <= 0x9F || (byte >= 0xE0 && byte <= 0xFC));
        if (double_byte && lead && i + 1 < line.size()) {
            stages.back() += line.substr(i, 2);
            ++i;
        } else if (line[i] == '|' && !quoted) {
            stages.emplace_back();
        } else if (line[i] == '\n' && i + 1 == line.size()) {
            // the line's last newline belongs to no stage
        } else {
            if (line[i] == '"')
                quoted = !quoted;
            stages.back() += line[i];
        }
    }
    return stages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    bool utf8 = (data[0] & 1) != 0;
    platform::put_env(utf8 ? utf8_locale : sjis_locale);
    FUZZ_REQUIRE(platform::double_byte_text() == !utf8, "the locale was not taken");

    std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    line.resize(std::char_traits<char>::length(line.c_str()));
    std::vector<std::string> stages = expected_stages(line, !utf8);

    xs_command_ptr chain = xs_parse_pipeline(line.c_str());
    auto shown = [&] {
        return " (line \"" + fuzz_escape(line) + "\", " + (utf8 ? "UTF-8" : "C") + ")";
    };
    FUZZ_REQUIRE(chain != nullptr, "no record" + shown());

    std::size_t count = 0;
    for (const xs_command* record = chain.get(); record != nullptr; record = record->next.get()) {
        FUZZ_REQUIRE(count < stages.size(), "more records than stages" + shown());
        fuzz_check_stage(*record, stages[count]);
        ++count;
    }
    FUZZ_REQUIRE(count == stages.size(), "fewer records than stages" + shown());
    return 0;
}
