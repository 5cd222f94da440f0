#!/usr/bin/env bash
# Builds HOJINAVI for Windows (tools/build_windows.sh) and runs its tests under Wine, then a smoke
# run of the installer and the installed program under Wine and Xvfb, as a user named in Japanese.
# The tests that run work on several threads (and the batch command's collection in the smoke
# run) run on Wine's checking heap: a heap warning (a block freed twice, a free of a pointer read
# from freed memory, as a thread's exit can cause) fails the run.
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
# Wine's checking heap: freed blocks are filled and checked, bad frees reported as "warn:heap".
HEAP_DEBUG="-all,err+heap,warn+heap"
HEAP_PATTERN='(err|warn):heap'
# The tests on the checking heap: the thread pool, the parallel table work, the postal-code
# engine shared by threads, the collector and collection, the batch command's collection, the
# fetch's helper threads, and the application's tasks (main screen, end to end). The checking
# heap makes a test several times slower, so the others run on the usual heap.
HEAP_TESTS='Thread|Parallel|Pool|Pipeline|Concurrent|^Collector\.|^Collection\.|^CliExtract\.Collects|^ZipcodeCommand\.|^DownloadTest\.|^app_main_screen_test$|^e2e_test$'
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
#   XlsxExport.*: the workbook is read back by openpyxl, a Linux Python module.
EXCLUDED_LABELS="interop"
EXCLUDED_TESTS=(
  "PolarsInterop.ShapeOutputEqualsPolarsShaping"
  "CliExtract.ReadsACacheThatPolarsWrote"
  "common_parallel_under_taskset"
  "FileIoTest.DroppedPagesLeaveTheResidentSetAndReadBackUnchanged"
  "XlsxExport\..*"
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
python3 tools/testing/windows/test_server_launcher.py "$spool" 2>"$work/launcher.log" &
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
      -E "^($exclude_regex)\$|$HEAP_TESTS") 2>&1 | tee "$B/ctest-windows.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # The threaded tests on the checking heap. Every test's output goes to the verbose log
  # (prefixed with its number), so that a heap warning of a test that passed is seen too.
  log "running the threaded tests under Wine on the checking heap"
  verbose_log="$B/ctest-windows-heap.log"
  (cd "$BUILD" && WINEDEBUG="$HEAP_DEBUG" ctest -V --no-tests=error -j "$JOBS" -LE "$EXCLUDED_LABELS" \
      -R "$HEAP_TESTS" -E "^($exclude_regex)\$") > "$verbose_log" 2>&1
  ctest_rc=$?
  set -e
  grep -E '^ *[0-9]+/[0-9]+ Test +#|tests passed|^The following tests|^[[:space:]]+[0-9]+ - |Total Test time' \
    "$verbose_log" | tee -a "$B/ctest-windows.log"
  [ "$ctest_rc" -eq 0 ] || { status=1; log "the failed tests' output: $verbose_log"; }
  heap_tests=$(grep -E "^[0-9]+: .*$HEAP_PATTERN" "$verbose_log" | cut -d: -f1 | sort -un || true)
  if [ -n "$heap_tests" ]; then
    status=1
    for n in $heap_tests; do
      name=$(sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#$n: ([^ ]+) .*/\1/p" "$verbose_log" | head -n 1)
      log "heap warnings in test #$n ${name:-?}:"
      grep -E "^$n: .*$HEAP_PATTERN" "$verbose_log" | head -n 5
    done
  else
    log "no heap warnings in the tests"
  fi
fi

# ---------------------------------------------------------------------------------------------
# Smoke run: silent install into a fresh Wine prefix whose user is named in Japanese, so that
# %USERPROFILE%, %TEMP%, the program folder and Documents hold Japanese; the whole job in a
# folder named in Japanese, every path the batch command is given absolute.
SMOKE_USER="田中"
smoke() {
  local version; version=$(sed -nE 's/^project\(HOJINAVI VERSION ([0-9.]+).*/\1/p' "$here/CMakeLists.txt")
  local setup="$here/dist/HOJINAVI-$version-setup.exe"
  [ -f "$setup" ] || { echo "no installer $setup" >&2; return 1; }
  smoke_prefix="$work/smoke-prefix"
  # A home of its own: Wine links the prefix's Documents and Desktop folders into $HOME.
  # Wine names the profile folder after the Unix user of the prefix's first start.
  local home="$work/home"; mkdir -p "$home"
  local wine=(env HOME="$home" USER="$SMOKE_USER" LOGNAME="$SMOKE_USER" LANG=C.UTF-8 LC_ALL=C.UTF-8
              WINEPREFIX="$smoke_prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" /usr/lib/wine/wine64)
  log "smoke: fresh Wine prefix of the user $SMOKE_USER, silent install"
  "${wine[@]}" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$smoke_prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  local user_dir="$smoke_prefix/drive_c/users/$SMOKE_USER"
  [ -d "$user_dir" ] || { echo "smoke: Wine made no profile folder $user_dir: $(ls "$smoke_prefix/drive_c/users")" >&2; return 1; }
  # %TEMP% of the user (where the batch command unpacks an office archive): Wine's is
  # %USERPROFILE%\Temp, as the user's registry says (non-ASCII written there as \xNNNN).
  local user_temp="$user_dir/Temp" user_escaped
  user_escaped=$(python3 -c 'import sys; print("".join(c if ord(c) < 128 else "\\x%04x" % ord(c) for c in sys.argv[1]))' "$SMOKE_USER")
  grep -qF "\"TEMP\"=\"C:\\\\users\\\\$user_escaped\\\\Temp\"" "$smoke_prefix/user.reg" && [ -d "$user_temp" ] \
    || { echo "smoke: %TEMP% is not $user_temp: $(grep -a '^"TEMP"' "$smoke_prefix/user.reg")" >&2; return 1; }
  # The installer's own program folder: %LOCALAPPDATA%\Programs\HOJINAVI below the user's profile.
  local program_win="C:\\users\\$SMOKE_USER\\AppData\\Local\\Programs\\HOJINAVI"
  "${wine[@]}" "$(winpath "$setup")" /S
  local install="$user_dir/AppData/Local/Programs/HOJINAVI"
  local data="$user_dir/Documents/HOJINAVI"
  [ -f "$install/hojinavi.exe" ] && [ -f "$install/hojinavi-cli.exe" ] || { echo "smoke: not installed in $install" >&2; return 1; }
  [ -d "$data" ] || { echo "smoke: no data folder $data" >&2; return 1; }
  # The window program opens no console; the batch command is a console program.
  local subsystem
  subsystem=$(x86_64-w64-mingw32-objdump -p "$install/hojinavi.exe" | sed -nE 's/^Subsystem[[:space:]]+//p')
  case "$subsystem" in *"Windows GUI"*) ;; *) echo "smoke: hojinavi.exe has the subsystem $subsystem" >&2; return 1 ;; esac
  subsystem=$(x86_64-w64-mingw32-objdump -p "$install/hojinavi-cli.exe" | sed -nE 's/^Subsystem[[:space:]]+//p')
  case "$subsystem" in *"Windows CUI"*) ;; *) echo "smoke: hojinavi-cli.exe has the subsystem $subsystem" >&2; return 1 ;; esac
  # Nothing of the package carries debug information.
  local with_debug; with_debug=$(cd "$install" && for f in $(find . -iname '*.exe' -o -iname '*.dll'); do
    x86_64-w64-mingw32-objdump -h "$f" | grep -q ' \.debug_' && echo "$f"; done; true)
  [ -z "$with_debug" ] || { echo "smoke: not stripped: $with_debug" >&2; return 1; }
  # The licence texts of every library in the programs.
  local lib
  for lib in qt6-base openssl curl libzip zlib icu re2 zstd libdeflate libxlsxwriter mingw-w64-runtime vlgothic; do
    [ -n "$(ls -A "$install/licenses/$lib" 2>/dev/null)" ] || { echo "smoke: no licence of $lib" >&2; return 1; }
  done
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

  # The whole job in a folder named in Japanese: fetch, then extract with postal codes, code page
  # 932, each path given to the batch command absolute (the user's Documents, named in Japanese).
  local job="$data/法人データ"; mkdir -p "$job/出力"
  local post="$user_dir/Documents/郵便番号データ"; mkdir -p "$post"
  cp $JAPANPOST/utf_ken_all.zip $JAPANPOST/jigyosyo.zip "$post/"
  local docs_win="C:\\users\\$SMOKE_USER\\Documents"
  local job_win="$docs_win\\HOJINAVI\\法人データ" post_win="$docs_win\\郵便番号データ"
  local cli="$program_win\\hojinavi-cli.exe"
  log "smoke: hojinavi-cli fetch in 法人データ"
  (cd "$job" && "${wine[@]}" "$cli" fetch --log "$job_win\\logs\\HOJINAVI.log") || { echo "smoke: fetch failed" >&2; return 1; }
  [ -s "$job/logs/HOJINAVI.log" ] || { echo "smoke: the fetch wrote no log at $job_win\\logs\\HOJINAVI.log" >&2; return 1; }
  # The collection unpacks the office archive below %TEMP% and leaves nothing there; it runs on
  # the checking heap (its worker threads end before the export).
  local temp_before; temp_before=$(ls -A "$user_temp")
  log "smoke: hojinavi-cli extract --collect (cp932, checking heap) in 法人データ"
  (cd "$job" && WINEDEBUG="$HEAP_DEBUG" "${wine[@]}" "$cli" extract --cache-dir "$job_win" --scene business --collect \
      --ken-all "$post_win\\utf_ken_all.zip" --jigyosyo "$post_win\\jigyosyo.zip" --encoding cp932 \
      --out "$job_win\\出力\\法人一覧.csv") 2> "$work/extract.err" \
    || { cat "$work/extract.err" >&2; echo "smoke: extract failed" >&2; return 1; }
  if grep -Eq "$HEAP_PATTERN" "$work/extract.err"; then
    grep -E "$HEAP_PATTERN" "$work/extract.err" | head -n 10 >&2
    echo "smoke: heap warnings in hojinavi-cli extract --collect" >&2; return 1
  fi
  [ "$(ls -A "$user_temp")" = "$temp_before" ] || { echo "smoke: the extract left in %TEMP%: $(ls -A "$user_temp")" >&2; return 1; }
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
  # Clicks at a point of the main window's client area, found from the window's place and size
  # on the screen (Wine's frame: 4 pixels at the sides and below, 24 on top); x below 0 counts
  # from the client area's right edge (the action bar's buttons are laid out from the right).
  local window; window=$(DISPLAY="$display" xdotool search --onlyvisible --name '法人情報抽出アプリ' 2>/dev/null | head -n 1)
  [ -n "$window" ] || { echo "smoke: no window of the program" >&2; return 1; }
  local win_x win_y win_w
  read -r win_x win_y win_w < <(DISPLAY="$display" xwininfo -id "$window" \
    | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} END{print x, y, w}')
  local client_x=$((win_x + 4)) client_y=$((win_y + 24)) client_w=$((win_w - 8))
  log "smoke: the window's client area: ${client_w} pixels wide at $client_x,$client_y"
  click() {
    local x=$1; [ "$x" -ge 0 ] || x=$((client_w + x))
    DISPLAY="$display" xdotool mousemove "$((client_x + x))" "$((client_y + $2))" click 1; sleep "${3:-1}"
  }
  # A window of the program that is not its main window (a drop-down list, a dialog), by its name.
  other_window() {
    local w
    for w in $(DISPLAY="$display" xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      [ "$w" = "$window" ] || { echo "$w"; return 0; }
    done
    return 1
  }
  # "データを取得", the first button of the action bar.
  click -472 22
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
  click -340 22
  for i in $(seq 1 180); do
    grep -q "郵便番号の収集結果" "$data/logs/HOJINAVI.log" 2>/dev/null && break
    sleep 1
  done
  sleep 2
  DISPLAY="$display" import -window root "$B/smoke-after-collect.png" || true
  grep -q "郵便番号の収集結果" "$data/logs/HOJINAVI.log" || { echo "smoke: the program's collection did not end" >&2; return 1; }
  # "ファイル出力" opens its list; the list takes the arrow keys at once (the third entry is
  # "CSV ファイル（Shift_JIS）") and Enter. The save dialog opens with the name field focused on
  # output.csv: Enter saves.
  click -69 22 2
  local list; list=$(other_window '^hojinavi$') || { DISPLAY="$display" import -window root "$B/smoke-export-list.png" || true
    echo "smoke: \"ファイル出力\" opened no list (screenshot $B/smoke-export-list.png)" >&2; return 1; }
  DISPLAY="$display" import -window root "$B/smoke-export-list.png" || true
  local key; for key in Down Down Down Return; do DISPLAY="$display" xdotool key "$key"; sleep 0.5; done
  for i in $(seq 1 20); do other_window '^CSV ファイル出力$' >/dev/null && break; sleep 0.5; done
  DISPLAY="$display" import -window root "$B/smoke-save-dialog.png" || true
  other_window '^CSV ファイル出力$' >/dev/null \
    || { echo "smoke: no save dialog \"CSV ファイル出力\" (screenshot $B/smoke-save-dialog.png)" >&2; return 1; }
  DISPLAY="$display" xdotool key Return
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
  # A second start in the same folder brings the running window to the front and ends: its
  # process comes and goes (Wine shows a Windows program's command line as its Unix one), with
  # no notice window of its own (which would wait for its button) and no line in the log.
  local starts; starts=$(grep -c "を起動しました" "$data/logs/HOJINAVI.log")
  running() {
    local p n=0
    for p in $(pgrep -f '^[^ ]*\\hojinavi\.exe( |$)' || true); do
      tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$smoke_prefix" && n=$((n + 1))
    done
    echo "$n"
  }
  [ "$(running)" = 1 ] || { echo "smoke: $(running) processes of hojinavi.exe before the second start" >&2; return 1; }
  (cd "$data" && DISPLAY="$display" timeout 180 "${wine[@]}" explorer /desktop=HOJINAVI,1280x800 "$gui" >"$work/gui2.log" 2>&1) &
  local seen=0
  for i in $(seq 1 1200); do
    if [ "$(running)" -ge 2 ]; then seen=1; elif [ "$seen" = 1 ]; then break; fi
    sleep 0.1
  done
  DISPLAY="$display" import -window root "$B/smoke-second-start.png" || true
  [ "$seen" = 1 ] || { echo "smoke: the second start did not run: $(cat "$work/gui2.log")" >&2; return 1; }
  [ "$(running)" = 1 ] || { echo "smoke: the second start did not end (screenshot $B/smoke-second-start.png)" >&2; return 1; }
  [ "$(grep -c "を起動しました" "$data/logs/HOJINAVI.log")" = "$starts" ] || { echo "smoke: the second start logged in the folder" >&2; return 1; }
  local shown; shown=$(DISPLAY="$display" xdotool search --onlyvisible --name '法人情報抽出アプリ' 2>/dev/null | tr '\n' ' ')
  [ "$shown" = "$window " ] || { echo "smoke: the program's windows after the second start: $shown (the running one: $window)" >&2; return 1; }
  log "smoke: a second start in the folder brought the running window to the front and ended"
  kill "$gui_pid" 2>/dev/null || true
  WINEPREFIX="$smoke_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  cp "$data/logs/HOJINAVI.log" "$B/smoke-gui.log" 2>/dev/null || true
  if grep -q "フォントを読み込めませんでした" "$data/logs/HOJINAVI.log"; then
    echo "smoke: the installed program did not find its resources in $program_win" >&2; return 1
  fi

  # The batch command run in the program folder itself (as a program double-clicked there is)
  # leaves its log, its scratch folder and the cache files there; a file of the user's stays.
  (cd "$install" && "${wine[@]}" "$cli" fetch >/dev/null 2>&1) || { echo "smoke: fetch in the program folder failed" >&2; return 1; }
  local left
  for left in logs/HOJINAVI.log __temp by_business_item.parquet by_patent_info.parquet; do
    [ -e "$install/$left" ] || { echo "smoke: the fetch in the program folder left no $left" >&2; return 1; }
  done
  echo "メモ" > "$install/メモ.txt"

  # Uninstall: the program and what the application left in its folder go; the data folder and
  # the user's own file stay.
  "${wine[@]}" "$program_win\\uninstall.exe" /S || true
  for i in $(seq 1 30); do [ ! -f "$install/hojinavi.exe" ] && break; sleep 1; done
  sleep 2
  [ ! -e "$install/hojinavi.exe" ] || { echo "smoke: the uninstaller left the program" >&2; return 1; }
  [ -f "$out" ] || { echo "smoke: the uninstaller removed the data folder" >&2; return 1; }
  [ -f "$install/メモ.txt" ] || { echo "smoke: the uninstaller removed a file of the user's" >&2; return 1; }
  local rest; rest=$(cd "$install" && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$rest" = "./メモ.txt " ] || { echo "smoke: the uninstaller left in the program folder: $rest" >&2; return 1; }
  log "smoke: uninstalled (the application's files in the program folder too); the data folder stays"
}

if [ "$run_smoke" = 1 ]; then
  if smoke; then log "smoke run passed"; else log "smoke run FAILED"; status=1; fi
fi

if [ "$run_tests" = 1 ]; then
  echo "Not run under Wine (see README, Windows): label $EXCLUDED_LABELS; ${EXCLUDED_TESTS[*]}"
  grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$B/ctest-windows.log" \
    | sed -e '1s/^/usual heap: /' -e '2s/^/checking heap: /' || true
fi
exit $status
