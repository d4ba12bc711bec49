// Shared helpers of the tests: scratch directories, files, environment changes that are
// undone, and running a program with a controlled environment and input.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// VORN_TEST_UNDER_ASAN is defined when the tests are built with the address checker,
// whose allocator and preloading rules some tests must allow for.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_UNDER_ASAN 1
#endif
#endif

namespace test_support {

/// What vorn adds, under the original capacities, after the first message of a run
/// about a capacity that VORN_LIMITS=host raises.
inline const std::string limits_note =
    "vorn: note: set VORN_LIMITS=host to raise these limits to the host's (4095 characters for "
    "entries and names, 16383 for commands)\n";

#ifdef VORN_TEST_UNDER_ASAN
inline constexpr bool under_asan = true;
#else
inline constexpr bool under_asan = false;
#endif

/// The factor of every time limit of the tests for this build (1 for an optimised build;
/// more under the sanitizers and Wine): the one place a limit grows with the build.
inline constexpr int time_factor = VORN_TEST_TIME_FACTOR;

/// Names a parameterised test after its row's `name` field:
/// INSTANTIATE_TEST_SUITE_P(x, suite, ValuesIn(rows), test_support::row_name{}).
struct row_name {
    template <class Info>
    std::string operator()(const Info& row) const {
        return row.param.name;
    }
};

/// Paths of the built programs.
inline const char* vorn_binary() {
    return VORN_BINARY;
}
inline const char* helper_binary() {
    return VORN_TEST_HELPER;
}
inline const char* source_dir() {
    return VORN_SOURCE_DIR;
}

/// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// Writes `content` to `path`, creating or replacing it. Returns the path.
std::string write_file(const std::string& path, const std::string& content);
/// The whole content of `path`, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
/// True when something (a dangling link included) has the name `path`.
bool exists(const std::string& path);
/// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
/// Copies the test helper program to `path` with the execute bits set.
void install_helper(const std::string& path);
/// Makes `path` a shell script with the given body (after "#!/bin/sh"), executable.
void write_script(const std::string& path, const std::string& body);

/// Sets (value) or unsets (nullopt) an environment variable in this process and puts
/// the old value back at the end of the scope.
class scoped_env {
  public:
    scoped_env(const std::string& name, const std::optional<std::string>& value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

/// Changes the working directory of this process for the scope.
class scoped_cwd {
  public:
    explicit scoped_cwd(const std::string& path);
    ~scoped_cwd();
    scoped_cwd(const scoped_cwd&) = delete;
    scoped_cwd& operator=(const scoped_cwd&) = delete;

  private:
    std::string old_;
};

/// What a finished program left.
struct run_result {
    int exit_code = -1;  ///< the exit code, or -1 when it was ended by a signal
    int signal = 0;      ///< the signal that ended it, or 0
    std::string out;     ///< standard output
    std::string err;     ///< standard error
};

/// Options of run().
struct run_options {
    std::string input;                                      ///< standard input
    std::map<std::string, std::optional<std::string>> env;  ///< changes to the environment
    bool clean_env = false;  ///< start from an empty environment instead of this one
    std::string cwd;         ///< working directory; empty for this one
};

/// Runs `argv` (argv[0] is the program path) to its end.
run_result run(const std::vector<std::string>& argv, const run_options& options = {});

/// Starts `argv` with the environment and working directory of `options` (its input is
/// not used), standard input from `input_fd`, output and error into the files named,
/// only handles 0 to 2 open, in a process group of its own, with SIGINT, SIGTERM,
/// SIGABRT, SIGHUP, SIGPIPE and SIGCHLD at their defaults and no signal held back. Returns its pid,
/// or -1.
pid_t start_program(const std::vector<std::string>& argv, const run_options& options, int input_fd,
                    const std::string& out_path, const std::string& err_path);

/// Runs `body` in a forked child of this test process, with standard input read from
/// `input` and standard output and error captured. The child ends when `body` ends the
/// process (exit code as given) or returns (exit code 0, streams flushed).
run_result in_child(const std::function<void()>& body, const std::string& input = "");

/// A minimal environment for vorn: PATH=/usr/bin:/bin, LANG=C.UTF-8, no COMSPEC,
/// TMP, TEMP, CMDLINE, NOCMDLINE or VORN_LIMITS, with `changes` applied on top.
std::map<std::string, std::optional<std::string>> vorn_env(
    const std::map<std::string, std::optional<std::string>>& changes = {});

/// Polls until `ready` holds (true) or the started program `pid` ends first (false,
/// with its wait status in `status`). The bound of about a minute (times time_factor)
/// only keeps a broken run from hanging the tests.
bool wait_until(pid_t pid, const std::function<bool()>& ready, int& status);

using env_changes = std::map<std::string, std::optional<std::string>>;

/// A working directory for runs of vorn: bin/ (first on PATH) holding the test helper as
/// "helper", and an empty tmp/ as TMP.
class vorn_workspace {
  public:
    vorn_workspace();

    /// vorn_env with PATH and TMP of this workspace, and `changes` on top.
    env_changes environment(const env_changes& changes = {}) const;
    /// Runs vorn with `words` in the workspace to its end.
    run_result vorn(const std::vector<std::string>& words, const std::string& input = "",
                    const env_changes& changes = {}) const;
    /// Starts vorn as start_program does, its output and error into dir/stdout and
    /// dir/stderr. Returns its pid, or -1.
    pid_t start_vorn(const std::vector<std::string>& words, int input_fd,
                     const env_changes& changes = {}) const;

    scratch_dir dir;
    std::string bin;
    std::string tmp;
    /// When not empty, vorn is started by the test helper, which carries out these
    /// actions (ignore N, block N) and then execs vorn: a caller that hands vorn
    /// ignored or blocked signals.
    std::vector<std::string> started_by;

  private:
    run_options options(const env_changes& changes) const;
    std::vector<std::string> vorn_argv(const std::vector<std::string>& words) const;
};

}  // namespace test_support
