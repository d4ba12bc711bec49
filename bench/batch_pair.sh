#!/usr/bin/env bash
# Several entries a command: vorn -n1000 under VORN_LIMITS=host against xargs with the
# batch size vorn actually takes (its command holds 16383 characters, so fewer than
# 1000 of these names fit), tightly paired: each round runs both over the same
# find-style names, back to back, and the figure is the median of the rounds' own
# ratios, so that a change of the machine's load between rounds moves both alike.
#
#   bench/batch_pair.sh            true, then rm -f -- on names that do not exist
#
# xargs takes the names a line each (-d '\n'), as vorn does, with no quote processing.
# Every run has the small environment of bench/run.sh (Debian's PATH for root, LC_ALL=C,
# TMP a fresh directory). Settings (environment): N (names, 100000), ROUNDS (11), VORN
# (the binary; else a Release build in build-bench/). Needs bash, cmake, awk, sort, env,
# xargs. A benchmark, not a test: nothing here fails on a timing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034 # read by vorn_binary.sh
repo=$(cd "$here/.." && pwd)
# shellcheck source=bench/vorn_binary.sh
. "$here/vorn_binary.sh"
n=${N:-100000}
rounds=${ROUNDS:-11}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/run"
# Names as find prints them under a source tree; none of them exists in the run's
# directory, so rm -f removes nothing and every round sees the same.
awk -v n="$n" 'BEGIN { for (i = 0; i < n; ++i)
    printf "./src/module_%03d/lib/file_%06d.c\n", i % 300, i }' >"$work/names"
small_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
    TMP="$work/tmp" VORN_LIMITS=host)

# The entries of vorn's first command, from a dry run (read whole: no broken pipe).
batch=$(cd "$work/run" && "${small_env[@]}" "$VORN" --dry-run -n1000 true <"$work/names" 2>&1 |
    awk 'NR == 1 { n = NF - 1 } END { print n }')

# Wall time of one run of "$@" over the names, in microseconds.
wall_us() {
    local start end
    start=$(date +%s%N)
    (cd "$work/run" && "${small_env[@]}" "$@" <"$work/names" >/dev/null)
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

# median X Y: the median over the rounds of column X divided by column Y (Y 0: by 1).
median() {
    awk -v x="$1" -v y="$2" '{ print (y ? $x / $y : $x) }' "$work/rounds" | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "$n names, vorn -n1000 takes $batch a command, $rounds rounds, load $(cut -d' ' -f1 /proc/loadavg)"
for command in "true" "rm -f --"; do
    read -r -a words <<<"$command"
    # Odd rounds run vorn first, even rounds xargs first, so that neither gains from its place.
    for ((round = 1; round <= rounds; ++round)); do
        if ((round % 2)); then
            tv=$(wall_us "$VORN" -n1000 "${words[@]}")
            tx=$(wall_us xargs -d '\n' -n"$batch" "${words[@]}")
        else
            tx=$(wall_us xargs -d '\n' -n"$batch" "${words[@]}")
            tv=$(wall_us "$VORN" -n1000 "${words[@]}")
        fi
        echo "$tv $tx"
    done >"$work/rounds"
    printf '  %-9s vorn / xargs %.3f   vorn %d us   xargs %d us (median wall)\n' "$command" \
        "$(median 1 2)" "$(median 1 0)" "$(median 2 0)"
done
