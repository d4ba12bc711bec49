#!/usr/bin/env bash
# What a job log costs: one vorn binary at -jJOBS over `true`, without and with
# --joblog, against the floor of JOBS at once, tightly paired: each round runs the
# plain run, the floor and the logged run over the same entries, back to back (the order
# of the two vorn runs alternating), and the figures are the medians of the rounds' own
# ratios, so that a change of the machine's load moves all three alike. The logged run
# writes a fresh log each time.
#
#   bench/job_log_pair.sh [VORN]        VORN: the binary to measure (default build/vorn)
#
# The small environment of bench/run.sh. Settings (environment): N (entries, 4000),
# ROUNDS (11), JOBS (15). Needs bash, cc, seq, awk, sort, env.
# A benchmark, not a test: nothing here fails on a timing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vorn=${1:-$here/../build/vorn}
[[ -x "$vorn" ]] || {
    echo "usage: $0 [VORN]" >&2
    exit 2
}
n=${N:-4000}
rounds=${ROUNDS:-11}
jobs=${JOBS:-15}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -Werror -o "$work/parallel_floor" "$here/parallel_floor.c"
seq 1 "$n" >"$work/entries"
mkdir "$work/tmp"
small_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
    TMP="$work/tmp")

# Wall time of one run of "$@" over the entries, in microseconds.
wall_us() {
    local start end
    start=$(date +%s%N)
    "${small_env[@]}" "$@" <"$work/entries" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

for ((round = 1; round <= rounds; ++round)); do
    if ((round % 2)); then
        tp=$(wall_us "$vorn" -j"$jobs" true)
        tf=$(wall_us "$work/parallel_floor" --split "$jobs" /usr/bin/true)
        tl=$(wall_us "$vorn" -j"$jobs" --joblog="$work/log" true)
    else
        tl=$(wall_us "$vorn" -j"$jobs" --joblog="$work/log" true)
        tf=$(wall_us "$work/parallel_floor" --split "$jobs" /usr/bin/true)
        tp=$(wall_us "$vorn" -j"$jobs" true)
    fi
    echo "$tp $tf $tl"
done >"$work/rounds"
lines=$(($(wc -l <"$work/log") - 1))
[[ $lines -eq $n ]] || echo "warning: the log holds $lines lines, not $n" >&2

# median X Y: the median over the rounds of column X divided by column Y (Y 0: by 1).
median() {
    awk -v x="$1" -v y="$2" '{ print (y ? $x / $y : $x) }' "$work/rounds" | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "$n entries of true, -j$jobs, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg)"
printf '  plain / floor     %.3f\n' "$(median 1 2)"
printf '  logged / floor    %.3f\n' "$(median 3 2)"
printf '  logged / plain    %.3f\n' "$(median 3 1)"
printf '  floor             %d us (median wall)\n' "$(median 2 0)"
