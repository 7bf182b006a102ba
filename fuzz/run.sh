#!/bin/bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes each for a while.
#   fuzz/run.sh [SECONDS] [TARGET...]    SECONDS per target, 60 if not given;
#                                        TARGET: datagram, request, adif, country (default all)
#   fuzz/run.sh 0                        only replays the seeds and regressions
# For each target it first replays fuzz/regressions/TARGET/ (inputs that once
# failed), then fuzzes from a fresh copy of the seeds: the regressions, and
# for the request target the hand-written requests of fuzz/corpus/request/;
# for the adif target the hand-written files of fuzz/corpus/adif/ and the log
# WSJT-X wrote (tests/data/wsjtx-more/*.adi); for the country target the
# hand-written lists of fuzz/corpus/country/;
# for the datagram target the project's real datagrams (tests/data/wsjtx and
# tests/data/wsjtx-more) and
# every one in ../shared/data/wsjtx when that folder is there (those may not
# be committed).
# Any crash, leak, overflow, undefined behaviour, time-out or broken rule of
# the target fails the run; the input that caused it is copied into
# fuzz/regressions/TARGET/, to be committed as a regression seed once fixed.
# The fuzz preset builds them in build/fuzz. Environment: KELVORA_SHARED_DATA
# (the real datagrams), KELVORA_FUZZ_JOBS (build jobs).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(datagram request adif country)
build=$root/build/fuzz
shared=${KELVORA_SHARED_DATA:-$root/../shared/data/wsjtx}
jobs=${KELVORA_FUZZ_JOBS:-$(nproc)}

case $seconds in
'' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS] [datagram|request|adif]..." >&2; exit 2 ;;
esac

echo "== building the fuzzers in $build"
mkdir -p "$build"
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j"$jobs" --target "${targets[@]/%/_fuzzer}"; } \
    >"$build/fuzz-build.log" 2>&1; then
    cat "$build/fuzz-build.log" >&2
    echo "== fuzz build FAILED" >&2
    exit 1
fi

# Every finding ends the process with an error; none is only printed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

declare -A max_len=([datagram]=65600 [request]=20000 [adif]=200000 [country]=20000)
# The committed seeds of each target: a folder, and the files of it to take.
declare -A seed_dir=([datagram]=tests/data/wsjtx [request]=fuzz/corpus/request [adif]=fuzz/corpus/adif
    [country]=fuzz/corpus/country)
declare -A seed_glob=([datagram]='*.bin' [request]='*' [adif]='*' [country]='*')
failed=()
report=()
for target in "${targets[@]}"; do
    fuzzer=$build/fuzz/${target}_fuzzer
    if [ ! -x "$fuzzer" ] || [ ! -d "${seed_dir[$target]:-}" ]; then
        echo "== no fuzz target $target" >&2
        failed+=("$target")
        continue
    fi
    work=$(mktemp -d)
    regressions=$root/fuzz/regressions/$target
    ok=1

    shopt -s nullglob
    replay=("$regressions"/*)
    shopt -u nullglob
    if [ ${#replay[@]} -gt 0 ]; then
        echo "== $target: replaying ${#replay[@]} regression inputs"
        if ! "$fuzzer" -close_fd_mask=1 "${replay[@]}" >"$work/replay.log" 2>&1; then
            tail -n 40 "$work/replay.log" >&2
            echo "== $target: a regression input fails again" >&2
            ok=0
        fi
    fi

    mkdir -p "$work/corpus" "$work/artifacts"
    cp "${seed_dir[$target]}"/${seed_glob[$target]} "$work/corpus/"
    [ ${#replay[@]} -gt 0 ] && cp "${replay[@]}" "$work/corpus/"
    # The logging and WSPR datagrams of WSJT-X 2.6.1 too.
    [ "$target" = datagram ] && cp tests/data/wsjtx-more/*.bin "$work/corpus/"
    [ "$target" = adif ] && cp tests/data/wsjtx-more/*.adi "$work/corpus/"
    seeds=$(ls "$work/corpus" | wc -l)
    if [ "$target" = datagram ] && [ -d "$shared" ]; then
        cp "$shared"/*.bin "$work/corpus/" 2>/dev/null
        echo "== $target: $(( $(ls "$work/corpus" | wc -l) - seeds )) real datagrams added from $shared"
    elif [ "$target" = datagram ]; then
        echo "== $target: $shared is absent; fuzzing from the committed seeds only"
    fi

    if [ "$seconds" -gt 0 ]; then
        limit=(-max_total_time="$seconds")
    else
        limit=(-runs=0)
    fi
    echo "== $target: fuzzing for ${seconds}s from $(ls "$work/corpus" | wc -l) seeds"
    "$fuzzer" "${limit[@]}" -timeout=20 -rss_limit_mb=2560 -max_len="${max_len[$target]}" \
        -close_fd_mask=1 -print_final_stats=1 -dict="$root/fuzz/$target.dict" \
        -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1
    status=$?
    runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$work/fuzz.log" | grep -Eo '[0-9]+$')
    if [ $status -ne 0 ]; then
        ok=0
        tail -n 60 "$work/fuzz.log" >&2
    fi
    shopt -s nullglob
    found=("$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/timeout-* "$work"/artifacts/oom-*)
    shopt -u nullglob
    if [ ${#found[@]} -gt 0 ]; then
        mkdir -p "$regressions"
        cp "${found[@]}" "$regressions/"
        echo "== $target: failing inputs copied to fuzz/regressions/$target/: ${found[*]##*/}" >&2
        ok=0
    fi
    if [ $ok = 1 ]; then
        report+=("$target: held, ${runs:-?} inputs in ${seconds}s")
    else
        report+=("$target: FAILED (log kept in $work/fuzz.log)")
        failed+=("$target")
    fi
    [ $ok = 1 ] && rm -rf "$work"
done

echo "== fuzz report"
printf '   %s\n' "${report[@]}"
[ ${#failed[@]} -eq 0 ]
