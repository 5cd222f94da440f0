#!/usr/bin/env bash
# Benchmark: a real-scale fetch (download over the local HTTPS test server, unpack,
# shape, join, save) and the same-day start (the second fetch, from today's cache)
# with hojinavi-cli fetch of this build and of other builds, each round in a
# shuffled order; prints the medians of the wall time, of each step and of the
# peak resident size (whole run and per step), and the ratios.
#
# usage: bench/fetch/run.sh [BUILD_DIR] REFS [DATA_DIR] [REPEATS]
#   BUILD_DIR  a configured build folder (default build); bench_fetch, hojinavi-cli and
#              gen_gbizinfo are built there when missing
#   REFS       the other builds' hojinavi-cli, comma-separated, each CLI or NAME=CLI,
#              e.g. of main built in another folder:
#                git worktree add ../hojinavi-ref <commit> && cmake -S ../hojinavi-ref -B ../hojinavi-ref/build \
#                  -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build ../hojinavi-ref/build --target hojinavi-cli
#   DATA_DIR   where the archives are kept (default /tmp/hojinavi-bench-fetch-data)
#   REPEATS    runs per build (default 3)
# Environment: CPUS, CPU sets separated by blanks, each measured in its own rounds
# under taskset -c (e.g. CPUS="2-5 2,3"); SEED, the seed of the order (default 1);
# STOPS=1 also measures the stop latencies.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
refs="${2:?usage: run.sh [BUILD_DIR] REFS [DATA_DIR] [REPEATS]}"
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
args=(--new "$build/hojinavi-cli" --data "$data" --repeats "$repeats" --seed "${SEED:-1}" --no-stops "$((1 - ${STOPS:-0}))")
IFS=, read -r -a ref_list <<< "$refs"
for ref in "${ref_list[@]}"; do
  if [[ "$ref" == *=* ]]; then args+=(--ref "${ref%%=*}=$(realpath "${ref#*=}")"); else args+=(--ref "$(realpath "$ref")"); fi
done
for set in ${CPUS:-}; do args+=(--cpus "$set"); done
"$build/bench/fetch/bench_fetch" "${args[@]}"
