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
        VANTREL_FUZZ_SECONDS="${VANTREL_FUZZ_SECONDS:-10}" VANTREL_TEST_JOBS="${VANTREL_TEST_JOBS:-8}" \
        bash "$0" "$@"
fi
jobs=$(nproc)
werror=${VANTREL_WERROR:-OFF}
[ "${CI:-}" = "true" ] && werror=ON
fuzz_seconds=${VANTREL_FUZZ_SECONDS:-10}

# Each stage's time, as it ends and all together at the end (docs/ci-time.md).
started=$SECONDS
stage_start=$SECONDS
stage_name=
times=()
stage() {
    if [ -n "$stage_name" ]; then
        times+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
        echo "-- ${times[-1]}"
    fi
    stage_name=$1
    stage_start=$SECONDS
    [ -n "$1" ] && echo "== $1"
    return 0
}
report_times() {
    stage ""
    echo "== stage times"
    printf '%s\n' "${times[@]}"
    printf '%5d s  in all\n' $((SECONDS - started))
}

# -g1: line tables only, all that the sanitizers' and the tests' stack traces read; a fifth to a
# third less compile time than -g, whatever the cores. The package strips its programs anyway.
build() {  # dir, then extra cmake arguments; VANTREL_TARGETS: only these (default: all)
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVANTREL_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" ${VANTREL_TARGETS:+--target $VANTREL_TARGETS}
}

# Tests run eight at a time, whatever the cores: they wait on sockets and timers far more than
# they compute (the normal set: 17 s of CPU in 86 s on 2 cores), and each lab has namespaces of
# its own. What must run alone says so (RUN_SERIAL), and ctest runs it alone.
test_jobs=${VANTREL_TEST_JOBS:-8}
run_ctest() {  # ctest arguments
    ctest --output-on-failure -j "$test_jobs" "$@"
}

stage "normal build, with the benchmarks (built, not run: they time whole processes by hand)"
build build -DVANTREL_BUILD_BENCH=ON
stage "normal tests"
# The close-during-jobs rounds run once, in the ASan build below.
(cd build && run_ctest -LE close)

stage "Debian package: lintian, validators, manual pages, run by a normal user"
bash tools/check-package.sh build

stage "ASan+UBSan build"
build build-asan -DVANTREL_SANITIZE=address
stage "ASan+UBSan tests"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
(cd build-asan && run_ctest -LE close)
# The window closed during each job: all its shards at once, whatever the cores (a round mostly
# waits for the job's next one-second tick), and apart from the rest, as each close is timed.
(cd build-asan && ctest --output-on-failure -L close -j 16)
unset ASAN_OPTIONS UBSAN_OPTIONS

stage "TSan build"
build build-tsan -DVANTREL_SANITIZE=thread
stage "TSan tests, engine and windows"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 \
suppressions=$PWD/../tests/tsan.supp" run_ctest -L 'engine|gui')

stage "fuzz build (clang, ASan+UBSan): the fuzz targets only"
VANTREL_TARGETS=vantrel_fuzz_targets build build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_FUZZ=ON -DVANTREL_FUZZ_SECONDS="$fuzz_seconds"
stage "fuzz, ${fuzz_seconds} s per target"
# The fuzzers compute all the time: one a core, so that each gets its full ten seconds.
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -L fuzz)

stage "Windows cross build (MinGW-w64)"
# The Wine lab test takes its simulator from the normal build above. Every run gets a fresh Wine
# prefix of its own, removed at the end.
wine_prefix=$(mktemp -d)
trap 'WINEPREFIX="$wine_prefix/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$wine_prefix"' EXIT
build build-win --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
stage "Wine tests, the installer and the zip"
# One after the other: they share the one Wine prefix.
(cd build-win && WINEPREFIX="$wine_prefix/prefix" ctest --output-on-failure)
(cd build-win && cpack -C Release >/dev/null)
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINEPREFIX="$wine_prefix/prefix" tests/win32/installer_test.sh \
    "build-win/vantrel-$version-win64.exe" "build-win/vantrel-$version-win64.zip"
report_times
