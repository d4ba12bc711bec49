#!/usr/bin/env bash
# The long run at full length, too slow for CTest (about 3 ms an entry): one vorn run
# over 100,000 entries whose commands use pipes, <, >, >> and 2>&1, beside a run of
# 1,000, checked as tests/robustness_test.cpp checks its 2,000:
#   - vorn's own descriptors at the first and the last entry are 0, 1 and 2, and the
#     last command inherits only those and the handle its stage mapped;
#   - TMP holds afterwards exactly what it held before (someone else's p1AA.AAA);
#   - every entry's output reached the log, in order;
#   - six runs at the same time share one TMP, a pipe on every line (PARALLEL_LINES,
#     5,000, each): every line's output reaches its run's log exactly once, nothing
#     leaks to standard output, no pipe file is left;
#   - the memory vorn holds (Rss, counted page by page) grows no more over the long run
#     than over the short one, within 256 KiB;
#   - the same two lengths at -j8, with entries that do not depend on each other (each
#     writes N to both streams through a pipe onto vorn's output): vorn's descriptors at
#     the last entry are those at the first, every entry's output came out in order, TMP
#     holds only what it held, and vorn's own memory grows no more over the long run. The kernel's high-water mark (VmHWM,
#     also behind wait4's maximum RSS, which takes in the largest child as well) is
#     printed beside it, not judged: between runs of the same entries it moved by up
#     to a megabyte while Rss stayed put to the page.
#
#   bench/long_run.sh [BUILD_DIR]      (default: build; needs vorn and the test helper)
#   N=20000 bench/long_run.sh          a shorter long run
#
# Exits 1 when a check fails; the times are printed, never judged.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
vorn="$build/vorn"
helper="$build/tests/vorn_test_helper"
big=${N:-100000}
small=1000
parallel_lines=${PARALLEL_LINES:-5000}
for program in "$vorn" "$helper"; do
    [[ -x "$program" ]] || { echo "long_run.sh: $program is missing; build first" >&2; exit 2; }
done

# Only 0, 1 and 2 go on to vorn, so that its descriptors are its own. (255 is bash's
# own, close-on-exec.)
for fd in /proc/"$$"/fd/*; do
    n=${fd##*/}
    if [[ "$n" -gt 2 && "$n" -ne 255 ]]; then eval "exec $n>&-" 2>/dev/null || true; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-long-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# prepare DIR ENTRIES [JOBS]: a working directory with bin/helper, bin/report, TMP and
# the entries; the expected log (with JOBS: the expected output) goes to DIR.expected.
# With JOBS the entries do not depend on each other and write onto vorn's output, and
# the report looks at vorn, the parent of the worker that runs it, passing over the
# pipes of the entries running at that moment and the run's own directory.
prepare() {
    local dir=$1 count=$2 jobs=${3:-}
    mkdir -p "$dir/bin" "$dir/tmp"
    cp "$helper" "$dir/bin/helper"
    {
        echo '#!/bin/sh'
        if [[ -n "$jobs" ]]; then
            echo 'JOBS_GIVEN=1'
            # shellcheck disable=SC2016 # a line of the script written
            echo 'read -r _ _ _ vorn rest < /proc/$PPID/stat'
        else
            echo 'JOBS_GIVEN='
            # shellcheck disable=SC2016 # a line of the script written
            echo 'vorn=$PPID'
        fi
        cat <<'EOF'
fds=
for f in /proc/$vorn/fd/*; do
    # The run's own directory or a pipe (of an entry running now, when vorn runs
    # several), or a handle that vorn closed since the listing.
    target=$(readlink "$f") || continue
    case $target in "$TMP"/j*) continue;; esac
    case $target in pipe:*) [ -n "$JOBS_GIVEN" ] && continue;; esac
    fds="$fds ${f##*/}"
done
echo "vorn fds:$fds"
while read -r name value rest; do
    [ "$name" = Rss: ] && echo "vorn rss: $value"
done < /proc/$vorn/smaps_rollup
while read -r name value rest; do
    [ "$name" = VmHWM: ] && echo "vorn peak: $value"
done < /proc/$vorn/status
exit 0
EOF
    } >"$dir/bin/report"
    chmod 755 "$dir/bin/report"
    printf "someone else's\n" >"$dir/tmp/p1AA.AAA"
    awk -v count="$count" -v jobs="$jobs" 'BEGIN {
        print "report"
        for (i = 0; i < count; ++i) {
            if (jobs != "") print "helper out " i " err " i " 2>&1 | helper cat"
            else if (i % 2 == 0) print "helper out " i " err " i " 2>&1 >cur"
            else print "helper cat <cur|helper cat >>log"
        }
        print "report"
        if (jobs == "") print "helper fds 5>&1"
    }' >"$dir/entries"
    awk -v count="$count" -v step="${jobs:+1}" 'BEGIN {
        for (i = 0; i < count; i += (step ? 1 : 2)) print i "\n" i }' >"$dir.expected"
}

# start DIR [JOBS]: runs vorn there in the background (at -jJOBS); its pid goes to
# DIR.pid.
start() {
    local dir=$1
    (cd "$dir" && exec env -i "PATH=$dir/bin:/usr/bin:/bin" LANG=C.UTF-8 "TMP=$dir/tmp" \
        "$vorn" ${2:+"-j$2"} <entries >stdout 2>stderr) &
    echo $! >"$dir.pid"
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check DIR [JOBS]: the checks of one finished run; "first last peak" of its memory go
# to DIR.memory.
check() {
    local dir=$1 jobs=${2:-}
    local fds
    if [[ -n "$jobs" ]]; then
        # The workers' pipes are vorn's too: the same at the first entry and the last.
        fds=$(grep '^vorn fds:' "$dir/stdout" | tr '\n' '|')
        [[ "${fds%%|*}|${fds%%|*}|" == "$fds" ]] || fail "$dir: descriptors: $fds"
        grep -v '^vorn ' "$dir/stdout" | cmp -s - "$dir.expected" ||
            fail "$dir: the output is not every entry's, in order"
    else
        # 10 is the saved standard input while a command reads the null device instead.
        fds=$(grep -v -e '^vorn rss: ' -e '^vorn peak: ' "$dir/stdout" | tr '\n' '|')
        [[ "$fds" == "vorn fds: 0 1 10 2|vorn fds: 0 1 10 2|fds: 0 1 2 5|" ]] ||
            fail "$dir: descriptors: $fds"
        cmp -s "$dir/log" "$dir.expected" || fail "$dir: the log is not every entry's output"
    fi
    [[ ! -s "$dir/stderr" ]] || fail "$dir: standard error: $(head -c 300 "$dir/stderr")"
    [[ "$(ls -A "$dir/tmp")" == "p1AA.AAA" ]] || fail "$dir: TMP holds $(ls -A "$dir/tmp")"
    [[ "$(cat "$dir/tmp/p1AA.AAA")" == "someone else's" ]] || fail "$dir: p1AA.AAA was changed"
    local rss peak
    read -r -d '' -a rss < <(sed -n 's/^vorn rss: //p' "$dir/stdout") || true
    read -r -d '' -a peak < <(sed -n 's/^vorn peak: //p' "$dir/stdout") || true
    echo "${rss[0]:-0} ${rss[1]:-0} ${peak[1]:-0}" >"$dir.memory"
}

# long_runs [JOBS]: the short and the long run at the same time, checked, with figures.
long_runs() {
    local jobs=${1:-} at=${1:+ at -j$1} code began
    local small_seconds big_seconds small_first small_last small_peak big_first big_last
    local big_peak small_growth big_growth
    echo "long_run.sh: $small and $big entries$at, at the same time" >&2
    prepare "$work/small$jobs" "$small" "$jobs"
    prepare "$work/big$jobs" "$big" "$jobs"
    began=$SECONDS
    start "$work/small$jobs" "$jobs"
    start "$work/big$jobs" "$jobs"
    code=0
    wait "$(cat "$work/small$jobs.pid")" || code=$?
    [[ "$code" -eq 0 ]] || fail "the run of $small entries$at ended with exit code $code"
    small_seconds=$((SECONDS - began))
    code=0
    wait "$(cat "$work/big$jobs.pid")" || code=$?
    [[ "$code" -eq 0 ]] || fail "the run of $big entries$at ended with exit code $code"
    big_seconds=$((SECONDS - began))

    check "$work/small$jobs" "$jobs"
    check "$work/big$jobs" "$jobs"
    read -r small_first small_last small_peak <"$work/small$jobs.memory"
    read -r big_first big_last big_peak <"$work/big$jobs.memory"
    printf '  %-16s %8s %12s %12s %10s\n' "entries$at" seconds "rss first" "rss last" "peak"
    printf '  %-16s %8s %10s KiB %8s KiB %6s KiB\n' "$small" "$small_seconds" "$small_first" \
        "$small_last" "$small_peak"
    printf '  %-16s %8s %10s KiB %8s KiB %6s KiB\n' "$big" "$big_seconds" "$big_first" \
        "$big_last" "$big_peak"
    small_growth=$((small_last - small_first))
    big_growth=$((big_last - big_first))
    ((big_growth <= small_growth + 256)) ||
        fail "memory$at grew by $big_growth KiB over $big entries, $small_growth KiB over $small"
}

long_runs
long_runs 8

echo "long_run.sh: 6 runs of $parallel_lines piped lines at the same time, one TMP" >&2
shared="$work/shared-tmp"
mkdir -p "$shared"
began=$SECONDS
pids=()
for r in 1 2 3 4 5 6; do
    dir="$work/parallel$r"
    mkdir -p "$dir/bin"
    cp "$helper" "$dir/bin/helper"
    awk -v r="$r" -v count="$parallel_lines" \
        'BEGIN { for (i = 0; i < count; ++i) print "helper out run" r "-" i " | helper cat >> log" }' \
        >"$dir/entries"
    awk -v r="$r" -v count="$parallel_lines" \
        'BEGIN { for (i = 0; i < count; ++i) print "run" r "-" i }' >"$dir.expected"
    (cd "$dir" && exec env -i "PATH=$dir/bin:/usr/bin:/bin" LANG=C.UTF-8 "TMP=$shared" \
        "$vorn" <entries >stdout 2>stderr) &
    pids+=($!)
done
for r in 1 2 3 4 5 6; do
    dir="$work/parallel$r"
    code=0
    wait "${pids[r - 1]}" || code=$?
    [[ "$code" -eq 0 ]] || fail "parallel run $r ended with exit code $code"
    cmp -s "$dir/log" "$dir.expected" || fail "parallel run $r: the log lost or doubled lines"
    [[ ! -s "$dir/stdout" ]] || fail "parallel run $r: $(wc -l <"$dir/stdout") lines leaked"
    [[ ! -s "$dir/stderr" ]] || fail "parallel run $r: $(head -c 300 "$dir/stderr")"
done
[[ -z "$(ls -A "$shared")" ]] || fail "the shared TMP holds $(find "$shared" -mindepth 1 -maxdepth 1 -printf '%f ' | head -c 300)"
echo "  parallel runs took $((SECONDS - began)) s" >&2

if ((failures > 0)); then
    echo "long_run.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "long_run.sh: all checks passed" >&2
