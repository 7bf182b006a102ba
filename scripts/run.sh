#!/bin/sh
# Installs what the build needs, builds the release program and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-packages.sh scripts/packages/build.txt
scripts/install-npm.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
exec build/release/app/kelvora
