#!/bin/sh
# Runs the Windows program end to end under Wine on a virtual display:
#   tests/wine/run.sh EXE [POSIX_KELVORA]
# EXE is the cross-built kelvora.exe; POSIX_KELVORA (default build/debug/app/kelvora)
# answers the same datagrams as the reference for /kml and the status text.
# The browser map's case drives Chromium with the map's npm packages of the
# EXE's own build (KELVORA_NODE_MODULES, if set, instead).
# Prints a PASS or FAIL line per scenario; exits nonzero on any failure.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${1:?usage: tests/wine/run.sh EXE [POSIX_KELVORA]}
posix=${2:-$root/build/debug/app/kelvora}
modules=${KELVORA_NODE_MODULES:-$(cd "$(dirname "$exe")/.." && pwd)/map/npm/node_modules}

missing=""
for tool in wine wineserver Xvfb xdotool xprop import identify i686-w64-mingw32-g++ python3 unshare ip node chromium; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "FAIL: missing tools:$missing (scripts/install-packages.sh scripts/packages/windows.txt scripts/packages/test.txt and scripts/install-npm.sh install them)" >&2
    exit 1
fi

# Each scenario needs a network namespace of its own: as root directly,
# otherwise inside a user namespace where the system allows one.
if [ "$(id -u)" != 0 ]; then
    if unshare -rn true 2>/dev/null; then
        exec unshare -r "$0" "$@"
    fi
    echo "SKIP: the Wine tests need root or user namespaces for their network namespaces" >&2
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-wine.XXXXXX")
status=1
# The Wine prefix is large: it never outlives the run. The programs' output
# and the reference are kept when something failed.
finish() {
    if [ "$status" = 0 ]; then
        rm -rf "$work"
    else
        rm -rf "$work/prefix"
        echo "the programs' output and the reference are kept in $work" >&2
    fi
}
trap finish EXIT
trap 'exit 130' INT TERM
i686-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -static -o "$work/probe.exe" "$here/probe.cpp"
status=0
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
python3 "$here/e2e.py" --exe "$exe" --posix "$posix" --probe "$work/probe.exe" \
    --screenshot "$root/build/wine-screenshot.png" --node-modules "$modules" --work "$work" || status=$?
exit "$status"
