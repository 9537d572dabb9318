# Sourced by the benchmarks that run vantrel-cli against simulated devices: the builds, and a
# host namespace joined to a device namespace by a veth pair (lan0 on the host, eth0 for the
# devices), removed with the simulator and the scratch folder on every exit.
# After `simulated_lan PREFIX HOST_CIDR`: $cli, $devsim, $host, $lan, $tmp; start the simulator
# with `start_simulator CONFIG [ARGS...]`.

. bench/namespaces.sh
bench_build vantrel-cli vantrel-devsim
cli=$(realpath "$build/vantrel-cli")
devsim=$(realpath "$build/vantrel-devsim")

simulated_lan() {  # prefix, host address/prefix
    host=${1}h$$
    lan=${1}l$$
    lab_scratch
    lab_namespace "$host"
    lab_namespace "$lan"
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
    lab_started $!
    for _ in $(seq 100); do
        grep -q ready "$tmp/devsim.log" && break
        sleep 0.05
    done
}
