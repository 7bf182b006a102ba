#!/bin/sh
# Builds the packages from this checkout into dist/, with SHA256SUMS:
#   kelvora-VERSION-windows-x86.zip      kelvora.exe, README.txt, LICENSE, NOTICE
#   kelvora-VERSION-linux-x86_64.tar.gz  the program, its documents and its user unit
#   kelvora_VERSION_amd64.deb            the same, as Debian lays them out
# Each comes from a fresh build (the package-linux and package-windows CMake
# workflows: configure, build, CPack). Built twice from one commit, the files
# are equal byte for byte: their times are the commit's (SOURCE_DATE_EPOCH, or
# the one given), and the builds' paths are kept out of the programs.
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh scripts/packages/build.txt scripts/packages/package.txt
scripts/install-npm.sh
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "package.sh: the checkout has changes not committed; they are packaged with the last commit's date" >&2
    fi
fi
export SOURCE_DATE_EPOCH
# The zip's DOS times are local times; the rest of the locale kept out too.
export TZ=UTC LC_ALL=C
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
umask 022
# The archives record their files' owners: root's, as for the .deb, also when
# a user builds them.
as_root=""
[ "$(id -u)" = 0 ] || as_root=fakeroot
rm -rf build/package-linux build/package-windows dist
mkdir -p build dist
for preset in package-linux package-windows; do
    echo "== $preset"
    if ! $as_root cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1; then
        cat "build/$preset.log" >&2
        echo "package.sh: the $preset workflow failed" >&2
        exit 1
    fi
done
cp build/package-windows/kelvora-*-windows-x86.zip build/package-linux/kelvora-*-linux-x86_64.tar.gz \
    build/package-linux/kelvora_*_amd64.deb dist/
cd dist
sha256sum -- *.zip *.tar.gz *.deb >SHA256SUMS
cat SHA256SUMS
