#!/bin/sh
# Runs a command in a network namespace of its own with its loopback up, so
# that the whole program can bind its fixed ports 2237 and 2280 beside
# anything else on the machine (and the namespace's UDP counters are its own).
# As root: a plain network namespace; otherwise one inside a user namespace
# where the system allows that. Every test, benchmark, soak and Wine run that
# needs a namespace enters it here.
#   tests/program/in_netns.sh COMMAND [ARGS...]   exit 77 (skipped) when no namespace can be made
#   tests/program/in_netns.sh --check             exit 0 when one can be made, else 77
if [ "$(id -u)" = 0 ]; then
    enter="unshare -n"
elif unshare -rn true 2>/dev/null; then
    enter="unshare -rn"
else
    echo "SKIP: no network namespace available (run as root, or allow user namespaces)" >&2
    exit 77
fi
[ "$1" = --check ] && exit 0
exec $enter sh -c 'ip link set lo up && exec "$@"' sh "$@"
