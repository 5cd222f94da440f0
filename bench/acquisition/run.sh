#!/usr/bin/env bash
# Benchmark: shaping both real-scale gBizINFO-like files (5,000,000 basic rows,
# 3,000,000 patent rows) into the two cache files, with hojinavi-cli shape and with
# nodejs-polars running the same lazy queries, in one run. Prints wall time and
# peak RSS (best and median of REPEATS runs each) and the ratios, after checking
# that both wrote equal tables.
#
# usage: bench/acquisition/run.sh [BUILD_DIR] [DATA_DIR] [REPEATS]
#   BUILD_DIR  a configured build folder (default: build-acquisition beside this repo's root,
#              else build); gen_gbizinfo and hojinavi-cli are built there when missing
#   DATA_DIR   where the generated CSV files are kept (default /tmp/hojinavi-bench-acquisition)
#   REPEATS    runs per tool (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  if [ -d "$repo/build-acquisition" ]; then build="$repo/build-acquisition"; else build="$repo/build"; fi
fi
data="${2:-/tmp/hojinavi-bench-acquisition}"
repeats="${3:-3}"
export NODE_PATH="$repo/bench/node_modules"

if [ ! -x "$build/hojinavi-cli" ] || [ ! -x "$build/gen_gbizinfo" ]; then
  cmake --build "$build" -j4 --target hojinavi-cli gen_gbizinfo
fi
mkdir -p "$data"
if [ ! -f "$data/kihon_joho.csv" ] || [ ! -f "$data/tokkyo_joho.csv" ]; then
  echo "generating real-scale data into $data ..." >&2
  "$build/gen_gbizinfo" --scale real --seed 1 --out-dir "$data"
fi
ls -l "$data/kihon_joho.csv" "$data/tokkyo_joho.csv" >&2

work="$(mktemp -d /tmp/hojinavi-bench-acq-XXXXXX)"
trap 'rm -rf "$work"' EXIT
results="$work/results.txt"
: > "$results"
for ((i = 1; i <= repeats; i++)); do
  rm -rf "$work/hojinavi" "$work/polars"; mkdir -p "$work/hojinavi" "$work/polars"
  /usr/bin/time -f "hojinavi %e %M" -a -o "$results" \
    "$build/hojinavi-cli" shape --kihon "$data/kihon_joho.csv" --tokkyo "$data/tokkyo_joho.csv" \
    --out "$work/hojinavi" --log "$work/hojinavi.log" > /dev/null 2> "$work/hojinavi.err"
  /usr/bin/time -f "polars %e %M" -a -o "$results" \
    node "$here/shape_polars.js" "$data/kihon_joho.csv" "$data/tokkyo_joho.csv" "$work/polars" > "$work/polars.out"
done
echo "== equality check (polars reads both outputs) ==" >&2
node "$here/compare_polars.js" "$work/hojinavi" "$work/polars" | cut -c1-80 >&2

python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 3 and parts[0] in ("hojinavi", "polars"):
        runs.setdefault(parts[0], []).append((float(parts[1]), int(parts[2]) / 1024.0))
def row(name):
    times = [t for t, _ in runs[name]]
    rss = [m for _, m in runs[name]]
    return min(times), statistics.median(times), max(rss), statistics.median(rss)
h, p = row("hojinavi"), row("polars")
print("shape 5,000,000 basic + 3,000,000 patent rows -> two Parquet files (%d runs each)" % len(runs["hojinavi"]))
print("%-22s %10s %10s %14s %14s" % ("tool", "best s", "median s", "peak RSS MB", "median RSS MB"))
print("%-22s %10.2f %10.2f %14.0f %14.0f" % ("hojinavi-cli shape", *h))
print("%-22s %10.2f %10.2f %14.0f %14.0f" % ("nodejs-polars 0.25.2", *p))
print("%-22s %10.2f %10.2f %14.2f %14.2f" % ("ratio hojinavi/polars", h[0] / p[0], h[1] / p[1], h[2] / p[2], h[3] / p[3]))
print("targets: time ratio <= 0.50, RSS ratio <= 1.00")
PY
