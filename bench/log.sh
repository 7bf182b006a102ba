#!/bin/bash
# The operator's log, measured: builds the bench preset's program and tools
# (Release, build/bench), then
#  - bench_log: a generated log of 100,000 QSOs (about 30 MB) read as the
#    program reads it, beside a plain read of the same file in the same run;
#  - the program started with that log on its command line, once it has read
#    it, filled with 1000 squares of 100 calls and its two documents fetched
#    by 16 clients: its peak resident memory (VmHWM), beside the same program
#    with no log (in a network namespace of its own, so its ports meet
#    nothing else).
#   bench/log.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/bench

if [ "${1:-}" = --inside-namespace ]; then
    ip link set lo up
    log=$2
    home=$(mktemp -d)
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait; rm -rf "$home"' EXIT
    fetch() {  # PID: both documents fetched by 16 clients
        local c
        for c in $(seq 8); do
            curl -s -o /dev/null http://127.0.0.1:2280/kml &
            curl -s -o /dev/null http://127.0.0.1:2280/squares.geojson &
        done
        wait $(jobs -p | grep -v "^$1\$") 2>/dev/null || true
    }
    qsos() {  # N: waits (the log is looked at every 10 s) for the log's count of QSOs to be N
        local i
        for i in $(seq 300); do
            curl -s http://127.0.0.1:2280/squares.geojson |
                python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["log"]["qsos"] == int(sys.argv[1]) else 1)' \
                    "$1" && return 0
            sleep 0.1
        done
        echo "the log's QSOs never reached $1" >&2
    }
    peak() {  # [LOG]: the program's VmHWM in kB, full, its documents read;
              # with LOG, then after a QSO appended to it and after it replaced
        HOME=$home XDG_DATA_HOME=$home "$build/app/kelvora" "$@" </dev/null >/dev/null 2>&1 &
        local pid=$!
        pids+=("$pid")
        local i
        for i in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:2280/kml && break; sleep 0.1; done
        # The log read, counted in the map's data.
        for i in $(seq 300); do
            curl -s http://127.0.0.1:2280/squares.geojson |
                python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["log"]["files"] == int(sys.argv[1]) else 1)' \
                    "$#" && break
            sleep 0.1
        done
        "$build/bench/bench_send" 2237 1000 100 50000
        fetch "$pid"
        awk '$1 == "VmHWM:" {print $2}' /proc/"$pid"/status
        if [ $# -gt 0 ]; then
            local qsos_before
            qsos_before=$(curl -s http://127.0.0.1:2280/squares.geojson |
                python3 -c 'import json,sys; print(json.load(sys.stdin)["log"]["qsos"])')
            # A QSO appended, as WSJT-X logs one: its new end read alone.
            printf '<call:6>Q1APND <gridsquare:4>FN42 <band:3>20m <eor>\n' >>"$1"
            qsos "$((qsos_before + 1))"
            fetch "$pid"
            echo "appended_kb=$(awk '$1 == "VmHWM:" {print $2}' /proc/"$pid"/status)" >&2
            # The file replaced by a copy one QSO longer: read again whole.
            cp "$1" "$1.new"
            printf '<call:6>Q1RPLC <gridsquare:4>FN43 <band:3>40m <eor>\n' >>"$1.new"
            mv "$1.new" "$1"
            qsos "$((qsos_before + 2))"
            fetch "$pid"
            echo "replaced_kb=$(awk '$1 == "VmHWM:" {print $2}' /proc/"$pid"/status)" >&2
        fi
        curl -s http://127.0.0.1:2280/squares.geojson |
            python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["squares"], d["log"]["qsos"], d["log"]["squaresWorked"])' >&2
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        pids=()
    }
    echo "without_log_kb=$(peak)"
    echo "with_log_kb=$(peak "$log")"
    exit 0
fi

echo "== building the bench preset" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${KELVORA_BENCH_JOBS:-6}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== the log read against a plain read of it" >&2
"$build/bench/bench_log" "$work/log.adi" | grep -v '^log '
echo "== peak memory: 1000 squares of 100 calls, with and without the log" >&2
if [ "$(id -u)" = 0 ]; then
    unshare -n "$0" --inside-namespace "$work/log.adi"
elif unshare -rn true 2>/dev/null; then
    unshare -rn "$0" --inside-namespace "$work/log.adi"
else
    echo "no network namespace available (run as root): the peak memory is not measured" >&2
fi
