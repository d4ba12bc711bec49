// The example commands of vorn's documents, found the way a reader finds them, so that
// a test can run every one as written and notice one that it does not know.
#pragma once

#include <string>
#include <vector>

namespace test_support {

/// The example commands of the document at `path`, in the order they appear, each as a
/// user would copy it:
/// - Markdown (.md): the lines of indented code blocks that run vorn (a word that is
///   `vorn` or ends in `/vorn`), without a comment after two blanks and `#`; the
///   synopsis (`vorn [options] ...`) is none.
/// - A manual page (.1): the text of every .EX/.EE block that runs vorn, with the roff
///   escapes it uses undone; a block of several lines is one command.
/// - A plain-text guide (.txt): every run of lines that begin with four blanks and
///   "> ", without that prompt; a run of several lines is one example, line by line.
/// Empty when the file cannot be read.
std::vector<std::string> documented_examples(const std::string& path);

}  // namespace test_support
