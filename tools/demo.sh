#!/usr/bin/env bash
# Installs what is needed, builds Vantrel and runs it inside the demo lab of simulated devices.
# Everything it sends stays inside the lab's network namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "demo.sh: the demo lab's network namespaces need root: sudo $0" >&2
    exit 1
fi
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vantrel-cli vantrel-devsim
trap 'VANTREL_BUILD_DIR=build bash tools/lab.sh down' EXIT
VANTREL_BUILD_DIR=build bash tools/lab.sh up
VANTREL_BUILD_DIR=build bash tools/lab.sh exec build/vantrel-cli scan "$@"
