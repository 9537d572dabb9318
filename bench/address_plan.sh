#!/usr/bin/env bash
# Times a plan of address changes: vantrel-cli set-ip --plan with ROWS rows by MAC against as many
# simulated devices behind one link of a namespace pair; each row waits for its device's
# acknowledgement, the 2-second settle comes once at the end. Prints the wall time of each run
# and the rows acknowledged.
# Usage (root): bench/address_plan.sh [RUNS] [ROWS]   (default 3 runs of 50 rows)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
rows=${2:-50}
[ "$(id -u)" -eq 0 ] || { echo "address_plan.sh: run as root (namespaces)" >&2; exit 1; }
[ "$rows" -ge 1 ] && [ "$rows" -le 80 ] || { echo "address_plan.sh: 1 to 80 rows" >&2; exit 1; }

. bench/simulated_lan.sh
simulated_lan vtpl 10.77.0.1/24

# Every run moves each device between two addresses and back: the plans alternate.
{
    echo '{"devices": ['
    for i in $(seq "$rows"); do
        printf '  {"ip": "10.77.0.%d", "mac": "02:56:54:4D:00:%02X", "ack": "broadcast"}%s\n' \
            $((9 + i)) "$i" "$([ "$i" -lt "$rows" ] && echo ,)"
    done
    echo ']}'
} >"$tmp/devices.json"
for plan in there back; do
    echo "mac,new_ip,mask,gateway" >"$tmp/$plan.csv"
    for i in $(seq "$rows"); do
        octet=$([ "$plan" = there ] && echo $((99 + i)) || echo $((9 + i)))
        printf '02:56:54:4D:00:%02X,10.77.0.%d,255.255.255.0,10.77.0.1\n' "$i" "$octet" \
            >>"$tmp/$plan.csv"
    done
done
start_simulator "$tmp/devices.json"

echo "$rows rows by MAC, load $(cut -d' ' -f1-3 /proc/loadavg)"
plan=there
for run in $(seq "$runs"); do
    start=$(date +%s.%N)
    status=0
    ip netns exec "$host" "$cli" set-ip --plan "$tmp/$plan.csv" --no-check --no-verify >"$tmp/out.txt" 2>/dev/null ||
        status=$?
    end=$(date +%s.%N)
    acknowledged=$(grep -c ' acknowledged$' "$tmp/out.txt" || true)
    printf "run %d: %.2f s, %d of %d acknowledged, exit %d\n" "$run" \
        "$(echo "$end - $start" | bc)" "$acknowledged" "$rows" "$status"
    plan=$([ "$plan" = there ] && echo back || echo there)
done
