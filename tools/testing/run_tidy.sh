#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over the product's sources (core/,
# kit/, app/, cli/), from the compile commands of a configured build folder
# (default build); any finding fails the run.
#   tools/testing/run_tidy.sh [BUILD_DIR] [--jobs N]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$repo/build}"
jobs="$(nproc)"
if [[ "${2:-}" == "--jobs" ]]; then jobs="$3"; fi
[[ -f "$build/compile_commands.json" ]] || { echo "run_tidy.sh: no $build/compile_commands.json (configure first)" >&2; exit 2; }
cd "$repo"
mapfile -t files < <(git ls-files 'core/*.cpp' 'kit/*.cpp' 'app/*.cpp' 'cli/*.cpp')
echo "== clang-tidy over ${#files[@]} files"
# Qt's generated files (moc) are not ours: only the listed sources are checked.
run-clang-tidy -quiet -p "$build" -j "$jobs" "${files[@]/#/$repo/}" > "$build/clang-tidy.log" 2>&1 || true
if grep -E '(warning|error):' "$build/clang-tidy.log" | grep -v 'clang-diagnostic' > "$build/clang-tidy-findings.log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy-findings.log" | sort -u
  echo "run_tidy.sh: $(sort -u "$build/clang-tidy-findings.log" | wc -l) findings (full output in $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
