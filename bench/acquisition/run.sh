#!/usr/bin/env bash
# Benchmark: shaping both real-scale gBizINFO-like files (5,000,000 basic rows,
# 3,000,000 patent rows) into the two cache files, with hojinavi-cli shape and with
# nodejs-polars running the same lazy queries, in one run. The tools take turns
# within each round (and the order turns round by round), so that the machine's
# load drifts into every tool alike. Prints the median wall time and peak RSS of
# each tool and the ratios of the medians, after checking that both wrote equal
# tables.
#
# usage: bench/acquisition/run.sh [BUILD_DIR] [DATA_DIR] [REPEATS]
#   BUILD_DIR  a configured build folder (default: build-acquisition beside this repo's root,
#              else build); gen_gbizinfo and hojinavi-cli are built there when missing
#   DATA_DIR   where the generated CSV files are kept (default /tmp/hojinavi-bench-acquisition)
#   REPEATS    rounds (default 5)
# Environment: HOJINAVI_BASE_CLI, another build's hojinavi-cli (for example of the
# last release) to run as a third tool in the same rounds ("before" figures).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  if [ -d "$repo/build-acquisition" ]; then build="$repo/build-acquisition"; else build="$repo/build"; fi
fi
data="${2:-/tmp/hojinavi-bench-acquisition}"
repeats="${3:-5}"
base_cli="${HOJINAVI_BASE_CLI:-}"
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

# run_cli NAME CLI: one `CLI shape` into $work/NAME, timed as NAME.
run_cli() {
  rm -rf "$work/$1"; mkdir -p "$work/$1"
  /usr/bin/time -f "$1 %e %M %U %S" -a -o "$results" \
    "$2" shape --kihon "$data/kihon_joho.csv" --tokkyo "$data/tokkyo_joho.csv" \
    --out "$work/$1" --log "$work/$1.log" > /dev/null 2> "$work/$1.err"
}

run_tool() {
  case "$1" in
    hojinavi) run_cli hojinavi "$build/hojinavi-cli" ;;
    base) run_cli base "$base_cli" ;;
    polars)
      rm -rf "$work/polars"; mkdir -p "$work/polars"
      /usr/bin/time -f "polars %e %M %U %S" -a -o "$results" \
        node "$here/shape_polars.js" "$data/kihon_joho.csv" "$data/tokkyo_joho.csv" "$work/polars" > "$work/polars.out" ;;
  esac
}

tools=(hojinavi polars)
[ -n "$base_cli" ] && tools+=(base)
for ((i = 0; i < repeats; i++)); do
  n=${#tools[@]}
  for ((k = 0; k < n; k++)); do
    run_tool "${tools[$(((i + k) % n))]}"
  done
done
echo "== equality check (polars reads both outputs) ==" >&2
node "$here/compare_polars.js" "$work/hojinavi" "$work/polars" | cut -c1-80 >&2

python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 5 and parts[0] in ("hojinavi", "polars", "base"):
        runs.setdefault(parts[0], []).append((float(parts[1]), int(parts[2]) / 1024.0, float(parts[3]) + float(parts[4])))
def row(name):
    times = [t for t, _, _ in runs[name]]
    rss = [m for _, m, _ in runs[name]]
    cpu = [c for _, _, c in runs[name]]
    return statistics.median(times), min(times), max(times), statistics.median(rss), max(rss), statistics.median(cpu)
names = {"hojinavi": "hojinavi-cli shape", "base": "hojinavi-cli (before)", "polars": "nodejs-polars 0.25.2"}
print("shape 5,000,000 basic + 3,000,000 patent rows -> two Parquet files (%d rounds, tools alternating)"
      % len(runs["hojinavi"]))
print("%-26s %9s %7s %7s %12s %10s %9s" % ("tool", "median s", "min s", "max s", "median RSS", "max RSS", "CPU s"))
rows = {name: row(name) for name in ("hojinavi", "base", "polars") if name in runs}
for name, r in rows.items():
    print("%-26s %9.2f %7.2f %7.2f %12.0f %10.0f %9.2f" % (names[name], *r))
p = rows["polars"]
for name in ("hojinavi", "base"):
    if name in rows:
        r = rows[name]
        print("%-26s %9.2f %7s %7s %12.2f %10.2f %9.2f" % ("ratio %s/polars" % ("before" if name == "base" else "hojinavi"),
              r[0] / p[0], "", "", r[3] / p[3], r[4] / p[4], r[5] / p[5]))
print("targets: median time ratio <= 0.25, median RSS ratio <= 0.30 (RSS in MB; CPU: user + system)")
PY
