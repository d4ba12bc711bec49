// Fuzzes the stage parser: any text must parse into a record whose fields hold together
// (see fuzz_check_stage), with `next` null, and every block released with the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "execution/xs_command.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stage is a C text: it ends at the first NUL byte.
    std::string stage(reinterpret_cast<const char*>(data), size);
    stage.resize(std::char_traits<char>::length(stage.c_str()));

    xs_command_ptr record = xs_parse_command(stage.c_str());
    FUZZ_REQUIRE(record != nullptr, "xs_parse_command returned null");
    FUZZ_REQUIRE(record->next == nullptr, "a new record has a next");
    fuzz_check_stage(*record, stage);
    return 0;
}
