#!/usr/bin/env bash
# Times vorn against its peers over the same entries, in one run and interleaved
# (A B C ... A B C ..., several rounds), and prints every contender's median time per
# entry, the ratios the project aims at, and vorn's peak memory for a short and a long run.
#
#   bench/run.sh                      builds vorn in build-bench/ (Release, no tests) first
#   VORN=/path/to/vorn bench/run.sh   measures that binary instead
#
# Settings (environment): N (entries, 2000), ROUNDS (5), PAIRS (pairs per paired ratio, 9),
# PAR_N (entries for GNU parallel, 400), MEM_SMALL (1000) and MEM_BIG (100000) for the
# memory scenario, JOBS (the -j of the parallel section, the online processors),
# GZ_N (entries of the CPU-bound scenario, 200), ONLY_PARALLEL (set: only the check and
# section 5, several entries at once), BENCH_PATH (the
# PATH every contender runs with, Debian's default for root), BENCH_CPU (pin the run to
# this CPU with taskset). TMP (vorn's pipe and filter files) is a directory under
# ${TMPDIR:-/tmp}; the pipe and filter scenarios run once more with TMP in /dev/shm.
# Needs: bash, cc, cmake and ninja (to build vorn), awk, seq, df, and the peers busybox,
# GNU xargs (findutils), dash, bash and GNU parallel; the missing ones of busybox,
# parallel and dash are installed with apt-get (run as root). taskset only for BENCH_CPU.
# A benchmark, not a test: nothing here fails on a timing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

# ---------------------------------------------------------------------------------------
# Phase 1 (normal environment): tools, vorn, baseline, scratch directory. Then the script
# runs itself again under a small fixed environment, so every contender starts programs
# with the same few variables and the same PATH.
# ---------------------------------------------------------------------------------------
if [[ "${1:-}" != --measure ]]; then
    need=()
    command -v busybox >/dev/null || need+=(busybox)
    command -v parallel >/dev/null || need+=(parallel)
    command -v dash >/dev/null || need+=(dash)
    if ((${#need[@]})); then
        echo "installing: ${need[*]}" >&2
        if ! apt-get install -y "${need[@]}" >/dev/null 2>&1; then
            apt-get update >/dev/null 2>&1 && apt-get install -y "${need[@]}" >/dev/null
        fi
    fi

    # shellcheck source=bench/vorn_binary.sh
    . "$here/vorn_binary.sh"

    work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/bin" "$work/tmp" "$work/cwd" "$work/out"
    cc -O2 -Wall -Wextra -Werror -o "$work/bin/spawn_baseline" "$here/spawn_baseline.c"
    cc -O2 -Wall -Wextra -Werror -o "$work/bin/parallel_floor" "$here/parallel_floor.c"
    cc -O2 -Wall -Wextra -Werror -o "$work/bin/rusage_run" "$here/rusage_run.c"
    # A child that does nothing and touches little memory, so that the peak memory that
    # the kernel reports for vorn and its children together is vorn's own.
    printf 'int main(void) { return 0; }\n' >"$work/tiny.c"
    if ! cc -O2 -static -o "$work/bin/tiny" "$work/tiny.c" 2>/dev/null; then
        cp /usr/bin/true "$work/bin/tiny"
    fi

    pin=()
    [[ -n "${BENCH_CPU:-}" ]] && pin=(taskset -c "$BENCH_CPU")
    bench_path=${BENCH_PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}
    set +e
    "${pin[@]}" env -i PATH="$bench_path" HOME="$work" LC_ALL=C TMP="$work/tmp" \
        VORN="$VORN" WORK="$work" N="${N:-2000}" ROUNDS="${ROUNDS:-5}" PAIRS="${PAIRS:-9}" \
        PAR_N="${PAR_N:-400}" MEM_SMALL="${MEM_SMALL:-1000}" MEM_BIG="${MEM_BIG:-100000}" \
        BENCH_CPU="${BENCH_CPU:-}" JOBS="${JOBS:-$(nproc)}" GZ_N="${GZ_N:-200}" \
        ONLY_PARALLEL="${ONLY_PARALLEL:-}" bash "$here/run.sh" --measure
    rc=$?
    set -e
    exit $rc
fi

# ---------------------------------------------------------------------------------------
# Phase 2 (fixed environment): measure.
# ---------------------------------------------------------------------------------------
: "${WORK:?run.sh --measure is started by run.sh itself}"
BASE="$WORK/bin/spawn_baseline"
FLOOR="$WORK/bin/parallel_floor"
RUSAGE="$WORK/bin/rusage_run"
TINY="$WORK/bin/tiny"
cd "$WORK/cwd" # empty: vorn's search of the current directory finds nothing here

# vorn's pipes and its filter go through files in TMP; a second TMP in memory shows what
# the file system of TMP costs. /dev/shm where it can be written, else TMP itself.
RAM_TMP="$WORK/tmp"
if [[ -d /dev/shm && -w /dev/shm ]]; then
    RAM_TMP=$(mktemp -d /dev/shm/vorn-bench.XXXXXX)
    trap 'rm -rf "$RAM_TMP"' EXIT
fi
RAM_FS=$(df --output=fstype "$RAM_TMP" | tail -1)

entries() { # entries COUNT WIDTH FILE: f0001, f0002, ... one per line
    seq -f "f%0${2}g" 1 "$1" >"$3"
}
entries "$N" 4 "$WORK/entries"
entries "$PAR_N" 4 "$WORK/entries-par"
entries 20 4 "$WORK/entries-check"

# Contenders: ID, entries, input, label, then the command. Every one reads the entries on
# standard input and runs one program (or one pipe, or one filter and one program) per
# entry.
declare -A label count input wall cpu own
add() { # add ID COUNT INPUT LABEL COMMAND...
    local id=$1
    label[$id]=$4
    count[$id]=$2
    input[$id]=$3
    wall[$id]=""
    cpu[$id]=""
    own[$id]=""
    shift 4
    declare -ga "argv_$id"
    local -n new_argv="argv_$id"
    # shellcheck disable=SC2034 # a name reference: this fills argv_ID
    new_argv=("$@")
}
# shellcheck disable=SC2016 # the single-quoted texts are scripts for the shells started
{
    add c_vorn_path "$N" "$WORK/entries" "vorn true (PATH walk)" "$VORN" true
    add c_vorn_abs "$N" "$WORK/entries" "vorn /usr/bin/true" "$VORN" /usr/bin/true
    add c_base "$N" "$WORK/entries" "spawn_baseline /usr/bin/true" "$BASE" /usr/bin/true
    add c_vfork "$N" "$WORK/entries" "spawn_baseline --vfork /usr/bin/true" \
        "$BASE" --vfork /usr/bin/true
    add c_gxargs "$N" "$WORK/entries" "GNU xargs -n1 true" xargs -n1 true
    add c_bbxargs "$N" "$WORK/entries" "busybox xargs -n1 true" busybox xargs -n1 true
    # true is a built-in of both shells, so the loops name the program.
    add c_dash "$N" "$WORK/entries" "dash while read; /usr/bin/true" \
        dash -c 'while read -r l; do /usr/bin/true "$l"; done'
    add c_bash "$N" "$WORK/entries" "bash while read; /usr/bin/true" \
        bash -c 'while read -r l; do /usr/bin/true "$l"; done'
    add c_parallel "$PAR_N" "$WORK/entries-par" "GNU parallel -j1 true" \
        parallel --will-cite -j1 true

    add p_vorn "$N" "$WORK/entries" "vorn printf '%s\\n' @ @ @p cat" \
        "$VORN" printf '%s\n' @ @ @p cat
    add p_vorn_ram "$N" "$WORK/entries" "  the same, TMP on $RAM_FS" \
        env TMP="$RAM_TMP" "$VORN" printf '%s\n' @ @ @p cat
    add p_sh "$N" "$WORK/entries" "xargs -n1 sh -c 'printf | cat'" \
        xargs -n1 sh -c 'printf "%s\n" "$0" | cat'

    add f_vorn "$N" "$WORK/entries" "vorn true @ @ -sed 's/a/b/' @@" \
        "$VORN" true @ @ -sed 's/a/b/' @@
    add f_vorn_ram "$N" "$WORK/entries" "  the same, TMP on $RAM_FS" \
        env TMP="$RAM_TMP" "$VORN" true @ @ -sed 's/a/b/' @@
    add f_dash "$N" "$WORK/entries" "dash: x=\$(echo|sed); true" \
        dash -c 'while read -r l; do x=$(echo "$l" | sed "s/a/b/"); /usr/bin/true "$l" "$x"; done'
    add f_bash "$N" "$WORK/entries" "bash: x=\$(echo|sed); true" \
        bash -c 'while read -r l; do x=$(echo "$l" | sed "s/a/b/"); /usr/bin/true "$l" "$x"; done'
}
order=(c_vorn_path c_vorn_abs c_base c_vfork c_gxargs c_bbxargs c_dash c_bash c_parallel
    p_vorn p_vorn_ram p_sh f_vorn f_vorn_ram f_dash f_bash)

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# Runs contender ID on INPUT, writing to OUT; what it cost lands in $WORK/out/cost.
run_as() { # run_as ID INPUT OUT
    local -n run_argv="argv_$1"
    "$RUSAGE" "$WORK/out/cost" "${run_argv[@]}" <"$2" >"$3" 2>"$WORK/out/$1.err"
}

# Before timing anything: every scenario does the same work in vorn and in its peer.
check() {
    local c=$WORK/entries-check o=$WORK/out
    "$VORN" printf '%s\n' <"$c" >"$o/plain" || fail "vorn printf failed"
    cmp -s "$c" "$o/plain" || fail "vorn did not run one program per entry"
    run_as p_vorn "$c" "$o/pipe-vorn" || fail "vorn pipe failed"
    run_as p_sh "$c" "$o/pipe-sh" || fail "sh pipe failed"
    cmp -s "$c" "$o/pipe-vorn" || fail "the pipe through vorn lost or changed entries"
    cmp -s "$o/pipe-vorn" "$o/pipe-sh" || fail "vorn's pipe and sh's pipe differ"
    "$VORN" printf '%s:%s\n' @ @ -sed 's/f/g/' @@ <"$c" >"$o/filter-vorn" ||
        fail "vorn filter failed"
    # shellcheck disable=SC2016
    dash -c 'while read -r l; do x=$(echo "$l" | sed "s/f/g/"); printf "%s:%s\n" "$l" "$x"; done' \
        <"$c" >"$o/filter-sh"
    cmp -s "$o/filter-vorn" "$o/filter-sh" || fail "vorn's filter and the shell loop differ"
    [[ -z "$(ls -A "$WORK/tmp")" ]] || fail "vorn left files in TMP: $(ls -A "$WORK/tmp")"
    run_as p_vorn_ram "$c" "$o/pipe-ram" || fail "vorn pipe (TMP in memory) failed"
    cmp -s "$c" "$o/pipe-ram" || fail "the pipe through vorn (TMP in memory) lost entries"
}
check

# One timed run; appends its microseconds to wall[ID], cpu[ID] and own[ID].
run_one() {
    local id=$1 rc=0 w c m o
    run_as "$id" "${input[$id]}" /dev/null || rc=$?
    ((rc == 0)) || fail "${label[$id]} exited with $rc: $(head -3 "$WORK/out/$id.err")"
    read -r w c m o <"$WORK/out/cost"
    wall[$id]+=" $w"
    cpu[$id]+=" $c"
    own[$id]+=" $o"
}

median() { # median of the words of $1
    tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "Linux $(uname -r)${BENCH_CPU:+, pinned to CPU $BENCH_CPU}"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "vorn: $VORN"
echo "PATH: $PATH (no COMSPEC, LC_ALL=C, TMP on $(df --output=fstype "$WORK/tmp" | tail -1))"
echo "entries: $N (GNU parallel: $PAR_N), rounds: $ROUNDS, interleaved; figures are medians"
echo "wall: elapsed time; cpu: user + system time of the runner and all its children;"
echo "own: CPU time of the runner's own process (vorn, xargs, the shell ...) without children"
echo

if [[ -z "$ONLY_PARALLEL" ]]; then
    for ((r = 1; r <= ROUNDS; ++r)); do
        echo "round $r/$ROUNDS ..." >&2
        for id in "${order[@]}"; do run_one "$id"; done
    done
fi

declare -A per per_cpu # median microseconds per entry
per_entry() { # per_entry MICROSECONDS... ID: the median divided by the entries
    awk -v m="$(median "$1")" -v n="${count[$2]}" 'BEGIN { printf "%.1f", m / n }'
}
# The machine is shared: every figure is printed with the load average (1 minute) at the
# moment it was taken.
load() { cut -d' ' -f1 /proc/loadavg; }
report() { # report TITLE ID...
    printf '%s (load %s)\n' "$1" "$(load)"
    printf '  %-38s %7s %10s %10s %10s %10s\n' "us per entry, median" entries wall cpu own \
        children
    shift
    local id own_us
    for id in "$@"; do
        per[$id]=$(per_entry "${wall[$id]}" "$id")
        per_cpu[$id]=$(per_entry "${cpu[$id]}" "$id")
        own_us=$(per_entry "${own[$id]}" "$id")
        printf '  %-38s %7d %10s %10s %10s %10s\n' "${label[$id]}" "${count[$id]}" "${per[$id]}" \
            "${per_cpu[$id]}" "$own_us" \
            "$(awk -v c="${per_cpu[$id]}" -v o="$own_us" 'BEGIN { printf "%.1f", c - o }')"
    done
    echo
}
ratio() { awk -v a="${per[$1]}" -v b="${per[$2]}" 'BEGIN { printf "%.3f", a / b }'; }
ratio_cpu() { awk -v a="${per_cpu[$1]}" -v b="${per_cpu[$2]}" 'BEGIN { printf "%.3f", a / b }'; }
goal() { # goal TEXT VALUE OP LIMIT [NOTE]: met when VALUE OP LIMIT ("<=", "<" or ">=")
    local verdict
    verdict=$(awk -v v="$2" -v op="$3" -v l="$4" \
        'BEGIN { ok = (op == "<") ? v < l : (op == ">=") ? v >= l : v <= l
                 print ok ? "met" : "MISSED" }')
    printf '  %-32s %8s  goal %-2s %-5s %-7s %s load %s\n' "$1" "$2" "$3" "$4" "$verdict" \
        "${5:-}" "$(load)"
}
# ratio_goal TEXT ID PEER OP LIMIT: wall ratio decides; cpu and /usr/bin/true as notes
ratio_goal() {
    local note
    note="(cpu $(ratio_cpu "$2" "$3"))"
    [[ $2 == c_vorn_path ]] &&
        note="(cpu $(ratio_cpu "$2" "$3"); /usr/bin/true: $(ratio c_vorn_abs "$3"), cpu $(ratio_cpu c_vorn_abs "$3"))"
    goal "$1" "$(ratio "$2" "$3")" "$4" "$5" "$note"
}

if [[ -z "$ONLY_PARALLEL" ]]; then
report "1. one program per entry" c_vorn_path c_vorn_abs c_base c_vfork c_gxargs c_bbxargs c_dash \
    c_bash c_parallel
report "2. a two-stage pipe per entry" p_vorn p_vorn_ram p_sh
report "3. filter mode: sed per entry, then the program" f_vorn f_vorn_ram f_dash f_bash

echo "ratios of the medians above (vorn true with the PATH walk)"
ratio_goal "vorn / baseline" c_vorn_path c_base "<=" 1.10
ratio_goal "vorn / vfork baseline" c_vorn_path c_vfork "<=" 1.03
ratio_goal "vorn / busybox xargs" c_vorn_path c_bbxargs "<=" 1.00
ratio_goal "vorn / GNU xargs" c_vorn_path c_gxargs "<=" 0.80
ratio_goal "vorn pipe / sh -c pipe" p_vorn p_sh "<=" 1.00
ratio_goal "vorn filter / dash loop" f_vorn f_dash "<=" 0.85
printf '  %-32s %8s  (cpu %s) load %s\n' "vorn filter / bash loop" "$(ratio f_vorn f_bash)" \
    "$(ratio_cpu f_vorn f_bash)" "$(load)"
echo
fi

# Paired runs: A B A B ... over the same entries, one ratio per pair, and the median of
# those ratios. A pair runs within a second or two, so a change of load between rounds
# moves both sides of it alike; these are the figures the goals are judged by.
pair_ratios() { # pair_ratios A B: the per-pair wall and cpu ratios as "w c" lines
    local i a_wall a_cpu
    for ((i = 1; i <= PAIRS; ++i)); do
        run_one "$1"
        a_wall=${wall[$1]##* } a_cpu=${cpu[$1]##* }
        run_one "$2"
        awk -v aw="$a_wall" -v ac="$a_cpu" -v bw="${wall[$2]##* }" -v bc="${cpu[$2]##* }" \
            'BEGIN { printf "%.4f %.4f\n", aw / bw, ac / bc }'
    done
}
pair_summary() { # pair_summary A B: sets pw, pc (medians), plo, phi (extremes of wall)
    local lines
    echo "  pairing $1 with $2 ..." >&2
    lines=$(pair_ratios "$1" "$2")
    pw=$(printf '%.3f' "$(median "$(cut -d' ' -f1 <<<"$lines" | tr '\n' ' ')")")
    pc=$(printf '%.3f' "$(median "$(cut -d' ' -f2 <<<"$lines" | tr '\n' ' ')")")
    plo=$(printf '%.3f' "$(cut -d' ' -f1 <<<"$lines" | sort -n | head -1)")
    phi=$(printf '%.3f' "$(cut -d' ' -f1 <<<"$lines" | sort -n | tail -1)")
}
paired() { # paired TEXT A B OP LIMIT: the median of the per-pair wall ratios decides
    pair_summary "$2" "$3"
    goal "$1" "$pw" "$4" "$5" "(cpu $pc; pairs $plo..$phi)"
}
# For reference, without a goal: the median of the pairs and their extremes.
reference() { # reference TEXT A B
    pair_summary "$2" "$3"
    printf '  %-32s %8s  (cpu %s; pairs %s..%s) load %s\n' "$1" "$pw" "$pc" "$plo" "$phi" \
        "$(load)"
}
if [[ -z "$ONLY_PARALLEL" ]]; then
echo "paired ratios: median of $PAIRS per-pair ratios of wall time (A B A B ...)"
paired "vorn / vfork baseline" c_vorn_path c_vfork "<=" 1.03
paired "vorn / busybox xargs" c_vorn_path c_bbxargs "<=" 1.00
paired "vorn /usr/bin/true / busybox" c_vorn_abs c_bbxargs "<" 1.00
paired "vorn / GNU xargs" c_vorn_path c_gxargs "<=" 0.80
paired "vorn pipe / sh -c pipe" p_vorn p_sh "<=" 1.00
paired "vorn filter / dash loop" f_vorn f_dash "<=" 0.85
# For reference: vorn naming its program, vorn against posix_spawn, what the floor
# itself reaches against the same peers, and the noise of a pair of one program twice.
reference "vorn /usr/bin/true / vfork" c_vorn_abs c_vfork
reference "vorn / posix_spawn baseline" c_vorn_path c_base
reference "vfork baseline / busybox xargs" c_vfork c_bbxargs
reference "vfork baseline / GNU xargs" c_vfork c_gxargs
reference "vfork baseline / itself" c_vfork c_vfork
echo
fi

# Peak memory: the kernel reports the largest of vorn and its children; the child here
# is a static do-nothing program far smaller than vorn.
entries "$MEM_SMALL" 6 "$WORK/entries-small"
entries "$MEM_BIG" 6 "$WORK/entries-big"
maxrss() { # maxrss INPUT COMMAND...
    local from=$1 w c m o
    shift
    "$RUSAGE" "$WORK/out/cost" "$@" <"$from" >/dev/null || fail "$* failed"
    read -r w c m o <"$WORK/out/cost"
    echo "$m"
}
if [[ -z "$ONLY_PARALLEL" ]]; then
echo "4. peak memory (max RSS of vorn and its children, from wait4)"
child_kib=$(maxrss /dev/null "$TINY")
small_kib=$(maxrss "$WORK/entries-small" "$VORN" "$TINY")
echo "  running $MEM_BIG entries ..." >&2
big_kib=$(maxrss "$WORK/entries-big" "$VORN" "$TINY")
true_kib=$(maxrss "$WORK/entries-small" "$VORN" true)
pipe_kib=$(maxrss "$WORK/entries-small" "$VORN" printf '%s\n' @ @ @p cat)
filter_kib=$(maxrss "$WORK/entries-small" "$VORN" "$TINY" @ @ -sed 's/a/b/' @@)
# The host's capacities (VORN_LIMITS=host): the same entries, and entries that are
# paths of 4,000 characters, in the texts that are sized once at start.
echo "  running $MEM_BIG entries with VORN_LIMITS=host ..." >&2
host_small_kib=$(VORN_LIMITS=host maxrss "$WORK/entries-small" "$VORN" "$TINY")
host_big_kib=$(VORN_LIMITS=host maxrss "$WORK/entries-big" "$VORN" "$TINY")
awk -v count="$MEM_SMALL" 'BEGIN {
    path = "/"; while (length(path) < 3990) path = path "d123456789/"
    for (i = 1; i <= count; ++i) printf "%s%08d\n", substr(path, 1, 3992), i
}' >"$WORK/entries-long"
host_long_kib=$(VORN_LIMITS=host maxrss "$WORK/entries-long" "$VORN" "$TINY" @ @ @@)
printf '  %-44s %8s KiB\n' "floor: a static do-nothing child, as measured" "$child_kib"
printf '  %-44s %8s KiB\n' "vorn, $MEM_SMALL entries" "$small_kib"
printf '  %-44s %8s KiB\n' "vorn, $MEM_BIG entries" "$big_kib"
printf '  %-44s %8s KiB\n' "vorn true (PATH walk), $MEM_SMALL entries" "$true_kib"
printf '  %-44s %8s KiB\n' "vorn pipe, $MEM_SMALL entries (with printf, cat)" "$pipe_kib"
printf '  %-44s %8s KiB\n' "vorn filter, $MEM_SMALL entries (with sh, sed)" "$filter_kib"
goal "growth $MEM_SMALL -> $MEM_BIG (KiB)" "$((big_kib - small_kib))" "<=" 256
goal "peak (KiB)" "$((big_kib > small_kib ? big_kib : small_kib))" "<" 4096
printf '  %-44s %8s KiB\n' "VORN_LIMITS=host, $MEM_SMALL entries" "$host_small_kib"
printf '  %-44s %8s KiB\n' "VORN_LIMITS=host, $MEM_BIG entries" "$host_big_kib"
printf '  %-44s %8s KiB\n' "VORN_LIMITS=host, $MEM_SMALL paths of 4,000" "$host_long_kib"
goal "host growth $MEM_SMALL -> $MEM_BIG" "$((host_big_kib - host_small_kib))" "<=" 256
host_peak=$((host_big_kib > host_long_kib ? host_big_kib : host_long_kib))
default_peak=$((big_kib > small_kib ? big_kib : small_kib))
goal "host peak over default (KiB)" "$((host_peak - default_peak))" "<=" 512
fi

# ---------------------------------------------------------------------------------------
# 5. Several entries at once (-j). The same 2,000 entries of true at -jJOBS against
# xargs -P JOBS, GNU parallel -j JOBS and the floors (JOBS processes each starting its
# share one at a time; one process keeping JOBS children in flight, fork or vfork),
# paired A B A B; -j1 against the loop without -j; a CPU-bound
# entry at -j1 ... -j15; vorn's peak memory at -j8 over 1,000 and 100,000 entries.
# ---------------------------------------------------------------------------------------
echo "5. several entries at once: $(nproc) processors online, -j$JOBS (load $(load))"
add j_vorn "$N" "$WORK/entries" "vorn -j$JOBS true" "$VORN" "-j$JOBS" true
add j_vorn1 "$N" "$WORK/entries" "vorn -j1 true" "$VORN" -j1 true
add j_xargs "$N" "$WORK/entries" "xargs -P $JOBS -n1 true" xargs -P "$JOBS" -n1 true
add j_parallel "$N" "$WORK/entries" "GNU parallel -j $JOBS true" parallel --will-cite -j "$JOBS" true
add j_floor "$N" "$WORK/entries" "floor: fork, $JOBS in flight" "$FLOOR" "$JOBS" /usr/bin/true
add j_floor_v "$N" "$WORK/entries" "floor: vfork, $JOBS in flight" "$FLOOR" --vfork "$JOBS" \
    /usr/bin/true
add j_floor_n "$N" "$WORK/entries" "floor: $JOBS, each one at a time" "$FLOOR" --split "$JOBS" \
    /usr/bin/true
for ((r = 1; r <= ROUNDS; ++r)); do
    echo "round $r/$ROUNDS (parallel) ..." >&2
    for id in j_vorn j_floor_n j_vorn1 c_vorn_path j_xargs j_floor j_floor_v; do run_one "$id"; done
done
run_one j_parallel
run_one j_parallel
run_one j_parallel
report "5a. 2,000 entries of true" j_vorn j_vorn1 c_vorn_path j_xargs j_parallel j_floor j_floor_v \
    j_floor_n
echo "paired ratios: median of $PAIRS per-pair ratios of wall time (A B A B ...)"
paired "vorn -j$JOBS / xargs -P $JOBS" j_vorn j_xargs "<=" 0.50
saved_pairs=$PAIRS
PAIRS=3
paired "vorn -j$JOBS / parallel -j $JOBS" j_vorn j_parallel "<=" 0.10
PAIRS=$saved_pairs
# The floor of JOBS at once: JOBS processes, each starting its share one at a time.
paired "vorn -j$JOBS / floor ($JOBS at once)" j_vorn j_floor_n "<=" 1.05
reference "vorn -j$JOBS / floor (fork)" j_vorn j_floor
reference "vorn -j$JOBS / floor (vfork)" j_vorn j_floor_v
reference "floor (fork) / xargs -P $JOBS" j_floor j_xargs
reference "floor (vfork) / xargs -P $JOBS" j_floor_v j_xargs
pair_summary j_vorn1 c_vorn_path
goal "vorn -j1 / vorn (no -j)" "$pw" "<=" 1.01 "(cpu $pc; pairs $plo..$phi)"
echo

# A CPU-bound entry: gzip -9 of 1 MiB of text that compresses (about 1/3), to /dev/null.
echo "5b. CPU-bound: gzip -9 -c of 1 MiB, $GZ_N entries (load $(load))"
awk 'BEGIN { srand(7); while (n < 1048576) { s = sprintf("%d %x line of text\n", n, rand() * 1e9); printf "%s", s; n += length(s) } }' |
    head -c 1048576 >"$WORK/one-mib"
for ((i = 0; i < GZ_N; ++i)); do echo "$WORK/one-mib"; done >"$WORK/entries-gz"
gz_jobs=(1 2 4 8 15)
for j in "${gz_jobs[@]}"; do
    add "g_$j" "$GZ_N" "$WORK/entries-gz" "vorn -j$j gzip -9 -c @@ @r /dev/null" \
        "$VORN" "-j$j" gzip -9 -c @ @ @@ @r /dev/null
done
for ((r = 1; r <= 3; ++r)); do
    echo "round $r/3 (gzip) ..." >&2
    for j in "${gz_jobs[@]}"; do run_one "g_$j"; done
done
report "5b. gzip -9, medians of 3 rounds" g_1 g_2 g_4 g_8 g_15
for j in 2 4 8 15; do
    speedup=$(awk -v a="${per[g_1]}" -v b="${per[g_$j]}" 'BEGIN { printf "%.2f", a / b }')
    if [[ $j == 8 ]]; then
        goal "speed-up of -j8 over -j1" "$speedup" ">=" 7.0 "(where 8 processors are free)"
    else
        printf '  %-32s %8s  load %s\n' "speed-up of -j$j over -j1" "$speedup" "$(load)"
    fi
done
echo

echo "5c. peak memory at -j8 (max RSS of vorn and its workers and children, from wait4)"
j_small_kib=$(maxrss "$WORK/entries-small" "$VORN" -j8 "$TINY")
echo "  running $MEM_BIG entries at -j8 ..." >&2
j_big_kib=$(maxrss "$WORK/entries-big" "$VORN" -j8 "$TINY")
printf '  %-44s %8s KiB\n' "vorn -j8, $MEM_SMALL entries" "$j_small_kib"
printf '  %-44s %8s KiB\n' "vorn -j8, $MEM_BIG entries" "$j_big_kib"
goal "-j8 growth $MEM_SMALL -> $MEM_BIG (KiB)" "$((j_big_kib - j_small_kib))" "<=" 256
