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
  /usr/bin/time -f "hojinavi %e %M %U %S" -a -o "$results" \
    "$build/hojinavi-cli" shape --kihon "$data/kihon_joho.csv" --tokkyo "$data/tokkyo_joho.csv" \
    --out "$work/hojinavi" --log "$work/hojinavi.log" > /dev/null 2> "$work/hojinavi.err"
  /usr/bin/time -f "polars %e %M %U %S" -a -o "$results" \
    node "$here/shape_polars.js" "$data/kihon_joho.csv" "$data/tokkyo_joho.csv" "$work/polars" > "$work/polars.out"
done
echo "== equality check (polars reads both outputs) ==" >&2
node "$here/compare_polars.js" "$work/hojinavi" "$work/polars" | cut -c1-80 >&2

python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 5 and parts[0] in ("hojinavi", "polars"):
        runs.setdefault(parts[0], []).append((float(parts[1]), int(parts[2]) / 1024.0, float(parts[3]) + float(parts[4])))
def row(name):
    times = [t for t, _, _ in runs[name]]
    rss = [m for _, m, _ in runs[name]]
    cpu = [c for _, _, c in runs[name]]
    return min(times), statistics.median(times), max(rss), statistics.median(rss), min(cpu)
h, p = row("hojinavi"), row("polars")
print("shape 5,000,000 basic + 3,000,000 patent rows -> two Parquet files (%d runs each)" % len(runs["hojinavi"]))
print("%-22s %9s %9s %12s %12s %9s" % ("tool", "best s", "median s", "peak RSS MB", "median RSS", "CPU s"))
print("%-22s %9.2f %9.2f %12.0f %12.0f %9.2f" % ("hojinavi-cli shape", *h))
print("%-22s %9.2f %9.2f %12.0f %12.0f %9.2f" % ("nodejs-polars 0.25.2", *p))
print("%-22s %9.2f %9.2f %12.2f %12.2f %9.2f" % ("ratio hojinavi/polars", *(a / b for a, b in zip(h, p))))
print("targets: time ratio <= 0.50, RSS ratio <= 1.00 (CPU s: user + system, best run)")
PY
