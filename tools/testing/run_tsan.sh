#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer: the pool and the ordered pipeline
# (common_test), the parallel table operations and CSV reader and writer
# (table_test), the searchers shared by threads (postara_engine_address_test,
# postara_engine_office_test), the collector (collection_test), the export
# (output_test), the batch command's collection (cli_test) and the refilter's
# kernels (extraction_test). Its own build
# folder (default build-tsan), without the GUI and the benchmarks; any report
# fails the run.
#   tools/testing/run_tsan.sh [--jobs N]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${HOJINAVI_TSAN_BUILD_DIR:-$repo/build-tsan}"
jobs="$(nproc)"
if [[ "${1:-}" == "--jobs" ]]; then jobs="$2"; fi
tests=(tests/common/common_test tests/table/table_test tests/postara_engine/address/postara_engine_address_test
       tests/postara_engine/office/postara_engine_office_test tests/collection/collection_test
       tests/output/output_test tests/cli/cli_test tests/extraction/extraction_test)

mkdir -p "$build"
echo "== configuring and building the concurrency tests with -fsanitize=thread in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOJINAVI_BUILD_GUI=OFF \
  -DHOJINAVI_BUILD_BENCH=OFF -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
targets=()
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" hojinavi-cli

# halt_on_error: the first report ends the program with a failure.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for t in "${tests[@]}"; do
  echo "== $t"
  # Each program runs in its own folder, as ctest runs it.
  if ! (cd "$build/$(dirname "$t")" && "./$(basename "$t")" --gtest_brief=1); then
    echo "run_tsan.sh: $t failed or ThreadSanitizer reported a race" >&2
    status=1
  fi
done
exit $status
