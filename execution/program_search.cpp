// The program search and the answers it keeps. A search looks in a row of directories
// (the word's own, or PATH's elements) and stops at the first that holds the word in
// some kind. Its answer depends only on those directories, and on a local file system a
// directory's times and identity change whenever a name in it is made, removed or
// renamed, or its permissions change: one stat of each shows whether a fresh search
// could answer otherwise. A file that is there but fails its probe (not executable, not
// readable) can pass it later with no change to its directory, so its own status change
// time is kept too; a symbolic link passed over can start to pass when its target
// changes, anywhere, so such an answer is not kept. A directory or file changed less
// than a second (the coarsest step of its times) before the search began is not
// trusted, as a change in the same step would leave its times as they were; nor is one
// on a file system whose times do not follow its names.
#include "execution/program_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

using found = xs_program_search::found;
using kept_search = xs_program_search::kept_search;

bool xs_program_search::readable(const char* name) {
    ++probes_;
    return platform::probe_readable(name);
}

bool xs_program_search::executable(const char* name) {
    ++probes_;
    return platform::probe_executable(name);
}

namespace {

bool is_directory_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// Joins `pieces` into `buffer`. False, with nothing usable in the buffer, when the name
// would be longer than `capacity`, the capacity for names: such a candidate counts as
// not found.
bool compose(char (&buffer)[xs_candidate_size], std::size_t capacity,
             std::initializer_list<std::string_view> pieces) {
    // The capacity counts characters as the host does; the buffer holds the bytes of a
    // name at it.
    const std::size_t room =
        std::min(capacity * platform::bytes_per_counted_character, xs_candidate_size - 1);
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
        if (piece.empty())
            continue;
        if (piece.size() > room - length)
            return false;
        std::memcpy(buffer + length, piece.data(), piece.size());
        length += piece.size();
    }
    buffer[length] = '\0';
    return platform::counted_length(buffer, length) <= capacity;
}

struct word_parts {
    bool has_directory;
    bool has_extension;
};

// The extension starts at the first full stop of the last component.
word_parts parts_of(const char* word) {
    std::size_t start = std::strlen(word);
    while (start > 0 && !is_directory_separator(word[start - 1])) --start;
    return {start > 0, std::strchr(word + start, '.') != nullptr};
}

// Where the search for a word starts: a word with a directory part is tried there alone;
// otherwise the host's rule says whether the current directory comes before PATH.
xs_search_position start_of(word_parts parts, const char* path) {
    if (parts.has_directory)
        return {true, nullptr};
    return {platform::search_current_directory_first, path};
}

bool at_end(const xs_search_position& at) {
    // Where the current directory came first, a separator at the very end adds no try;
    // elsewhere it is an empty element, the current directory.
    return !at.first_pending &&
           (at.rest == nullptr || (platform::search_current_directory_first && *at.rest == '\0'));
}

// The next directory to try, as the text to put before the word (empty: the word as it
// is). False when none is left.
bool next_element(xs_search_position& at, std::string_view& element) {
    if (at.first_pending) {
        at.first_pending = false;
        element = {};
        return true;
    }
    if (at_end(at))
        return false;
    const char* end = std::strchr(at.rest, platform::path_separator);
    if (end == nullptr) {
        element = at.rest;
        at.rest = nullptr;
    } else {
        element = std::string_view(at.rest, static_cast<std::size_t>(end - at.rest));
        at.rest = end + 1;
    }
    return true;
}

// The word's name in the directory of `element`; an element that does not end in a
// separator gets a backslash (a slash on disk) before the word.
bool compose_base(char (&base)[xs_candidate_size], std::size_t capacity, std::string_view element,
                  const char* word) {
    if (element.empty() || is_directory_separator(element.back()))
        return compose(base, capacity, {element, word});
    return compose(base, capacity, {element, "\\", word});
}

}  // namespace

// With `record`, a candidate whose probe failed is looked at: one that is there goes into
// the record with its stamp, and one whose changes its stamp cannot show (a symbolic
// link) leaves nothing to keep.
void xs_program_search::pass_over(kept_search* record, const char* candidate) {
    if (record == nullptr || !record->watchable)
        return;
    platform::candidate_stamp stamp = platform::stat_candidate(candidate);
    if (!stamp.exists)
        return;
    if (!stamp.watchable) {
        record->watchable = false;
        return;
    }
    record->passed.append(candidate, std::strlen(candidate) + 1);
    record->passed_stamps.push_back(stamp);
}

found xs_program_search::find_kind(const char* base, bool has_extension,
                                   char (&candidate)[xs_candidate_size], kept_search* record,
                                   bool& denied) {
    if (has_extension) {
        // A word with an extension gets no other: it is probed as it is.
        std::memcpy(candidate, base, std::strlen(base) + 1);
        if (readable(candidate))
            return {xs_program_kind::program, false};
        pass_over(record, candidate);
        return {};
    }
    static constexpr const char* extensions[] = {".com", ".exe", ".bat"};
    for (const char* extension : extensions) {
        if (!compose(candidate, name_capacity, {base, extension}))
            continue;
        if (readable(candidate))
            return {extension == extensions[2] ? xs_program_kind::batch : xs_program_kind::program,
                    false};
        pass_over(record, candidate);
    }
    if (platform::bare_name_is_program && compose(candidate, name_capacity, {base})) {
        if (executable(candidate))
            return {xs_program_kind::program, true};
        // A file without the execute permission is passed over, as execvp passes it, but
        // remembered: when nothing else is found it is what the user meant.
        denied = denied || platform::probe_regular_file(candidate);
        pass_over(record, candidate);
    }
    return {};
}

namespace {

// A search through more directories than this is not kept.
constexpr std::size_t most_directories = 64;

bool same_key(const kept_search& k, std::size_t capacity, const char* word, const char* path) {
    return k.valid && k.capacity == capacity && k.word == word && k.path_set == (path != nullptr) &&
           (path == nullptr || k.path == path);
}

}  // namespace

// True when a fresh search would answer as `k` does.
bool xs_program_search::still_holds(const kept_search& k) {
    const char* base = k.bases.c_str();
    for (const platform::directory_stamp& stamp : k.stamps) {
        if (!(platform::stat_directory_of(base) == stamp))
            return false;
        base += std::strlen(base) + 1;
    }
    const char* passed = k.passed.c_str();
    for (const platform::candidate_stamp& stamp : k.passed_stamps) {
        if (!(platform::stat_candidate(passed) == stamp))
            return false;
        passed += std::strlen(passed) + 1;
    }
    if (k.what.kind == xs_program_kind::none)
        return true;
    return k.what.native ? executable(k.candidate.c_str()) : readable(k.candidate.c_str());
}

// The search itself, from `at`. With `record`, a name in every directory probed in is
// added to it, in order, for its stamp.
xs_search_result xs_program_search::search(const char* word, bool has_extension,
                                           xs_search_position at,
                                           char (&candidate)[xs_candidate_size], found* what,
                                           kept_search* record) {
    std::string_view element;
    char base[xs_candidate_size];
    bool denied = false;
    while (next_element(at, element)) {
        if (!compose_base(base, name_capacity, element, word))
            continue;  // too long: not found, and nothing on disk decides it
        if (record != nullptr) {
            record->bases.append(base, std::strlen(base) + 1);
            record->stamps.emplace_back();
        }
        found here = find_kind(base, has_extension, candidate, record, denied);
        if (here.kind != xs_program_kind::none) {
            if (what != nullptr)
                *what = here;
            return {here.kind, at_end(at), at};
        }
    }
    xs_search_result nothing;
    nothing.denied = denied;
    return nothing;
}

// Keeps the answer in `k` when every directory searched may be trusted to show a change.
void xs_program_search::keep(kept_search& k, std::int64_t began, const xs_search_result& result,
                             const char* candidate, const char* path) {
    constexpr std::int64_t step = platform::directory_time_step;
    if (k.stamps.size() > most_directories || !k.watchable)
        return;
    for (const platform::candidate_stamp& stamp : k.passed_stamps) {
        if (stamp.changed > began - step)
            return;
    }
    const char* base = k.bases.c_str();
    for (platform::directory_stamp& stamp : k.stamps) {
        stamp = platform::stat_directory_of(base);
        // A directory that does not exist shows its coming as a change of its stamp; one
        // that cannot be stat'ed for another reason shows nothing.
        if (!stamp.exists ? !stamp.missing
                          : stamp.modified > began - step || stamp.changed > began - step ||
                                !directory_times_trusted(base)) {
            return;
        }
        base += std::strlen(base) + 1;
    }
    // What was found lies in the last directory searched, which must be there to watch.
    if (result.kind != xs_program_kind::none && !k.stamps.back().exists)
        return;
    k.candidate = result.kind != xs_program_kind::none ? candidate : "";
    k.last = result.last;
    k.denied = result.denied;
    k.resume_first = result.resume.first_pending;
    k.resume_offset = result.resume.rest != nullptr
                          ? static_cast<std::size_t>(result.resume.rest - path)
                          : std::string::npos;
    k.valid = true;
}

xs_program_kind xs_program_search::find_in_directory(const char* base,
                                                     char (&candidate)[xs_candidate_size]) {
    bool denied = false;
    return find_kind(base, false, candidate, nullptr, denied).kind;
}

xs_search_result xs_program_search::find_on(const char* word, const xs_search_position& from,
                                            char (&candidate)[xs_candidate_size]) {
    return search(word, parts_of(word).has_extension, from, candidate, nullptr, nullptr);
}

xs_search_result xs_program_search::find(const char* word, char (&candidate)[xs_candidate_size]) {
    if (*word == '\0')
        return {};  // no program: ".com" alone would find a hidden file
    const char* path = platform::get_env("PATH");
    word_parts parts = parts_of(word);
    kept_search* slot = &kept_[0];
    bool matched = false;
    for (kept_search& k : kept_) {
        if (same_key(k, name_capacity, word, path)) {
            slot = &k;
            matched = true;
            break;
        }
        if (!k.valid || (slot->valid && k.used < slot->used))
            slot = &k;
    }
    slot->used = ++use_clock_;
    if (matched && still_holds(*slot)) {
        std::memcpy(candidate, slot->candidate.c_str(), slot->candidate.size() + 1);
        xs_search_position resume{slot->resume_first, slot->resume_offset == std::string::npos
                                                          ? nullptr
                                                          : path + slot->resume_offset};
        return {slot->what.kind, slot->last, resume, slot->denied};
    }

    std::int64_t began = platform::clock_now();
    kept_search& k = *slot;
    k.valid = false;
    k.word = word;
    k.path_set = path != nullptr;
    k.path = path != nullptr ? path : "";
    k.capacity = name_capacity;
    k.bases.clear();
    k.stamps.clear();
    k.passed.clear();
    k.passed_stamps.clear();
    k.watchable = true;
    k.what = {};
    xs_search_result result =
        search(word, parts.has_extension, start_of(parts, path), candidate, &k.what, &k);
    keep(k, began, result, candidate, path);
    return result;
}
