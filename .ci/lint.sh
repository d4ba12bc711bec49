#!/usr/bin/env bash
# CI, the static checks: shellcheck on every shell script of the tree, the checked-in
# .clang-format on every C and C++ file, and clang-tidy with the checked-in .clang-tidy
# on every source of the default build. Any finding fails. Takes well under a minute.
#
#   .ci/lint.sh            (configures the default preset first when build/ has no
#                           compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0

# The shell scripts: every *.sh and *.bash, and whatever under .ci/ and bench/ starts
# with a shell's #! line (.ci/run has no extension). A sourced script says its shell in
# a directive.
scripts=()
while IFS= read -r -d '' file; do
    case "$file" in
        *.sh | *.bash) scripts+=("$file") ;;
        .ci/* | bench/*)
            if head -n 1 -- "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)'; then
                scripts+=("$file")
            fi
            ;;
    esac
done < <(git ls-files -z)
echo "lint: shellcheck on ${#scripts[@]} scripts"
shellcheck -- "${scripts[@]}" || failed=1

# The layers: driver/ and execution/ reach the host only through platform/platform.h
# (and platform/workers.h, which it includes).
echo "lint: the host reached through platform/platform.h alone"
if git grep -nE '^#include "platform/' -- 'driver/*' 'execution/*' |
    grep -vE '#include "platform/(platform|workers)\.h"'; then
    echo "lint: the above reach platform/ past its door" >&2
    failed=1
fi

sources=()
while IFS= read -r -d '' file; do sources+=("$file"); done < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
echo "lint: clang-format on ${#sources[@]} files"
clang-format --dry-run -Werror -- "${sources[@]}" || failed=1

# clang-tidy reads the default build's compile commands, so it sees what g++ builds:
# the POSIX sources, the tests and their helper programs. .clang-tidy makes every
# warning an error.
[[ -f build/compile_commands.json ]] || cmake --preset default >/dev/null
jobs=$(($(nproc) > 8 ? 8 : $(nproc)))
echo "lint: clang-tidy on the default build's sources ($jobs at a time)"
if ! run-clang-tidy -p build -j "$jobs" -quiet "$PWD/(driver|execution|platform|tests)/" \
    >build/clang-tidy.log 2>&1; then
    # It always colours its output.
    sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log |
        grep -vE '^([0-9]+ warnings? generated\.|clang-tidy-[0-9]+ .*)$' >&2 || true
    echo "lint: clang-tidy found the above (whole log: build/clang-tidy.log)" >&2
    failed=1
fi

if ((failed)); then
    echo "lint: failed" >&2
    exit 1
fi
echo "lint: all checks passed"
