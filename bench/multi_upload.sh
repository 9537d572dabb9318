#!/usr/bin/env bash
# Times one firmware file written to many simulated devices at once against the same file
# written to one of them alone. Each device acknowledges a block DELAY ms after it came (a device
# writing to flash as it receives), so one alone spends its time waiting, and a client that
# keeps all transfers going at once should take about as long for all as for one.
# Usage (root): bench/multi_upload.sh [RUNS] [DEVICES] [BYTES]   (default 3, 20, 1048576)
# Environment: DELAY (ms per block, default 2), OPTIONS (the devices' tftp_options, default none:
# they ignore the request's options and take plain lock-step), BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
count=${2:-20}
size=${3:-1048576}
delay=${DELAY:-2}
options=${OPTIONS:-none}
[ "$(id -u)" -eq 0 ] || { echo "multi_upload.sh: run as root (namespaces)" >&2; exit 1; }
[ "$count" -ge 1 ] && [ "$count" -le 200 ] || { echo "multi_upload.sh: 1 to 200 devices" >&2; exit 1; }

. bench/simulated_lan.sh
simulated_lan vtmu 10.78.0.1/24

addresses=()
{
    echo '{"devices": ['
    for i in $(seq "$count"); do
        addresses+=("10.78.0.$((9 + i))")
        printf '  {"ip": "10.78.0.%d", "tftp_write_delay_ms": %d, "tftp_options": "%s"}%s\n' \
            $((9 + i)) "$delay" "$options" "$([ "$i" -lt "$count" ] && echo ,)"
    done
    echo ']}'
} >"$tmp/devices.json"
mkdir "$tmp/store"
start_simulator "$tmp/devices.json" --tftp-dir "$tmp/store"
head -c "$size" /dev/urandom >"$tmp/fw.bin"

upload() {  # addresses...: prints the wall time, or "failed"
    local args=() start end
    for a in "$@"; do args+=(--ip "$a"); done
    rm -rf "${tmp:?}/store/"*
    start=$(date +%s.%N)
    if ! ip netns exec "$host" "$cli" upload "${args[@]}" "$tmp/fw.bin" >/dev/null 2>&1; then
        echo failed
        return
    fi
    end=$(date +%s.%N)
    for a in "$@"; do
        cmp -s "$tmp/fw.bin" "$tmp/store/$a/fw.bin" || { echo failed; return; }
    done
    echo "$end - $start" | bc
}

echo "$size bytes, $delay ms per acknowledgement, options $options, load $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
    one=$(upload "${addresses[0]}")
    all=$(upload "${addresses[@]}")
    ratio=$( [ "$one" != failed ] && [ "$all" != failed ] && echo "scale=2; $all / $one" | bc || echo -)
    printf "run %d: one device %s s, %d devices %s s (byte-identical), ratio %s\n" "$run" "$one" \
        "$count" "$all" "$ratio"
done
