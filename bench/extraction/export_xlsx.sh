#!/bin/sh
# The Excel workbook export beside the CSV export of the same extraction: wall
# time and peak resident memory of `hojinavi-cli extract` writing each kind,
# in alternating order over several rounds, and the ratios.
#
#   bench/extraction/export_xlsx.sh [BUILD_DIR] [CACHE_DIR]
#
# CACHE_DIR holds the two cache files (default: the real-scale cache that
# bench/extraction/run.sh makes in /tmp/hojinavi-bench-extraction/cache, made
# here the same way when missing). SCENE (default trademark), CATEGORIES
# (default all) and ROUNDS (default 3) choose the extraction and the rounds.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-bench}" 2>/dev/null && pwd || echo "${1:-$ROOT/build-bench}")
CACHE=${2:-/tmp/hojinavi-bench-extraction/cache}
SCENE=${SCENE:-trademark}
CATEGORIES=${CATEGORIES:-all}
ROUNDS=${ROUNDS:-3}
JOBS=${JOBS:-4}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" -j"$JOBS" --target gen_gbizinfo hojinavi-cli > /dev/null

if [ ! -f "$CACHE/by_business_item.parquet" ] || [ ! -f "$CACHE/by_patent_info.parquet" ]; then
  SRC=$(dirname "$CACHE")/src
  "$BUILD/gen_gbizinfo" --out-dir "$SRC" --scale real
  "$BUILD/hojinavi-cli" shape --kihon "$SRC/kihon_joho.csv" --tokkyo "$SRC/tokkyo_joho.csv" --out "$CACHE" \
    --log "$(dirname "$CACHE")/shape.log"
  rm -f "$SRC/kihon_joho.csv" "$SRC/tokkyo_joho.csv"
fi

OUT=$(mktemp -d /tmp/hojinavi-bench-xlsx-XXXXXX)
trap 'rm -rf "$OUT"' EXIT
python3 - "$BUILD/hojinavi-cli" "$CACHE" "$OUT" "$SCENE" "$CATEGORIES" "$ROUNDS" <<'PY'
import os, resource, statistics, subprocess, sys, time

cli, cache, out, scene, categories, rounds = sys.argv[1:7]
kinds = [("utf8", "CSV (UTF-8)", "list.csv"), ("xlsx", "Excel workbook", "list.xlsx")]
times = {k: [] for k, _, _ in kinds}
peaks = {k: [] for k, _, _ in kinds}
sizes = {}
rows = None
for r in range(int(rounds)):
    order = kinds if r % 2 == 0 else list(reversed(kinds))
    for kind, _, name in order:
        path = os.path.join(out, name)
        # Each run in its own child of a fresh python, so that the peak is that run's alone.
        probe = ("import resource,subprocess,sys,time;t=time.monotonic();"
                 "p=subprocess.run(sys.argv[1:],stdout=subprocess.PIPE,stderr=subprocess.STDOUT,text=True);"
                 "e=time.monotonic()-t;"
                 "print(p.returncode,e,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss);print(p.stdout)")
        result = subprocess.run([sys.executable, "-c", probe, cli, "extract", "--cache-dir", cache, "--scene", scene,
                                 "--categories", categories, "--encoding", kind, "--out", path],
                                cwd=out, stdout=subprocess.PIPE, text=True, check=True)
        first, _, text = result.stdout.partition("\n")
        code, elapsed, peak_kb = first.split()
        if int(code) != 0:
            sys.exit("hojinavi-cli extract --encoding %s failed:\n%s" % (kind, text))
        for line in text.splitlines():
            if line.startswith("該当する") and "法人" not in line:
                rows = line
        times[kind].append(float(elapsed))
        peaks[kind].append(int(peak_kb) / 1024.0)
        sizes[kind] = os.path.getsize(path) / 1048576.0

print("scene %s, categories %s: %s" % (scene, categories, rows or "(rows as printed by the command)"))
print("%-16s %12s %12s %14s %12s" % ("export", "median s", "min s", "peak RSS MB", "file MB"))
for kind, label, _ in kinds:
    print("%-16s %12.2f %12.2f %14.0f %12.1f" % (label, statistics.median(times[kind]), min(times[kind]),
                                                max(peaks[kind]), sizes[kind]))
print("ratio workbook / CSV: time %.2f x, peak RSS %.2f x" % (
    statistics.median(times["xlsx"]) / statistics.median(times["utf8"]), max(peaks["xlsx"]) / max(peaks["utf8"])))
PY
