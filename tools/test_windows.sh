#!/usr/bin/env bash
# Builds HOJINAVI for Windows (tools/build_windows.sh) and runs its tests under Wine, then a smoke
# run of the installer and the installed program under Wine and Xvfb.
#
#   tools/test_windows.sh            build, every test under Wine, smoke run
#   tools/test_windows.sh --no-smoke build and tests only
#   tools/test_windows.sh --smoke    smoke run only (the package must exist)
#
# The tests that cannot run under Wine are excluded by name below and listed in the README
# ("Windows"), each with the reason; the output names them again before ctest's closing line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
B="${HOJINAVI_WIN_BUILD_DIR:-$here/build-windows}"
mkdir -p "$B"; B="$(cd "$B" && pwd)"
BUILD="$B/build"
JOBS="${HOJINAVI_WIN_JOBS:-6}"
export WINEDEBUG=-all
log() { echo "[test_windows $(date +%H:%M:%S)] $*"; }
# Japan Post's real files, kept in the repository for the tests.
JAPANPOST="$here/tests/data/japanpost"
winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

run_tests=1; run_smoke=1
case "${1:-}" in
  --no-smoke) run_smoke=0 ;;
  --smoke) run_tests=0 ;;
  "") ;;
  *) echo "usage: $0 [--no-smoke|--smoke]" >&2; exit 2 ;;
esac

# Tests that cannot run under Wine (reasons in the README, section "Windows"):
#   node/nodejs-polars peers: the interop label and the polars comparisons (Node.js is a Linux
#   program here; a Windows test cannot start it).
#   common_parallel_under_taskset: Linux's taskset cannot narrow the CPUs of a Wine process.
#   FileIoTest.DroppedPagesLeaveTheResidentSetAndReadBackUnchanged: Wine's VirtualUnlock leaves
#   the pages in the working set, which Windows takes out.
EXCLUDED_LABELS="interop"
EXCLUDED_TESTS=(
  "PolarsInterop.ShapeOutputEqualsPolarsShaping"
  "CliExtract.ReadsACacheThatPolarsWrote"
  "common_parallel_under_taskset"
  "FileIoTest.DroppedPagesLeaveTheResidentSetAndReadBackUnchanged"
)

status=0
if [ "$run_tests" = 1 ]; then
  t0=$SECONDS
  bash tools/build_windows.sh
  log "build and package: $((SECONDS - t0)) s"
fi

# The server launcher: Windows test programs ask it (through a spool folder) for HTTPS servers.
work=$(mktemp -d /tmp/hojinavi-wintest-XXXXXX)
spool="$work/spool"; mkdir -p "$spool" "$work/tmp"
python3 tools/windows/test_server_launcher.py "$spool" 2>"$work/launcher.log" &
launcher=$!
xvfb_pid=""
cleanup() {
  rm -rf "$spool"
  kill "$launcher" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX="$B/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -z "${smoke_prefix:-}" ] || WINEPREFIX="$smoke_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOJINAVI_TEST_SERVER_SPOOL="$(winpath "$spool")"
export HOJINAVI_TEST_TMP="$(winpath "$work/tmp")"

if [ "$run_tests" = 1 ]; then
  log "running the tests under Wine"
  WINEPREFIX="$B/wineprefix" /usr/lib/wine/wineserver -p 2>/dev/null || true
  # The first program started in the prefix after a build may wait while Wine brings the prefix
  # up to date; that wait goes here, not into ctest's listing of the first test program.
  "$B/wine-run" cmd /c exit >/dev/null 2>&1 || true
  (cd "$BUILD" && ctest -N >/dev/null) || { log "ctest cannot list the tests"; exit 1; }
  exclude_regex=$(IFS='|'; echo "${EXCLUDED_TESTS[*]}")
  set +e
  (cd "$BUILD" && ctest --output-on-failure --no-tests=error -j "$JOBS" -LE "$EXCLUDED_LABELS" \
      -E "^($exclude_regex)\$") 2>&1 | tee "$B/ctest-windows.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  set -e
fi

# ---------------------------------------------------------------------------------------------
# Smoke run: silent install into a fresh Wine prefix, the whole job in a folder named in Japanese.
smoke() {
  local setup="$here/dist/HOJINAVI-1.0.1.0-setup.exe"
  [ -f "$setup" ] || { echo "no installer $setup" >&2; return 1; }
  smoke_prefix="$work/smoke-prefix"
  # A home of its own: Wine links the prefix's Documents and Desktop folders into $HOME.
  local home="$work/home"; mkdir -p "$home"
  local wine=(env HOME="$home" WINEPREFIX="$smoke_prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" /usr/lib/wine/wine64)
  log "smoke: fresh Wine prefix, silent install"
  "${wine[@]}" cmd /c exit >/dev/null 2>&1 || true
  local user_dir; user_dir=$(ls -d "$smoke_prefix/drive_c/users/"* | grep -v Public | head -n 1)
  # The program folder below a folder named in Japanese, as below a Japanese user name
  # (C:\Users\田中\AppData\Local\Programs\HOJINAVI): the program must find its resources there.
  local program_win="C:\\users\\$(basename "$user_dir")\\AppData\\Local\\Programs\\田中\\HOJINAVI"
  "${wine[@]}" "$(winpath "$setup")" /S "/D=$program_win"
  local install="$user_dir/AppData/Local/Programs/田中/HOJINAVI"
  local data="$user_dir/Documents/HOJINAVI"
  [ -f "$install/hojinavi.exe" ] && [ -f "$install/hojinavi-cli.exe" ] || { echo "smoke: not installed in $install" >&2; return 1; }
  [ -d "$data" ] || { echo "smoke: no data folder $data" >&2; return 1; }
  local lnk; lnk=$(find -L "$user_dir" "$smoke_prefix/drive_c/users/Public" -name 'HOJINAVI.lnk' 2>/dev/null | head -n 1)
  [ -n "$lnk" ] || { echo "smoke: no shortcut" >&2; return 1; }
  # The shortcut's working folder is the data folder (its path is in the link as UTF-16 text).
  # The link's other fields may shift its UTF-16 texts to odd offsets: both alignments are read.
  if ! { iconv -f UTF-16LE -t UTF-8 -c "$lnk" 2>/dev/null; tail -c +2 "$lnk" | iconv -f UTF-16LE -t UTF-8 -c 2>/dev/null; true; } \
      | tr -d '\0' | grep -aq 'Documents\\HOJINAVI'; then
    echo "smoke: the shortcut does not start in Documents\\HOJINAVI" >&2; return 1
  fi
  log "smoke: installed in $install; shortcuts and data folder made"

  # Served files: generated gBizINFO archives and the real Japan Post files.
  local served="$work/served"; mkdir -p "$served/zipcode/dl/utf/zip" "$served/zipcode/dl/jigyosyo/zip"
  cp $JAPANPOST/utf_ken_all.zip "$served/zipcode/dl/utf/zip/"
  cp $JAPANPOST/jigyosyo.zip "$served/zipcode/dl/jigyosyo/zip/"
  (cd "$served" && "$B/wine-run" "$(winpath "$BUILD/gen_gbizinfo.exe")" --zip --out-dir . >/dev/null) \
    || { echo "smoke: gen_gbizinfo failed" >&2; return 1; }
  local srv="$work/server"; mkdir -p "$srv"
  printf '%s\n%s\n%s\n' "$srv" "$served" 1800 > "$spool/smoke.tmp"; mv "$spool/smoke.tmp" "$spool/smoke.req"
  local i; for i in $(seq 1 200); do [ -s "$srv/ports" ] && break; sleep 0.1; done
  local port; port=$(cut -d' ' -f1 "$srv/ports")
  printf '%s\t%s\n' "/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8" "/kihon_joho.zip" \
    "/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8" "/tokkyo_joho.zip" > "$srv/routes.txt"
  export HOJINAVI_GBIZINFO_BASE_URL="https://127.0.0.1:$port" HOJINAVI_JAPANPOST_BASE_URL="https://127.0.0.1:$port"
  export HOJINAVI_CA_FILE="$(winpath "$srv/ca.pem")"

  # The whole job in a folder named in Japanese: fetch, then extract with postal codes, code page 932.
  local job="$data/法人データ"; mkdir -p "$job/出力"
  cp $JAPANPOST/utf_ken_all.zip $JAPANPOST/jigyosyo.zip "$job/"
  local cli="$program_win\\hojinavi-cli.exe"
  log "smoke: hojinavi-cli fetch in 法人データ"
  (cd "$job" && "${wine[@]}" "$cli" fetch) || { echo "smoke: fetch failed" >&2; return 1; }
  log "smoke: hojinavi-cli extract (cp932) in 法人データ"
  (cd "$job" && "${wine[@]}" "$cli" extract --cache-dir . --scene business --collect \
      --ken-all utf_ken_all.zip --jigyosyo jigyosyo.zip --encoding cp932 --out '出力\法人一覧.csv') \
    || { echo "smoke: extract failed" >&2; return 1; }
  local out="$job/出力/法人一覧.csv"
  [ -s "$out" ] || { echo "smoke: no export $out" >&2; return 1; }
  iconv -f CP932 -t UTF-8 "$out" > "$work/export.utf8" || { echo "smoke: the export is not code page 932" >&2; return 1; }
  local lines crlf
  lines=$(grep -c '' "$out"); crlf=$(grep -c $'\r$' "$out" || true)
  [ "$lines" -gt 1 ] && [ "$lines" = "$crlf" ] || { echo "smoke: $crlf of $lines lines end in CR LF" >&2; return 1; }
  grep -q '[0-9]\{3\}-[0-9]\{4\}' "$work/export.utf8" || { echo "smoke: no postal codes in the export" >&2; return 1; }
  log "smoke: export ok ($lines lines, all CR LF, code page 932): $(head -n 1 "$work/export.utf8" | cut -c1-80)"
  [ -d "$job/logs" ] && [ -d "$job/__temp" ] || { echo "smoke: no log or __temp in the job folder" >&2; return 1; }

  # The program itself, started in the data folder as its shortcut does, fetching from the server.
  local display=":$((RANDOM % 400 + 100))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  log "smoke: hojinavi.exe on Xvfb $display"
  local gui="$program_win\\hojinavi.exe"
  # In a Wine desktop of the screen's size, as on a Windows desktop: without one (and without a
  # window manager on Xvfb) Wine cuts the window off at 1024 pixels.
  (cd "$data" && DISPLAY="$display" "${wine[@]}" explorer /desktop=HOJINAVI,1280x800 "$gui" >"$work/gui.log" 2>&1) &
  local gui_pid=$!
  for i in $(seq 1 60); do [ -f "$data/logs/HOJINAVI.log" ] && break; sleep 1; done
  sleep 5
  DISPLAY="$display" import -window root "$B/smoke-start.png" || true
  # Clicks at a point of the main window's client area (1280 × 720, its controls where the
  # layout puts them); the window's frame adds 4 pixels on the left and 24 on top.
  local window; window=$(DISPLAY="$display" xdotool search --onlyvisible --name '法人情報抽出アプリ' 2>/dev/null | head -n 1)
  [ -n "$window" ] || { echo "smoke: no window of the program" >&2; return 1; }
  click() { DISPLAY="$display" xdotool mousemove --window "$window" $(( $1 + 4 )) $(( $2 + 24 )) click 1; sleep "${3:-1}"; }
  # "データを取得", the first button of the action bar.
  click 808 22
  # The fetch writes the day's cache files into the working folder.
  for i in $(seq 1 180); do
    [ -f "$data/by_business_item.parquet" ] && [ -f "$data/by_patent_info.parquet" ] && break
    sleep 1
  done
  sleep 8
  DISPLAY="$display" import -window root "$B/smoke-after-fetch.png" || true
  log "smoke: screenshots $B/smoke-*.png"
  [ -f "$data/by_business_item.parquet" ] || { echo "smoke: the program did not fetch (no cache files in its working folder)" >&2; return 1; }
  log "smoke: the program fetched in its working folder: $(ls "$data" | tr '\n' ' ')"

  # The program's own collection and export: untick everything ("すべて解除"), tick the first
  # business item, "郵便番号の収集" (Japan Post's files from the server), then "ファイル出力" →
  # "CSV ファイル（Shift_JIS）" and "出力" in the save dialog, which opens in the working folder
  # with the name output.csv.
  click 91 190; click 56 261
  click 940 22
  for i in $(seq 1 180); do
    grep -q "郵便番号の収集結果" "$data/logs/HOJINAVI.log" 2>/dev/null && break
    sleep 1
  done
  sleep 2
  DISPLAY="$display" import -window root "$B/smoke-after-collect.png" || true
  grep -q "郵便番号の収集結果" "$data/logs/HOJINAVI.log" || { echo "smoke: the program's collection did not end" >&2; return 1; }
  click 1211 22 2
  click 1094 125 3
  DISPLAY="$display" import -window root "$B/smoke-save-dialog.png" || true
  click 1129 647
  local gui_out="$data/output.csv"
  for i in $(seq 1 30); do [ -s "$gui_out" ] && break; sleep 1; done
  sleep 1
  DISPLAY="$display" import -window root "$B/smoke-after-export.png" || true
  [ -s "$gui_out" ] || { echo "smoke: the program wrote no $gui_out" >&2; return 1; }
  iconv -f CP932 -t UTF-8 "$gui_out" > "$work/gui-export.utf8" || { echo "smoke: the program's export is not code page 932" >&2; return 1; }
  lines=$(grep -c '' "$gui_out"); crlf=$(grep -c $'\r$' "$gui_out" || true)
  [ "$lines" -gt 1 ] && [ "$lines" = "$crlf" ] || { echo "smoke: the program's export: $crlf of $lines lines end in CR LF" >&2; return 1; }
  head -n 1 "$work/gui-export.utf8" | grep -q '郵便番号' || { echo "smoke: the program's export has no column 郵便番号" >&2; return 1; }
  grep -q '[0-9]\{3\}-[0-9]\{4\}' "$work/gui-export.utf8" || { echo "smoke: no postal codes in the program's export" >&2; return 1; }
  log "smoke: the program collected and exported $((lines - 1)) rows (code page 932, CR LF): $gui_out"
  kill "$gui_pid" 2>/dev/null || true
  WINEPREFIX="$smoke_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  cp "$data/logs/HOJINAVI.log" "$B/smoke-gui.log" 2>/dev/null || true
  if grep -q "フォントを読み込めませんでした" "$data/logs/HOJINAVI.log"; then
    echo "smoke: the installed program did not find its resources in $program_win" >&2; return 1
  fi

  # Uninstall: the program goes, the data folder stays.
  "${wine[@]}" "$program_win\\uninstall.exe" /S || true
  for i in $(seq 1 30); do [ ! -f "$install/hojinavi.exe" ] && break; sleep 1; done
  [ ! -e "$install/hojinavi.exe" ] || { echo "smoke: the uninstaller left the program" >&2; return 1; }
  [ -f "$out" ] || { echo "smoke: the uninstaller removed the data folder" >&2; return 1; }
  log "smoke: uninstalled; the data folder stays"
}

if [ "$run_smoke" = 1 ]; then
  if smoke; then log "smoke run passed"; else log "smoke run FAILED"; status=1; fi
fi

if [ "$run_tests" = 1 ]; then
  echo "Not run under Wine (see README, Windows): label $EXCLUDED_LABELS; ${EXCLUDED_TESTS[*]}"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$B/ctest-windows.log" | tail -n 1 || true)
  [ -n "$summary" ] && echo "$summary"
fi
exit $status
