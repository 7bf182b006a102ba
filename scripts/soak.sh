#!/bin/bash
# Soak of the POSIX program under load and faults (scripts/soak.py tells the
# details), in a network namespace of its own so that it can use the fixed
# ports 2237 and 2280 beside anything else on the machine.
#   scripts/soak.sh [SECONDS] [PROGRAM]     SECONDS: 180 if not given
# Without PROGRAM (or KELVORA_PROGRAM) it builds build/soak/app/kelvora first.
# Needs root, or a system that allows user namespaces; python3, wrk, xmllint.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-180}
program=${2:-${KELVORA_PROGRAM:-}}

if [ -z "$program" ]; then
    echo "== building the program in build/soak"
    mkdir -p build/soak
    if ! { cmake --preset soak && cmake --build --preset soak -j"${KELVORA_SOAK_JOBS:-$(nproc)}"; } \
        >build/soak/build.log 2>&1; then
        cat build/soak/build.log >&2
        exit 1
    fi
    program=$root/build/soak/app/kelvora
fi
program=$(realpath "$program")
for tool in python3 wrk xmllint unshare ip; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 2; }
done

"$root/tests/program/in_netns.sh" --check || exit 2
echo "== soaking $program for ${seconds}s"
exec "$root/tests/program/in_netns.sh" python3 "$root/scripts/soak.py" "$program" "$seconds"
