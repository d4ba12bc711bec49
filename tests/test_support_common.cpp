// The test helpers that read the same on both hosts: files, directories, the working
// directory and the helper program's copies.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

namespace test_support {

namespace fs = std::filesystem;

std::string write_file(const std::string& path, const std::string& content) {
    // Binary mode keeps "\n" as one byte on Windows too. The stream is closed on return, so the
    // caller can open the file at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives an empty string, not nullopt: inserting nothing only marks `text` as
    // failed, and its string is still valid.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void install_helper(const std::string& path) {
    fs::copy_file(helper_binary(), path, fs::copy_options::overwrite_existing);
    // Replaces the copied mode: the owner gets everything, others may only execute.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

scoped_cwd::scoped_cwd(const std::string& path) : old_(fs::current_path().string()) {
    fs::current_path(path);
}

scoped_cwd::~scoped_cwd() {
    std::error_code ignored;
    // A destructor must not throw, so a failure is dropped. Declare the object after the
    // scratch_dir it enters, so that the directory is left before it is removed.
    fs::current_path(old_, ignored);
}

}  // namespace test_support
