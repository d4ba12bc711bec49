// Finding the example commands of README.md, docs/vorn.1 and docs/windows-readme.txt.
#include "tests/documented_examples.h"

#include <fstream>
#include <sstream>

namespace test_support {
namespace {

bool ends_with(const std::string& text, const std::string& end) {
    // The size is compared first because the subtraction below is unsigned and would wrap for a
    // text shorter than `end`.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool starts_with(const std::string& text, const std::string& start) {
    // compare() clips the count to the text's length, so a shorter text simply differs and needs
    // no size check.
    return text.compare(0, start.size(), start) == 0;
}

// True when a word of `line` is vorn itself, and not as the start of the synopsis.
bool runs_vorn(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        // Whole words are compared, so a path such as docs/vorn.1 does not count. The first match
        // decides: `vorn [options]` is refused because " [" follows it.
        if (word == "vorn" || ends_with(word, "/vorn"))
            return line.find(word + " [") == std::string::npos;
    }
    return false;
}

std::string trim_left(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline leaves the carriage return of a CRLF line, which would otherwise end up in the
        // example.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> markdown_examples(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (!starts_with(line, "    "))
            continue;
        std::string code = trim_left(line);
        // The cut also drops further blanks before the comment: in "vorn x   # note" the match is
        // at 7, the last non-blank before it is at 5, and the first 6 characters, "vorn x",
        // remain.
        std::size_t comment = code.find("  #");
        if (comment != std::string::npos)
            code = code.substr(0, code.find_last_not_of(' ', comment) + 1);
        if (runs_vorn(code))
            found.push_back(code);
    }
    return found;
}

// Undoes the roff escapes the examples use.
std::string unescaped(const std::string& roff) {
    static const std::pair<const char*, const char*> escapes[] = {
        {"\\-", "-"},   {"\\e", "\\"},  {"\\(aq", "'"}, {"\\(dq", "\""},
        {"\\(ti", "~"}, {"\\(ha", "^"}, {"\\&", ""},    {"\\fI", ""},
        {"\\fB", ""},   {"\\fP", ""},   {"\\fR", ""},
    };
    std::string text;
    // One pass from left to right; replaced text is not looked at again, so `\e(aq` gives `\(aq`
    // and not a quote. An escape missing from the table is copied as it stands.
    for (std::size_t i = 0; i < roff.size();) {
        bool replaced = false;
        for (const auto& [escape, plain] : escapes) {
            if (roff.compare(i, std::char_traits<char>::length(escape), escape) == 0) {
                text += plain;
                i += std::char_traits<char>::length(escape);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += roff[i++];
    }
    return text;
}

std::vector<std::string> manual_examples(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::string block;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line == ".EX") {
            inside = true;
            block.clear();
        } else if (line == ".EE") {
            // The block is judged as a whole, so a command that names vorn only on its second line
            // is found too.
            inside = false;
            if (runs_vorn(block))
                found.push_back(block);
        } else if (inside) {
            block += (block.empty() ? "" : "\n") + unescaped(line);
        }
    }
    return found;
}

std::vector<std::string> guide_examples(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::string block;
    for (const std::string& line : lines) {
        if (starts_with(line, "    > ")) {
            // 6 is the length of the prompt, four blanks and "> ".
            block += (block.empty() ? "" : "\n") + line.substr(6);
            continue;
        }
        if (!block.empty())
            found.push_back(block);
        block.clear();
    }
    // A run that reaches the end of the document has no other line after it to close it.
    if (!block.empty())
        found.push_back(block);
    return found;
}

}  // namespace

// The suffix alone chooses the reader; a path with neither suffix is read as a guide.
std::vector<std::string> documented_examples(const std::string& path) {
    std::vector<std::string> lines = lines_of(path);
    if (ends_with(path, ".md"))
        return markdown_examples(lines);
    if (ends_with(path, ".1"))
        return manual_examples(lines);
    return guide_examples(lines);
}

}  // namespace test_support
