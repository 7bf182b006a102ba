#!/bin/bash
# Builds the benchmarks (the bench preset: Release, in build/bench) and runs
# them all, then prints one table: each figure beside the reference it is
# measured against in the same run, their ratio and the target.
#   bench/run.sh                 everything (about six minutes)
#   bench/run.sh --idle 10       watch the idle program and the map page for 10 s instead of 60
#   bench/run.sh --wrk 2         run each wrk measurement for 2 s instead of 5
#   bench/run.sh --rounds 3      three rounds of the servers' measurements instead of five
#   bench/run.sh --record        also write the table, the machine and the date to bench/RESULTS.md
#   bench/run.sh --footprint     only the footprint (built already; prints footprint.txt)
# The whole-program measurements (intake; /kml and /squares.geojson against
# nginx; the map page in Chromium; footprint) run in a network namespace of
# their own, so their ports never meet anything else's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/bench

idle=60
wrk_seconds=5
rounds=5
record=""
inside=""
footprint_only=""
out=""
while [ $# -gt 0 ]; do
    case $1 in
    --idle) idle=$2; shift 2 ;;
    --wrk) wrk_seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --record) record=1; shift ;;
    --footprint) footprint_only=1; shift ;;
    --inside-namespace) inside=1; out=$2; shift 2 ;;  # used by this script itself
    *) echo "usage: $0 [--idle SECONDS] [--wrk SECONDS] [--rounds N] [--record] [--footprint]" >&2; exit 2 ;;
    esac
done

# Runs a command with its output in LOG.txt and LOG.err, shown only when it fails.
quietly() {
    local log=$1
    shift
    if ! "$@" >"$log.txt" 2>"$log.err"; then
        cat "$log.txt" "$log.err" >&2
        echo "failed: $*" >&2
        return 1
    fi
}

# ---- Inside the network namespace: the whole-program measurements ---------

pids=()
stop_started() {  # ends what this script started, by process id
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}

wait_for_http() {  # URL: until it answers, at most about 5 s
    local i
    for i in $(seq 50); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "no answer from $1" >&2
    return 1
}

placemarks() { curl -s "$1" | grep -o '<Placemark>' | wc -l; }

start_kelvora() {
    "$build/app/kelvora" </dev/null >/dev/null 2>&1 &
    kelvora_pid=$!
    pids+=("$kelvora_pid")
    wait_for_http http://127.0.0.1:2280/kml
}

fill_kelvora() {  # SQUARES CALLS: until the program has counted every datagram sent; then the feed shows every square
    "$build/bench/bench_send" 2237 "$1" "$2" 50000 &&
        PYTHONPATH="$root/tests" PYTHONDONTWRITEBYTECODE=1 python3 -m harness.counted "$(($1 * $2))" || return 1
    [ "$(placemarks http://127.0.0.1:2280/kml)" -ge "$1" ] && return 0
    echo "the feed does not show $1 squares" >&2
    return 1
}

cpu_ns() {  # PID: CPU time of all its threads so far, in nanoseconds
    local sum=0 t
    for t in /proc/"$1"/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$t"))); done
    echo "$sum"
}

status_kb() { awk -v k="$2:" '$1 == k {print $2}' /proc/"$1"/status; }

run_wrk() {  # NAME CONNECTIONS URL ROUND: into wrk_NAME_CONNECTIONS_ROUND.txt
    local threads=$(( $2 < 4 ? $2 : 4 ))
    # The same settings for both servers. Keep-alive is asked for by name,
    # since Kelvora keeps a connection only for exactly that header line; wrk
    # sends the Host of the URL, which the map's data needs.
    wrk -t"$threads" -c"$2" -d1s -H 'Connection: keep-alive' "$3" >/dev/null  # warm-up
    wrk -t"$threads" -c"$2" -d"${wrk_seconds}s" --latency -H 'Connection: keep-alive' "$3" >"$out/wrk_$1_$2_$4.txt"
}

# Every built-in file of the map, once, as a browser opening the page would
# (so their bytes count in the footprint).
fetch_map_files() {
    local target
    for target in $(python3 -c 'import json, sys; print(" ".join(f["target"] for f in json.load(open(sys.argv[1]))))' \
        "$build/map/embedded_files.json"); do
        curl -s -o /dev/null "http://127.0.0.1:2280$target"
    done
}

whole_program() {
    trap stop_started EXIT

    echo "== intake: the running program against a bare recvfrom loop" >&2
    quietly "$out/intake" "$build/bench/bench_intake" --benchmark_out="$out/intake.json" --benchmark_out_format=json

    echo "== /kml and /squares.geojson with 1000 squares of 10 calls: Kelvora against nginx, $rounds rounds" >&2
    start_kelvora
    fill_kelvora 1000 10
    local www
    www=$(mktemp -d)
    curl -s -o "$www/kml" http://127.0.0.1:2280/kml
    curl -s -o "$www/squares.geojson" http://127.0.0.1:2280/squares.geojson
    cp "$www/kml" "$out/document.kml"
    cp "$www/squares.geojson" "$out/document.geojson"
    # One worker, as Kelvora serves from one thread; otherwise Debian's
    # defaults for static files (sendfile, tcp_nopush). Workers run as the
    # user that starts nginx, so the temporary folder stays readable.
    cat >"$www/nginx.conf" <<CONF
worker_processes 1;
daemon off;
user root root;
pid $www/nginx.pid;
error_log $www/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $www/temp;
    proxy_temp_path $www/temp;
    fastcgi_temp_path $www/temp;
    uwsgi_temp_path $www/temp;
    scgi_temp_path $www/temp;
    server {
        listen 127.0.0.1:8080;
        root $www;
        location = /kml { default_type application/vnd.google-earth.kml; }
        location = /squares.geojson { default_type application/geo+json; }
    }
}
CONF
    nginx -e "$www/error.log" -c "$www/nginx.conf" -p "$www" &
    local nginx_pid=$!
    pids+=("$nginx_pid")
    wait_for_http http://127.0.0.1:8080/kml
    # Rounds that alternate which server goes first, so that neither is
    # always the one measured while the machine is fresher; the report takes
    # the median of each.
    local round first second
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) = 1 ]; then first=kelvora second=nginx; else first=nginx second=kelvora; fi
        for c in 1 16; do
            for doc in kml geojson; do
                for server in $first $second; do
                    local port=2280 target=/kml
                    [ "$server" = nginx ] && port=8080
                    [ "$doc" = geojson ] && target=/squares.geojson
                    run_wrk "${server}_${doc}" "$c" "http://127.0.0.1:$port$target" "$round"
                done
            done
        done
    done
    curl -s -o "$out/document_after.kml" http://127.0.0.1:2280/kml
    curl -s -o "$out/document_nginx.kml" http://127.0.0.1:8080/kml
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$www"

    stop_started

    echo "== map page with 1000 squares of 10 calls, with and without the roster, in headless Chromium" >&2
    start_kelvora
    fill_kelvora 1000 10
    KELVORA_NODE_MODULES="$build/browser-driver/node_modules" \
        quietly "$out/browser-run" node "$root/bench/browser_map.mjs" http://127.0.0.1:2280 "$out/browser.txt" 7 "$idle"
    stop_started
    footprint
}

footprint() {
    trap stop_started EXIT
    echo "== footprint: the map's files, 1000 squares of 100 calls read by 16 clients, then ${idle} s idle" >&2
    start_kelvora
    local empty_kb
    empty_kb=$(status_kb "$kelvora_pid" VmHWM)
    fetch_map_files
    fill_kelvora 1000 100
    # Sixteen clients reading at once, every slot taken, eight on each
    # document: they share the two documents, so the peak should grow by one
    # of each, not sixteen.
    wrk -t2 -c8 -d2s -H 'Connection: keep-alive' http://127.0.0.1:2280/kml >/dev/null &
    wrk -t2 -c8 -d2s -H 'Connection: keep-alive' http://127.0.0.1:2280/squares.geojson >/dev/null
    wait $!
    for i in 1 2 3; do
        curl -s -o /dev/null http://127.0.0.1:2280/kml
        curl -s -o /dev/null http://127.0.0.1:2280/squares.geojson
    done
    local full_bytes geojson_bytes
    full_bytes=$(curl -s http://127.0.0.1:2280/kml | wc -c)
    geojson_bytes=$(curl -s http://127.0.0.1:2280/squares.geojson | wc -c)
    local peak_kb rss_kb
    peak_kb=$(status_kb "$kelvora_pid" VmHWM)
    rss_kb=$(status_kb "$kelvora_pid" VmRSS)
    local cpu0 cpu1 t0 t1
    cpu0=$(cpu_ns "$kelvora_pid")
    t0=$(date +%s%N)
    sleep "$idle"
    cpu1=$(cpu_ns "$kelvora_pid")
    t1=$(date +%s%N)
    stop_started
    cat >"$out/footprint.txt" <<RESULT
empty_peak_kb=$empty_kb
full_peak_kb=$peak_kb
full_rss_kb=$rss_kb
full_document_bytes=$full_bytes
full_geojson_bytes=$geojson_bytes
idle_cpu_ns=$((cpu1 - cpu0))
idle_wall_ns=$((t1 - t0))
RESULT
}

if [ -n "$inside" ]; then
    if [ -n "$footprint_only" ]; then footprint; else whole_program; fi
    exit 0
fi

if [ -n "$footprint_only" ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    "$root/tests/program/in_netns.sh" "$root/bench/run.sh" --inside-namespace "$out" --footprint --idle "$idle"
    cat "$out/footprint.txt"
    exit 0
fi

# ---- Outside: build, in-process measurements, the namespace, the table ----

scripts/install-packages.sh scripts/packages/build.txt bench/packages.txt
scripts/install-npm.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
{
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "nproc=$(nproc)"
    echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "kernel=$(uname -sr)"
    echo "load=$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "compiler=$(c++ --version | head -1)"
    echo "nginx=$(nginx -v 2>&1 | sed 's/.*: //')"
    echo "wrk_seconds=$wrk_seconds"
    echo "rounds=$rounds"
} >"$out/machine.txt"

echo "== in-process: analysis, document, expiry" >&2
quietly "$out/inprocess" "$build/bench/bench_inprocess" --benchmark_out="$out/inprocess.json" --benchmark_out_format=json
echo "== in-process: the country of calls" >&2
quietly "$out/countries" "$build/bench/bench_countries" --benchmark_out="$out/countries.json" --benchmark_out_format=json

if "$root/tests/program/in_netns.sh" --check; then
    "$root/tests/program/in_netns.sh" "$root/bench/run.sh" --inside-namespace "$out" --idle "$idle" --wrk "$wrk_seconds" --rounds "$rounds"
else
    echo "whole-program measurements skipped" >&2
fi

python3 bench/report.py "$out" ${record:+--record bench/RESULTS.md}
