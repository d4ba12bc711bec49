#!/bin/sh
# Runs a Windows program under Wine for the tests: quietly, in the Wine prefix named by
# WINEPREFIX or else one in the build tree (made on first use, about ten seconds), in
# one Wine session that every program of a test run shares.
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
            "$wine" wineboot --init >/dev/null 2>&1 9>&- || true
            "$wineserver" -w 9>&- || true
            : >"$ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# One session for the whole run: a server kept a while after its last program has gone,
# and Wine's own processes, which the first program of a session starts and which live
# as long as the server. They are started here, one at a time, with no test's output:
# started by a test, they would hold its output open, and ctest would count the whole
# session as that test's time. A program that starts while a server is starting or
# ending can fail, too.
(
    flock 9
    # It leaves at once when a server is running already. What is started here lives on
    # without the lock's descriptor, or it would hold the lock for the whole session.
    if "$wineserver" -p30 >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
