#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   tools/build_and_test.sh            (build folder: ./build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${HOJINAVI_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

bash tools/install_deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOJINAVI_WERROR=ON
cmake --build "$build" -j "$jobs"

status=0
ctest_log="$build/ctest-summary.log"
set +e
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs") 2>&1 | tee "$ctest_log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
set -e

# A short fuzz run of the postal-code engine under ASan and UBSan (its own clang build).
if [ -x tools/testing/run_fuzz.sh ]; then
  bash tools/testing/run_fuzz.sh --short || status=$?
fi
# The concurrency tests under ThreadSanitizer (their own build).
bash tools/testing/run_tsan.sh --jobs "$jobs" || status=1
# The house rules: clang-tidy over the product's sources, and the format.
bash tools/testing/run_tidy.sh "$build" --jobs "$jobs" || status=1
bash tools/testing/check_format.sh || status=1
# Repeat ctest's count last, so that it closes the output.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -n 1 || true)
if [ -n "$summary" ]; then
  total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
  failed=$(echo "$summary" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
  echo "ctest: $((total - failed)) passed, $failed failed"
fi
exit $status
