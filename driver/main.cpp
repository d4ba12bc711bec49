// vorn: runs a command for every entry read from files or standard input.
#include "driver/run_loop.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::take_arguments(argc, argv);
    run_vorn(argc, argv);
}
