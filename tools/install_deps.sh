#!/usr/bin/env bash
# Installs what building, running and testing HOJINAVI needs on Debian 12.
# Safe to run again: it installs only what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libcurl4-openssl-dev libzip-dev libicu-dev libre2-dev libspdlog-dev libzstd-dev libdeflate-dev
  libxlsxwriter-dev python3-openpyxl
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-vlgothic
  python3 openssl ca-certificates zip unzip
  xvfb xauth x11-utils imagemagick
  clang libclang-rt-14-dev clang-tidy clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The benchmark and interop peers run on the machine's Node.js; bring Debian's only when there is none.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# npm peers, pinned by the lockfile.
if [ "${HOJINAVI_SKIP_NPM:-0}" != "1" ] && [ -f "$here/bench/package-lock.json" ]; then
  if [ ! -d "$here/bench/node_modules" ] || [ "$here/bench/package-lock.json" -nt "$here/bench/node_modules/.package-lock.json" ]; then
    (cd "$here/bench" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
