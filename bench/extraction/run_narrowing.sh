#!/bin/sh
# Narrowing benchmark: apply and choice counts on real-scale corporate tables,
# against nodejs-polars in the same run.
#
#   bench/extraction/run_narrowing.sh [BUILD_DIR] [DATA_DIR]
#
# Builds gen_gbizinfo, hojinavi-cli and bench_narrowing in BUILD_DIR (default
# build-bench), makes the real-scale cache files in DATA_DIR (default
# /tmp/hojinavi-bench-extraction, shared with run.sh and kept), and prints the
# table. Japan Post's address data: KEN_ALL (default tests/data/japanpost/utf_ken_all.zip).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
DATA=${2:-/tmp/hojinavi-bench-extraction}
JOBS=${JOBS:-4}
KEN_ALL=${KEN_ALL:-$ROOT/tests/data/japanpost/utf_ken_all.zip}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" -j"$JOBS" --target gen_gbizinfo hojinavi-cli bench_narrowing

mkdir -p "$DATA"
if [ ! -f "$DATA/cache/by_business_item.parquet" ] || [ ! -f "$DATA/cache/by_patent_info.parquet" ]; then
  "$BUILD/gen_gbizinfo" --out-dir "$DATA/src" --scale real
  "$BUILD/hojinavi-cli" shape --kihon "$DATA/src/kihon_joho.csv" --tokkyo "$DATA/src/tokkyo_joho.csv" \
    --out "$DATA/cache" --log "$DATA/shape.log"
  rm -f "$DATA/src/kihon_joho.csv" "$DATA/src/tokkyo_joho.csv"
fi

NODE_PATH="${NODE_PATH:-$ROOT/bench/node_modules}" "$BUILD/bench/extraction/bench_narrowing" "$DATA/cache" "$KEN_ALL" \
  "$DATA/out" "${REPEATS:-7}" "${ROUNDS:-3}"
