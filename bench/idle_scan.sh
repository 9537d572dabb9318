#!/usr/bin/env bash
# The cost of a scan that finds nothing: `vantrel-cli scan` (10 s) on a namespace with one
# interface whose link has no device behind it, as a whole process: CPU time (user + system)
# per run from the kernel's accounting of the finished process, its median and the ratio to the
# 20 ms budget. nsenter joins the namespace and becomes the scan: nothing else is counted.
# Usage (root): bench/idle_scan.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
[ "$(id -u)" -eq 0 ] || { echo "idle_scan.sh: run as root (namespaces)" >&2; exit 1; }

. bench/namespaces.sh
bench_build vantrel-cli cpu_time
cli=$(realpath "$build/vantrel-cli")
cpu_time=$(realpath "$build/bench/cpu_time")

host=vtidle$$h
peer=vtidle$$p
lab_namespace "$host"
lab_namespace "$peer"
ip link add vtidle0 netns "$host" type veth peer name vtidle1 netns "$peer"
ip -n "$host" link set vtidle0 up
ip -n "$peer" link set vtidle1 up
ip -n "$host" addr add 10.82.0.1/24 dev vtidle0

printf '%4s %10s %s\n' run cpu_ms exit
values=
for run in $(seq "$runs"); do
    read -r ms code < <("$cpu_time" nsenter --net=/run/netns/"$host" "$cli" scan --seconds 10)
    printf '%4d %10s %s\n' "$run" "$ms" "$code"
    values+="$ms "
done
echo "$values" | tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); med = NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2;
          printf "median %.2f ms (min %.2f, max %.2f): %.2f x the 20 ms budget\n", med, v[1], v[NR], med / 20 }'
