#!/usr/bin/env bash
# The window's time to first show (start to first paint) and its resident memory, against the
# smallest Qt Widgets program that shows one dialog, built here as the reference. All run in
# turn on an Xvfb display of their own; prints per program the median (min-max) and the ratios.
# Two variants of the reference, with one line of text and with a list beside it, show what
# those cost on their own: the empty dialog draws no text and so never loads a font. The ratios
# are against the full reference: every kind of widget the window has, at its size, no logic.
# Usage: bench/window_start.sh [RUNS]   (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
command -v Xvfb >/dev/null || { echo "window_start.sh: Xvfb missing (apt-get install xvfb)" >&2; exit 1; }

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrel reference_dialog first_show >/dev/null

display=
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "window_start.sh: no free display number" >&2; exit 1; }
tmp=$(mktemp -d /tmp/vantrel-start-XXXXXX)
# A black root window: the probe knows a window is painted when its middle is no longer black.
Xvfb ":$display" -br -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=:$display
export XDG_RUNTIME_DIR=$tmp

probe=$build/bench/first_show
reference=$build/bench/reference_dialog
names=(vantrel reference ref+text ref+text+list ref-full)
run() {  # name
    case $1 in
        vantrel) "$probe" "$build/vantrel" ;;
        reference) "$probe" "$reference" ;;
        ref+text) "$probe" "$reference" --text ;;
        ref+text+list) "$probe" "$reference" --text --list ;;
        ref-full) "$probe" "$reference" --full ;;
    esac
}
for name in "${names[@]}"; do run "$name" >/dev/null 2>&1 || true; done  # warm the file cache
for _ in $(seq "$runs"); do
    for name in "${names[@]}"; do
        run "$name" 2>/dev/null >>"$tmp/$name" || echo failed >>"$tmp/$name"
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) }'; }
stat() {  # name, column: "median (min-max)"
    local values
    values=$(grep -v failed "$tmp/$1" | awk -v c="$2" '{ print $c }')
    printf '%s (%s-%s)' "$(echo "$values" | median)" "$(echo "$values" | sort -g | head -1)" \
        "$(echo "$values" | sort -g | tail -1)"
}
printf '%-14s %24s %24s %s\n' program first_show_ms resident_kb failed
for name in "${names[@]}"; do
    printf '%-14s %24s %24s %s\n' "$name" "$(stat "$name" 1)" "$(stat "$name" 2)" \
        "$(grep -c failed "$tmp/$name" || true)"
done
# The ratios against the fair reference, a dialog with every kind of widget the window has.
for column in 1 2; do
    v=$(grep -v failed "$tmp/vantrel" | awk -v c="$column" '{ print $c }' | median)
    r=$(grep -v failed "$tmp/ref-full" | awk -v c="$column" '{ print $c }' | median)
    what=$([ "$column" = 1 ] && echo "time to first show" || echo "resident memory")
    awk -v v="$v" -v r="$r" -v w="$what" 'BEGIN { printf "vantrel / full reference, %s: %.2f\n", w, v / r }'
done
