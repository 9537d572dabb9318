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
for program in in.tftpd tftp nft ip /usr/bin/time; do
    command -v "$program" >/dev/null || {
        echo "tftp_loss.sh: $program missing (apt-get install tftpd-hpa tftp-hpa nftables time)" >&2
        exit 1
    }
done

build=${BUILD:-build-bench}
if [ ! -x "$build/vantrel-cli" ] || [ -z "${BUILD:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target vantrel-cli >/dev/null
fi
cli=$(realpath "$build/vantrel-cli")

ns=vtloss$$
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
ip netns exec "$ns" nft -f - <<NFT
table inet loss {
    chain arriving {
        type filter hook prerouting priority 0; policy accept;
        meta l4proto udp numgen random mod 100 < $loss drop
    }
}
NFT
mkdir -m 777 "$tmp/served"
ip netns exec "$ns" in.tftpd -L -c -p -u root -s "$tmp/served" -a :69 &
server=$!
for _ in $(seq 100); do
    [ -n "$(ip netns exec "$ns" ss -Hlun 'sport = :69')" ] && break
    sleep 0.05
done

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
                    r=$(run 600 "fw-$size.bin" "$file" "$cli" upload --ip 127.0.0.1 \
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
