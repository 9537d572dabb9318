#!/usr/bin/env bash
# Times firmware uploads to tftpd-hpa on loopback in a namespace: vantrel-cli beside the TFTP
# clients Debian ships (tftp-hpa's tftp, atftp, busybox's tftp), all lock-step with 512-byte
# blocks, whole processes in turn, and a UDP ping-pong of the same datagrams as the floor.
# Prints per client the median wall time (min-max), its CPU time (user + system) per block, and
# vantrel-cli's ratio to the fastest peer.
# Usage (root): bench/tftp_upload.sh [RUNS] [SIZE...]   (default 5 runs; 33553919 and 41943040)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(33553919 41943040)
[ "$(id -u)" -eq 0 ] || { echo "tftp_upload.sh: run as root (namespaces)" >&2; exit 1; }
. bench/namespaces.sh
require_programs tftp_upload.sh "tftpd-hpa tftp-hpa atftp busybox time" \
    in.tftpd tftp atftp busybox ip /usr/bin/time

bench_build vantrel-cli tftp_upload_pingpong
cli=$(realpath "$build/vantrel-cli")
pingpong=$(realpath "$build/bench/tftp_upload_pingpong")

ns=vtbench$$
lab_scratch
lab_namespace "$ns"
mkdir -m 777 "$tmp/served"
# The namespace has no address besides lo's, so the server listens on all: lo is all there is.
start_tftpd "$ns" "$tmp/served"

limit=${TFTP_BENCH_LIMIT:-120}  # seconds before a run counts as hung

measure() {  # runs the command in the namespace; prints "wall cpu" in seconds, or "failed"
    local out=$tmp/time.out
    if ! timeout "$limit" ip netns exec "$ns" /usr/bin/time -o "$out" -f '%e %U %S' "$@" \
        >/dev/null 2>&1; then
        echo failed
        return
    fi
    awk '{ printf "%s %.2f", $1, $2 + $3 }' "$out"
}
stored() {  # stored name, local file, measurement: the measurement if the file arrived whole
    if [ "$3" != failed ] && cmp -s "$tmp/served/$1" "$2"; then echo "$3"; else echo failed; fi
    rm -f "$tmp/served/$1"
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) }'; }

clients=(vantrel tftp-hpa atftp busybox)
run_client() {  # client, file, stored name
    case $1 in
        vantrel) measure "$cli" upload --plain --ip 127.0.0.1 "$2" ;;
        tftp-hpa) measure tftp -m binary 127.0.0.1 -c put "$2" "$3" ;;
        atftp) measure atftp -p -l "$2" -r "$3" 127.0.0.1 ;;
        busybox) measure busybox tftp -p -l "$2" -r "$3" 127.0.0.1 ;;
    esac
}

printf "%-9s %-8s %7s %15s %10s %s\n" bytes client wall_s "(min-max)" cpu_us/blk failed
for size in "${sizes[@]}"; do
    file=$tmp/fw-$size.bin
    head -c "$size" /dev/urandom >"$file"
    blocks=$((size / 512 + 1))
    declare -A results=()
    # In turn, each client once per round, so that a disturbance of the machine falls on all alike.
    for _ in $(seq "$runs"); do
        for client in "${clients[@]}"; do
            name=$client.bin
            [ "$client" = vantrel ] && name=fw-$size.bin
            results[$client]+="$(stored "$name" "$file" "$(run_client "$client" "$file" "$name")"),"
        done
        wall=$(timeout "$limit" ip netns exec "$ns" "$pingpong" "$blocks" | awk '{ print $4 }')
        results[floor]+="${wall:-failed} 0,"
    done
    declare -A wall=()
    fastest=
    for client in floor "${clients[@]}"; do
        ok=$(echo "${results[$client]}" | tr ',' '\n' | grep -v failed | grep . || true)
        failed=$(echo "${results[$client]}" | tr ',' '\n' | grep -c failed || true)
        if [ -z "$ok" ]; then
            printf "%-9s %-8s %7s %15s %10s %s\n" "$size" "$client" - - - "$failed"
            continue
        fi
        w=$(echo "$ok" | awk '{ print $1 }' | median)
        c=$(echo "$ok" | awk '{ print $2 }' | median)
        range=$(echo "$ok" | awk '{ print $1 }' | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "(%.2f-%.2f)", a, b }')
        wall[$client]=$w
        if [ "$client" != floor ] && [ "$client" != vantrel ]; then
            if [ -z "$fastest" ] || awk -v a="$w" -v b="${wall[$fastest]}" 'BEGIN { exit !(a < b) }'; then
                fastest=$client
            fi
        fi
        cpu=-
        [ "$client" != floor ] && cpu=$(awk -v c="$c" -v n="$blocks" 'BEGIN { printf "%.1f", c / n * 1e6 }')
        printf "%-9s %-8s %7.2f %15s %10s %s\n" "$size" "$client" "$w" "$range" "$cpu" "$failed"
    done
    if [ -n "${wall[vantrel]:-}" ] && [ -n "$fastest" ]; then
        awk -v v="${wall[vantrel]}" -v f="${wall[$fastest]}" -v n="$fastest" -v s="$size" \
            'BEGIN { printf "%-9s vantrel-cli / fastest peer (%s): %.2f\n", s, n, v / f }'
    fi
    unset results wall
done
