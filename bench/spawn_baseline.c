/* The floor for one entry: start a program with posix_spawn and wait for it, nothing more.
 *
 *   spawn_baseline [--vfork] PROGRAM [ARG ...]          < entries
 *   spawn_baseline [--vfork] -n COUNT PROGRAM [ARG ...]
 *
 * The first form reads one entry per line from standard input and starts PROGRAM ARG ...
 * ENTRY for every line, as a per-entry runner would. The second starts PROGRAM ARG ...
 * COUNT times with no entry. PROGRAM is a path (no PATH walk): the cost measured is the
 * spawn and the wait. Exits 1 if a start fails or a child does not exit with 0.
 *
 * --vfork starts the child with vfork and execve instead, as some peers do: the C
 * library's posix_spawn also resets every signal's disposition in the child (about two
 * system calls per signal), which this skips. That is safe here only because this
 * program installs no signal handler.
 *
 * Built by bench/run.sh with `cc -O2`; not part of the project's build.
 */
#define _DEFAULT_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int use_vfork = 0;

static int run_one(char** argv) {
    pid_t pid;
    if (use_vfork) {
        pid = vfork();
        if (pid == 0) {
            execve(argv[0], argv, environ);
            _exit(127);
        }
        if (pid < 0) {
            perror("spawn_baseline: vfork");
            return -1;
        }
    } else {
        int error = posix_spawn(&pid, argv[0], NULL, NULL, argv, environ);
        if (error != 0) {
            fprintf(stderr, "spawn_baseline: cannot start %s: %s\n", argv[0], strerror(error));
            return -1;
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
    long count = -1;
    int first = 1;
    if (first < argc && strcmp(argv[first], "--vfork") == 0) {
        use_vfork = 1;
        ++first;
    }
    if (first + 1 < argc && strcmp(argv[first], "-n") == 0) {
        count = strtol(argv[first + 1], NULL, 10);
        first += 2;
    }
    if (first >= argc) {
        fprintf(stderr,
                "usage: spawn_baseline [--vfork] [-n COUNT] PROGRAM [ARG ...] [< entries]\n");
        return 2;
    }
    int fixed = argc - first;
    /* Room for the fixed words, one entry and the terminating null. */
    char** child = calloc((size_t)fixed + 2, sizeof *child);
    if (child == NULL)
        return 1;
    memcpy(child, argv + first, (size_t)fixed * sizeof *child);

    int failed = 0;
    if (count >= 0) {
        for (long i = 0; i < count; ++i) failed |= run_one(child);
        return failed ? 1 : 0;
    }
    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        child[fixed] = line;
        failed |= run_one(child);
    }
    return failed ? 1 : 0;
}
