#!/usr/bin/env bash
# System calls per entry made by vorn's own process (strace -c, children not followed),
# next to the spawn baseline for the same entries, and then with the children counted
# (strace -f) next to the baselines and busybox xargs. Every scenario runs over N1 and
# over N2 entries and the difference is divided by N2 - N1, so start-up cancels out.
#
#   bench/syscalls.sh                      builds vorn in build-bench/ first
#   VORN=/path/to/vorn bench/syscalls.sh
#
# Settings (environment): N1 (200), N2 (400), BENCH_PATH (as in run.sh).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
N1=${N1:-200}
N2=${N2:-400}
bench_path=${BENCH_PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}

command -v strace >/dev/null || apt-get install -y strace >/dev/null
command -v busybox >/dev/null || apt-get install -y busybox >/dev/null
# shellcheck source=bench/vorn_binary.sh
. "$here/vorn_binary.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cwd" "$work/tmp" "$work/bin"
cc -O2 -o "$work/bin/spawn_baseline" "$here/spawn_baseline.c"
seq -f 'f%04g' 1 "$N1" >"$work/e1"
seq -f 'f%04g' 1 "$N2" >"$work/e2"
cd "$work/cwd"

clean() { env -i PATH="$bench_path" HOME="$work" LC_ALL=C TMP="$work/tmp" "$@"; }

follow=() # strace's -f when children are counted too
counts() { # counts ENTRIES PROGRAM ARGS...: "name calls errors" lines
    local input=$1
    shift
    clean strace "${follow[@]}" -c -U name,calls,errors -o "$work/st" "$@" <"$input" >/dev/null
    awk 'NF >= 2 && $2 ~ /^[0-9]+$/ && $1 != "total" { print $1, $2, ($3 == "" ? 0 : $3) }' \
        "$work/st"
}

per_entry() { # per_entry TITLE PROGRAM ARGS...
    local title=$1
    shift
    counts "$work/e1" "$@" >"$work/c1"
    counts "$work/e2" "$@" >"$work/c2"
    printf '%s\n  %s\n' "$title" "${*@Q}"
    awk -v d=$((N2 - N1)) '
        NR == FNR { calls[$1] = $2; errs[$1] = $3; next }
        { c = ($2 - calls[$1]) / d; e = ($3 - errs[$1]) / d
          if (c > 0.004) { printf "    %-18s %6.2f", $1, c; if (e > 0.004) printf "  (%.2f failed)", e; print ""
                           sum += c } }
        END { printf "    %-18s %6.2f\n", "all", sum }' "$work/c1" "$work/c2"
    echo
}

echo "system calls per entry of the measured process itself (children not followed)"
echo "PATH: $bench_path"
echo
per_entry "baseline" "$work/bin/spawn_baseline" /usr/bin/true
per_entry "1. one program, found along PATH" "$VORN" true
per_entry "1b. one program, by its path" "$VORN" /usr/bin/true
per_entry "2. two-stage pipe" "$VORN" printf '%s\n' @ @ @p cat
per_entry "3. filter mode" "$VORN" true @ @ -sed 's/a/b/' @@

# With the children: what starting one program costs on both sides of the spawn. The
# program started (true) makes the same calls in every row.
follow=(-f)
echo "system calls per entry of the process and all its children (strace -f)"
echo
per_entry "baseline, posix_spawn" "$work/bin/spawn_baseline" /usr/bin/true
per_entry "baseline, vfork + execve" "$work/bin/spawn_baseline" --vfork /usr/bin/true
per_entry "busybox xargs -n1" busybox xargs -n1 true
per_entry "vorn, by its path" "$VORN" /usr/bin/true
