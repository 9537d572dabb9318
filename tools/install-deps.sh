#!/usr/bin/env bash
# Installs what building, running and testing Vantrel needs, from Debian 12's packages.
# Usage: tools/install-deps.sh [--bench]   (--bench: also the benchmarks' own tools)
set -euo pipefail
# As a normal user it asks sudo; as root (a machine without sudo) it just runs.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps.sh: run as root" >&2; exit 1; }
    exec sudo bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    ca-certificates cmake make g++ clang libclang-rt-14-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev nlohmann-json3-dev qt6-base-dev libsqlite3-dev libssl-dev \
    iproute2 procps >/dev/null

# The package and its checks: manual pages from --help, the icon's PNGs from its SVG, the
# package's dependencies (dpkg-dev, file), lintian and the validators, man to read the pages,
# nftables for the doctor's firewall check and its tests.
apt-get install -y -qq --no-install-recommends \
    help2man librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream man-db nftables \
    >/dev/null
# The Windows build: MinGW-w64 (the posix thread model, for std::thread), Wine to run its tests,
# Xvfb for its window, NSIS for its installer.
apt-get install -y -qq --no-install-recommends \
    g++-mingw-w64-x86-64-posix mingw-w64 wine64 xvfb nsis >/dev/null

# TFTP servers and clients that the upload tests and the benchmark start themselves, in
# namespaces. tftpd-hpa's package would start a system service on port 69: a policy that refuses
# every start keeps it off during the install, and one that ran before is stopped. atftpd's package
# conflicts with tftpd-hpa's, so its program is unpacked beside, never installed as a service.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=yes
fi
apt-get install -y -qq --no-install-recommends tftpd-hpa tftp-hpa curl libpcre2-8-0 libwrap0 \
    >/dev/null
[ "$own_policy" = yes ] && rm -f "$policy"
if [ -x /etc/init.d/tftpd-hpa ]; then /etc/init.d/tftpd-hpa stop >/dev/null 2>&1 || true; fi
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
fi
# PostgreSQL: libpq for the shared store's driver, and the server programs (initdb, pg_ctl,
# psql) that its tests run in a folder of their own. Debian's package would make and start a
# system cluster on port 5432: the same refusing policy keeps it off, and one that ran before is
# stopped and disabled (its data is left alone).
own_policy=no
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=yes
fi
apt-get install -y -qq --no-install-recommends postgresql libpq-dev pkg-config >/dev/null
[ "$own_policy" = yes ] && rm -f "$policy"
if command -v pg_lsclusters >/dev/null; then
    pg_lsclusters -h 2>/dev/null | while read -r version cluster _ status _; do
        [ "$status" = online ] && pg_ctlcluster "$version" "$cluster" stop >/dev/null 2>&1 || true
    done
fi
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now postgresql >/dev/null 2>&1 || true
fi
atftpd_root=/opt/vantrel-peers/atftpd
if [ ! -x "$atftpd_root/usr/sbin/atftpd" ]; then
    download=$(mktemp -d)
    chmod 755 "$download"  # apt fetches as its own user
    (cd "$download" && apt-get download -qq atftpd >/dev/null)
    mkdir -p "$atftpd_root"
    dpkg-deb -x "$download"/atftpd_*.deb "$atftpd_root"
    rm -rf "$download"
fi
# SQLite for the Windows build: Debian ships none for MinGW, so the Windows build compiles the
# amalgamation of Debian's own source package (the same version and patches as libsqlite3 here).
# The amalgamation is made once with the source's own Tcl script and kept with the version it came
# from; a new source version makes it again. Needs a deb-src entry for Debian's mirror.
sqlite_root=/opt/vantrel-peers/sqlite
sqlite_sources=/etc/apt/sources.list.d/vantrel-deb-src.sources
if [ ! -e "$sqlite_sources" ]; then
    cat >"$sqlite_sources" <<'SOURCES'
# Source packages for Vantrel's Windows build (tools/install-deps.sh): SQLite's amalgamation.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -qq
fi
sqlite_dsc=$(apt-get source -qq --print-uris sqlite3 | sed -n "s/^'[^']*' \(sqlite3_[^ ]*\.dsc\) .*/\1/p")
[ -n "$sqlite_dsc" ] || { echo "install-deps.sh: no source package of sqlite3" >&2; exit 1; }
if [ "$(cat "$sqlite_root/SOURCE" 2>/dev/null)" != "$sqlite_dsc" ] || [ ! -s "$sqlite_root/sqlite3.c" ]; then
    apt-get install -y -qq --no-install-recommends tcl >/dev/null
    download=$(mktemp -d)
    chown _apt "$download" 2>/dev/null || chmod 777 "$download"  # apt fetches as its own user
    (cd "$download" && apt-get source -qq sqlite3 >/dev/null)
    sqlite_tree=$(find "$download" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')
    mkdir "$download/build"
    (cd "$download/build" && "$sqlite_tree/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
    rm -rf "$sqlite_root.new"
    mkdir -p "$sqlite_root.new"
    cp "$download/build/sqlite3.c" "$download/build/sqlite3.h" "$sqlite_tree/LICENSE.md" \
        "$sqlite_root.new/"
    echo "$sqlite_dsc" >"$sqlite_root.new/SOURCE"
    rm -rf "$sqlite_root" "$download"
    mv "$sqlite_root.new" "$sqlite_root"
fi
# The benchmarks' own tools (bench/, docs/performance.md): the TFTP clients they race (atftp,
# busybox's tftp), GNU time, and XCB for the window's start probe.
if [ "${1:-}" = "--bench" ]; then
    apt-get install -y -qq --no-install-recommends atftp busybox time libxcb1-dev >/dev/null
fi
echo "install-deps.sh: done"
