#!/usr/bin/env bash
# Times firmware uploads to tftpd-hpa on loopback in a namespace: vantrel-cli beside tftp-hpa's
# tftp and curl (512-byte blocks, no options), over a UDP lock-step ping-pong as the floor.
# Usage (root): bench/tftp_upload.sh [RUNS]   (default 5; medians of RUNS runs per client)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
[ "$(id -u)" -eq 0 ] || { echo "tftp_upload.sh: run as root (namespaces)" >&2; exit 1; }
for program in in.tftpd tftp curl ip; do
    command -v "$program" >/dev/null || { echo "tftp_upload.sh: $program missing (tools/install-deps.sh)" >&2; exit 1; }
done

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrel-cli tftp_upload_pingpong >/dev/null
cli=$PWD/$build/vantrel-cli
pingpong=$PWD/$build/bench/tftp_upload_pingpong

ns=vtbench$$
tmp=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
mkdir -m 777 "$tmp/served"
# The namespace has no address besides lo's, so the server listens on all: lo is all there is.
ip netns exec "$ns" in.tftpd -L -c -p -u root -s "$tmp/served" -a :69 &
server=$!
for _ in $(seq 100); do
    [ -n "$(ip netns exec "$ns" ss -Hlun 'sport = :69')" ] && break
    sleep 0.05
done

limit=${TFTP_BENCH_LIMIT:-120}  # seconds before a run counts as hung

seconds() {  # runs the command quietly under the limit; prints its wall time, or "failed"
    local start end
    start=$(date +%s.%N)
    if ! timeout "$limit" "$@" >/dev/null 2>&1; then
        echo failed
        return
    fi
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}
median() { sort -g | awk '{v[NR]=$1} END {m=int((NR+1)/2); printf "%.3f", (NR%2 ? v[m] : (v[m]+v[m+1])/2)}'; }
stored() {  # stored name, local file, time: the time when the file arrived whole, else "failed"
    if [ "$3" != failed ] && cmp -s "$tmp/served/$1" "$2"; then echo "$3"; else echo failed; fi
    rm -f "$tmp/served/$1"
}

printf '%-10s %-8s %9s %8s %8s %s\n' size client median_s MB/s x_floor failed_runs
for size in 33553919 41943040; do
    file=$tmp/fw-$size.bin
    head -c "$size" /dev/urandom >"$file"
    rounds=$((size / 512 + 1))
    declare -A times=()
    # Round robin, so that a disturbance of the machine falls on every client alike.
    for _ in $(seq "$runs"); do
        t=$(seconds ip netns exec "$ns" "$cli" upload --ip 127.0.0.1 "$file")
        times[vantrel]+="$(stored "fw-$size.bin" "$file" "$t") "
        t=$(seconds ip netns exec "$ns" tftp -m binary 127.0.0.1 -c put "$file" t.bin)
        times[tftp]+="$(stored t.bin "$file" "$t") "
        t=$(seconds ip netns exec "$ns" curl -sS --tftp-blksize 512 --tftp-no-options \
            -T "$file" tftp://127.0.0.1/c.bin)
        times[curl]+="$(stored c.bin "$file" "$t") "
        times[floor]+="$(seconds ip netns exec "$ns" "$pingpong" "$rounds") "
    done
    floor=$(echo "${times[floor]}" | tr ' ' '\n' | grep -v failed | grep . | median)
    for client in floor vantrel tftp curl; do
        ok=$(echo "${times[$client]}" | tr ' ' '\n' | grep -v failed | grep . || true)
        failed=$(echo "${times[$client]}" | tr ' ' '\n' | grep -c failed || true)
        if [ -z "$ok" ]; then
            printf '%-10s %-8s %9s %8s %8s %s\n' "$size" "$client" - - - "$failed"
            continue
        fi
        m=$(echo "$ok" | median)
        awk -v n="$size" -v c="$client" -v m="$m" -v f="$floor" -v x="$failed" \
            'BEGIN { printf "%-10s %-8s %9.3f %8.1f %8.2f %s\n", n, c, m, n / m / 1e6, m / f, x }'
    done
    unset times
done
