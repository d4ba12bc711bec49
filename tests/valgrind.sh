#!/usr/bin/env bash
# Runs the whole test suite, and vorn itself on a few end-to-end runs, under valgrind's
# memcheck. Any memory error, any leak, and any descriptor other than 0, 1 and 2 left
# open at exit fails the check.
#
#   tests/valgrind.sh [BUILD_DIR]      (default: build; needs vorn and tests/vorn_tests)
#
# It takes a little over a minute: the suite about 60 s, vorn's own runs about 12 s.
# VALGRIND_SUITE_TIMEOUT (1200 s) bounds the suite.
#
# The suite's forked children (death tests, bodies run in a child) stay under valgrind,
# silently: an error there shows as the child's exit code, which fails its test.
# Programs started through exec (vorn from the end-to-end tests, the helper) run
# natively. vorn's own runs below use exit code 99 for valgrind's findings, so that
# vorn's exit code 1 stays visible.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
vorn="$build/vorn"
suite="$build/tests/vorn_tests"
helper="$build/tests/vorn_test_helper"
for program in "$vorn" "$suite" "$helper"; do
    [[ -x "$program" ]] || { echo "valgrind.sh: $program is missing; build first" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }

# Only 0, 1 and 2 go on to the programs, so that every other descriptor valgrind finds
# open at exit was opened by the program itself. (255 is bash's own, close-on-exec.)
for fd in /proc/"$$"/fd/*; do
    n=${fd##*/}
    if [[ "$n" -gt 2 && "$n" -ne 255 ]]; then eval "exec $n>&-" 2>/dev/null || true; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# gtest prints a parameter struct without a printer as raw bytes, padding included.
cat >"$work/gtest.supp" <<'EOF'
{
   gtest_prints_the_padding_of_a_parameter
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest_prints_the_padding_of_a_parameter_as_a_number
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
EOF

# The descriptors a valgrind log shows open at exit, other than 0 to 2 and those the
# program inherited (valgrind's own log file among them).
leaked_fds() {
    # The workers of a parallel run are forks that write to the same log: a line is
    # matched with the next line of the same process, whatever lies between.
    awk 'match($0, /^==[0-9]+==/) { pid = substr($0, 3, RLENGTH - 4) }
         /Open file descriptor [0-9]+:/ {
             match($0, /descriptor [0-9]+/)
             pending[pid] = substr($0, RSTART + 11, RLENGTH - 11) + 0
             next
         }
         pid in pending {
             if (pending[pid] > 2 && $0 !~ /inherited from parent/) printf "%s ", pending[pid]
             delete pending[pid]
         }' "$1"
}

# Checks one valgrind log: no error, no leaked descriptor.
check_log() { # check_log NAME LOG
    # Every process of the log (a parallel run's workers too) must say 0 errors.
    if ! grep -q "ERROR SUMMARY: 0 errors" "$2" || grep -qE "ERROR SUMMARY: [1-9]" "$2"; then
        fail "$1: memcheck found errors (see below)"
        grep -A20 -E "Invalid|uninitialised|definitely lost|possibly lost|Mismatched" "$2" |
            head -60 >&2
    fi
    local fds
    fds=$(leaked_fds "$2")
    [[ -z "$fds" ]] || fail "$1: descriptors left open at exit: $fds"
}

# ---------------------------------------------------------------------------------------
# 1. The test suite.
#
# Left out, because valgrind itself changes what they test:
# - a start reports a program that cannot be executed only through memory it
#   shares with its child; valgrind runs that child as a copy, so the spawn "succeeds"
#   and the child exits 127 instead (launcher and platform tests of unexecutable
#   candidates, of scripts without #! that run under /bin/sh once refused, and the
#   interpreter that cannot start);
# - the death test that limits the address space, which valgrind itself needs;
# - the probe of a FIFO named like a program: valgrind opens every file it is to exec
#   to read its header, and that open waits forever for a writer.
# ---------------------------------------------------------------------------------------
excluded=(
    launcher.ProbesDoNotWaitOnAFifo
    SpawnWait.SaysWhyAProgramDidNotStart
    launcher.InterpreterThatCannotStartGivesMinusTwo
    launcher.FindsProgramsInOrder
    launcher.WalkEndsInMinusTwoOnlyWhenTheLastTryNeededTheInterpreter
    launcher.PrintsNothingAndLeavesNoDescriptorOpen
    pipeline_runner_fixture.the_command_interpreter_missing_in_the_last_stage_gives_127
    pipeline_runner_fixture.hands_over_every_program_that_did_not_run
    launcher.SaysWhyNothingRan
    launcher.KeepsTheTailLimitOfAScriptWithoutItsFirstLine
    launcher.HandsAScriptNamedLikeAnOptionToTheShellAsAFile
    xs_alloc_DeathTest.runtime_allocation_failure_ends_the_same_way
)
filter="-$(IFS=:; echo "${excluded[*]}")"

echo "valgrind.sh: the test suite (${#excluded[@]} tests left out, see the script)" >&2
start=$SECONDS
# valgrind writes to standard error, which the tests never read: a log file would be a
# descriptor every program started from the suite inherits. A test that hangs under
# valgrind ends the check (with its children) instead of holding it forever.
if timeout --kill-after=10 "${VALGRIND_SUITE_TIMEOUT:-1200}" valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --track-fds=yes \
    --child-silent-after-fork=yes --trace-children=no --suppressions="$work/gtest.supp" \
    "$suite" --gtest_filter="$filter" >"$work/suite.out" 2>"$work/suite.log"; then
    :
else
    fail "the test suite under valgrind (exit code $?)"
    grep -E "^\[  FAILED  \]" "$work/suite.out" | sort -u >&2 || true
fi
check_log "the test suite" "$work/suite.log"
echo "valgrind.sh: the test suite took $((SECONDS - start)) s" >&2

# ---------------------------------------------------------------------------------------
# 2. vorn itself, end to end, with the test helper as the command.
# ---------------------------------------------------------------------------------------
run="$work/run"
mkdir -p "$run/bin" "$run/tmp" "$run/dir"
cp "$helper" "$run/bin/helper"
printf 'z\n' >"$run/good.lst"

vorn_env=(env -i "PATH=$run/bin:/usr/bin:/bin" LANG=C.UTF-8 "TMP=$run/tmp")
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --track-fds=yes
          --trace-children=no)

# vorn_run NAME EXPECTED_EXIT_CODE INPUT WORD...: one run of vorn in $run, with the
# environment changes in extra.
extra=()
vorn_run() {
    local name=$1 expected=$2 input=$3
    shift 3
    local code=0
    (cd "$run" && "${vorn_env[@]}" "${extra[@]}" "${memcheck[@]}" --log-file="$work/$name.log" \
        "$vorn" "$@" <"$input" >"$work/$name.out" 2>"$work/$name.err") || code=$?
    [[ "$code" -eq "$expected" ]] ||
        fail "$name: exit code $code, expected $expected ($(head -c 300 "$work/$name.err"))"
    check_log "$name" "$work/$name.log"
    [[ -z "$(ls -A "$run/tmp")" ]] || fail "$name: left behind in TMP: $(ls -A "$run/tmp")"
    rm -f "$run"/cur "$run"/log
}

echo "valgrind.sh: vorn end to end" >&2
start=$SECONDS

cat >"$work/commands" <<'EOF'
helper out one err two 2>&1 >cur
helper cat <cur|helper cat|helper cat >>log
helper out three 5>&1 1>&2 >>log
no-such-program
helper fds
EOF
# The program not found fails the run (exit code 1), and the rest still runs.
vorn_run commands 1 "$work/commands"

printf 'a.c\nb.c\n' >"$work/names"
vorn_run filter 0 "$work/names" -E -qd helper argv @ @ -sed 's/c$/o/' @@ @p helper cat @a log
# Several entries at once: the workers are forks of vorn, checked with it; every entry's
# output reaches vorn's through its files, which are gone afterwards.
vorn_run jobs 1 "$work/commands" -j3
vorn_run jobs_filter 0 "$work/names" -j2 -E -qd helper argv @ @ -sed 's/c$/o/' @@ @p helper cat
# Retries: one worker at -j1 too, the failed entry handed to it again, its attempts'
# output dropped but the last.
vorn_run retries 1 "$work/commands" --retries=2
# A deadline: the first entry is ended there, the second runs; every wait's watch is
# closed again, and the pipe files are gone.
printf '60000\n0\n' >"$work/sleeps"
vorn_run timeout 1 "$work/sleeps" --timeout=2 helper out x sleep @ @ @p helper cat

{
    printf 'a\0b\n'
    head -c 10000 /dev/zero | tr '\0' a
    printf '\\\nmore\nc\r\nd\re\n\x80\xff\xfe\n'
} >"$work/bad_entries"
vorn_run bad_entries 1 "$work/bad_entries" helper argv

vorn_run bad_inputs 1 /dev/null helper argv @ dir missing /proc/self/mem good.lst

{ head -c 79 /dev/zero | tr '\0' e; printf '\nz\n'; } >"$work/long_entry"
vorn_run command_too_long 1 "$work/long_entry" helper argv @ @ @@ @@ @@
vorn_run tail_too_long 1 "$work/long_entry" -s helper argv @ @ @@
printf 'x\n' >"$work/one"
vorn_run filter_output_too_long 1 "$work/one" helper argv @ @ \
    -helper "out $(head -c 81 /dev/zero | tr '\0' y)" @@
extra=("TMP=$run/missing")
vorn_run tmp_missing_for_a_filter 1 "$work/one" helper argv @ @ -helper "out y" @@
vorn_run tmp_missing_for_a_pipe 1 "$work/one" helper argv @ @ @p helper cat
extra=()
# The host's capacities: an entry of 4,000 characters through a filter and a pipe, one
# of 4,096 reported.
{
    head -c 4000 /dev/zero | tr '\0' e
    printf '\n'
    head -c 4096 /dev/zero | tr '\0' f
    printf '\nz\n'
} >"$work/host_entries"
extra=("VORN_LIMITS=host")
vorn_run host_capacities 1 "$work/host_entries" -qd helper argv @ @ -helper cat '"@@"' @p \
    helper cat
extra=()
files=()
for _ in $(seq 201); do files+=(good.lst); done
vorn_run too_many_files 1 /dev/null helper argv @ "${files[@]}"
vorn_run too_many_ats 1 /dev/null helper @ @ x @
vorn_run illegal_option 1 /dev/null -k helper
vorn_run usage 1 /dev/null -h
vorn_run examples 1 /dev/null -x

# Runs in parallel sharing one TMP, a pipe on every line: every line's output reaches
# its run's log once, and no pipe file is left.
parallel_pids=()
for r in 1 2 3; do
    mkdir -p "$run/p$r"
    for n in $(seq 40); do echo "helper out run$r-$n | helper cat >> log"; done >"$work/parallel$r"
    (cd "$run/p$r" && exec "${vorn_env[@]}" "${memcheck[@]}" --log-file="$work/parallel$r.log" \
        "$vorn" <"$work/parallel$r" >"$work/parallel$r.out" 2>"$work/parallel$r.err") &
    parallel_pids+=($!)
done
for r in 1 2 3; do
    code=0
    wait "${parallel_pids[r - 1]}" || code=$?
    [[ "$code" -eq 0 ]] || fail "parallel$r: exit code $code, expected 0"
    check_log "parallel$r" "$work/parallel$r.log"
    expected=$(for n in $(seq 40); do echo "run$r-$n"; done)
    [[ "$(cat "$run/p$r/log")" == "$expected" ]] || fail "parallel$r: the log lost or doubled lines"
    [[ ! -s "$work/parallel$r.out" ]] || fail "parallel$r: pipe output leaked to standard output"
done
[[ -z "$(ls -A "$run/tmp")" ]] || fail "parallel: left behind in TMP: $(ls -A "$run/tmp")"

# A signal while a command runs: passed on to the command, then the handler's way out,
# the filter's file deleted, and vorn ended by the same signal (exit code 128 + 15).
marker="$run/started"
rm -f "$marker"
(cd "$run" && exec "${vorn_env[@]}" "${memcheck[@]}" --log-file="$work/signal.log" \
    "$vorn" helper touch "$marker" sleep 60000 @ @ -helper "out x" @@ \
    <"$work/one" >"$work/signal.out" 2>"$work/signal.err") &
pid=$!
for _ in $(seq 600); do
    [[ -e "$marker" ]] && break
    sleep 0.1
done
if [[ -e "$marker" ]]; then
    # The slow child, left running when vorn ends, is ended afterwards by its pid.
    children=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
    kill -TERM "$pid"
    code=0
    wait "$pid" || code=$?
    [[ "$code" -eq 143 ]] || fail "signal: exit code $code, expected 143 (SIGTERM)"
    # The handler ends vorn once the command has gone, before the runner puts back its
    # standard input, so the saved copy (10) is still open, and so is the filter's file,
    # which vorn holds for the whole run (it reads the file through it, never by name).
    sed -i -E -e '/Open file descriptor 10:/,+1d' \
        -e '/Open file descriptor [0-9]+: .*\/vorn[A-Z]{2}\.[A-Z]{3}( \(deleted\))?$/,+1d' \
        "$work/signal.log"
    check_log signal "$work/signal.log"
    [[ -z "$(ls -A "$run/tmp")" ]] || fail "signal: left behind in TMP: $(ls -A "$run/tmp")"
    for child in $children; do kill -KILL "$child" 2>/dev/null || true; done
else
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    fail "signal: the command never started"
fi

echo "valgrind.sh: vorn end to end took $((SECONDS - start)) s" >&2

if ((failures > 0)); then
    echo "valgrind.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "valgrind.sh: all checks passed" >&2
