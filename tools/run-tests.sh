#!/usr/bin/env bash
# Builds Vantrel and runs its tests: a normal build, an ASan+UBSan build, the engine's threaded
# tests and the windows under TSan, a bounded fuzz run, and the Windows cross build with its tests
# under Wine and its installer. Network tests build their own namespaces (root); the window tests
# run headless.
set -euo pipefail
cd "$(dirname "$0")/.."
# As a normal user it asks sudo; as root (a machine without sudo) it just runs.
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
    exec sudo env CI="${CI:-}" VANTREL_WERROR="${VANTREL_WERROR:-}" \
        VANTREL_FUZZ_SECONDS="${VANTREL_FUZZ_SECONDS:-10}" bash "$0" "$@"
fi
jobs=$(nproc)
werror=${VANTREL_WERROR:-OFF}
[ "${CI:-}" = "true" ] && werror=ON
fuzz_seconds=${VANTREL_FUZZ_SECONDS:-10}

build() {  # dir, then extra cmake arguments
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== normal build, with the benchmarks (built, not run: they time whole processes by hand)"
build build -DVANTREL_BUILD_BENCH=ON
# The close-during-jobs rounds run once, in the ASan build below.
(cd build && ctest --output-on-failure -LE close)

echo "== Debian package: lintian, validators, manual pages, run by a normal user"
bash tools/check-package.sh build

echo "== ASan+UBSan build"
build build-asan -DVANTREL_SANITIZE=address
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure)

echo "== TSan build, engine and window tests"
build build-tsan -DVANTREL_SANITIZE=thread
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 \
suppressions=$PWD/../tests/tsan.supp" ctest --output-on-failure -L 'engine|gui')

echo "== fuzz (clang, ASan+UBSan, ${fuzz_seconds} s per target)"
build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_FUZZ=ON \
    -DVANTREL_FUZZ_SECONDS="$fuzz_seconds"
(cd build-fuzz && ctest --output-on-failure -L fuzz)

echo "== Windows cross build (MinGW-w64) and Wine tests"
# The Wine lab test takes its simulator from the normal build above. Every run gets a fresh Wine
# prefix of its own, removed at the end.
wine_prefix=$(mktemp -d)
trap 'WINEPREFIX="$wine_prefix/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$wine_prefix"' EXIT
build build-win --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
(cd build-win && WINEPREFIX="$wine_prefix/prefix" ctest --output-on-failure)
(cd build-win && cpack -C Release >/dev/null)
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINEPREFIX="$wine_prefix/prefix" tests/win32/installer_test.sh \
    "build-win/vantrel-$version-win64.exe" "build-win/vantrel-$version-win64.zip"
