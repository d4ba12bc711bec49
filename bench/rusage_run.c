/* Runs one command and writes what it cost: wall time, CPU time and peak memory.
 *
 *   rusage_run REPORT PROGRAM [ARG ...]
 *
 * PROGRAM is found along PATH and inherits standard input, output and error. When it
 * has ended, one line goes to the file REPORT:
 *
 *   WALL_US CPU_US MAXRSS_KIB OWN_US
 *
 * wall time in microseconds; user plus system time of PROGRAM and of all the children
 * it waited for; the largest resident set of PROGRAM or any of those children (the
 * kernel reports the maximum over all of them, and a child started with vfork or
 * posix_spawn counts its parent's pages until it execs); and the CPU time of PROGRAM's
 * own process alone, without its children (from /proc/PID/schedstat, read while the
 * process is a zombie; -1 where that file is missing). Exits with PROGRAM's exit code,
 * or 125 when it cannot run. The CPU figures are the ones to trust on a machine that
 * others load.
 *
 * Built by bench/run.sh with `cc -O2`; not part of the project's build.
 */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static long long micros(struct timeval t) {
    return (long long)t.tv_sec * 1000000 + t.tv_usec;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: rusage_run REPORT PROGRAM [ARG ...]\n");
        return 125;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (error != 0) {
        fprintf(stderr, "rusage_run: cannot start %s: %s\n", argv[2], strerror(error));
        return 125;
    }
    /* Wait for the end but leave the zombie, whose own run time can still be read. */
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long own = -1;
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/schedstat", (int)pid);
    FILE* schedstat = fopen(name, "r");
    if (schedstat != NULL) {
        unsigned long long nanoseconds;
        if (fscanf(schedstat, "%llu", &nanoseconds) == 1)
            own = (long long)(nanoseconds / 1000);
        fclose(schedstat);
    }
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
    }

    long long wall =
        (long long)(end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    FILE* report = fopen(argv[1], "w");
    if (report == NULL) {
        perror("rusage_run: report");
        return 125;
    }
    fprintf(report, "%lld %lld %ld %lld\n", wall, micros(usage.ru_utime) + micros(usage.ru_stime),
            usage.ru_maxrss, own);
    fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
