#!/usr/bin/env bash
# Demo lab: namespaces with simulated devices on three LANs, to try Vantrel without hardware.
#
#   tools/lab.sh up              build the lab (takes an old one down first)
#   tools/lab.sh down            stop the simulators and delete the namespaces
#   tools/lab.sh exec CMD...     run CMD in the lab's host namespace, e.g.
#                                tools/lab.sh exec build/vantrel-cli scan --seconds 3
#   tools/lab.sh status          show what is running
#
# Environment: VTLAB_PREFIX (default vtlab) names the namespaces, so labs can coexist;
# VANTREL_BUILD_DIR (default build) is where vantrel-devsim is found.
#
#   <prefix>-host   lan1: 192.168.71.1/24 and 192.168.71.2/24 (secondary)
#                   lan2: 10.71.2.1/24 and 172.20.71.1/24 (a second primary)
#   <prefix>-lan1   eth0: 192.168.71.254/24; devices of tools/lab/lan1.json, one of them at a
#                   factory address in the foreign subnet 10.200.0.0/24
#   <prefix>-lan2   eth0: 10.71.2.254/24 and 172.20.71.254/24; devices of tools/lab/lan2.json
#
# The host also has wan: 10.71.9.1/30 and a route to 10.71.3.0/24 through a router:
#   <prefix>-router eth0: 10.71.9.2/30 toward the host, eth1: 10.71.3.254/24; forwards IPv4
#   <prefix>-lan3   eth0: 10.71.3.253/24, default route via 10.71.3.254; devices of
#                   tools/lab/lan3.json. The broadcast search doesn't find them (broadcasts stop
#                   at the router), a search by address does:
#                   tools/lab.sh exec build/vantrel-cli scan --seconds 3 --target 10.71.3.0/24
#                   and they obey reboot and set-address commands sent by IP from the host
#
#          lan1 ---- <prefix>-lan1
#   host - lan2 ---- <prefix>-lan2
#          wan  ---- <prefix>-router - eth1 ---- <prefix>-lan3
#
# Simulator logs, with a line for each command a device obeyed: /run/vantrel-lab/<prefix>-lanN.log
# Every device takes firmware uploads over TFTP (port 69); what arrives is stored in
# /run/vantrel-lab/<prefix>-lanN-tftp/<device address>/<file name>.
set -euo pipefail

P="${VTLAB_PREFIX:-vtlab}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN_DIR="/run/vantrel-lab"
READY_SECONDS=10
HOST="${P}-host"
ROUTER="${P}-router"
LANS=(lan1 lan2 lan3)
NAMESPACES=("${HOST}" "${ROUTER}" "${P}-lan1" "${P}-lan2" "${P}-lan3")

die() {
    echo "lab.sh: $*" >&2
    exit 1
}

need_root() {
    [[ ${EUID} -eq 0 ]] || die "needs root to create network namespaces; run it as root (e.g. with sudo)"
}

devsim_path() {
    local dir="${VANTREL_BUILD_DIR:-build}"
    # A relative build directory is looked for from here first, then from the repository.
    if [[ "${dir}" != /* && ! -x "${dir}/vantrel-devsim" ]]; then dir="${ROOT}/${dir}"; fi
    local path="${dir}/vantrel-devsim"
    [[ -x "${path}" ]] || die "no ${path}; build it: cmake --build ${dir} --target vantrel-devsim (or set VANTREL_BUILD_DIR)"
    readlink -f "${path}"
}

namespace_exists() {
    ip netns list | awk '{print $1}' | grep -qx -- "$1"
}

in_ns() {
    local ns="$1"
    shift
    ip -n "${ns}" "$@"
}

# True when the pid in the file is a live simulator, so that a recycled pid is never signalled.
simulator_alive() {
    local pid="$1"
    [[ -n "${pid}" && -r "/proc/${pid}/cmdline" ]] && tr '\0' ' ' <"/proc/${pid}/cmdline" | grep -q vantrel-devsim
}

stop_simulator() {
    local lan="$1"
    local pidfile="${RUN_DIR}/${P}-${lan}.pid"
    [[ -f "${pidfile}" ]] || return 0
    local pid
    pid="$(cat "${pidfile}")"
    if simulator_alive "${pid}"; then
        kill -TERM "${pid}" 2>/dev/null || true
        # The simulator removes the addresses it added before it exits.
        for _ in $(seq 50); do
            simulator_alive "${pid}" || break
            sleep 0.1
        done
        if simulator_alive "${pid}"; then
            echo "lab.sh: ${P}-${lan}: simulator ${pid} ignored SIGTERM; killing it" >&2
            kill -KILL "${pid}" 2>/dev/null || true
        fi
    fi
    rm -f "${pidfile}"
}

lab_down() {
    need_root
    for lan in "${LANS[@]}"; do stop_simulator "${lan}"; done
    for ns in "${NAMESPACES[@]}"; do
        if namespace_exists "${ns}"; then ip netns del "${ns}"; fi
    done
    rm -f "${RUN_DIR}/${P}-"*.log
    rm -rf "${RUN_DIR}/${P}-"lan*-tftp
}

leftovers() {
    local ns
    for ns in "${NAMESPACES[@]}"; do
        namespace_exists "${ns}" && return 0
    done
    compgen -G "${RUN_DIR}/${P}-*.pid" >/dev/null
}

# Source checks would drop the factory-address device's broadcast reply: the host has no route
# back to 10.200.0.0/24, just like a computer meeting a device fresh from the factory.
loose_source_checks() {
    local ns="$1"
    shift
    local names=(all default "$@")
    for name in "${names[@]}"; do
        ip netns exec "${ns}" sysctl -qw "net.ipv4.conf.${name}.rp_filter=0"
    done
}

start_simulator() {
    local lan="$1" devsim="$2"
    local ns="${P}-${lan}"
    local log="${RUN_DIR}/${ns}.log"
    local pidfile="${RUN_DIR}/${ns}.pid"
    local tftp_dir="${RUN_DIR}/${ns}-tftp"
    mkdir -p "${tftp_dir}"
    # ip netns exec replaces itself with the simulator, so $! is the simulator's pid.
    ip netns exec "${ns}" "${devsim}" --config "${ROOT}/tools/lab/${lan}.json" \
        --assign-addresses --interface eth0 --tftp-dir "${tftp_dir}" >"${log}" 2>&1 </dev/null &
    echo $! >"${pidfile}"
    local pid
    pid="$(cat "${pidfile}")"
    for _ in $(seq $((READY_SECONDS * 10))); do
        if grep -q "ready," "${log}"; then
            echo "lab.sh: ${ns}: $(grep "ready," "${log}" | head -n 1)"
            return 0
        fi
        if ! kill -0 "${pid}" 2>/dev/null; then break; fi
        sleep 0.1
    done
    echo "lab.sh: ${ns}: the simulator didn't get ready; its log (${log}):" >&2
    sed 's/^/    /' "${log}" >&2 || true
    return 1
}

lab_up() {
    need_root
    local devsim
    devsim="$(devsim_path)"
    if leftovers; then
        echo "lab.sh: taking down the old ${P} lab first"
        lab_down
    fi
    mkdir -p "${RUN_DIR}"

    for ns in "${NAMESPACES[@]}"; do
        ip netns add "${ns}"
        in_ns "${ns}" link set lo up
    done
    # Each veth is made inside the host namespace with its peer placed straight into its LAN's
    # namespace: nothing ever appears in the machine's own namespace.
    in_ns "${HOST}" link add lan1 type veth peer name eth0 netns "${P}-lan1"
    in_ns "${HOST}" link add lan2 type veth peer name eth0 netns "${P}-lan2"
    in_ns "${HOST}" link add wan type veth peer name eth0 netns "${ROUTER}"
    in_ns "${ROUTER}" link add eth1 type veth peer name eth0 netns "${P}-lan3"
    loose_source_checks "${HOST}" lan1 lan2
    ip netns exec "${ROUTER}" sysctl -qw net.ipv4.ip_forward=1

    in_ns "${HOST}" addr add 192.168.71.1/24 dev lan1
    in_ns "${HOST}" addr add 192.168.71.2/24 dev lan1
    in_ns "${HOST}" addr add 10.71.2.1/24 dev lan2
    in_ns "${HOST}" addr add 172.20.71.1/24 dev lan2
    in_ns "${P}-lan1" addr add 192.168.71.254/24 dev eth0
    in_ns "${P}-lan2" addr add 10.71.2.254/24 dev eth0
    in_ns "${P}-lan2" addr add 172.20.71.254/24 dev eth0
    in_ns "${HOST}" addr add 10.71.9.1/30 dev wan
    in_ns "${ROUTER}" addr add 10.71.9.2/30 dev eth0
    in_ns "${ROUTER}" addr add 10.71.3.254/24 dev eth1
    in_ns "${P}-lan3" addr add 10.71.3.253/24 dev eth0
    for ns in "${NAMESPACES[@]}"; do
        for dev in $(in_ns "${ns}" -o link show | awk -F': ' '{print $2}' | cut -d@ -f1); do
            in_ns "${ns}" link set "${dev}" up
        done
    done
    # Routes need their links up.
    in_ns "${HOST}" route add 10.71.3.0/24 via 10.71.9.2
    in_ns "${P}-lan3" route add default via 10.71.3.254

    for lan in "${LANS[@]}"; do
        if ! start_simulator "${lan}" "${devsim}"; then
            lab_down
            die "lab not started"
        fi
    done
    echo "lab.sh: lab ${P} is up; try: $0 exec <build>/vantrel-cli scan --seconds 3"
    echo "lab.sh: 10.71.3.10 (Remote Controller) is behind a router: found only by a scan with --target 10.71.3.0/24; it obeys commands by IP"
}

lab_status() {
    need_root
    local any=0
    for ns in "${NAMESPACES[@]}"; do
        if namespace_exists "${ns}"; then
            any=1
            echo "${ns}:"
            in_ns "${ns}" -brief -4 addr show | sed 's/^/    /'
        fi
    done
    [[ ${any} -eq 1 ]] || {
        echo "lab ${P} is down"
        return 0
    }
    for lan in "${LANS[@]}"; do
        local pidfile="${RUN_DIR}/${P}-${lan}.pid" pid=""
        [[ -f "${pidfile}" ]] && pid="$(cat "${pidfile}")"
        if simulator_alive "${pid}"; then
            echo "simulator ${P}-${lan}: running (pid ${pid}), log ${RUN_DIR}/${P}-${lan}.log, uploads in ${RUN_DIR}/${P}-${lan}-tftp"
        else
            echo "simulator ${P}-${lan}: not running, log ${RUN_DIR}/${P}-${lan}.log"
        fi
    done
}

case "${1:-}" in
    up) lab_up ;;
    down) lab_down ;;
    exec)
        shift
        [[ $# -gt 0 ]] || die "usage: $0 exec CMD..."
        need_root
        namespace_exists "${HOST}" || die "lab ${P} is down; run $0 up first"
        exec ip netns exec "${HOST}" "$@"
        ;;
    status) lab_status ;;
    *)
        echo "usage: $0 up|down|exec CMD...|status   (env VTLAB_PREFIX, VANTREL_BUILD_DIR)" >&2
        exit 2
        ;;
esac
