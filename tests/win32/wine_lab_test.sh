#!/usr/bin/env bash
# vantrel-cli.exe under Wine in the demo lab (tools/lab.sh, namespaces only): the scan finds the
# lab's devices, the foreign-subnet one included; reboot and set-address reach devices by MAC
# on both LANs and by IP across the router; an upload to tftpd-hpa arrives byte-identical. And
# the window (vantrel_window_tests.exe, its lab cases, each on an Xvfb display of its own) scans
# by keyboard, reboots exactly the rows selected (through sorts and a filter), uploads one file
# to two devices at once and moves two devices by an address sequence, as the simulators' logs
# and stores show. The console's
# scans and jobs are remembered in its default store under LOCALAPPDATA and read back (journal,
# history, scan --compare last), and two scans and a reboot at once all land in one store.
# Needs root (namespaces) and the Linux build's vantrel-devsim (VANTREL_BUILD_DIR, default
# build). Exit 77 (skipped) without root.
#
#   tests/win32/wine_lab_test.sh build-win/vantrel-cli.exe build-win/tests/win32/vantrel_window_tests.exe
set -uo pipefail
exe=$(readlink -f "$1")
window_tests=$(readlink -f "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "wine_lab_test: needs root for its namespaces: skipped"
    exit 77
fi
export VTLAB_PREFIX=vtw$$
host=${VTLAB_PREFIX}-host
scratch=$(mktemp -d)
tftpd_pid=
. "$root/tests/win32/checks.sh"
check_details=$scratch/err.txt

cleanup() {
    [ -n "$tftpd_pid" ] && kill "$tftpd_pid" 2>/dev/null
    "$root/tools/lab.sh" down >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cli_to() {  # name, arguments: vantrel-cli.exe in the lab's host namespace; $scratch/name.out, .err
    local name=$1
    shift
    ip netns exec "$host" "$root/cmake/wine-run.sh" "$exe" "$@" >"$scratch/$name" 2>"$scratch/$name.e"
    local code=$?
    tr -d '\r' <"$scratch/$name" >"$scratch/$name.out"
    tr -d '\r' <"$scratch/$name.e" >"$scratch/$name.err"
    return $code
}
cli() {  # runs vantrel-cli.exe in the lab's host namespace; stdout to $scratch/out.txt, stderr err.txt
    cli_to last "$@"
    local code=$?
    cp "$scratch/last.out" "$scratch/out.txt"
    cp "$scratch/last.err" "$scratch/err.txt"
    return $code
}
out_has() { grep -q -- "$1" "$scratch/out.txt"; }
err_has() { grep -q -- "$1" "$scratch/err.txt"; }
lab_log_has() {  # lan, text: the simulator of that LAN logged it
    grep -q -- "$2" "/run/vantrel-lab/${VTLAB_PREFIX}-$1.log"
}
wait_for_log() {  # lan, text: up to 10 s, for commands the simulator takes asynchronously
    for _ in $(seq 50); do lab_log_has "$1" "$2" && return 0; sleep 0.2; done
    return 1
}
reboots_are() {  # lan, device name, count: its simulator logged exactly that many reboots of it
    local log="/run/vantrel-lab/${VTLAB_PREFIX}-$1.log" count
    # Up to 10 s for the count to be reached, as wait_for_log; then it must not be passed.
    for _ in $(seq 50); do
        count=$(grep -c -- "$2 (.*: reboot by" "$log")
        [ "$count" -ge "$3" ] && break
        sleep 0.2
    done
    [ "$count" -eq "$3" ]
}
window_case() {  # gtest filter, VAR=value...: one lab case of the window, in the host namespace
    local filter=$1
    shift
    ip netns exec "$host" env VANTREL_WINE_LAB=1 "$@" "$root/tests/win32/with_xvfb.sh" \
        "$root/cmake/wine-run.sh" "$window_tests" --gtest_filter="$filter" >"$scratch/err" 2>&1
    local code=$?
    tr -d '\r' <"$scratch/err" >"$scratch/err.txt"
    [ $code -eq 0 ] && grep -q '1 test.*ran' "$scratch/err.txt" && ! grep -q SKIPPED "$scratch/err.txt"
}

touch "$scratch/err.txt"
# What this run records: the default store may hold earlier runs' (a prefix kept in the build).
since=$(date '+%Y-%m-%dT%H:%M:%S')
"$root/tools/lab.sh" up >"$scratch/lab.txt" 2>&1 || { cat "$scratch/lab.txt"; exit 1; }

# The scan: every device a broadcast reaches, the factory-address one in a foreign subnet too.
cli scan --seconds 3
check "scan exits 0 after Scan finished." err_has "Scan finished."
for device in "10.200.0.50" "192.168.71.10" "192.168.71.11" "10.71.2.10" "02:56:54:00:00:AA"; do
    check "scan lists $device" out_has "$device"
done
check "scan does not reach behind the router" bash -c "! grep -q 10.71.3.10 '$scratch/out.txt'"
cli scan --seconds 3 --json
check "scan --json prints the devices as JSON" out_has '"mac": "02:56:54:C8:00:32"'

# The window, by keyboard: Tab to Scan, Space; the list then shows the devices.
check "the window scans by keyboard and lists the devices" window_case '*LabScanByKeyboard*'

# Reboot by MAC on each LAN: there is no default route, so each interface needs a broadcast of
# its own.
cli reboot --mac 02:56:54:47:01:0A
check "reboot by MAC on lan1 is sent" err_has "Reboot packet sent to: 02:56:54:47:01:0A"
check "reboot by MAC reaches the lan1 device" wait_for_log lan1 "Lab Camera 1.*reboot"
cli reboot --mac 02:56:54:47:02:0A
check "reboot by MAC reaches the lan2 device" wait_for_log lan2 "Lab Gateway.*reboot"

# Set-address by MAC (the foreign-subnet device, acknowledged by broadcast) and by IP across the
# router (acknowledged from the new address).
cli set-ip --mac 02:56:54:C8:00:32 --new-ip 192.168.71.50 --mask 255.255.255.0
check "set-ip by MAC is acknowledged" err_has "Set IP address command sent OK"
check "set-ip by MAC moved the device" wait_for_log lan1 "192.168.71.50"
cli set-ip --ip 10.71.3.10 --new-ip 10.71.3.11 --mask 255.255.255.0 --gateway 10.71.3.254
check "set-ip by IP across the router is acknowledged" err_has "Set IP address command sent OK"
# By IP at its new address: a device that reboots answers nothing for a while, so this comes last.
cli reboot --ip 10.71.3.11
check "reboot by IP is sent" err_has "Reboot packet sent to: 10.71.3.11"
check "reboot by IP reaches the device behind the router" wait_for_log lan3 "reboot"
cli scan --seconds 3 --compare last
check "the next scan finds the moved device at its new address" out_has "192.168.71.50"
check "scan --compare last marks the moved device changed" \
    bash -c "grep 192.168.71.50 '$scratch/out.txt' | grep -q changed"

# Upload to tftpd-hpa on an address of its own in lan1's namespace; the simulator holds port 69
# there.
ip -n "${VTLAB_PREFIX}-lan1" addr add 192.168.71.200/24 dev eth0
mkdir -p "$scratch/served" && chmod 777 "$scratch/served"
ip netns exec "${VTLAB_PREFIX}-lan1" /usr/sbin/in.tftpd -L -c -p -u root -s "$scratch/served" \
    -a 192.168.71.200:6969 >"$scratch/tftpd.txt" 2>&1 &
tftpd_pid=$!
# A size that is no multiple of 512.
head -c $((2 * 1024 * 1024 + 77)) /dev/urandom >"$scratch/firmware.bin"
windows_path="Z:$(echo "$scratch/firmware.bin" | tr / '\\')"
sleep 0.5
cli upload --ip 192.168.71.200 --port 6969 "$windows_path"
check "upload ends with Firmware upload finished OK." err_has "Firmware upload finished OK."
check "tftpd-hpa stored the file byte-identical" cmp -s "$scratch/firmware.bin" \
    "$scratch/served/firmware.bin"

# The window's work on selected rows, last: by now the factory device is at home in lan1's subnet
# and the devices the CLI rebooted are up again.
check "the window uploads one file to two selected devices at once" \
    window_case '*Win32WindowLab.OneFileUploadsToTheSelectedDevicesAtOnce' \
    VANTREL_WINE_LAB_FIRMWARE="$windows_path"
check "Lab Camera 1 (lan1) stored the window's upload byte-identical" cmp -s \
    "$scratch/firmware.bin" "/run/vantrel-lab/${VTLAB_PREFIX}-lan1-tftp/192.168.71.10/firmware.bin"
check "Lab Gateway (lan2) stored the window's upload byte-identical" cmp -s \
    "$scratch/firmware.bin" "/run/vantrel-lab/${VTLAB_PREFIX}-lan2-tftp/10.71.2.10/firmware.bin"

# The window reboots the gateway too, which stays silent for 15 s.
check "the window reboots three selected devices, sorted by each heading and filtered, after one confirmation" \
    window_case '*Win32WindowLab.RebootGoesToExactlyTheSelectedDevices'
# Exactly those three, once more each; the others as the CLI's reboots left them.
for expected in "lan1:Lab Switch:1" "lan1:Factory Default:1" "lan2:Lab Gateway:2" \
    "lan1:Lab Camera 1:1" "lan1:Twin Sensor A:0" "lan2:Twin Sensor B:0" "lan2:Lab Meter:0"; do
    IFS=: read -r lan device count <<<"$expected"
    check "after the window's reboot, $device has rebooted $count time(s)" \
        reboots_are "$lan" "$device" "$count"
done

check "the window's address sequence is previewed, refused on a conflict, then applied" \
    window_case '*Win32WindowLab.AddressSequenceIsPreviewedRefusedOnAConflictThenApplied'
check "the sequence moved Factory Default to its first address" \
    wait_for_log lan1 "Factory Default (.*set-address by MAC.*192.168.71.60/24"
check "the sequence moved Lab Camera 1 to the next" \
    wait_for_log lan1 "Lab Camera 1 (.*set-address by MAC.*192.168.71.61/24"
check "the refused sequence sent nothing" \
    bash -c "! grep -q 'set-address.*192.168.71.11/24' '/run/vantrel-lab/${VTLAB_PREFIX}-lan1.log'"

# The console's memory: every scan and job above is in the default store, under LOCALAPPDATA in
# the Wine prefix, and read back.
prefix=${WINEPREFIX:-$(dirname "$exe")/wine-prefix}
check "the console keeps its store under LOCALAPPDATA" bash -c \
    "find '$prefix/drive_c/users' -path '*/AppData/Local/Vantrel/inventory.db' -newer '$scratch/lab.txt' | grep -q ."
cli journal --since "$since" --csv
# A reboot is sent, never acknowledged: its result says so.
for command in scan:ok reboot:sent set-ip:ok upload:ok; do
    result=${command#*:}
    command=${command%:*}
    check "journal reads back this run's $command by vantrel-cli, $result, at an ISO time" grep -qE \
        "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2},vantrel-cli,[^,]*,$command,[^,]*,$result," \
        "$scratch/out.txt"
done
cli history --mac 02:56:54:C8:00:32
check "history shows the device's old address" grep -qE \
    "^[-0-9: ]+ 02:56:54:C8:00:32 +first seen .*10\.200\.0\.50" \
    "$scratch/out.txt"
check "history shows its new address" grep -qE "changed .*192\.168\.71\.50" "$scratch/out.txt"
check "history shows the set-ip job and its result" grep -qE "set-ip.*192\.168\.71\.50.* ok" \
    "$scratch/out.txt"

# Two scans and a reboot at once, into one new store: Windows' file locks under Wine.
at_once="Z:$(echo "$scratch/at-once/inventory.db" | tr / '\\')"
cli_to a scan --seconds 2 --store "$at_once" &
first=$!
cli_to b scan --seconds 2 --store "$at_once" &
second=$!
cli_to c reboot --mac 02:56:54:47:01:0A --store "$at_once" &
wait "$first" "$second" $!
check "commands at once remember without a complaint" \
    bash -c "! grep -h 'Not remembered' '$scratch/a.err' '$scratch/b.err' '$scratch/c.err'"
cli journal --csv --store "$at_once"
check "two scans and a reboot at once are all in the store" \
    test "$(cut -d, -f4 "$scratch/out.txt" | sort | tr '\n' ' ')" = "Command reboot scan scan "

check_tally
