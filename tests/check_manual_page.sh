#!/bin/sh
# Checks that the manual page renders without a single warning: groff with every
# warning switched on, for the default device and for the terminal device that man(1)
# uses, and mandoc's linter when mandoc is installed. Any message fails the check.
#
# Usage: sh tests/check_manual_page.sh path/to/vorn.1

set -u

if [ "$#" -ne 1 ]; then
    echo "usage: $0 path/to/vorn.1" >&2
    exit 2
fi
page=$1

if [ ! -f "$page" ] || [ ! -r "$page" ]; then
    echo "$0: cannot read the manual page $page" >&2
    exit 1
fi
if ! command -v groff >/dev/null 2>&1; then
    echo "$0: groff is not installed (Debian package groff-base)" >&2
    exit 1
fi

failed=0

# Runs a checker given as arguments; fails on a nonzero exit or on any output.
check() {
    output=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$output" ]; then
        echo "FAIL: $* (exit status $status)"
        [ -n "$output" ] && printf '%s\n' "$output"
        failed=1
    else
        echo "ok: $*"
    fi
}

check groff -man -ww -z "$page"
check groff -man -ww -z -Tutf8 "$page"
if command -v mandoc >/dev/null 2>&1; then
    # The linter implies every message level and reports on standard output.
    check mandoc -T lint "$page"
else
    echo "skipped: mandoc -T lint (mandoc is not installed)"
fi

exit "$failed"
