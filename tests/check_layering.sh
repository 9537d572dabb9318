#!/usr/bin/env bash
# The layering rule as a test: the engine knows no toolkit and no front end and its folders stand
# side by side over net/; the platform's contracts and its three halves (Qt, Win32, POSIX) know
# no window and none of the other halves; the windows under ui/ are written once, against the
# contracts, with no toolkit and no Windows header; the console and the shared front-end code
# (and the site agent) know no window and no Windows header either; only the store's SQLite driver
# includes SQLite, only its PostgreSQL driver includes libpq, and the store includes no engine and
# no front end; the simulator knows only the network layer and the upload's packet layout; the
# campaign knows the engine and the store's interface, nothing above.
# Usage: check_layering.sh SOURCE_DIR   (exit 0 when every include keeps to the rule)
# Usage: check_layering.sh --self-test  (plants one break of each rule and expects it found)
set -euo pipefail

QT='<Q[A-Za-z]*>|<Qt[A-Za-z]*/'
WINDOWS='<(windows|winsock2|ws2tcpip|mswsock|iphlpapi|commctrl|commdlg|shellapi|shlobj|winreg)\.h>'
ENGINE_ABOVE_NET='"(discovery|commands|upload)/'

check() {
    local root=$1 found=0
    cd "$root"
    # folders (each on its own, not its subfolders), then the includes that break the rule for
    # them, then why
    local rules=(
        "net discovery commands upload|$QT|\"ui/|\"tools/|\"platform/(qt|win32|posix)/|the engine includes no toolkit, no front end and no platform half"
        "discovery commands upload|$WINDOWS|the engine above the sockets includes no Windows header"
        "net|$ENGINE_ABOVE_NET|the network layer includes nothing above it"
        "discovery|\"(commands|upload)/|the engine's folders stand side by side over net/"
        "commands|\"(discovery|upload)/|the engine's folders stand side by side over net/"
        "upload|\"(discovery|commands)/|the engine's folders stand side by side over net/"
        "platform|$QT|\"ui/|\"platform/(qt|win32|posix)/|$ENGINE_ABOVE_NET|\"net/|the contracts include no toolkit header and nothing above them"
        "platform/posix|$QT|$WINDOWS|\"platform/(qt|win32)/|\"ui/|\"net/|$ENGINE_ABOVE_NET|the POSIX half includes no toolkit and no other half"
        "platform/qt|$WINDOWS|\"platform/(win32|posix)/|\"ui/|\"net/|$ENGINE_ABOVE_NET|the Qt half includes no Windows header and no other half"
        "platform/win32|$QT|\"platform/(qt|posix)/|\"ui/|\"net/|$ENGINE_ABOVE_NET|the Win32 half includes no Qt header and no other half"
        "ui|$QT|$WINDOWS|\"platform/(qt|win32|posix)/|the windows are written once: no toolkit and no Windows header"
        "ui/cli ui/common ui/agent|$QT|$WINDOWS|\"platform/(qt|win32|posix)/|\"ui/(kevrin_dlg|kevrin_flow|about_dlg|command_target_dlg|dlg_|resources)|the console and the shared front-end code include no toolkit, no Windows header and no window"
        "net discovery commands upload platform platform/posix platform/qt platform/win32 ui ui/cli ui/common ui/agent tools/devsim store store/postgresql|<sqlite3\\.h>|only the store's SQLite driver includes SQLite: its SQL stays in store/sqlite/"
        "net discovery commands upload platform platform/posix platform/qt platform/win32 ui ui/cli ui/common ui/agent tools/devsim store store/sqlite|<libpq-fe\\.h>|<libpq/|<postgres|only the store's PostgreSQL driver includes libpq: its SQL stays in store/postgresql/"
        "net discovery commands upload platform tools/devsim|\"store/|the engine, the platform and the simulator know no store"
        "store store/sqlite store/postgresql|$QT|$WINDOWS|\"(net|discovery|commands|upload|platform|ui|tools)/|the store knows no engine, no front end and no toolkit"
        "campaign|$QT|$WINDOWS|\"ui/|\"tools/|\"platform/(qt|win32|posix)/|\"store/(sqlite|postgresql)/|<sqlite3\\.h>|<libpq-fe\\.h>|the campaign is engine code every front end drives: no toolkit, no front end, only the store's interface"
        "net discovery commands upload store store/sqlite store/postgresql|\"campaign/|the campaign sits above the engine and the store: nothing below includes it"
        "tools/devsim|$QT|$WINDOWS|\"ui/|\"platform/(qt|win32|posix)/|$ENGINE_ABOVE_NET|the simulator includes no toolkit, no front end and only the network layer of the engine"
    )
    # The contract header is where the dialog code gets its toolkit's half; the simulator's TFTP
    # server speaks the opcodes the upload client sends.
    local allowed='^(platform/dialog\.h:[0-9]+:#include "platform/(qt|win32)/dialog_window\.h"|tools/devsim/tftp_server\.cpp:[0-9]+:#include "upload/tftp_packets\.h")$'
    local rule
    for rule in "${rules[@]}"; do
        local dirs=${rule%%|*} rest=${rule#*|}
        local why=${rest##*|} pattern=${rest%|*}
        local dir
        for dir in $dirs; do
            [ -d "$dir" ] || continue
            local hits
            hits=$(find "$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
                xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*($pattern)" |
                grep -vE "$allowed" || true)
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
    mkdir -p "$tree"/{net,discovery,commands,upload,campaign,platform/{qt,win32,posix},ui/{cli,common,agent},tools/devsim,store/{sqlite,postgresql}}
    fine=('platform/qt/fine.cpp|#include <QWidget>' 'platform/win32/fine.cpp|#include <windows.h>'
        'platform/dialog.h|#include "platform/qt/dialog_window.h"'
        'discovery/fine.cpp|#include "net/udp_endpoint.h"' 'ui/fine.cpp|#include "platform/dialog.h"'
        'net/fine.cpp|#include <winsock2.h>' 'ui/cli/fine.cpp|#include "ui/common/device_rows.h"'
        'store/sqlite/fine.cpp|#include <sqlite3.h>' 'store/postgresql/fine.cpp|#include <libpq-fe.h>'
        'ui/cli/store.cpp|#include "store/store.h"'
        'campaign/fine.cpp|#include "store/store.h"' 'campaign/fine2.cpp|#include "upload/firmware_file.h"'
        'ui/cli/campaign.cpp|#include "campaign/campaign_runner.h"')
    for f in "${fine[@]}"; do echo "${f#*|}" >"$tree/${f%%|*}"; done
    check "$tree" >/dev/null || { echo "a clean tree was refused"; exit 1; }
    breaks=('discovery/a.cpp|#include <QString>' 'platform/b.h|#include "platform/qt/dialog.h"'
        'ui/cli/c.cpp|#  include "ui/kevrin_dlg.h"' 'net/d.cpp|#include "upload/tftp_packets.h"'
        'net/e.h|#include "ui/cli/console_scan.h"' 'ui/f.cpp|#include <QWidget>'
        'ui/g.cpp|#include <windows.h>' 'ui/h.h|#include "platform/qt/dialog_window.h"'
        'platform/qt/i.cpp|#include "platform/win32/dialog_window.h"'
        'platform/win32/j.cpp|#include <QDialog>' 'platform/posix/k.cpp|#include <windows.h>'
        'upload/l.cpp|#include "discovery/device_table.h"' 'commands/m.cpp|#include <commctrl.h>'
        'ui/common/n.cpp|#include <QtCore/QString>' 'tools/devsim/o.cpp|#include "ui/kevrin_dlg.h"'
        'platform/p.h|#include "ui/resources.h"' 'ui/cli/q.cpp|#include <windows.h>'
        'ui/cli/q2.cpp|#include <sqlite3.h>' 'store/r.h|#include "net/address_text.h"'
        'discovery/s.cpp|#include "store/store.h"'
        'campaign/t.cpp|#include "store/sqlite/sqlite_store.h"' 'campaign/u.cpp|#include <sqlite3.h>'
        'campaign/v.cpp|#include "ui/cli/console_scan.h"' 'campaign/w.cpp|#include <QObject>'
        'campaign/x.cpp|#include <windows.h>' 'upload/y.cpp|#include "campaign/campaign_runner.h"'
        'store/z.cpp|#include "campaign/campaign_runner.h"'
        'store/sqlite/t.cpp|#include <libpq-fe.h>'
        'store/postgresql/u.cpp|#include <sqlite3.h>' 'ui/cli/v.cpp|#include <libpq-fe.h>'
        'store/postgresql/w.cpp|#include "ui/cli/console_store.h"' 'ui/agent/x.cpp|#include <libpq-fe.h>'
        'ui/agent/y.cpp|#include "ui/kevrin_dlg.h"' 'campaign/pq.cpp|#include <libpq-fe.h>')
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
