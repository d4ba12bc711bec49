#!/usr/bin/env bash
# What --progress and --retries cost at -jJOBS on `true`, tightly paired: each round
# runs the plain run, the run with --progress and the run with --retries=1 (no entry
# fails, so no attempt is repeated: what is measured is the held output and the kept
# entry) over the same named file of entries, back to back, each with standard error
# on a pseudo-terminal of its own (script(1)), where the line is drawn. The figures are
# the medians of the rounds' own ratios, so that load that comes and goes between
# rounds moves all three alike.
#
#   bench/progress_pair.sh [VORN]      default: build/vorn
#
# Every run has the small environment of bench/run.sh (Debian's PATH for root, LC_ALL=C,
# TMP a fresh directory). Settings (environment): N (entries, 4000), ROUNDS (11), JOBS
# (15). Needs bash, script (util-linux), seq, awk, sort, env.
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
seq 1 "$n" >"$work/entries"
mkdir "$work/tmp"
small_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
    TMP="$work/tmp")

# Wall time of one run of vorn with the options "$@" over the entries, its standard
# error on a pseudo-terminal, in microseconds.
wall_us() {
    local start end command
    command="$vorn -j$jobs $* true @ $work/entries"
    start=$(date +%s%N)
    "${small_env[@]}" script -q -e -c "$command" /dev/null >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

# The order turns with the rounds, so that none gains from its place.
for ((round = 1; round <= rounds; ++round)); do
    case $((round % 3)) in
        0) tp=$(wall_us) tl=$(wall_us --progress) tr=$(wall_us --retries=1) ;;
        1) tl=$(wall_us --progress) tr=$(wall_us --retries=1) tp=$(wall_us) ;;
        2) tr=$(wall_us --retries=1) tp=$(wall_us) tl=$(wall_us --progress) ;;
    esac
    echo "$tp $tl $tr"
done >"$work/rounds"

# median X Y: the median over the rounds of column X divided by column Y (Y 0: by 1).
median() {
    awk -v x="$1" -v y="$2" '{ print (y ? $x / $y : $x) }' "$work/rounds" | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "$n entries of true, -j$jobs, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg)"
printf '  --progress / plain     %.3f\n' "$(median 2 1)"
printf '  --retries=1 / plain    %.3f\n' "$(median 3 1)"
printf '  plain                  %d us (median wall)\n' "$(median 1 0)"
