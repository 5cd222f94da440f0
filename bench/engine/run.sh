#!/usr/bin/env bash
# Builds and runs the postal-code engine benchmark (Release build).
#   bench/engine/run.sh [BUILD_DIR] [-- bench_engine options, e.g. --repeat 7]
# BUILD_DIR defaults to <repo>/build-bench. The lookups run on one thread; set
# HOJINAVI_BENCH_CORES (e.g. "0" or "0,1") to pin the whole run to those cores.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$repo/build-bench"
if [[ $# -gt 0 && "$1" != "--" ]]; then build="$1"; shift; fi
[[ "${1:-}" == "--" ]] && shift
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "${HOJINAVI_BUILD_JOBS:-4}" --target bench_engine
if [[ -n "${HOJINAVI_BENCH_CORES:-}" ]]; then
  exec taskset -c "$HOJINAVI_BENCH_CORES" "$build/bench/engine/bench_engine" "$@"
fi
exec "$build/bench/engine/bench_engine" "$@"
