#!/bin/sh
# Runs the Windows program end to end under Wine on a virtual display:
#   tests/wine/run.sh EXE [POSIX_KELVORA]
# EXE is the cross-built kelvora.exe, with the probe of its build beside it
# (build/windows/tests/wine/probe.exe, the target wine_probe); POSIX_KELVORA
# (default build/debug/app/kelvora) answers the same datagrams as the
# reference for /kml and the status text.
# The browser map's case drives Chromium with playwright-core from the
# POSIX_KELVORA's build (its browser-driver folder; KELVORA_NODE_MODULES, if
# set, instead).
# Prints a PASS or FAIL line per scenario; exits nonzero on any failure, 77
# (skipped) where no network namespace can be made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${1:?usage: tests/wine/run.sh EXE [POSIX_KELVORA]}
posix=${2:-$root/build/debug/app/kelvora}
modules=${KELVORA_NODE_MODULES:-$(cd "$(dirname "$posix")/.." && pwd)/browser-driver/node_modules}

probe=$(cd "$(dirname "$exe")/.." && pwd)/tests/wine/probe.exe
if [ ! -f "$probe" ]; then
    echo "FAIL: no probe at $probe (cmake --build --preset windows builds it)" >&2
    exit 1
fi

missing=""
for tool in wine wineserver Xvfb xdotool xprop import identify python3 unshare ip node chromium; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "FAIL: missing tools:$missing (scripts/install-packages.sh scripts/packages/windows.txt scripts/packages/test.txt and scripts/install-npm.sh install them)" >&2
    exit 1
fi

# Each scenario needs a network namespace of its own (tests/program/in_netns.sh
# makes them). Without root, the whole run is one user's root inside a user
# namespace, so that the prefix made here belongs to the scenarios' user too.
if ! "$root/tests/program/in_netns.sh" --check; then
    echo "SKIP: the Wine tests need root or user namespaces for their network namespaces" >&2
    exit 77
fi
[ "$(id -u)" = 0 ] || exec unshare -r "$0" "$@"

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
status=0
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
python3 "$here/e2e.py" --exe "$exe" --posix "$posix" --probe "$probe" \
    --screenshot "$root/build/wine-screenshot.png" --node-modules "$modules" --work "$work" || status=$?
exit "$status"
