// Ending the process. Kept in a file of its own so that a harness that must survive
// the program's exits (the fuzz targets) can link its own definitions instead.
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

[[noreturn]] void exit_process(int code) {
    std::exit(code);
}

// _Exit ends the process without flushing or running handlers, and is safe in a
// signal handler on both hosts.
[[noreturn]] void exit_now(int code) {
    std::_Exit(code);
}

}  // namespace platform
