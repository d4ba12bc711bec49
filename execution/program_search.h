// Looking for a stage's program on disk: the directories a program word names, in the
// order of the host's rule, and in each the kinds the host has. A run asks for the same
// word entry after entry, so the answer is kept and reused while one stat of every
// directory the search looked in, and of every file it passed over, shows that a fresh
// search would give it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "execution/capacities.h"
#include "platform/platform.h"

/// Candidate names live in buffers of this size; the capacities in force say how much of
/// it a name may take.
inline constexpr std::size_t xs_candidate_size =
    xs_largest_name * platform::bytes_per_counted_character + 1;

/// What a candidate base finds in its directory.
enum class xs_program_kind {
    none,     ///< nothing of that name
    program,  ///< a file to start directly
    batch,    ///< a ".bat" file, for the command interpreter
};

/// Where a search stands: which directories are still to be tried.
struct xs_search_position {
    bool first_pending = false;  ///< the word itself (its own directory) comes next
    const char* rest = nullptr;  ///< the PATH elements still to be tried, or null
};

/// What a search found, and where to go on when it does not start.
struct xs_search_result {
    xs_program_kind kind = xs_program_kind::none;
    bool last = true;  ///< no directory is left to try after the one it was found in
    xs_search_position resume;
    /// none: yet a file of the host's native kind was passed over for lacking the
    /// execute permission alone, so the word is there but cannot be run (EACCES).
    bool denied = false;
};

/// The program search of one executor, with what it keeps between searches: a few
/// answers, and how many files it has probed.
class xs_program_search {
  public:
    /// Looks for `word`, a program word that is neither a built-in nor a batch name: in
    /// the directory it names when it has a directory part, else along PATH (read now) as
    /// the host's rule says (platform::search_current_directory_first). A word with an
    /// extension is probed as it is; one without gets ".com", ".exe", ".bat" and the
    /// host's native kind in every directory. A candidate name over the capacity for names
    /// counts as not found. The name found is left in `candidate`. An empty word is no
    /// program and probes nothing. A kept answer is reused while every directory searched
    /// and every file passed over (one that is there but failed its probe) stats the same
    /// and the file found still passes the probe that found it; an answer that passed
    /// over a symbolic link is not kept.
    xs_search_result find(const char* word, char (&candidate)[xs_candidate_size]);

    /// Goes on with the search for `word` from `from` (the `resume` of an earlier result
    /// whose program did not start), probing afresh.
    xs_search_result find_on(const char* word, const xs_search_position& from,
                             char (&candidate)[xs_candidate_size]);

    /// Probes `base` with ".com", ".exe", ".bat" and then, where the host has it, as its
    /// native kind; the name found is left in `candidate`. A directory part of `base` is
    /// used as it is: no search.
    xs_program_kind find_in_directory(const char* base, char (&candidate)[xs_candidate_size]);

    /// The capacity for names in force (xs_executor::set_limits sets it): a longer
    /// candidate is not found.
    std::size_t name_capacity = xs_original_capacities.name;

    /// How many files this search has probed; kept answers probe only the file found.
    std::size_t probes() const { return probes_; }

    /// Whether answers from the directory that holds `name` may be kept:
    /// platform::directory_times_trusted unless a test puts a fake answer here.
    bool (*directory_times_trusted)(const char* name) = platform::directory_times_trusted;

    /// What one try of a search found, and with which probe (the one a kept answer
    /// repeats).
    struct found {
        xs_program_kind kind = xs_program_kind::none;
        bool native = false;
    };

    /// A kept answer: its key (word, PATH, the capacity for names), the directories the
    /// search looked in, each as a name in it and its stamp, the files it passed over
    /// with theirs, and what it found.
    struct kept_search {
        bool valid = false;
        std::string word;
        bool path_set = false;
        std::string path;
        std::size_t capacity = 0;
        std::string bases;  ///< a name in every directory searched, each ended by a NUL
        std::vector<platform::directory_stamp> stamps;
        std::string passed;  ///< the files passed over, each ended by a NUL
        std::vector<platform::candidate_stamp> passed_stamps;
        bool watchable = true;  ///< no file passed over hides a change from its stamp
        found what;
        std::string candidate;
        bool last = true;
        bool denied = false;
        bool resume_first = false;
        std::size_t resume_offset = 0;  ///< in `path`; npos for no rest
        std::uint64_t used = 0;
    };

  private:
    bool readable(const char* name);
    bool executable(const char* name);
    found find_kind(const char* base, bool has_extension, char (&candidate)[xs_candidate_size],
                    kept_search* record, bool& denied);
    void pass_over(kept_search* record, const char* candidate);
    bool still_holds(const kept_search& k);
    xs_search_result search(const char* word, bool has_extension, xs_search_position at,
                            char (&candidate)[xs_candidate_size], found* what, kept_search* record);
    void keep(kept_search& k, std::int64_t began, const xs_search_result& result,
              const char* candidate, const char* path);

    /// A few words a run uses (its program, a filter, the stages of a pipeline); beyond
    /// that the answer used longest ago makes room.
    static constexpr std::size_t kept_count = 8;
    kept_search kept_[kept_count];
    std::uint64_t use_clock_ = 0;
    std::size_t probes_ = 0;
};
