#!/bin/sh
# Runs a Windows program under Wine for the tests: quietly, in the Wine prefix named by
# WINEPREFIX or else one in the build tree (made on first use, about ten seconds).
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

# Tests start in parallel: the first one makes the prefix, the others wait for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
            "$wineserver" -w || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
