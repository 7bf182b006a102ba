#!/bin/sh
# The packages as a user gets them: scripts/package.sh here, then again from a
# copy of this checkout in another folder (another build path) on a tmpfs
# (mounted for it when run as root; the checkout is on a disk's file system),
# with the same SOURCE_DATE_EPOCH; the two dist/ folders must be equal byte for
# byte, so nothing in them depends on the path or the file system. Then
# tests/package/check.py looks into the archives, runs lintian, installs and
# removes the .deb, and runs both programs from their archives.
#   tests/package/run.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-package.XXXXXX")
status=1
mounted=""
finish() {
    if [ "$status" = 0 ]; then
        [ -z "$mounted" ] || umount "$work/copy"
        rm -rf "$work"
    else
        echo "the second build is kept in $work" >&2
    fi
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "== the packages, built here"
scripts/package.sh
echo "== the packages again, from a copy of the checkout in $work/copy"
mkdir "$work/copy"
if [ "$(stat -f -c %T "$work/copy")" != tmpfs ] && [ "$(id -u)" = 0 ] && mount -t tmpfs tmpfs "$work/copy"; then
    mounted=1
fi
# The files of the checkout as they are now, changes not committed included.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/copy"
(cd "$work/copy" && scripts/package.sh >/dev/null)
if ! diff -r dist "$work/copy/dist"; then
    echo "FAIL: two builds of the same sources gave different packages" >&2
    exit 1
fi
echo "PASS: the two builds' packages are equal byte for byte (built on $(stat -f -c %T dist) and on $(stat -f -c %T "$work/copy/dist"))"

export PYTHONDONTWRITEBYTECODE=1
status=0
python3 "$here/check.py" --dist dist --build build --work "$work" || status=$?
exit "$status"
