// Ending the process. Kept in a file of its own so that a harness that must survive
// the program's exits (the fuzz targets) can link its own definitions instead.
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

[[noreturn]] void exit_process(int code) {
    std::exit(code);
}

[[noreturn]] void exit_now(int code) {
    ::_exit(code);
}

}  // namespace platform
