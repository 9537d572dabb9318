#!/usr/bin/env bash
# Runs every fuzz target for a long time (default 10 million executions each) and prints one line
# per target: executions, time, crashes. Builds the targets first (clang, ASan+UBSan).
# Usage: fuzz/run-long.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-24s %12s %9s %8s\n' target executions seconds crashes
status=0
for binary in "$build"/fuzz/*_fuzz; do
    name=$(basename "$binary" _fuzz)
    mkdir -p "$work/$name"
    start=$(date +%s)
    crashes=0
    if ! "$binary" -runs="$runs" -print_final_stats=1 -artifact_prefix="$work/$name/" \
        "$work/$name" "fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
        crashes=$(find "$work/$name" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' \
            -o -maxdepth 1 -name 'timeout-*' | wc -l)
        status=1
        cp "$work/$name.log" "$build/$name-long.log"
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
    printf '%-24s %12s %9s %8s\n' "$name" "${executions:-?}" "$(($(date +%s) - start))" "$crashes"
done
exit "$status"
