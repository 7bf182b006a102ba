#!/bin/bash
# Installs everything the tests need, then builds and runs every test: the unit
# and program tests in the debug, asan and tsan builds, the Windows cross-build
# and its run under Wine, the fuzzers for a short while, and the packages.
#   scripts/test.sh            everything
#   KELVORA_STAGES="debug asan" scripts/test.sh    only the named stages
#   KELVORA_JOBS=6 scripts/test.sh                 at most 6 jobs (default: one per core)
# The last line counts the stages: "stages: N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KELVORA_JOBS:-$(nproc)}  # build and test jobs
export KELVORA_WERROR=ON

scripts/install-packages.sh scripts/packages/build.txt scripts/packages/test.txt scripts/packages/windows.txt \
    scripts/packages/package.txt
scripts/install-npm.sh

# Each stage is a function: it returns 0 when it passed, SKIPPED (77) when it
# cannot run on this machine (it says why: no Wine, no network namespaces),
# anything else when it failed. A skipped stage is not counted as passed.
SKIPPED=77

lint() {
    # Per-system code stays in the platform layer and the two front ends.
    if grep -rnE '#\s*if(def)?\s*(defined\()?\s*_WIN32' intake logbook squares http kml routes map/*.cpp map/*.h app/*.cpp app/*.h; then
        echo "system checks outside the platform layer and the front ends" >&2
        return 1
    fi
    # Each folder includes and links only the layers below it.
    if ! python3 scripts/check_layers.py; then
        echo "includes or links that climb a layer or cross to a neighbour" >&2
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
    command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || { echo "no mingw-w64 on this machine"; return $SKIPPED; }
    cmake --preset windows >/dev/null && cmake --build --preset windows -j"$jobs"
}

wine_tests() {
    command -v wine >/dev/null 2>&1 || { echo "no Wine on this machine"; return $SKIPPED; }
    # The Windows program and its probe, the POSIX program as the reference
    # and the browser's driver: built here too when their stages did not run.
    windows_build || return $?
    cmake --preset debug >/dev/null && cmake --build --preset debug -j"$jobs" --target kelvora browser_driver || return 1
    tests/wine/run.sh "$root/build/windows/app/kelvora.exe" "$root/build/debug/app/kelvora"
}

fuzz_tests() {
    fuzz/run.sh "${KELVORA_FUZZ_SECONDS:-60}"
}

# The stages, in the order they run: name, then its function.
STAGES=(
    "lint lint"
    "debug ctest_preset debug"
    "asan ctest_preset asan"
    "tsan tsan_build"
    "windows windows_build"
    "wine wine_tests"
    "fuzz fuzz_tests"
    "package tests/package/run.sh"  # the packages, built twice, and their checks
)

all=""
for entry in "${STAGES[@]}"; do all="$all ${entry%% *}"; done
stages=${KELVORA_STAGES:-$all}

passed=()
failed=()
skipped=()
for s in $stages; do
    command=""
    for entry in "${STAGES[@]}"; do
        [ "${entry%% *}" = "$s" ] && command=${entry#* }
    done
    if [ -z "$command" ]; then
        echo "unknown stage $s (stages:$all)" >&2
        failed+=("$s")
        continue
    fi
    echo "==== $s"
    code=0
    # shellcheck disable=SC2086
    $command || code=$?
    case $code in
    0) passed+=("$s") ;;
    "$SKIPPED") echo "==== $s SKIPPED"; skipped+=("$s") ;;
    *) echo "==== $s FAILED"; failed+=("$s") ;;
    esac
done

echo "==== stages passed: ${passed[*]:-none}"
[ ${#skipped[@]} -eq 0 ] || echo "==== stages skipped: ${skipped[*]}"
[ ${#failed[@]} -eq 0 ] || echo "==== stages failed: ${failed[*]}"
echo "stages: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ]
