#!/bin/sh
# scripts/package.sh on a minimal Debian 12: a fresh "minbase" bookworm made by
# debootstrap, given nothing but this checkout's files; package.sh installs
# what it needs from scripts/packages/*.txt (and npm through
# scripts/install-npm.sh), so a package missing from those lists fails here.
# Needs root, debootstrap and Debian's mirror; about ten minutes and 2 GB.
# Not part of tests/package/run.sh: run by hand after changing the lists.
#   tests/package/minimal_debian.sh [FOLDER]   (default: a new one in $TMPDIR)
# With KELVORA_NPM_CACHE=DIR (an npm cache, ~/.npm, that holds the map's
# packages), npm works offline from a copy of it: for a network whose TLS
# the chroot's certificates do not accept (a proxy's own authority).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: a chroot needs root" >&2
    exit 77
fi
command -v debootstrap >/dev/null || { echo "FAIL: debootstrap is not installed" >&2; exit 1; }
target=${1:-$(mktemp -d "${TMPDIR:-/tmp}/kelvora-bookworm.XXXXXX")}
cd "$root"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

[ -x "$target/usr/bin/apt-get" ] || debootstrap --variant=minbase bookworm "$target" "$mirror"
rm -rf "$target/src"
mkdir -p "$target/src"
# The checkout as it is, changes not committed included, without its .git
# (the commit's date is given, as git is no part of a minimal system).
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$target/src"
offline=""
if [ -n "${KELVORA_NPM_CACHE:-}" ]; then
    rm -rf "$target/root/.npm"
    mkdir -p "$target/root"
    cp -r "$KELVORA_NPM_CACHE" "$target/root/.npm"
    offline=true
fi

# The chroot's own /proc, /dev and /tmp, in a mount namespace of its own, so
# that nothing is left mounted when it ends.
status=0
unshare -m --propagation private sh -c '
    set -eu
    t=$1
    mount -t proc proc "$t/proc"
    mount --bind /dev "$t/dev"
    mount -t tmpfs tmpfs "$t/tmp"
    cp /etc/resolv.conf "$t/etc/resolv.conf"
    chroot "$t" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root SOURCE_DATE_EPOCH="$2" \
        ${3:+npm_config_offline=true} sh -c "cd /src && scripts/package.sh"
' sh "$target" "$SOURCE_DATE_EPOCH" "$offline" || status=$?
if [ "$status" = 0 ]; then
    echo "PASS: scripts/package.sh built the packages on a minimal Debian 12 ($target/src/dist):"
    cat "$target/src/dist/SHA256SUMS"
else
    echo "FAIL: scripts/package.sh failed on a minimal Debian 12 (the system is kept in $target)" >&2
fi
exit "$status"
