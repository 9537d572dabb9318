#!/usr/bin/env bash
# Runs a Windows program under wine64: the emulator CTest uses for the cross build's tests.
# WINEPREFIX, when set, is the prefix (tools/run-tests.sh gives each run a fresh one); otherwise
# the prefix lives in the build tree that holds the program. The prefix is made once, under a
# lock, so that tests started together don't each begin making it.
set -euo pipefail
program=$1
shift
if [ -z "${WINEPREFIX:-}" ]; then
    dir=$(cd "$(dirname "$program")" && pwd)
    while [ "$dir" != / ] && [ ! -e "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ "$dir" = / ] && dir=$(cd "$(dirname "$program")" && pwd)
    export WINEPREFIX=$dir/wine-prefix
fi
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and asking for them would stall a prefix's making.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${VANTREL_WINE:-/usr/lib/wine/wine64}
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -e "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            "${wine%64}server" -w 2>/dev/null || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$program" "$@"
