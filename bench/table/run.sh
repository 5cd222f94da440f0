#!/bin/sh
# Table library benchmark: the project (bench_table), nodejs-polars and DuckDB on
# the same files in one run; prints one table of times, peak RSS and ratios.
#
#   bench/table/run.sh BUILD_DIR [REPEAT [OPS]]
#
# BUILD_DIR must hold built targets bench_table and gen_gbizinfo (this script
# builds nothing). Data goes to $HOJINAVI_BENCH_DIR (default
# /tmp/hojinavi-bench-table) and is generated once, deterministically: a
# ~1.5 GB basic-information CSV (gen_gbizinfo --scale real) and from it a
# 3,000,000-row, 27-column Parquet table. REPEAT (default 5): alternating rounds
# (every tool once per operation, the order turning); medians with min and max,
# and the ratios of the same run. OPS: a comma-separated subset of csv_read,
# pq_write (with pq_read), sort, distinct, join, csv_write.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [REPEAT]" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
REPEAT=${2:-5}
OPS=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
DATA=${HOJINAVI_BENCH_DIR:-/tmp/hojinavi-bench-table}
BENCH="$BUILD/bench/table/bench_table"
GEN="$BUILD/gen_gbizinfo"
for exe in "$BENCH" "$GEN"; do
  if [ ! -x "$exe" ]; then
    echo "$0: $exe is not built" >&2
    exit 1
  fi
done
mkdir -p "$DATA"
if [ ! -s "$DATA/kihon_joho.csv" ]; then
  echo "generating $DATA/kihon_joho.csv ..." >&2
  "$GEN" --out-dir "$DATA" --scale real --only kihon >&2
fi
if [ ! -s "$DATA/t27.parquet" ]; then
  echo "building $DATA/t27.parquet ..." >&2
  "$BENCH" prep "$DATA/kihon_joho.csv" "$DATA/t27.parquet" 3000000 >&2
fi
NODE_PATH="$SRC/bench/node_modules" exec python3 "$HERE/driver.py" "$BENCH" "$HERE/peers.js" "$DATA" "$REPEAT" "$OPS"
