#!/bin/bash
# Installs everything the tests need, then builds and runs every test: the unit
# and program tests in the debug, asan and tsan builds, the Windows cross-build
# and its run under Wine, the fuzzers for a short while, and the packages.
#   scripts/test.sh            everything
#   KELVORA_STAGES="debug asan" scripts/test.sh    only the named stages
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
stages=${KELVORA_STAGES:-"lint debug asan tsan windows wine fuzz package"}
export KELVORA_WERROR=ON

scripts/install-packages.sh scripts/packages/build.txt scripts/packages/test.txt scripts/packages/windows.txt \
    scripts/packages/package.txt
scripts/install-npm.sh

failed=()
passed=()
stage() {  # stage NAME COMMAND...
    local name=$1
    shift
    echo "==== $name"
    if "$@"; then passed+=("$name"); else echo "==== $name FAILED"; failed+=("$name"); fi
}

lint() {
    # Per-system code stays in the platform layer and the two front ends.
    if grep -rnE '#\s*if(def)?\s*(defined\()?\s*_WIN32' intake logbook squares http kml map/*.cpp map/*.h app/*.cpp app/*.h; then
        echo "system checks outside the platform layer and the front ends" >&2
        return 1
    fi
    # Every C++ file as .clang-format lays it out (clang-format -i FILE mends one).
    local files
    mapfile -t files < <(find . \( -path ./build -o -path '*/node_modules' -o -path './.git' \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
    if ! clang-format --dry-run -Werror "${files[@]}"; then
        echo "C++ files not formatted as .clang-format says" >&2
        return 1
    fi
}

ctest_preset() {
    local preset=$1
    cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" -j"$jobs" &&
        ctest --preset "$preset" -j"$jobs"
}

tsan_build() {
    # ThreadSanitizer cannot map its shadow memory with the newest kernels'
    # address randomisation; lower it for this run where we may.
    local bits
    bits=$(sysctl -n vm.mmap_rnd_bits 2>/dev/null || echo 0)
    if [ "$bits" -gt 28 ] && [ -w /proc/sys/vm/mmap_rnd_bits ]; then sysctl -qw vm.mmap_rnd_bits=28; fi
    ctest_preset tsan
}

windows_build() {
    cmake --preset windows >/dev/null && cmake --build --preset windows -j"$jobs"
}

wine_tests() {
    [ -x tests/wine/run.sh ] || { echo "no Wine tests yet"; return 0; }
    tests/wine/run.sh "$root/build/windows/app/kelvora.exe" "$root/build/debug/app/kelvora"
}

fuzz_tests() {
    [ -x fuzz/run.sh ] || { echo "no fuzzers yet"; return 0; }
    fuzz/run.sh "${KELVORA_FUZZ_SECONDS:-60}"
}

for s in $stages; do
    case $s in
    lint) stage lint lint ;;
    debug) stage debug ctest_preset debug ;;
    asan) stage asan ctest_preset asan ;;
    tsan) stage tsan tsan_build ;;
    windows) stage windows windows_build ;;
    wine) stage wine wine_tests ;;
    fuzz) stage fuzz fuzz_tests ;;
    package) stage package tests/package/run.sh ;;  # the packages, built twice, and their checks
    *) echo "unknown stage $s" >&2; failed+=("$s") ;;
    esac
done

echo "==== stages passed: ${passed[*]:-none}"
echo "stages: ${#passed[@]} passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
    echo "==== stages failed: ${failed[*]}"
    exit 1
fi
