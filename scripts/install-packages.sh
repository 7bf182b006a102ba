#!/bin/sh
# Installs Debian's packages listed in the given scripts/packages/*.txt files
# (one name a line, # for comments). Names ending in :i386 turn on that
# architecture first. Does nothing when everything is already there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
names=$(cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u)
missing=""
for n in $names; do
    dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $n"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
if echo "$missing" | grep -q ':i386'; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=300 update -q
# shellcheck disable=SC2086
$sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends $missing
