#!/usr/bin/env bash
# Installs what is needed, builds Vantrel and runs it inside the demo lab of simulated devices,
# on your display. Only the lab needs root (sudo is asked for); the window runs as you. Without
# a display it runs the console scan in the lab instead. Nothing is sent outside the lab.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

as_root bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vantrel vantrel-cli vantrel-devsim

trap 'as_root env VANTREL_BUILD_DIR=build bash tools/lab.sh down' EXIT
as_root env VANTREL_BUILD_DIR=build bash tools/lab.sh up
host_ns="${VTLAB_PREFIX:-vtlab}-host"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # sudo drops the display variables; they are handed on by name. The X and Wayland sockets
    # in the file system stay reachable from inside the lab's network namespace.
    as_root ip netns exec "$host_ns" runuser -u "$(id -un)" -- env \
        HOME="$HOME" DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" \
        WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}" \
        "$PWD/build/vantrel"
else
    echo "demo.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): running the console scan" \
        "in the demo lab instead" >&2
    as_root env VANTREL_BUILD_DIR=build bash tools/lab.sh exec build/vantrel-cli scan "$@"
fi
