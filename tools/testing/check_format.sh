#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format says;
# lists the files that are not. `tools/testing/check_format.sh --fix` formats them.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tools/testing/windows/test-shim/')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  printf '%s\n' "${bad[@]}"
  echo "check_format.sh: ${#bad[@]} files are not formatted (tools/testing/check_format.sh --fix)" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
