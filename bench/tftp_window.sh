#!/usr/bin/env bash
# Times firmware uploads over a link with a 2 ms round trip: client and server namespaces joined
# through a third, where bench/delay_relay holds every frame 1 ms each way (this kernel has no
# netem), the same for every client. Servers: atftpd (takes blksize and windowsize) and tftpd-hpa
# (takes blksize only). Clients at the same options: vantrel-cli (blksize 1468, windowsize 16 by
# default), atftp (--option blksize/windowsize), and the lock-step clients at their best block
# size, busybox tftp -b 1468 and curl --tftp-blksize 1468. Prints each client's median wall time
# and the load average before each size.
# Usage (root): bench/tftp_window.sh [RUNS] [SIZE...]   (default 1 run; 33554432 and 33553919)
# Environment: CLIENTS and SERVERS (default "vantrel atftp busybox curl" and "atftpd tftpd-hpa"),
# BUILD (default build-bench). Server "plain" is tftpd-hpa refusing every option (it answers the
# request with ACK 0: 512-byte lock-step); client "reference" is the vantrel-cli at $REFERENCE
# (another build, to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(33554432 33553919)
[ "$(id -u)" -eq 0 ] || { echo "tftp_window.sh: run as root (namespaces)" >&2; exit 1; }
. bench/namespaces.sh
require_programs tftp_window.sh "tftpd-hpa atftp busybox curl time" \
    in.tftpd atftp busybox curl ip /usr/bin/time
atftpd=$(command -v atftpd || echo /opt/vantrel-peers/atftpd/usr/sbin/atftpd)
[ -x "$atftpd" ] || { echo "tftp_window.sh: atftpd missing (apt-get install atftpd)" >&2; exit 1; }

bench_build vantrel-cli delay_relay
cli=$(realpath "$build/vantrel-cli")
relay=$(realpath "$build/bench/delay_relay")

cns=vtwc$$ rns=vtwr$$ sns=vtws$$
lab_scratch
for ns in "$cns" "$rns" "$sns"; do lab_namespace "$ns"; done
ip link add c0 netns "$cns" type veth peer name r0 netns "$rns"
ip link add s0 netns "$sns" type veth peer name r1 netns "$rns"
ip -n "$cns" addr add 10.214.0.2/24 dev c0
ip -n "$sns" addr add 10.214.0.1/24 dev s0
for link in "$cns c0" "$sns s0" "$rns r0" "$rns r1"; do
    set -- $link
    ip -n "$1" link set "$2" up
done
ip netns exec "$rns" "$relay" r0 r1 1000 >/dev/null &
lab_started $!
mkdir -m 777 "$tmp/atftpd" "$tmp/hpa"
ip netns exec "$sns" "$atftpd" --daemon --no-fork --port 69 --user root --group root \
    --logfile /dev/null "$tmp/atftpd" &
lab_started $!
ip netns exec "$sns" in.tftpd -L -c -p -u root -s "$tmp/hpa" -a 10.214.0.1:6969 &
lab_started $!
mkdir -m 777 "$tmp/plain"
ip netns exec "$sns" in.tftpd -L -c -p -u root -s "$tmp/plain" -a 10.214.0.1:6970 \
    -r blksize -r tsize -r timeout -r utimeout &
lab_started $!
for port in 69 6969 6970; do
    for _ in $(seq 100); do
        [ -n "$(ip netns exec "$sns" ss -Hlun "sport = :$port")" ] && break
        sleep 0.05
    done
done


limit=${TFTP_BENCH_LIMIT:-300}
measure() {  # the command in the client's namespace; prints the wall time in seconds or "failed"
    if ! timeout "$limit" ip netns exec "$cns" /usr/bin/time -o "$tmp/time" -f '%e' "$@" \
        >/dev/null 2>&1; then
        echo failed
        return
    fi
    cat "$tmp/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) }'; }

run_client() {  # client, port, file, stored name
    local ip=10.214.0.1
    case $1 in
        vantrel) measure "$cli" upload --ip $ip --port "$2" "$3" ;;
        reference) measure "$REFERENCE" upload --ip $ip --port "$2" "$3" ;;
        atftp) measure atftp --option "blksize 1468" --option "windowsize 16" -p -l "$3" -r "$4" $ip "$2" ;;
        busybox) measure busybox tftp -b 1468 -p -l "$3" -r "$4" $ip "$2" ;;
        curl) measure curl -s --tftp-blksize 1468 -T "$3" "tftp://$ip:$2/$4" ;;
    esac
}

printf "%-9s %-10s %-8s %8s %s\n" bytes server client wall_s failed
for size in "${sizes[@]}"; do
    file=$tmp/fw-$size.bin
    head -c "$size" /dev/urandom >"$file"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    for server in "atftpd 69" "tftpd-hpa 6969" "plain 6970"; do
        set -- $server
        [[ " ${SERVERS:-atftpd tftpd-hpa} " == *" $1 "* ]] || continue
        name=$1 port=$2 folder=$tmp/atftpd
        [ "$name" = tftpd-hpa ] && folder=$tmp/hpa
        [ "$name" = plain ] && folder=$tmp/plain
        for client in ${CLIENTS:-vantrel atftp busybox curl}; do
            stored=$client.bin
            [ "$client" = vantrel ] || [ "$client" = reference ] && stored=fw-$size.bin
            results=
            for _ in $(seq "$runs"); do
                r=$(run_client "$client" "$port" "$file" "$stored")
                cmp -s "$folder/$stored" "$file" || r=failed
                rm -f "$folder/$stored"
                results+="$r"$'\n'
            done
            ok=$(echo "$results" | grep -v failed | grep . || true)
            failed=$(echo "$results" | grep -c failed || true)
            w=-
            [ -n "$ok" ] && w=$(echo "$ok" | median)
            printf "%-9s %-10s %-8s %8s %s\n" "$size" "$name" "$client" "$w" "$failed"
        done
    done
done
