#!/bin/sh
# Extraction benchmark: the refilter and the export on real-scale corporate
# tables, against nodejs-polars in the same run.
#
#   bench/extraction/run.sh [BUILD_DIR] [DATA_DIR]
#
# Builds gen_gbizinfo, hojinavi-cli and bench_extraction in BUILD_DIR (default
# build-bench), makes the real-scale gBizINFO-like files with gen_gbizinfo
# (5,000,000 basic rows, 3,000,000 patent rows) and the two cache files with
# `hojinavi-cli shape` in DATA_DIR (default /tmp/hojinavi-bench-extraction;
# kept for the next run), then prints the benchmark table, and then the
# collection benchmark's (lookups per second on 1 and THREADS threads over the
# whole business-items extraction, Japan Post's real files from tests/data/japanpost).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
DATA=${2:-/tmp/hojinavi-bench-extraction}
JOBS=${JOBS:-4}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" -j"$JOBS" --target gen_gbizinfo hojinavi-cli bench_extraction bench_collection

mkdir -p "$DATA"
if [ ! -f "$DATA/cache/by_business_item.parquet" ] || [ ! -f "$DATA/cache/by_patent_info.parquet" ]; then
  "$BUILD/gen_gbizinfo" --out-dir "$DATA/src" --scale real
  "$BUILD/hojinavi-cli" shape --kihon "$DATA/src/kihon_joho.csv" --tokkyo "$DATA/src/tokkyo_joho.csv" \
    --out "$DATA/cache" --log "$DATA/shape.log"
  rm -f "$DATA/src/kihon_joho.csv" "$DATA/src/tokkyo_joho.csv"
fi

NODE_PATH="$ROOT/bench/node_modules" "$BUILD/bench/extraction/bench_extraction" "$DATA/cache" "$DATA/out" \
  "${REPEATS:-7}" "${ROUNDS:-3}"
"$BUILD/bench/extraction/bench_collection" "$DATA/cache" "$DATA/out" "${ROUNDS:-3}" "${THREADS:-4}"
