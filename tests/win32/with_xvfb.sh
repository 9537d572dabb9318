#!/usr/bin/env bash
# Runs a command with DISPLAY on an Xvfb server of its own, which ends with it; with WINEPREFIX
# set, in a Wine session of its own.
#   tests/win32/with_xvfb.sh COMMAND ARGS...
set -uo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
# -displayfd: the server picks a free display and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
read -r -t 20 display <"$fifo"
rm -f "$fifo"
if [ -z "${display:-}" ]; then
    echo "with_xvfb: Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
# A Wine session makes its desktop with the display of its first program: one that a console
# program began without a display has none for windows. The prefix's session ends first, and
# again before the display goes, since Wine's desktop process outlives the program a moment.
wine_session_end() {
    if [ -n "${WINEPREFIX:-}" ]; then WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -w; fi
}
wine_session_end
DISPLAY=:$display "$@"
code=$?
wine_session_end
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $code
