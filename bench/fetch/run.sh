#!/usr/bin/env bash
# Benchmark: a real-scale fetch (download over the local HTTPS test server, unpack,
# shape, join, save) with hojinavi-cli fetch of this build and of a reference
# build, alternating runs; prints the medians of the wall time and of each step,
# and the ratios.
#
# usage: bench/fetch/run.sh [BUILD_DIR] REF_CLI [DATA_DIR] [REPEATS]
#   BUILD_DIR  a configured build folder (default build); bench_fetch, hojinavi-cli and
#              gen_gbizinfo are built there when missing
#   REF_CLI    the reference hojinavi-cli, e.g. of main built in another folder:
#                git worktree add ../hojinavi-ref <commit> && cmake -S ../hojinavi-ref -B ../hojinavi-ref/build \
#                  -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build ../hojinavi-ref/build --target hojinavi-cli
#   DATA_DIR   where the archives are kept (default /tmp/hojinavi-bench-fetch-data)
#   REPEATS    runs per build (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
ref="${2:?usage: run.sh [BUILD_DIR] REF_CLI [DATA_DIR] [REPEATS]}"
data="${3:-/tmp/hojinavi-bench-fetch-data}"
repeats="${4:-3}"
if [ ! -x "$build/bench/fetch/bench_fetch" ] || [ ! -x "$build/hojinavi-cli" ] || [ ! -x "$build/gen_gbizinfo" ]; then
  cmake --build "$build" -j4 --target bench_fetch hojinavi-cli gen_gbizinfo
fi
mkdir -p "$data"
if [ ! -f "$data/kihon_joho.zip" ] || [ ! -f "$data/tokkyo_joho.zip" ]; then
  echo "generating real-scale archives into $data ..." >&2
  "$build/gen_gbizinfo" --scale real --seed 1 --zip --out-dir "$data"
fi
"$build/bench/fetch/bench_fetch" --new "$build/hojinavi-cli" --ref "$(realpath "$ref")" --data "$data" --repeats "$repeats"
