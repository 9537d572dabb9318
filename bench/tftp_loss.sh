#!/usr/bin/env bash
# Times firmware uploads over a lossy link: tftpd-hpa on loopback in a namespace whose firewall
# drops LOSS % of the UDP datagrams at random, vantrel-cli with --retries beside tftp-hpa's tftp.
# On loopback every datagram of both directions passes the prerouting chain as it arrives; a drop
# in the output chain instead would fail the sender's send (EPERM), which no lost datagram does.
# Prints per client and size each run's wall time and whether the file arrived byte-identical.
# Usage (root): bench/tftp_loss.sh [RUNS] [SIZE...]   (default 3 runs; 1048576 and 41943040)
# Environment: LOSS (percent, default 2), RETRIES (default 5), BUILD (default build-bench),
# PEER_LIMIT (seconds a tftp-hpa run may take, default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1048576 41943040)
loss=${LOSS:-2}
retries=${RETRIES:-5}
[ "$(id -u)" -eq 0 ] || { echo "tftp_loss.sh: run as root (namespaces)" >&2; exit 1; }
. bench/namespaces.sh
require_programs tftp_loss.sh "tftpd-hpa tftp-hpa nftables time" in.tftpd tftp nft ip /usr/bin/time

bench_build vantrel-cli
cli=$(realpath "$build/vantrel-cli")

ns=vtloss$$
lab_scratch
lab_namespace "$ns"
ip netns exec "$ns" nft -f - <<NFT
table inet loss {
    chain arriving {
        type filter hook prerouting priority 0; policy accept;
        meta l4proto udp numgen random mod 100 < $loss drop
    }
}
NFT
mkdir -m 777 "$tmp/served"
start_tftpd "$ns" "$tmp/served"

peer_limit=${PEER_LIMIT:-300}
run() {  # limit, stored name, local file, command...: prints "wall ok|failed|cut"
    local limit=$1 name=$2 file=$3
    shift 3
    local out=$tmp/time.out status=ok
    rm -f "$tmp/served/$name"
    if ! timeout "$limit" ip netns exec "$ns" /usr/bin/time -o "$out" -f '%e' "$@" \
        >/dev/null 2>&1; then
        status=failed
    fi
    [ -s "$out" ] || { echo "$limit cut"; return; }
    cmp -s "$tmp/served/$name" "$file" || status=failed
    echo "$(tail -1 "$out") $status"
}

printf "loss %s %% both ways, vantrel-cli --retries %s\n" "$loss" "$retries"
printf "%-9s %-8s %s\n" bytes client "wall_s result (per run)"
for size in "${sizes[@]}"; do
    file=$tmp/fw-$size.bin
    head -c "$size" /dev/urandom >"$file"
    for client in vantrel tftp-hpa; do
        line=""
        for _ in $(seq "$runs"); do
            case $client in
                vantrel)
                    r=$(run 600 "fw-$size.bin" "$file" "$cli" upload --plain --ip 127.0.0.1 \
                        --retries "$retries" "$file")
                    ;;
                tftp-hpa)
                    r=$(run "$peer_limit" "fw-$size.bin" "$file" tftp -m binary 127.0.0.1 -c put \
                        "$file" "fw-$size.bin")
                    ;;
            esac
            line="$line  $r"
        done
        printf "%-9s %-8s%s\n" "$size" "$client" "$line"
    done
done
