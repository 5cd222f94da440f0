#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/build_and_test.sh            (build folder: ./build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${HOJINAVI_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

bash tools/install_deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=$?

# A short fuzz run of the postal-code engine under ASan and UBSan (its own clang build).
if [ -x tools/run_fuzz.sh ]; then
  bash tools/run_fuzz.sh --short || status=$?
fi
exit $status
