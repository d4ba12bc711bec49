#!/usr/bin/env bash
# Compares two vorn binaries at -jJOBS with the floor of JOBS at once, tightly paired:
# each round runs A, the floor and B over the same entries, back to back, and the
# figures are the medians of the rounds' own ratios, so that a change of the machine's
# load between rounds (it is shared) moves all three alike.
#
#   bench/parallel_pair.sh A B          e.g. a build of the last commit and one of now
#   bench/parallel_pair.sh A A          the noise of the pairing itself
#
# Every run has the small environment of bench/run.sh (Debian's PATH for root, LC_ALL=C,
# TMP a fresh directory); vorn finds `true` on that PATH, the floor is given its path.
# Settings (environment): N (entries, 4000), ROUNDS (11), JOBS (15). Needs bash, cc, seq,
# awk, sort, env.
# A benchmark, not a test: nothing here fails on a timing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# -eq 2 && -x "$1" && -x "$2" ]] || {
    echo "usage: $0 VORN_A VORN_B" >&2
    exit 2
}
a=$1
b=$2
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

# Odd rounds run A first, even rounds B first, so that neither gains from its place.
for ((round = 1; round <= rounds; ++round)); do
    if ((round % 2)); then
        ta=$(wall_us "$a" -j"$jobs" true)
        tf=$(wall_us "$work/parallel_floor" --split "$jobs" /usr/bin/true)
        tb=$(wall_us "$b" -j"$jobs" true)
    else
        tb=$(wall_us "$b" -j"$jobs" true)
        tf=$(wall_us "$work/parallel_floor" --split "$jobs" /usr/bin/true)
        ta=$(wall_us "$a" -j"$jobs" true)
    fi
    echo "$ta $tf $tb"
done >"$work/rounds"

# median X Y: the median over the rounds of column X divided by column Y (Y 0: by 1).
median() {
    awk -v x="$1" -v y="$2" '{ print (y ? $x / $y : $x) }' "$work/rounds" | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "$n entries of true, -j$jobs, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg)"
printf '  A / floor   %.3f\n' "$(median 1 2)"
printf '  B / floor   %.3f\n' "$(median 3 2)"
printf '  B / A       %.3f\n' "$(median 3 1)"
printf '  floor       %d us (median wall)\n' "$(median 2 0)"
