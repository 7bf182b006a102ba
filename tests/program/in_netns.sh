#!/bin/sh
# Runs a command in a network namespace of its own with loopback up, so that a
# test of the whole program can use its fixed ports beside anything else.
# As root: a plain network namespace; otherwise a user namespace if the system
# allows one; else the test is skipped (exit 77).
if [ "$(id -u)" = 0 ]; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "SKIP: no network namespace available (run as root)" >&2
exit 77
