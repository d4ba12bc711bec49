// vorn: runs a command for every entry read from files or standard input.
#include "driver/run_loop.h"

int main(int argc, char** argv) {
    run_vorn(argc, argv);
}
