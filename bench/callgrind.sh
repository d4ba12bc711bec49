#!/usr/bin/env bash
# Instructions per entry in vorn's own process, measured with callgrind: every scenario
# runs over N1 and over N2 entries, and (Ir(N2) - Ir(N1)) / (N2 - N1) is the cost of one
# entry with the start-up cancelled out. The children are not traced. The functions that
# take most of that cost follow, with their own (exclusive) instructions per entry.
#
#   bench/callgrind.sh                      builds vorn in build-bench/ first
#   VORN=/path/to/vorn bench/callgrind.sh
#
# Settings (environment): N1 (1000), N2 (2000), TOP (functions shown per scenario, 12),
# BENCH_PATH (as in run.sh). Where perf can count cycles, cycles per entry of vorn's
# own process are added.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
N1=${N1:-1000}
N2=${N2:-2000}
TOP=${TOP:-12}
bench_path=${BENCH_PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}

command -v valgrind >/dev/null || apt-get install -y valgrind >/dev/null
# shellcheck source=bench/vorn_binary.sh
. "$here/vorn_binary.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-callgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cwd" "$work/tmp"
seq -f 'f%04g' 1 "$N1" >"$work/e1"
seq -f 'f%04g' 1 "$N2" >"$work/e2"
cd "$work/cwd"

# The same small environment as run.sh: getenv walks it for every stage.
clean() { env -i PATH="$bench_path" HOME="$work" LC_ALL=C TMP="$work/tmp" "$@"; }

# Own instructions per function ("file:function [object]" folded onto the function).
functions() {
    callgrind_annotate --threshold=100 --inclusive=no "$1" 2>/dev/null |
        awk '/^-+$/ { ++rule; next }
             rule >= 5 && /^ *[0-9,]+ / {
                 ir = $1; gsub(",", "", ir)
                 sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "")
                 sub(/ \[[^]]*\]$/, "")
                 if (index($0, "???:") == 1) $0 = substr($0, 5)
                 else if (match($0, /^[^ ]*\.[a-zA-Z]+:/)) $0 = substr($0, RLENGTH + 1)
                 own[$0] += ir
             }
             END { for (f in own) printf "%s\t%s\n", own[f], f }'
}

total_ir() { sed -n 's/^summary: //p' "$1"; }

perf_cycles() { # perf_cycles ENTRIES ARGS...: cycles of vorn's own process, or nothing
    local input=$1 out
    shift
    out=$(clean perf stat -x, -i -e cycles:u "$VORN" "$@" <"$input" 2>&1 >/dev/null) || return 0
    awk -F, '$3 ~ /^cycles/ && $1 ~ /^[0-9]+$/ { print $1 }' <<<"$out"
}

echo "vorn: $VORN"
echo "PATH: $bench_path (no COMSPEC, LC_ALL=C); entries: $N1 and $N2"
echo

scenario() { # scenario TITLE ARGS...
    local title=$1
    shift
    clean valgrind --tool=callgrind --callgrind-out-file="$work/cg1" "$VORN" "$@" \
        <"$work/e1" >/dev/null 2>"$work/vg1" || { cat "$work/vg1" >&2; exit 1; }
    clean valgrind --tool=callgrind --callgrind-out-file="$work/cg2" "$VORN" "$@" \
        <"$work/e2" >/dev/null 2>"$work/vg2" || { cat "$work/vg2" >&2; exit 1; }
    local ir1 ir2
    ir1=$(total_ir "$work/cg1")
    ir2=$(total_ir "$work/cg2")
    printf '%s\n  vorn %s\n' "$title" "${*@Q}"
    awk -v a="$ir1" -v b="$ir2" -v n1="$N1" -v n2="$N2" 'BEGIN {
        printf "  Ir: %d for %d entries, %d for %d entries\n", a, n1, b, n2
        printf "  instructions per entry: %.0f (start-up and end: %.0f)\n",
            (b - a) / (n2 - n1), a - n1 * (b - a) / (n2 - n1) }'

    local c1 c2
    c1=$(perf_cycles "$work/e1" "$@")
    c2=$(perf_cycles "$work/e2" "$@")
    if [[ -n "$c1" && -n "$c2" ]]; then
        awk -v a="$c1" -v b="$c2" -v n1="$N1" -v n2="$N2" \
            'BEGIN { printf "  user cycles per entry (perf): %.0f\n", (b - a) / (n2 - n1) }'
    fi

    functions "$work/cg1" >"$work/f1"
    functions "$work/cg2" >"$work/f2"
    echo "  own instructions per entry, by function:"
    awk -F'\t' -v n1="$N1" -v n2="$N2" -v top="$TOP" '
        NR == FNR { one[$2] = $1; next }
        { d = ($1 - one[$2]) / (n2 - n1); if (d >= 1) printf "%.0f\t%s\n", d, $2 }' \
        "$work/f1" "$work/f2" | sort -t$'\t' -k1,1nr |
        # awk reads to the end (head would not): a sort cut short fails the pipeline.
        awk -F'\t' -v top="$TOP" 'NR <= top { printf "  %8s  %s\n", $1, $2 }'
    echo
}

scenario "1. one program per entry, found along PATH" true
scenario "1b. one program per entry, by its path" /usr/bin/true
scenario "2. a two-stage pipe per entry" printf '%s\n' @ @ @p cat
scenario "3. filter mode" true @ @ -sed 's/a/b/' @@

if ! clean perf stat -e cycles:u true >/dev/null 2>&1 ||
    clean perf stat -x, -e cycles:u true 2>&1 >/dev/null | grep -q 'not supported'; then
    echo "(perf cannot count cycles on this machine: no cycles per entry)"
fi
