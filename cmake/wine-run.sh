#!/bin/sh
# Runs a Windows program under Wine for the tests: quietly, in the Wine prefix named by
# WINEPREFIX or else one in the build tree (made on first use, about ten seconds), with
# one Wine server that every program of a test run shares.
# Usage: wine-run.sh PROGRAM.exe [ARGUMENT...]
set -e
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX="$PWD/wine-prefix"
    # ctest runs a test in its directory of the build tree; find the tree's top.
    dir=$PWD
    while [ "$dir" != / ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            WINEPREFIX="$dir/wine-prefix"
            break
        fi
        dir=$(dirname "$dir")
    done
fi
export WINEPREFIX
export WINEDEBUG=-all
# No window, no Gecko or Mono installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export DISPLAY=

wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
[ -n "$wine" ] || wine=$(command -v wine)

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# Tests start in parallel: the first one makes the prefix, the others wait for it. The
# mark is written once the prefix is whole (Wine writes system.reg while it is still
# making it, so that is no sign of a finished prefix).
ready=$WINEPREFIX/.vorn-prefix-ready
if [ ! -f "$ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$ready" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            "$wineserver" -w || true
            : >"$ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# One server for the whole run, kept a while after its last program has gone: a program
# that starts while a server is starting or ending can fail, and parallel tests start
# one after the other all the time. A server already running makes this one leave.
"$wineserver" -p30 >/dev/null 2>&1 || true
exec "$wine" "$@"
