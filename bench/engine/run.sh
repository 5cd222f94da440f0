#!/usr/bin/env bash
# Builds and runs the postal-code engine benchmark (Release build).
#   bench/engine/run.sh [BUILD_DIR] [-- bench_engine options, e.g. --repeat 7]
# BUILD_DIR defaults to <repo>/build-bench. The corporate table is the
# by-business-items table that `hojinavi-cli shape` makes from real-scale data of
# gen_gbizinfo, kept in DATA_DIR (HOJINAVI_BENCH_DATA, default
# /tmp/hojinavi-bench-engine) and made once. The lookups run on 1 and on
# HOJINAVI_BENCH_THREADS threads (default 4); HOJINAVI_BENCH_CORES (default
# "0-3") pins the whole run to those cores with taskset.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$repo/build-bench"
if [[ $# -gt 0 && "$1" != "--" ]]; then build="$1"; shift; fi
[[ "${1:-}" == "--" ]] && shift
data="${HOJINAVI_BENCH_DATA:-/tmp/hojinavi-bench-engine}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "${HOJINAVI_BUILD_JOBS:-4}" --target bench_engine gen_gbizinfo hojinavi-cli
if [[ ! -f "$data/cache/by_business_item.parquet" ]]; then
  mkdir -p "$data/src" "$data/cache"
  "$build/gen_gbizinfo" --out-dir "$data/src" --scale real
  "$build/hojinavi-cli" shape --kihon "$data/src/kihon_joho.csv" --tokkyo "$data/src/tokkyo_joho.csv" \
    --out "$data/cache" --log "$data/shape.log"
  rm -f "$data/src/kihon_joho.csv" "$data/src/tokkyo_joho.csv"
fi
exec taskset -c "${HOJINAVI_BENCH_CORES:-0-3}" "$build/bench/engine/bench_engine" \
  --business-table "$data/cache/by_business_item.parquet" --threads "${HOJINAVI_BENCH_THREADS:-4}" "$@"
