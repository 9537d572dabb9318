# Sourced by the benchmarks that run vantrel-cli against simulated devices: the builds, and a
# host namespace joined to a device namespace by a veth pair (lan0 on the host, eth0 for the
# devices), removed with the simulator and the scratch folder on every exit.
# After `simulated_lan PREFIX HOST_CIDR`: $cli, $devsim, $host, $lan, $tmp; start the simulator
# with `start_simulator CONFIG [ARGS...]`.

build=${BUILD:-build-bench}
if [ ! -x "$build/vantrel-cli" ] || [ -z "${BUILD:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target vantrel-cli vantrel-devsim >/dev/null
fi
cli=$(realpath "$build/vantrel-cli")
devsim=$(realpath "$build/vantrel-devsim")

sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    ip netns del "$host" 2>/dev/null || true
    ip netns del "$lan" 2>/dev/null || true
    rm -rf "$tmp"
}

simulated_lan() {  # prefix, host address/prefix
    host=${1}h$$
    lan=${1}l$$
    tmp=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
    trap cleanup EXIT
    ip netns add "$host"
    ip netns add "$lan"
    ip -n "$host" link set lo up
    ip -n "$lan" link set lo up
    ip link add "${1}$$a" netns "$host" type veth peer name "${1}$$b" netns "$lan"
    ip -n "$host" link set "${1}$$a" name lan0
    ip -n "$lan" link set "${1}$$b" name eth0
    ip -n "$host" link set lan0 up
    ip -n "$lan" link set eth0 up
    ip -n "$host" addr add "$2" dev lan0
}

start_simulator() {  # config, more simulator arguments...
    local config=$1
    shift
    ip netns exec "$lan" "$devsim" --config "$config" --assign-addresses --interface eth0 "$@" \
        >"$tmp/devsim.log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do
        grep -q ready "$tmp/devsim.log" && break
        sleep 0.05
    done
}
