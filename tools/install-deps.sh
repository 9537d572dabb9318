#!/usr/bin/env bash
# Installs what building, running and testing Vantrel needs, from Debian 12's packages.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root (sudo $0)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    ca-certificates cmake make g++ clang libclang-rt-14-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev nlohmann-json3-dev qt6-base-dev \
    iproute2 procps >/dev/null
echo "install-deps.sh: done"
