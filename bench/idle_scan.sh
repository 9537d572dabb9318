#!/usr/bin/env bash
# The cost of a scan that finds nothing: `vantrel-cli scan` (10 s) on a namespace with one
# interface whose link has no device behind it, as a whole process: CPU time (user + system)
# per run from the kernel's accounting of the finished process, with the medians and their ratio
# to the 10 ms goal. cpu_time joins the namespace itself and starts the program directly, so
# that only the program is counted (nsenter's own start cost more than the program's once).
# Each run times, in turn: the floor (`--version`: the process's start and end, nothing else),
# the scan with --no-store, and the scan recording into a store of its own (a scratch file,
# made by an untimed scan first, so that the runs record into an existing store as a user's
# scans do; never the user's own store).
# Usage (root): bench/idle_scan.sh [RUNS]   (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
[ "$(id -u)" -eq 0 ] || { echo "idle_scan.sh: run as root (namespaces)" >&2; exit 1; }

. bench/namespaces.sh
bench_build vantrel-cli cpu_time
cli=$(realpath "$build/vantrel-cli")
cpu_time=$(realpath "$build/bench/cpu_time")
lab_scratch
store="$tmp/inventory.db"

host=vtidle$$h
peer=vtidle$$p
lab_namespace "$host"
lab_namespace "$peer"
ip link add vtidle0 netns "$host" type veth peer name vtidle1 netns "$peer"
ip -n "$host" link set vtidle0 up
ip -n "$peer" link set vtidle1 up
ip -n "$host" addr add 10.82.0.1/24 dev vtidle0
in_host=(--netns /run/netns/"$host")
"$cpu_time" "${in_host[@]}" "$cli" scan --seconds 1 --store "$store" >/dev/null

median() {  # values... -> "median (min-max)"
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2);
        med = NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2;
        printf "%.2f ms (%.2f-%.2f)", med, v[1], v[NR] }'
}

printf '%4s %6s %10s %12s %10s\n' run load version_ms no_store_ms store_ms
floor=() bare=() recorded=()
for run in $(seq "$runs"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    read -r v _ < <("$cpu_time" "${in_host[@]}" "$cli" --version)
    read -r n code _ < <("$cpu_time" "${in_host[@]}" "$cli" scan --seconds 10 --no-store)
    [ "$code" -eq 0 ] || { echo "idle_scan.sh: the scan exited $code" >&2; exit 1; }
    read -r s code _ < <("$cpu_time" "${in_host[@]}" "$cli" scan --seconds 10 --store "$store")
    [ "$code" -eq 0 ] || { echo "idle_scan.sh: the scan exited $code" >&2; exit 1; }
    printf '%4d %6s %10s %12s %10s\n' "$run" "$load" "$v" "$n" "$s"
    floor+=("$v") bare+=("$n") recorded+=("$s")
done
echo "floor (--version): $(median "${floor[@]}")"
echo "scan --no-store:   $(median "${bare[@]}")"
echo "scan, recorded:    $(median "${recorded[@]}")"
printf '%s\n' "${recorded[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); med = NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2;
          printf "the recorded scan: %.2f x the 10 ms goal\n", med / 10 }'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
