#!/usr/bin/env bash
# The Windows package under Wine: the installer puts both programs under Program Files, a
# Start-menu entry for the window and an uninstaller, the installed console program runs, and
# the uninstaller takes the programs away again; the zip holds the two programs.
#
#   tests/win32/installer_test.sh build-win/vantrel-VERSION-win64.exe build-win/vantrel-VERSION-win64.zip
#
# WINEPREFIX, when set, is the prefix; otherwise a new one is made and removed.
set -uo pipefail
installer=$(readlink -f "$1")
zip=$(readlink -f "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix=$(mktemp -d)
    export WINEPREFIX=$own_prefix/prefix
fi
trap '[ -n "$own_prefix" ] && { /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$own_prefix"; }' EXIT
. "$root/tests/win32/checks.sh"
run() { "$root/cmake/wine-run.sh" "$@"; }

check "the zip holds the window and the console program" bash -c \
    "cmake -E tar tf '$zip' | grep -q 'bin/vantrel.exe$' && cmake -E tar tf '$zip' | grep -q 'bin/vantrel-cli.exe$'"

run "$installer" /S
check "the silent install ends well" test $? -eq 0
# wineboot made the prefix: its folders are there now.
programs="$WINEPREFIX/drive_c/Program Files/Vantrel"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vantrel"
check "both programs are installed" test -f "$programs/bin/vantrel.exe" -a -f "$programs/bin/vantrel-cli.exe"
check "the Start menu has the window's entry" test -f "$menu/Vantrel.lnk"
check "an uninstaller is installed" test -f "$programs/Uninstall.exe"
version=$(run 'C:\Program Files\Vantrel\bin\vantrel-cli.exe' --version | tr -d '\r')
check "the installed console program runs" test "$version" = "vantrel-cli $(
    sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
# The uninstaller runs on from a copy of itself: the wait is for the prefix's last process.
run 'C:\Program Files\Vantrel\Uninstall.exe' /S
/usr/lib/wine/wineserver -w
check "the uninstaller removes the programs and the Start-menu entry" \
    test ! -e "$programs/bin/vantrel.exe" -a ! -e "$menu/Vantrel.lnk"

check_tally
