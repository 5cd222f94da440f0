#!/usr/bin/env bash
# Benchmark: shaping both real-scale gBizINFO-like files (5,000,000 basic rows,
# 3,000,000 patent rows) into the two cache files, with hojinavi-cli shape and with
# nodejs-polars running the same lazy queries, in one run. Two data sets: patent
# rows nearly all distinct in the shaped columns, as in the real file (the
# figure that counts), and the generator's clustered default, where about 30 %
# stay distinct. Every round runs each tool once per data set, in an order
# shuffled from a seed (printed), so that the machine's load drifts into every
# tool alike. Prints the median wall time and peak RSS of each tool and the
# ratios of the medians, after checking that both wrote equal tables.
#
# usage: bench/acquisition/run.sh [BUILD_DIR] [DATA_DIR] [REPEATS]
#   BUILD_DIR  a configured build folder (default: build-acquisition beside this repo's root,
#              else build); gen_gbizinfo and hojinavi-cli are built there when missing
#   DATA_DIR   where the generated CSV files are kept (default /tmp/hojinavi-bench-acquisition;
#              the distinct set in DATA_DIR/distinct, the clustered one in DATA_DIR/clustered)
#   REPEATS    rounds (default 5)
# Environment: HOJINAVI_BASE_CLI, another build's hojinavi-cli (for example of the
# last release) to run as a third tool in the same rounds ("before" figures);
# SEED, the seed of the order (default 1); SETS, the data sets (default
# "distinct clustered").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  if [ -d "$repo/build-acquisition" ]; then build="$repo/build-acquisition"; else build="$repo/build"; fi
fi
data="${2:-/tmp/hojinavi-bench-acquisition}"
repeats="${3:-5}"
seed="${SEED:-1}"
sets="${SETS:-distinct clustered}"
base_cli="${HOJINAVI_BASE_CLI:-}"
export NODE_PATH="$repo/bench/node_modules"

if [ ! -x "$build/hojinavi-cli" ] || [ ! -x "$build/gen_gbizinfo" ]; then
  cmake --build "$build" -j4 --target hojinavi-cli gen_gbizinfo
fi
for set in $sets; do
  dir="$data/$set"
  mkdir -p "$dir"
  if [ ! -f "$dir/kihon_joho.csv" ] || [ ! -f "$dir/tokkyo_joho.csv" ]; then
    echo "generating real-scale data ($set patent rows) into $dir ..." >&2
    flag=""
    [ "$set" = distinct ] && flag="--distinct-patents"
    "$build/gen_gbizinfo" --scale real --seed 1 $flag --out-dir "$dir"
  fi
  ls -l "$dir/kihon_joho.csv" "$dir/tokkyo_joho.csv" >&2
done

work="$(mktemp -d /tmp/hojinavi-bench-acq-XXXXXX)"
trap 'rm -rf "$work"' EXIT
results="$work/results.txt"
: > "$results"

# run_cli SET NAME CLI: one `CLI shape` of SET into $work/SET/NAME, timed as SET NAME.
run_cli() {
  local out="$work/$1/$2"
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f "$1 $2 %e %M %U %S" -a -o "$results" \
    "$3" shape --kihon "$data/$1/kihon_joho.csv" --tokkyo "$data/$1/tokkyo_joho.csv" \
    --out "$out" --log "$out.log" > /dev/null 2> "$out.err"
}

run_tool() {
  case "$2" in
    hojinavi) run_cli "$1" hojinavi "$build/hojinavi-cli" ;;
    base) run_cli "$1" base "$base_cli" ;;
    polars)
      local out="$work/$1/polars"
      rm -rf "$out"; mkdir -p "$out"
      /usr/bin/time -f "$1 polars %e %M %U %S" -a -o "$results" \
        node "$here/shape_polars.js" "$data/$1/kihon_joho.csv" "$data/$1/tokkyo_joho.csv" "$out" > "$out.out" ;;
  esac
}

tools="hojinavi polars"
[ -n "$base_cli" ] && tools="$tools base"
echo "order seed $seed" >&2
# Each round: every (data set, tool) pair once, shuffled.
python3 - "$seed" "$repeats" "$sets" "$tools" > "$work/order.txt" <<'PY'
import random, sys
seed, repeats, sets, tools = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split()
rng = random.Random(seed)
for r in range(repeats):
    cells = [(s, t) for s in sets for t in tools]
    rng.shuffle(cells)
    print(" ".join(f"{s}:{t}" for s, t in cells))
PY
round=0
while read -r line; do
  round=$((round + 1))
  echo "round $round: $line" >&2
  for cell in $line; do
    run_tool "${cell%%:*}" "${cell#*:}"
  done
done < "$work/order.txt"
for set in $sets; do
  echo "== equality check, $set (polars reads both outputs) ==" >&2
  node "$here/compare_polars.js" "$work/$set/hojinavi" "$work/$set/polars" | cut -c1-80 >&2
done

python3 - "$results" "$seed" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 6 and parts[1] in ("hojinavi", "polars", "base"):
        runs.setdefault((parts[0], parts[1]), []).append(
            (float(parts[2]), int(parts[3]) / 1024.0, float(parts[4]) + float(parts[5])))
def row(key):
    times = [t for t, _, _ in runs[key]]
    rss = [m for _, m, _ in runs[key]]
    cpu = [c for _, _, c in runs[key]]
    return statistics.median(times), min(times), max(times), statistics.median(rss), max(rss), statistics.median(cpu)
names = {"hojinavi": "hojinavi-cli shape", "base": "hojinavi-cli (before)", "polars": "nodejs-polars 0.25.2"}
labels = {"distinct": "patent rows nearly all distinct (as the real file)",
          "clustered": "patent rows clustered (about 30 % distinct)"}
for data_set in dict.fromkeys(s for s, _ in runs):
    n = len(runs[(data_set, "hojinavi")])
    print("shape 5,000,000 basic + 3,000,000 patent rows -> two Parquet files; %s (%d rounds, shuffled, seed %s)"
          % (labels.get(data_set, data_set), n, sys.argv[2]))
    print("%-26s %9s %7s %7s %12s %10s %9s" % ("tool", "median s", "min s", "max s", "median RSS", "max RSS", "CPU s"))
    rows = {name: row((data_set, name)) for name in ("hojinavi", "base", "polars") if (data_set, name) in runs}
    for name, r in rows.items():
        print("%-26s %9.2f %7.2f %7.2f %12.0f %10.0f %9.2f" % (names[name], *r))
    p = rows["polars"]
    for name in ("hojinavi", "base"):
        if name in rows:
            r = rows[name]
            print("%-26s %9.2f %7s %7s %12.2f %10.2f %9.2f" % (
                "ratio %s/polars" % ("before" if name == "base" else "hojinavi"),
                r[0] / p[0], "", "", r[3] / p[3], r[4] / p[4], r[5] / p[5]))
    print()
print("targets (distinct patent rows): median time ratio <= 0.25, median RSS ratio <= 0.30 (RSS in MB; CPU: user + system)")
PY
