/* The floor for several entries at once: one process keeps N children in flight, each
 * starting a program, and does nothing else (no output kept, no order).
 *
 *   parallel_floor [--vfork] N PROGRAM [ARG ...]          < entries
 *
 * Reads one entry per line from standard input and starts PROGRAM ARG ... ENTRY for
 * every line, with at most N running; when N run, it waits for one to end before
 * starting the next. PROGRAM is a path (no PATH walk). Children start with fork and
 * execve, or with --vfork with vfork and execve (which holds this process until the
 * child has exec'd, so that it starts them one at a time). Exits 1 if a start fails or a
 * child does not exit with 0.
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

int main(int argc, char** argv) {
    int first = 1;
    int use_vfork = 0;
    if (argc > first && strcmp(argv[first], "--vfork") == 0) {
        use_vfork = 1;
        ++first;
    }
    if (argc - first < 2) {
        fprintf(stderr, "usage: parallel_floor [--vfork] N PROGRAM [ARG ...] < entries\n");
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
