#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in the build folder
# build-fuzz and runs each of them: the postal-code engine's over the real Japan
# Post data, the Parquet, CSV and ZIP readers' and the shaping passes' over
# their seed files.
#
#   tools/testing/run_fuzz.sh --short              about 75 s in all (CI)
#   tools/testing/run_fuzz.sh --long SECONDS [--jobs N]
#                                          every target for SECONDS, N processes
#                                          each (default 1)
#   tools/testing/run_fuzz.sh --build-only         configure and build, run nothing
#   --target NAME                          only this target (may be repeated)
#
# Environment: HOJINAVI_FUZZ_BUILD_DIR (default <repo>/build-fuzz),
# HOJINAVI_JAPANPOST_DIR (default <repo>/tests/data/japanpost), HOJINAVI_FUZZ_BUILD_JOBS
# (parallel compile jobs, default 2).
#
# The seed corpora in fuzz/corpus/ are only read; new inputs go to the build
# folder. A finding (crash, sanitizer report, time-out, leak) stops that target,
# its input is kept under <build>/artifacts/, and the script exits non-zero.
# At the end it prints the number of inputs each target ran.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${HOJINAVI_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
japanpost="${HOJINAVI_JAPANPOST_DIR:-$repo/tests/data/japanpost}"
build_jobs="${HOJINAVI_FUZZ_BUILD_JOBS:-2}"
targets=(fuzz_normalize_address fuzz_get_zipcode_from_address fuzz_get_zipcode_from_office_name
         fuzz_csv_reader fuzz_parquet_reader fuzz_shape_kihon fuzz_shape_tokkyo fuzz_zip_reader)
# Per target: the longest input and the memory limit (MB). A Parquet seed is a
# few KB; within 4 KB the reader's limits keep any input far below 2 GB. The
# shaping seeds are a few lines of each layout; the ZIP reader's members may
# expand to 4 MiB each.
declare -A max_len=([fuzz_parquet_reader]=4096 [fuzz_shape_kihon]=4096 [fuzz_shape_tokkyo]=4096
                    [fuzz_zip_reader]=4096)
declare -A rss_limit=([fuzz_parquet_reader]=2048 [fuzz_zip_reader]=2048)

mode=""
seconds=0
jobs=1
only=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --short) mode=short; shift ;;
    --long) mode=long; seconds="${2:?--long needs a number of seconds}"; shift 2 ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
    --build-only) mode=build; shift ;;
    --target) only+=("${2:?--target needs a name}"); shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "run_fuzz.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
done
if [[ -z "$mode" ]]; then
  echo "usage: tools/testing/run_fuzz.sh --short | --long SECONDS [--jobs N] | --build-only [--target NAME]..." >&2
  exit 2
fi
if [[ ${#only[@]} -gt 0 ]]; then
  for name in "${only[@]}"; do
    [[ " ${targets[*]} " == *" $name "* ]] || { echo "run_fuzz.sh: unknown target \"$name\"" >&2; exit 2; }
  done
  targets=("${only[@]}")
fi

for file in utf_ken_all.zip jigyosyo.zip; do
  if [[ ! -f "$japanpost/$file" ]]; then
    echo "run_fuzz.sh: missing $japanpost/$file" >&2
    exit 1
  fi
done

echo "== configuring and building the fuzz targets in $build"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHOJINAVI_FUZZ=ON -DHOJINAVI_JAPANPOST_DIR="$(cd "$japanpost" && pwd)" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$build_jobs" --target "${targets[@]}"
[[ "$mode" == build ]] && exit 0

# ~75 s in all for --short: the searchers spend a few seconds loading the data
# under the sanitizers, so each of them gets 15 s of fuzzing; the file readers
# and the shaping start at once and get 6 s each.
per_target="$seconds"
short_seconds() {
  case "$1" in
    fuzz_normalize_address|fuzz_get_zipcode_from_address|fuzz_get_zipcode_from_office_name) echo 15 ;;
    *) echo 6 ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/artifacts" "$build/logs"
status=0
total=0
declare -A runs
declare -A pids
start_target() {
  local target="$1"
  local work_corpus="$build/corpus/$target"
  mkdir -p "$work_corpus"
  local seeds="$repo/fuzz/corpus/$target"
  pids[$target]=""
  local seconds_now="$per_target"
  [[ "$mode" == short ]] && seconds_now="$(short_seconds "$target")"
  for ((job = 0; job < jobs; ++job)); do
    "$build/fuzz/$target" "$work_corpus" "$seeds" \
      -max_total_time="$seconds_now" -timeout=20 -rss_limit_mb="${rss_limit[$target]:-8192}" \
      -max_len="${max_len[$target]:-1024}" \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      >"$build/logs/$target.$job.log" 2>&1 &
    pids[$target]+=" $!"
  done
}
# --short runs the targets one after the other (a 2-core CI machine); --long runs
# them all at once.
if [[ "$mode" == long ]]; then
  for target in "${targets[@]}"; do start_target "$target"; done
fi
for target in "${targets[@]}"; do
  [[ "$mode" == short ]] && start_target "$target"
  target_status=0
  for pid in ${pids[$target]}; do
    wait "$pid" || target_status=1
  done
  count=0
  for ((job = 0; job < jobs; ++job)); do
    log="$build/logs/$target.$job.log"
    n="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
    if [[ -z "$n" ]]; then
      n="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
    fi
    count=$((count + ${n:-0}))
  done
  runs[$target]=$count
  total=$((total + count))
  if [[ $target_status -ne 0 ]]; then
    status=1
    echo "== $target: FINDING (see $build/logs/$target.*.log and $build/artifacts/)" >&2
    grep -h -A25 -E '^==[0-9]+==ERROR|runtime error|deadly signal|ERROR: libFuzzer' \
      "$build/logs/$target".*.log | head -n 60 >&2 || true
  fi
done

echo
printf '%-36s %14s\n' "target" "inputs run"
for target in "${targets[@]}"; do
  printf '%-36s %14s\n' "$target" "${runs[$target]}"
done
printf '%-36s %14s\n' "total" "$total"
if [[ $status -eq 0 ]]; then
  echo "fuzz: no finding"
else
  echo "fuzz: finding(s) reported above"
fi
exit $status
