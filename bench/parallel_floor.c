/* The floor for several entries at once, in two modes; neither keeps output or order.
 *
 *   parallel_floor [--vfork] N PROGRAM [ARG ...]          < entries
 *   parallel_floor --split N PROGRAM [ARG ...]            < entries
 *
 * Reads one entry per line from standard input and starts PROGRAM ARG ... ENTRY for
 * every line. PROGRAM is a path (no PATH walk). Exits 1 if a start fails or a child does
 * not exit with 0.
 *
 * The first mode is one process that keeps at most N children in flight; when N run, it
 * waits for one to end before starting the next. Children start with fork and execve,
 * or with --vfork with vfork and execve (which holds this process until the child has
 * exec'd, so that it starts them one at a time).
 *
 * --split is the floor of N at once: N processes, each starting its share of the entries
 * (every Nth, as they come) one at a time with vfork and execve and waiting for each, as
 * N workers that each run one entry at a time do, with nobody in the middle.
 *
 * Built by bench/run.sh with `cc -O2`; not part of the project's build.
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int failed = 0;

static void reap_one(void) {
    int status = 0;
    if (wait(&status) < 0) {
        perror("parallel_floor: wait");
        exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = 1;
}

/* Starts one entry with vfork and waits for it. Apart, so that nothing of the caller's
 * frame lives across the vfork. */
static __attribute__((noinline)) void run_one(char** child_argv, int fixed, char* entry) {
    child_argv[fixed] = entry;
    child_argv[fixed + 1] = NULL;
    pid_t pid = vfork();
    if (pid == 0) {
        execve(child_argv[0], child_argv, environ);
        _exit(127);
    }
    if (pid < 0)
        _exit(1);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = 1;
}

/* The --split mode: every entry read first, then N processes of one entry at a time. */
static int run_split(long most, char** child_argv, int fixed) {
    char** entries = NULL;
    size_t count = 0;
    size_t room = 0;
    char* line = NULL;
    size_t size = 0;
    ssize_t length;
    while ((length = getline(&line, &size, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        if (count == room) {
            room = room == 0 ? 1024 : 2 * room;
            char** grown = realloc(entries, room * sizeof *entries);
            if (grown == NULL)
                return 1;
            entries = grown;
        }
        entries[count++] = strdup(line);
    }
    free(line);
    for (long k = 0; k < most; ++k) {
        pid_t share = fork();
        if (share < 0) {
            perror("parallel_floor: fork");
            return 1;
        }
        if (share > 0)
            continue;
        for (size_t i = (size_t)k; i < count; i += (size_t)most)
            run_one(child_argv, fixed, entries[i]);
        _exit(failed);
    }
    for (long k = 0; k < most; ++k) reap_one();
    for (size_t i = 0; i < count; ++i) free(entries[i]);
    free(entries);
    return failed;
}

int main(int argc, char** argv) {
    int first = 1;
    /* Static: nothing of this frame may live in a register across the vfork below. */
    static int use_vfork = 0;
    static int split = 0;
    if (argc > first && strcmp(argv[first], "--vfork") == 0) {
        use_vfork = 1;
        ++first;
    } else if (argc > first && strcmp(argv[first], "--split") == 0) {
        split = 1;
        ++first;
    }
    if (argc - first < 2) {
        fprintf(stderr,
                "usage: parallel_floor [--vfork | --split] N PROGRAM [ARG ...] < entries\n");
        return 2;
    }
    long most = strtol(argv[first], NULL, 10);
    if (most < 1)
        most = 1;
    ++first;
    int fixed = argc - first;
    char** child_argv = calloc((size_t)fixed + 2, sizeof *child_argv);
    if (child_argv == NULL)
        return 1;
    for (int i = 0; i < fixed; ++i) child_argv[i] = argv[first + i];
    if (split) {
        int result = run_split(most, child_argv, fixed);
        free(child_argv);
        return result;
    }
    char* line = NULL;
    size_t size = 0;
    ssize_t length;
    long running = 0;
    while ((length = getline(&line, &size, stdin)) >= 0) {
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        child_argv[fixed] = line;
        child_argv[fixed + 1] = NULL;
        if (running == most) {
            reap_one();
            --running;
        }
        pid_t pid = use_vfork ? vfork() : fork();
        if (pid == 0) {
            execve(child_argv[0], child_argv, environ);
            _exit(127);
        }
        if (pid < 0) {
            perror("parallel_floor: fork");
            return 1;
        }
        ++running;
    }
    while (running > 0) {
        reap_one();
        --running;
    }
    free(line);
    free(child_argv);
    return failed;
}
