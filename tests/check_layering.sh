#!/usr/bin/env bash
# The layering rule as a test: the engine knows no toolkit and no front end, the console and the
# shared front-end code know no window, and the network layer knows nothing above it.
# Usage: check_layering.sh SOURCE_DIR   (exit 0 when every include keeps to the rule)
# Usage: check_layering.sh --self-test  (plants one break of each rule and expects it found)
set -euo pipefail

check() {
    local root=$1 found=0
    cd "$root"
    # file patterns, then the include that breaks the rule for them, then why
    local rules=(
        'net discovery commands upload|<Q[A-Za-z]*>|<Qt[A-Za-z]*/|"ui/|"platform/qt/|the engine includes no toolkit and no front end'
        'platform|<Q[A-Za-z]*>|<Qt[A-Za-z]*/|"ui/|"platform/qt/|the operating-system seam includes no toolkit and no front end'
        'ui/cli ui/common|<Q[A-Za-z]*>|<Qt[A-Za-z]*/|"platform/qt/|"ui/(kevrin_dlg|about_dlg|dlg_|resources|win32/)|the console and the shared front-end code include no toolkit and no window'
        'net|"(discovery|commands|upload)/|the network layer includes nothing above it'
    )
    local rule
    for rule in "${rules[@]}"; do
        local dirs=${rule%%|*} rest=${rule#*|}
        local why=${rest##*|} pattern=${rest%|*}
        local dir
        for dir in $dirs; do
            [ -d "$dir" ] || continue
            # Only the folder's own files: platform/qt and platform/win32 are back ends of their own.
            local hits
            hits=$(find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
                xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*($pattern)" || true)
            if [ -n "$hits" ]; then
                printf '%s\n  (%s)\n' "$hits" "$why"
                found=1
            fi
        done
    done
    return "$found"
}

if [ "${1:-}" = "--self-test" ]; then
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
    mkdir -p "$tree"/{net,discovery,platform,platform/qt,ui/cli}
    echo '#include <QWidget>' >"$tree/platform/qt/fine.cpp"
    echo '#include "net/udp_endpoint.h"' >"$tree/discovery/fine.cpp"
    check "$tree" >/dev/null || { echo "a clean tree was refused"; exit 1; }
    breaks=('discovery/a.cpp|#include <QString>' 'platform/b.h|#include "platform/qt/dialog.h"'
        'ui/cli/c.cpp|#  include "ui/kevrin_dlg.h"' 'net/d.cpp|#include "upload/tftp_packets.h"'
        'net/e.h|#include "ui/cli/console_scan.h"')
    for b in "${breaks[@]}"; do
        file=${b%%|*}
        echo "${b#*|}" >"$tree/$file"
        if (check "$tree" >/dev/null); then
            echo "not found: ${b#*|} in $file"
            exit 1
        fi
        rm "$tree/$file"
    done
    echo "every planted break was found"
    exit 0
fi

check "${1:?source folder}"
