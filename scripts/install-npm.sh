#!/bin/sh
# Makes npm available for the map's packages. Uses the npm that is there; only
# when there is none (a plain Debian or Ubuntu machine) installs Debian's nodejs
# and npm, since Debian's npm conflicts with a Node install that carries its own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v npm >/dev/null 2>&1 && exit 0
"$here/install-packages.sh" "$here/packages/npm.txt"
