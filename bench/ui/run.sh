#!/bin/sh
# Generates real-scale gBizINFO archives once (kept in $HOJINAVI_BENCH_DATA,
# default /tmp/hojinavi-bench-ui-data) and measures the UI thread's longest
# pause during a fetch and a postal-code collection (HOJINAVI_BENCH_REPEAT
# rounds, default 3; the median and the worst are printed).
#   bench/ui/run.sh BUILD_DIR [--scale real | --kihon-rows N --tokkyo-rows N]
set -eu
build=${1:?build folder}; shift
data=${HOJINAVI_BENCH_DATA:-/tmp/hojinavi-bench-ui-data}
if [ ! -f "$data/kihon_joho.zip" ] || [ ! -f "$data/tokkyo_joho.zip" ]; then
  mkdir -p "$data"
  if [ $# -eq 0 ]; then set -- --scale real; fi
  "$build/gen_gbizinfo" --out-dir "$data" --seed 1 --zip "$@"
  rm -f "$data"/*.csv
fi
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/ui/bench_ui_responsiveness" --data-dir "$data" --repeat "${HOJINAVI_BENCH_REPEAT:-3}"
