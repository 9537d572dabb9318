# Sourced by the benchmarks that run programs in network namespaces of their own: the build of
# what they time, and namespaces, background servers and a scratch folder that go again on every
# exit, an interrupted run's included.

# Builds the targets in $build (BUILD, default build-bench); a BUILD that already holds
# vantrel-cli is taken as it is.
bench_build() {  # targets...
    build=${BUILD:-build-bench}
    if [ -z "${BUILD:-}" ] || [ ! -x "$build/vantrel-cli" ]; then
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON >/dev/null
        cmake --build "$build" -j2 --target "$@" >/dev/null
    fi
}

lab_namespaces=()
lab_pids=()
lab_tmp=
lab_cleanup() {
    local pid ns
    # Servers first: a namespace with a process still in it lingers until that process ends.
    for pid in "${lab_pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    for ns in "${lab_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    if [ -n "$lab_tmp" ]; then rm -rf "$lab_tmp"; fi
}
trap lab_cleanup EXIT

# A scratch folder in $tmp.
lab_scratch() {
    tmp=$(mktemp -d /tmp/vantrel-bench-XXXXXX)
    lab_tmp=$tmp
}

# A namespace with its loopback up.
lab_namespace() {  # name
    ip netns add "$1"
    lab_namespaces+=("$1")
    ip -n "$1" link set lo up
}

# A process started in the background that goes with the rest.
lab_started() {  # pid
    lab_pids+=("$1")
}

# tftpd-hpa in the namespace, writing into the folder, on every address of it; returns once it
# listens.
start_tftpd() {  # namespace, folder
    ip netns exec "$1" in.tftpd -L -c -p -u root -s "$2" -a :69 &
    lab_started $!
    for _ in $(seq 100); do
        [ -n "$(ip netns exec "$1" ss -Hlun 'sport = :69')" ] && break
        sleep 0.05
    done
}

# Exits unless each program is there; the hint names the packages that bring them.
require_programs() {  # script name, apt hint, programs...
    local script=$1 hint=$2 program
    shift 2
    for program in "$@"; do
        command -v "$program" >/dev/null || {
            echo "$script: $program missing (apt-get install $hint)" >&2
            exit 1
        }
    done
}
