// The texts of -h and -x, --help and --version.
#pragma once

/// Writes the banner and the option summary to standard error and leaves with exit
/// code 1.
[[noreturn]] void print_usage();

/// Writes the examples to standard error and leaves with exit code 1.
[[noreturn]] void print_examples();

/// Writes the banner and the option summary to standard output and leaves with exit
/// code 0 (--help).
[[noreturn]] void print_help();

/// Writes the version, the copyright and the licence to standard output and leaves with
/// exit code 0 (--version).
[[noreturn]] void print_version();
