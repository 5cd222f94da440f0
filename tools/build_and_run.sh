#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
# The application's files (logs/, __temp/, the cache files) go into the folder
# this is called from.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HOJINAVI_BUILD_DIR:-$here/build}"

HOJINAVI_SKIP_NPM=1 bash "$here/tools/install_deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target hojinavi hojinavi-cli
exec "$build/hojinavi" "$@"
