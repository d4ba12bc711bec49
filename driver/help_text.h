// The texts of -h and -x.
#pragma once

/// Writes the banner and the option summary to standard error and leaves with exit
/// code 1.
[[noreturn]] void print_usage();

/// Writes the examples to standard error and leaves with exit code 1.
[[noreturn]] void print_examples();
