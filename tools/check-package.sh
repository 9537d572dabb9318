#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it as a user would meet it: its control
# fields and files, lintian, the desktop entry, the metainfo and the manual pages, an install by
# `cmake --install`, and the packaged programs run by an unprivileged user in a namespace lab
# with simulated devices. Root (the lab); nothing leaves the lab's namespaces.
#   tools/check-package.sh [BUILD-DIR]     (default: build, configured and built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
    echo "check-package.sh: run as root (the lab's namespaces)" >&2
    exit 1
fi

fail() {
    echo "check-package.sh: $*" >&2
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "$build is not a configured build tree"
arch=$(dpkg --print-architecture)
deb="$build/vantrel_${version}_${arch}.deb"

scratch=$(mktemp -d /tmp/vantrel-package-XXXXXX)
chmod 755 "$scratch"  # the unprivileged user runs the programs from here
prefix="vtpkg$$"
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    ip netns del "$prefix-host" 2>/dev/null || true
    ip netns del "$prefix-lan" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "-- package"
rm -f "$deb"
cmake --build "$build" --target package >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "the package did not build"
}
[ -f "$deb" ] || fail "no $deb"

info=$(dpkg-deb --info "$deb")
for field in "Package: vantrel" "Version: $version" "Architecture: $arch" "Section: net" \
    "Priority: optional"; do
    grep -qx " $field" <<<"$info" || fail "control field missing: $field"
done
# The dependencies come from the binaries' libraries.
grep -q '^ Depends: .*libqt6widgets6.*libc6' <<<"$info" ||
    grep -q '^ Depends: .*libc6.*libqt6widgets6' <<<"$info" ||
    fail "Depends lacks the binaries' libraries: $(grep '^ Depends' <<<"$info")"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expected=(
    ./usr/bin/vantrel ./usr/bin/vantrel-cli ./usr/bin/vantrel-devsim
    ./usr/share/applications/org.vantrel.Vantrel.desktop
    ./usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/vantrel.svg
    ./usr/share/man/man1/vantrel.1.gz ./usr/share/man/man1/vantrel-cli.1.gz
    ./usr/share/man/man1/vantrel-devsim.1.gz
    ./usr/share/doc/vantrel/copyright ./usr/share/doc/vantrel/changelog.gz
    ./usr/bin/vantrel-agent ./usr/share/man/man1/vantrel-agent.1.gz
    ./usr/lib/systemd/system/vantrel-agent.service ./usr/lib/sysusers.d/vantrel-agent.conf
    ./usr/share/doc/vantrel/examples/agent.conf
)
for size in 16 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png")
done
for path in "${expected[@]}"; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done

echo "-- lintian"
set +e
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
lintian_exit=$?
set -e
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$lintian_exit" -eq 0 ] || fail "lintian found errors"
echo "lintian: $(grep -c '^E:' "$scratch/lintian.log" || true) errors," \
    "$(grep -c '^W:' "$scratch/lintian.log" || true) warnings"

echo "-- desktop entry, metainfo, icons, manual pages"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
chmod 755 "$root"
desktop=$root/usr/share/applications/org.vantrel.Vantrel.desktop
desktop-file-validate "$desktop"
# The menu entry starts a packaged program and shows the packaged icon.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry runs $exec_name, which is not packaged"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
    fail "the desktop entry's icon $icon_name is not packaged"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml" ||
    fail "the metainfo's releases lack $version"
for size in 16 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png"
    # The PNG header holds the width and height as big-endian 32-bit numbers at byte 16.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x$height"
done
for program in vantrel vantrel-cli vantrel-devsim; do
    # Found by name, as `man vantrel-cli` finds it once installed.
    rendered=$(MANWIDTH=80 man --warnings -M "$root/usr/share/man" 1 "$program" 2>"$scratch/man.err")
    [ ! -s "$scratch/man.err" ] || fail "man $program: $(cat "$scratch/man.err")"
    grep -q "EXIT STATUS" <<<"$rendered" || fail "man $program has no EXIT STATUS"
    # Every option of the help is in the page; vantrel-cli's commands list theirs in --help-all.
    help=--help
    [ "$program" = vantrel-cli ] && help=--help-all
    for option in $("$root/usr/bin/$program" $help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" <<<"$rendered" || fail "man $program lacks $option"
    done
done

echo "-- cmake --install"
DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /usr >/dev/null
for path in "${expected[@]}"; do
    case "$path" in ./usr/share/doc/*) continue ;; esac
    [ -e "$scratch/destdir/${path#./}" ] || fail "cmake --install lacks ${path#./}"
done

echo "-- the packaged programs as an unprivileged user, in a lab"
ip netns add "$prefix-host"
ip netns add "$prefix-lan"
ip link add "${prefix}a" netns "$prefix-host" type veth peer name "${prefix}b" netns "$prefix-lan"
ip -n "$prefix-host" link set "${prefix}a" name lan1
ip -n "$prefix-lan" link set "${prefix}b" name eth0
for ns in "$prefix-host" "$prefix-lan"; do ip -n "$ns" link set lo up; done
ip -n "$prefix-host" link set lan1 up
ip -n "$prefix-lan" link set eth0 up
ip -n "$prefix-host" addr add 192.168.71.1/24 dev lan1
ip -n "$prefix-lan" addr add 192.168.71.254/24 dev eth0
ip -n "$prefix-host" route add default via 192.168.71.254
for conf in all default lan1; do
    ip netns exec "$prefix-host" sysctl -qw "net.ipv4.conf.$conf.rp_filter=0"
done
cat >"$scratch/devices.json" <<'EOF'
{"devices": [
  {"ip": "192.168.71.10", "mac": "02:56:54:47:01:0A", "name": "Camera", "type": "VT-CAM200"},
  {"ip": "10.200.0.50", "mac": "02:56:54:C8:00:32", "name": "Factory Default", "type": "VT-IO4",
   "reply": "broadcast"}]}
EOF
ip netns exec "$prefix-lan" "$root/usr/bin/vantrel-devsim" --config "$scratch/devices.json" \
    --assign-addresses --interface eth0 2>"$scratch/devsim.log" &
sim_pid=$!
for _ in $(seq 50); do grep -q ready "$scratch/devsim.log" && break; sleep 0.1; done
grep -q ready "$scratch/devsim.log" || fail "the simulator did not start: $(cat "$scratch/devsim.log")"

as_nobody() {
    ip netns exec "$prefix-host" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        --inh-caps=-all --bounding-set=-all -- env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"
}
scan=$(as_nobody "$root/usr/bin/vantrel-cli" scan --seconds 2 --json 2>"$scratch/scan.err") ||
    fail "scan as nobody failed: $(cat "$scratch/scan.err")"
for ip in 192.168.71.10 10.200.0.50; do
    grep -q "\"ip\": \"$ip\"" <<<"$scan" || fail "scan as nobody missed $ip: $scan"
done
echo "scan as nobody: both devices found"

set +e
doctor=$(as_nobody "$root/usr/bin/vantrel-cli" doctor)
doctor_exit=$?
set -e
echo "$doctor"
[ "$doctor_exit" -eq 0 ] || fail "doctor as nobody exited $doctor_exit in a clean lab"
grep -q '^WARN  firewall: the firewall rules can be read only as root' <<<"$doctor" ||
    fail "doctor as nobody does not say the firewall needs root"

# The window starts from the package's files for the same user (no display: offscreen) and
# stays up until it is stopped.
set +e
as_nobody QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/vantrel" >"$scratch/gui.log" 2>&1
gui_exit=$?
set -e
[ "$gui_exit" -eq 124 ] || fail "the window ended by itself ($gui_exit): $(cat "$scratch/gui.log")"
echo "check-package.sh: $deb is good"
