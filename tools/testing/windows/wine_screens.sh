#!/usr/bin/env bash
# Screenshots of the packaged Windows program under Wine at laptop and office screen sizes with
# Windows' scaling (the registry value LogPixels: 96 = 100 %, 120 = 125 %, 144 = 150 %), each in
# a fresh Wine prefix of the user 田中, in a Wine desktop of the screen's size on Xvfb. For each
# setting: the window at its start, during a fetch (a download slowed down by the local HTTPS
# server, so that the status and the progress bar show) and after it, and the window's place and
# size on the screen. The package must exist (tools/build_windows.sh); the pictures go to the
# Windows build folder, not into the repository.
#
#   tools/testing/windows/wine_screens.sh [WIDTHxHEIGHT@LOGPIXELS ...]
#   (default: 1366x768@96 1366x768@120 1920x1080@120 1920x1080@144)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
B="${HOJINAVI_WIN_BUILD_DIR:-$here/build-windows}"
B="$(cd "$B" && pwd)"
out="$B/screens"; mkdir -p "$out"
version=$(sed -nE 's/^project\(HOJINAVI VERSION ([0-9.]+).*/\1/p' "$here/CMakeLists.txt")
package="$here/dist/HOJINAVI-$version-win64.zip"
[ -f "$package" ] || { echo "no package $package (tools/build_windows.sh makes it)" >&2; exit 1; }
settings=("$@"); [ ${#settings[@]} -gt 0 ] || settings=(1366x768@96 1366x768@120 1920x1080@120 1920x1080@144)
log() { echo "[wine_screens $(date +%H:%M:%S)] $*"; }
winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

work=$(mktemp -d /tmp/hojinavi-winscreens-XXXXXX)
pids=()
cleanup() {
  local p; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app" "$work/served"
(cd "$work/app" && unzip -q "$package")
exe=$(find "$work/app" -name hojinavi.exe | head -n 1)
(cd "$work/served" && "$B/wine-run" "$(winpath "$B/build/gen_gbizinfo.exe")" --zip --out-dir . \
   --kihon-rows 20000 --tokkyo-rows 5000 >/dev/null)

# The local HTTPS server (its certificates made as the Windows tests' launcher makes them); the
# basic information comes at 30 kB a second.
srv="$work/server"; mkdir -p "$srv"
python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import test_server_launcher as l; sys.exit(0 if l.make_certificates(sys.argv[2]) else 1)" \
  "$here/tools/testing/windows" "$srv"
printf '%s\t%s\n' "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8" "/throttle/30000/kihon_joho.zip" \
  "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8" "/tokkyo_joho.zip" > "$srv/routes.txt"
python3 "$here/tools/testing/https_test_server.py" --root "$work/served" --cert "$srv/server.pem" --key "$srv/server.key" \
  --port-file "$srv/ports" --routes "$srv/routes.txt" --log "$srv/requests.log" --lifetime 3600 >"$srv/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$srv/ports" ] && break; sleep 0.1; done
port=$(cut -d' ' -f1 "$srv/ports")
export HOJINAVI_GBIZINFO_BASE_URL="https://127.0.0.1:$port" HOJINAVI_JAPANPOST_BASE_URL="https://127.0.0.1:$port"
export HOJINAVI_CA_FILE="$(winpath "$srv/ca.pem")"

for setting in "${settings[@]}"; do
  size=${setting%@*}; dpi=${setting#*@}
  name="wine-${size}-$((dpi * 100 / 96))pct"
  w="$work/$name"; mkdir -p "$w/home" "$w/data"
  wine=(env HOME="$w/home" USER=田中 LOGNAME=田中 WINEPREFIX="$w/prefix" WINEDEBUG=-all
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" /usr/lib/wine/wine64)
  "${wine[@]}" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$w/prefix" /usr/lib/wine/wineserver -w
  for key in 'HKCU\Control Panel\Desktop' 'HKCU\Software\Wine\Fonts'; do
    "${wine[@]}" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  done
  WINEPREFIX="$w/prefix" /usr/lib/wine/wineserver -w
  display=":$((RANDOM % 300 + 600))"
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!; pids+=("$xvfb")
  sleep 1
  (cd "$w/data" && DISPLAY="$display" "${wine[@]}" explorer "/desktop=HOJINAVI,$size" "$(winpath "$exe")" >"$w/gui.log" 2>&1) &
  for _ in $(seq 1 60); do [ -f "$w/data/logs/HOJINAVI.log" ] && break; sleep 1; done
  sleep 6
  DISPLAY="$display" import -window root "$out/$name-start.png"
  window=$(DISPLAY="$display" xdotool search --onlyvisible --name '法人情報抽出アプリ' | head -n 1)
  read -r x y width height < <(DISPLAY="$display" xwininfo -id "$window" \
    | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')
  # "データを取得" by its access key (Alt+D), after a click into the window gives it the keys.
  DISPLAY="$display" xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 1
  sleep 1
  DISPLAY="$display" xdotool key alt+d
  sleep 10
  DISPLAY="$display" import -window root "$out/$name-fetching.png"
  for _ in $(seq 1 120); do [ -f "$w/data/by_patent_info.parquet" ] && break; sleep 1; done
  sleep 5
  DISPLAY="$display" import -window root "$out/$name-fetched.png"
  fits=yes
  [ "$x" -ge -8 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le $((${size%x*} + 8)) ] && [ $((y + height)) -le $((${size#*x} + 8)) ] || fits=no
  log "$name: the window (with Wine's frame) ${width}x${height} at $x,$y on ${size}; within the screen: $fits"
  WINEPREFIX="$w/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
done
log "screenshots: $out"
