#!/bin/sh
# The main screen's clicks at real scale and at about 3 million patent rows:
# generates the data once (kept in $HOJINAVI_BENCH_DATA, default
# /tmp/hojinavi-bench-ui-refilter), shapes it into cache files with
# hojinavi-cli, and runs bench_ui_refilter on each (HOJINAVI_BENCH_REPEAT
# rounds, default 4), the narrowing included.
#   bench/ui/run_refilter.sh BUILD_DIR
set -eu
build=${1:?build folder}
data=${HOJINAVI_BENCH_DATA:-/tmp/hojinavi-bench-ui-refilter}
here=$(cd "$(dirname "$0")" && pwd)
ken_all="$here/../../tests/data/japanpost/utf_ken_all.zip"
prepare() {  # name, generator options...
  name=$1; shift
  if [ ! -f "$data/$name/by_patent_info.parquet" ]; then
    mkdir -p "$data/$name/csv"
    "$build/gen_gbizinfo" --out-dir "$data/$name/csv" --seed 1 "$@"
    "$build/hojinavi-cli" shape --kihon "$data/$name/csv/kihon_joho.csv" --tokkyo "$data/$name/csv/tokkyo_joho.csv" \
      --out "$data/$name" --log "$data/$name/shape.log"
    rm -rf "$data/$name/csv"
  fi
}
prepare real --scale real
# 12 M basic rows and 20 M patent rows shape into about 3.25 M patent rows.
prepare patent3m --kihon-rows 12000000 --tokkyo-rows 20000000
for name in real patent3m; do
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/ui/bench_ui_refilter" --cache-dir "$data/$name" \
    --ken-all "$ken_all" --repeat "${HOJINAVI_BENCH_REPEAT:-4}" --label "$name"
done
