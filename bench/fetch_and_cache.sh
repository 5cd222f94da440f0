#!/usr/bin/env bash
# The fetch's figures in one run, side by side with the peers and other builds:
#   1. reading the two cache files, and the same-day start (the second fetch of the
#      day, from today's cache), against nodejs-polars and DuckDB reading the same
#      files: at real scale and with about 3,000,000 patent rows;
#   2. the real-scale fetch over local HTTPS (times, peak resident size per step,
#      the same-day start) against other builds, on CPUS_WIDE and on CPUS_TWO;
#   3. the shaping at real scale against nodejs-polars (patent rows nearly all
#      distinct, and the clustered default).
#
# usage: bench/fetch_and_cache.sh BUILD_DIR REFS [REPEATS]
#   REFS  other builds' hojinavi-cli, comma-separated NAME=CLI (see bench/fetch/run.sh)
# Environment: CPUS_WIDE (default 2-5), CPUS_TWO (default 2,3), SEED (default 1),
#   DATA (default /tmp/hojinavi-bench-fetch-data; DATA-distinct gets the data set
#   with nearly all patent rows distinct).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: fetch_and_cache.sh BUILD_DIR REFS [REPEATS]}" && pwd)"
refs="${2:?usage: fetch_and_cache.sh BUILD_DIR REFS [REPEATS]}"
repeats="${3:-5}"
data="${DATA:-/tmp/hojinavi-bench-fetch-data}"
distinct="$data-distinct"
export SEED="${SEED:-1}"
cmake --build "$build" -j4 --target bench_table bench_fetch hojinavi-cli gen_gbizinfo >&2

mkdir -p "$data" "$distinct"
if [ ! -f "$data/kihon_joho.zip" ] || [ ! -f "$data/tokkyo_joho.zip" ]; then
  "$build/gen_gbizinfo" --scale real --seed 1 --zip --out-dir "$data" >&2
fi
if [ ! -f "$distinct/tokkyo_joho.zip" ]; then
  "$build/gen_gbizinfo" --scale real --seed 1 --zip --distinct-patents --only tokkyo --out-dir "$distinct" >&2
fi
ln -sf "$data/kihon_joho.csv" "$distinct/kihon_joho.csv"
ln -sf "$data/kihon_joho.zip" "$distinct/kihon_joho.zip"
# The cache files of both data sets, written by this build's shaping.
caches="$(mktemp -d /tmp/hojinavi-bench-caches-XXXXXX)"
trap 'rm -rf "$caches"' EXIT
for set in real 3M; do
  src="$data"
  [ "$set" = 3M ] && src="$distinct"
  "$build/hojinavi-cli" shape --kihon "$src/kihon_joho.csv" --tokkyo "$src/tokkyo_joho.csv" --out "$caches/$set" \
    --log "$caches/$set.log" > /dev/null
done

echo "=== 1. cache read and same-day start (seed $SEED) ==="
HOJINAVI_BENCH_CACHES="real=$caches/real 3M=$caches/3M" HOJINAVI_BENCH_SEED="$SEED" \
  NODE_PATH="$here/node_modules" python3 "$here/table/driver.py" "$build/bench/table/bench_table" \
  "$here/table/peers.js" "$caches" "$repeats" cache_read,same_day
echo
echo "=== 2. real-scale fetch ==="
CPUS="${CPUS_WIDE:-2-5} ${CPUS_TWO:-2,3}" "$here/fetch/run.sh" "$build" "$refs" "$data" "$repeats"
echo
echo "=== 3. shaping ==="
mkdir -p "$caches/acq"
ln -s "$data" "$caches/acq/clustered"
ln -s "$distinct" "$caches/acq/distinct"
"$here/acquisition/run.sh" "$build" "$caches/acq" "$repeats"
