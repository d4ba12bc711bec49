#include "tests/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    char name[] = "/tmp/vorn-test-XXXXXX";
    if (::mkdtemp(name) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Undo a test's chmod so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

scoped_env::scoped_env(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name.c_str()))
        old_ = old;
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

scoped_env::~scoped_env() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {

// Waits for `pid` and collects what it left in the two files.
run_result finish(pid_t pid, const std::string& out_path, const std::string& err_path) {
    run_result result;
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = read_file(out_path).value_or("");
    result.err = read_file(err_path).value_or("");
    return result;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv, const run_options& options, int input_fd,
                    const std::string& out_path, const std::string& err_path) {
    std::map<std::string, std::string> env;
    if (!options.clean_env) {
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    // Only 0, 1 and 2: nothing this test process has open reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGABRT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

run_result run(const std::vector<std::string>& argv, const run_options& options) {
    scratch_dir io;
    std::string in_path = write_file(io / "in", options.input);
    int input = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        throw std::runtime_error("cannot open " + in_path);
    pid_t pid = start_program(argv, options, input, io / "out", io / "err");
    ::close(input);
    if (pid < 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return finish(pid, io / "out", io / "err");
}

bool wait_until(pid_t pid, const std::function<bool()>& ready, int& status) {
    // A minute in steps of half a millisecond: generous for a slow, loaded machine.
    for (int tries = 0; tries < 120000 * time_factor; ++tries) {
        if (ready())
            return true;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        ::usleep(500);
    }
    return false;
}

vorn_workspace::vorn_workspace() : bin(dir / "bin"), tmp(dir / "tmp") {
    ::mkdir(bin.c_str(), 0700);
    ::mkdir(tmp.c_str(), 0700);
    install_helper(bin + "/helper");
}

env_changes vorn_workspace::environment(const env_changes& changes) const {
    env_changes all = {{"PATH", bin + ":/usr/bin:/bin"}, {"TMP", tmp}};
    for (const auto& [name, value] : changes) all[name] = value;
    return vorn_env(all);
}

std::vector<std::string> vorn_workspace::vorn_argv(const std::vector<std::string>& words) const {
    std::vector<std::string> argv;
    if (!started_by.empty()) {
        argv.push_back(helper_binary());
        argv.insert(argv.end(), started_by.begin(), started_by.end());
        argv.push_back("exec");
    }
    argv.push_back(vorn_binary());
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

run_options vorn_workspace::options(const env_changes& changes) const {
    run_options options;
    options.env = environment(changes);
    options.clean_env = true;
    options.cwd = dir.path();
    return options;
}

run_result vorn_workspace::vorn(const std::vector<std::string>& words, const std::string& input,
                                const env_changes& changes) const {
    std::vector<std::string> argv = vorn_argv(words);
    run_options how = options(changes);
    how.input = input;
    return run(argv, how);
}

pid_t vorn_workspace::start_vorn(const std::vector<std::string>& words, int input_fd,
                                 const env_changes& changes) const {
    std::vector<std::string> argv = vorn_argv(words);
    return start_program(argv, options(changes), input_fd, dir / "stdout", dir / "stderr");
}

run_result in_child(const std::function<void()>& body, const std::string& input) {
    scratch_dir io;
    std::string in_path = write_file(io / "in", input);
    std::string out_path = io / "out";
    std::string err_path = io / "err";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(in);
        ::close(out);
        ::close(err);
        std::clearerr(stdin);
        body();
        std::fflush(nullptr);
        ::_exit(0);
    }
    return finish(pid, out_path, err_path);
}

std::map<std::string, std::optional<std::string>> vorn_env(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::optional<std::string>> env = {
        {"PATH", "/usr/bin:/bin"},     {"LANG", "C.UTF-8"},       {"LC_ALL", std::nullopt},
        {"LC_CTYPE", std::nullopt},    {"COMSPEC", std::nullopt}, {"TMP", std::nullopt},
        {"TEMP", std::nullopt},        {"CMDLINE", std::nullopt}, {"NOCMDLINE", std::nullopt},
        {"VORN_LIMITS", std::nullopt},
    };
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
}

}  // namespace test_support
