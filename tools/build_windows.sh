#!/usr/bin/env bash
# Builds HOJINAVI for Windows x64 on Debian 12, with Debian's MinGW-w64 cross compiler.
#
#   tools/build_windows.sh            libraries (once), the programs, the tests, dist/ package + installer
#   tools/build_windows.sh --deps     only the libraries
#   tools/build_windows.sh --no-dist  libraries and programs, no package
#
# The libraries (Qt 6 qtbase, OpenSSL, curl, libzip, zlib, ICU, RE2, spdlog, fmt, zstd, GoogleTest,
# libdeflate, libxlsxwriter) are cross-built from Debian's source packages into build-windows/deps/prefix, each
# rebuilt only when its source version or the part of this script that builds it changes.
# Nothing binary comes from anywhere but Debian's packages and this build.
#
# Environment: HOJINAVI_WIN_BUILD_DIR (default ./build-windows), HOJINAVI_WIN_JOBS (default 6).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

B="${HOJINAVI_WIN_BUILD_DIR:-$here/build-windows}"
mkdir -p "$B"
B="$(cd "$B" && pwd)"
D="$B/deps"
P="$D/prefix"          # the cross-built libraries (static, except Qt)
Q="$D/qt"              # Qt, shared
JOBS="${HOJINAVI_WIN_JOBS:-6}"
TOOLCHAIN="$here/tools/packaging/windows/mingw-w64-x86_64.cmake"
TRIPLE=x86_64-w64-mingw32
export WINEDEBUG=-all

mode=all
case "${1:-}" in
  --deps) mode=deps ;;
  --no-dist) mode=nodist ;;
  "") ;;
  *) echo "usage: $0 [--deps|--no-dist]" >&2; exit 2 ;;
esac

log() { echo "[build_windows $(date +%H:%M:%S)] $*"; }
# The version, from project(VERSION) of CMakeLists.txt (its only home).
VERSION=$(sed -nE 's/^project\(HOJINAVI VERSION ([0-9.]+).*/\1/p' "$here/CMakeLists.txt")
[ -n "$VERSION" ] || { echo "build_windows.sh: no project(VERSION) in CMakeLists.txt" >&2; exit 1; }

# ---------------------------------------------------------------------------------------------
# Tools from Debian
install_tools() {
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
                  wine64 nsis dpkg-dev icu-devtools cmake ninja-build pkg-config python3 make perl
                  qt6-base-dev qt6-base-dev-tools fonts-vlgothic unicode-data zip unzip xvfb xauth imagemagick xdotool)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
    $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# ---------------------------------------------------------------------------------------------
# Debian source packages, through a private deb-src list (the machine's apt setup is left alone)
APT_OPTS=()
setup_sources() {
  local a="$D/apt"
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
  local mirror
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  cat > "$a/sources.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  APT_OPTS=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$a/srcparts"
            -o "Dir::State::Lists=$a/lists" -o "Dir::Cache=$a/cache" -o "Debug::NoLocking=1")
  mkdir -p "$a/srcparts"
  cp "$a/sources.sources" "$a/srcparts/hojinavi-src.sources"
  # Update the lists at most once a day.
  if [ -z "$(find "$a/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -n 1)" ]; then
    log "apt-get update (deb-src, private lists)"
    apt-get "${APT_OPTS[@]}" update -q >"$D/apt/update.log" 2>&1 || { cat "$D/apt/update.log"; exit 1; }
  fi
}

# fetch_source NAME -> sets SRC to the unpacked source folder (one per Debian version)
fetch_source() {
  local name="$1" dl="$D/src/$1"
  mkdir -p "$dl"
  local ver
  ver=$(apt-get "${APT_OPTS[@]}" source --only-source --print-uris "$name" 2>/dev/null \
        | sed -nE "s/^'[^']*' (${name}_[^ ]*\\.dsc) .*/\\1/p" | head -n 1)
  [ -n "$ver" ] || { echo "no Debian source package $name" >&2; exit 1; }
  local dir="$dl/${ver%.dsc}"
  if [ ! -f "$dir/.unpacked" ]; then
    log "source $ver"
    rm -rf "$dir"
    (cd "$dl" && apt-get "${APT_OPTS[@]}" source --only-source --download-only -q "$name" >/dev/null) \
      || { echo "downloading the source of $name failed" >&2; return 1; }
    (cd "$dl" && dpkg-source --no-check -x "$ver" "$dir" >/dev/null) \
      || { echo "unpacking $ver failed" >&2; return 1; }
    touch "$dir/.unpacked"
  fi
  SRC="$dir"
  SRC_VERSION="${ver%.dsc}"
}

# ---------------------------------------------------------------------------------------------
# One library: stamp = hash of its Debian version, its build function and the toolchain.
dep_stamp() {
  { echo "$SRC_VERSION"; declare -f "build_$1"; declare -f cm_lib; cat "$TOOLCHAIN" "$here/tools/packaging/windows/mingw-link-rules.cmake"; } \
    | sha256sum | cut -c1-16
}

run_dep() {
  local name="$1" jobs="$2"
  fetch_source "$(source_of "$name")" || return 1
  local stamp_file="$D/stamps/$name" want
  want=$(dep_stamp "$name")
  if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$want" ]; then
    return 0
  fi
  log "building $name ($SRC_VERSION), log: $D/logs/$name.log"
  local t0=$SECONDS
  rm -rf "$D/work/$name"; mkdir -p "$D/work/$name" "$D/logs" "$D/stamps"
  # A background subshell, so that set -e holds inside the build.
  ( set -e; cd "$D/work/$name"; JOBS="$jobs" "build_$name" ) >"$D/logs/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$D/logs/$name.log"
    echo "building $name failed (log: $D/logs/$name.log)" >&2
    return 1
  fi
  echo "$want" > "$stamp_file"
  log "built $name in $((SECONDS - t0)) s"
}

source_of() {
  case "$1" in
    qt) echo qt6-base ;; zlib) echo zlib ;; openssl) echo openssl ;; curl) echo curl ;;
    libzip) echo libzip ;; icu) echo icu ;; re2) echo re2 ;; fmt) echo fmtlib ;;
    spdlog) echo spdlog ;; zstd) echo libzstd ;; gtest) echo googletest ;; libdeflate) echo libdeflate ;;
    libxlsxwriter) echo libxlsxwriter ;; icudata) echo icu ;;
  esac
}

# A CMake library into the static prefix.
cm_lib() {
  local srcdir="$1"; shift
  nice cmake -S "$srcdir" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DHOJINAVI_WIN_PREFIX="$P" \
    -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  nice cmake --build . -j "$JOBS"
  cmake --install .
}

build_zlib() {
  # Debian's zlib source has no Windows makefile; the library is a handful of C files.
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    nice $TRIPLE-gcc-posix -O2 -c "$SRC/$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  $TRIPLE-ar rcs libz.a "${objs[@]}"
  mkdir -p "$P/lib/pkgconfig" "$P/include"
  cp libz.a "$P/lib/"; cp "$SRC/zlib.h" "$SRC/zconf.h" "$P/include/"
  local v; v=$(sed -nE 's/^#define ZLIB_VERSION "([^"]*)".*/\1/p' "$SRC/zlib.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' "$P" "$v" > "$P/lib/pkgconfig/zlib.pc"
}

build_openssl() {
  cp -a "$SRC/." .
  CC=gcc-posix CXX=g++-posix nice ./Configure mingw64 --cross-compile-prefix=$TRIPLE- \
    no-shared no-tests no-module --prefix="$P" --libdir=lib
  nice make -j "$JOBS" build_libs
  make install_dev
}

build_curl() {
  cm_lib "$SRC" -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
    -DOPENSSL_ROOT_DIR="$P" -DOPENSSL_INCLUDE_DIR="$P/include" \
    -DLIB_EAY="$P/lib/libcrypto.a" -DSSL_EAY="$P/lib/libssl.a" \
    -DOPENSSL_CRYPTO_LIBRARY="$P/lib/libcrypto.a" -DOPENSSL_SSL_LIBRARY="$P/lib/libssl.a" \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$P/include" -DZLIB_LIBRARY="$P/lib/libz.a" \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DUSE_WINDOWS_SSPI=ON \
    -DCMAKE_C_STANDARD_LIBRARIES="-lws2_32 -lcrypt32 -lbcrypt -luser32 -ladvapi32"
  # USE_WINDOWS_SSPI: proxy authentication by NTLM and Negotiate with the user's logon
  # (curl's option CURL_WINDOWS_SSPI exists only together with Schannel).
}

build_libzip() {
  cm_lib "$SRC" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_INCLUDE_DIR="$P/include" -DZLIB_LIBRARY="$P/lib/libz.a"
}

build_icu() {
  local src; src=$(dirname "$(find "$SRC" -name runConfigureICU | head -n 1)")
  mkdir -p native cross
  (cd native && nice "$src/runConfigureICU" Linux --disable-tests --disable-samples && nice make -j "$JOBS")
  (cd cross && CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix nice "$src/configure" --host=$TRIPLE \
      --with-cross-build="$PWD/../native" --enable-static --disable-shared --disable-tests \
      --disable-samples --disable-extras --disable-tools --with-data-packaging=static --prefix="$P" \
    && nice make -j "$JOBS" && make install)
  # The real data library is lib/sicudt.a ("make install" puts the stub library in its place).
  cp cross/lib/sicudt.a "$P/lib/libsicudt.a"
  # CMake's FindICU looks for icuuc/icuin/icudt; the static build names them sicu*.
  local l
  for l in uc in i18n dt data io; do
    [ -f "$P/lib/libsicu$l.a" ] && cp "$P/lib/libsicu$l.a" "$P/lib/libicu$l.a"
  done
  [ -f "$P/lib/libicuin.a" ] && cp "$P/lib/libicuin.a" "$P/lib/libicui18n.a"
  [ -f "$P/lib/libicudt.a" ] && cp "$P/lib/libicudt.a" "$P/lib/libicudata.a"
  true
}

# The ICU data the programs use: NFKC normalisation (NFC is built into the library) and the
# windows-31j converter, found by that name through the alias table. Made from Debian's full
# data archive with the host's icupkg and genccode (icu-devtools, the same ICU version) into a
# data library of its own, which the programs link instead of ICU's full one (31 MB each);
# the rest (locales, collation, break rules, other converters) is left out.
build_icudata() {
  local data_items="cnvalias.icu ibm-943_P15A-2003.cnv nfkc.nrm"
  local full name item
  full=$(ls "$SRC"/source/data/in/icudt*l.dat | head -n 1); name=$(basename "$full" .dat)
  mkdir -p items
  for item in $data_items; do echo "$item"; done > items.txt
  icupkg -d items -x items.txt "$full"
  icupkg -s items -a items.txt new "$name.dat"
  icupkg -l "$name.dat"
  # The entry point the ICU library looks for: icudt<major>_dat.
  genccode -e "${name%l}" -a gcc-mingw64 --skip-dll-export "$name.dat"
  $TRIPLE-gcc-posix -c "${name}_dat.S" -o "${name}_dat.o"
  $TRIPLE-ar rcs libhojinavi-icudata.a "${name}_dat.o"
  cp libhojinavi-icudata.a "$P/lib/"
}

build_re2() {
  # Debian's source leaves out the generated tables; they are made from Debian's unicode-data.
  cp -a "$SRC/." src
  perl src/re2/make_perl_groups.pl > src/re2/perl_groups.cc
  (cd src/re2 && python3 make_unicode_casefold.py > unicode_casefold.cc && python3 make_unicode_groups.py > unicode_groups.cc)
  mkdir -p b && cd b && cm_lib ../src -DRE2_BUILD_TESTING=OFF
}
build_fmt() { cm_lib "$SRC" -DFMT_TEST=OFF -DFMT_DOC=OFF; }
build_spdlog() {
  cm_lib "$SRC" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
    -DSPDLOG_BUILD_SHARED=OFF -Dfmt_DIR="$P/lib/cmake/fmt"
}
build_zstd() {
  cm_lib "$SRC/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}
build_gtest() { cm_lib "$SRC" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }
build_libdeflate() {
  # libdeflate 1.14 builds with a plain makefile; its library is the C files of lib/.
  local f objs=()
  for f in "$SRC"/lib/*.c "$SRC"/lib/x86/*.c; do
    nice $TRIPLE-gcc-posix -O2 -I "$SRC" -c "$f" -o "$(basename "$f" .c).o"
    objs+=("$(basename "$f" .c).o")
  done
  $TRIPLE-ar rcs libdeflate.a "${objs[@]}"
  mkdir -p "$P/lib/pkgconfig" "$P/include"
  cp libdeflate.a "$P/lib/"; cp "$SRC/libdeflate.h" "$P/include/"
  local v; v=$(sed -nE 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"([^"]*)".*/\1/p' "$SRC/libdeflate.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: libdeflate\nDescription: libdeflate\nVersion: %s\nLibs: -L${libdir} -ldeflate\nCflags: -I${includedir} -DLIBDEFLATE_STATIC\n' "$P" "$v" > "$P/lib/pkgconfig/libdeflate.pc"
}

build_libxlsxwriter() {
  # Its own minizip (over the zlib above) and temporary files; MD5 from the OpenSSL above, as
  # Debian builds it (its bundled MD5 defines OpenSSL's MD5_* names, which clash in one link).
  cm_lib "$SRC" -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DZLIB_INCLUDE_DIR="$P/include" -DZLIB_LIBRARY="$P/lib/libz.a" \
    -DOPENSSL_ROOT_DIR="$P" -DOPENSSL_INCLUDE_DIR="$P/include" \
    -DLIB_EAY="$P/lib/libcrypto.a" -DSSL_EAY="$P/lib/libssl.a" \
    -DOPENSSL_CRYPTO_LIBRARY="$P/lib/libcrypto.a" -DOPENSSL_SSL_LIBRARY="$P/lib/libssl.a"
  # A static library: what it needs comes with it.
  sed -i -E -e 's/^Libs: .*/Libs: -L${libdir} -lxlsxwriter/' -e '$a Requires: zlib libcrypto' "$P/lib/pkgconfig/xlsxwriter.pc"
}

build_qt() {
  nice cmake -S "$SRC" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$Q" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_opengl=ON -DINPUT_opengl=desktop -DFEATURE_tabletevent=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_system_zlib=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  nice cmake --build . -j "$JOBS"
  cmake --install .
}

# Static prefix: pkg-config's private libraries are the ones a program needs.
fold_pkgconfig() {
  local f
  for f in "$P"/lib/pkgconfig/*.pc; do
    [ -f "$f" ] || continue
    if grep -q '^Libs.private:' "$f"; then
      local priv; priv=$(sed -nE 's/^Libs.private:(.*)/\1/p' "$f")
      sed -i -E '/^Libs.private:/d' "$f"
      sed -i -E "s|^(Libs:.*)|\\1 $priv|" "$f"
    fi
    if grep -q '^Requires.private:' "$f"; then
      local req; req=$(sed -nE 's/^Requires.private:(.*)/\1/p' "$f")
      sed -i -E '/^Requires.private:/d' "$f"
      if grep -q '^Requires:' "$f"; then sed -i -E "s|^(Requires:.*)|\\1 $req|" "$f"; else echo "Requires: $req" >> "$f"; fi
    fi
  done
  # RE2 of this age installs no pkg-config file.
  if [ ! -f "$P/lib/pkgconfig/re2.pc" ] && [ -f "$P/lib/libre2.a" ]; then
    printf 'prefix=%s\nName: re2\nDescription: RE2\nVersion: 0\nLibs: -L${prefix}/lib -lre2\nCflags: -I${prefix}/include\n' "$P" > "$P/lib/pkgconfig/re2.pc"
  fi
}

build_deps() {
  setup_sources
  mkdir -p "$P" "$Q" "$D/logs"
  local t0=$SECONDS
  # Qt is the long one: it builds alongside the others.
  local qt_pid=""
  if [ "${HOJINAVI_WIN_SKIP_QT:-0}" != 1 ]; then ( run_dep qt "$JOBS" ) & qt_pid=$!; fi
  local small_jobs=$(( JOBS / 2 )); [ "$small_jobs" -ge 1 ] || small_jobs=1
  local ok=1 n
  for n in zlib openssl curl libzip zstd libdeflate libxlsxwriter re2 fmt spdlog gtest icu icudata; do
    run_dep "$n" "$small_jobs"
  done
  fold_pkgconfig
  [ -z "$qt_pid" ] || wait "$qt_pid" || ok=0
  [ "$ok" = 1 ] || { echo "library build failed" >&2; exit 1; }
  log "libraries ready in $((SECONDS - t0)) s"
}

# ---------------------------------------------------------------------------------------------
# The project
GCC_RT=/usr/lib/gcc/$TRIPLE/12-posix
W_RT=/usr/$TRIPLE/lib
RUNTIME_DLLS=("$GCC_RT/libstdc++-6.dll" "$GCC_RT/libgcc_s_seh-1.dll" "$W_RT/libwinpthread-1.dll")
BUILD="$B/build"

winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

# Runs a Windows program of the build under Wine (CMake's cross-compiling emulator).
write_emulator() {
  {
    echo '#!/bin/sh'
    echo '# Runs a Windows program of this build under Wine, with the Qt and MinGW runtime DLLs on its path.'
    echo "export WINEPREFIX=\"\${HOJINAVI_WINEPREFIX:-$B/wineprefix}\""
    echo 'export WINEDEBUG="${WINEDEBUG:--all}"'
    echo 'export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"'
    echo "export WINEPATH='$(winpath "$Q/bin");$(winpath "$GCC_RT");$(winpath "$W_RT")'"
    echo 'exec /usr/lib/wine/wine64 "$@"'
  } > "$B/wine-run"
  chmod +x "$B/wine-run"
  # The prefix is made once (its first start takes a while).
  if [ ! -f "${HOJINAVI_WINEPREFIX:-$B/wineprefix}/system.reg" ]; then
    log "creating the Wine prefix"
    "$B/wine-run" cmd /c exit >/dev/null 2>&1 || true
  fi
}

build_project() {
  write_emulator
  mkdir -p "$BUILD"
  # The application manifest (UTF-8 code page, DPI awareness) and version, linked into every program.
  # The manifest's version attribute is written from the project's version; the resource gets it
  # as HOJINAVI_VERSION (text) and HOJINAVI_VERSION_COMMAS (the four numbers).
  mkdir -p "$B/res"
  sed "s/@HOJINAVI_VERSION@/$VERSION/" "$here/tools/packaging/windows/hojinavi.manifest.in" > "$B/res/hojinavi.manifest"
  $TRIPLE-windres -I "$B/res" -I "$here/tools/packaging/windows" -DHOJINAVI_VERSION="\\\"$VERSION\\\"" \
    -DHOJINAVI_VERSION_COMMAS="${VERSION//./,}" "$here/tools/packaging/windows/hojinavi.rc" -O coff -o "$B/hojinavi-res.o"
  log "configuring $BUILD"
  nice cmake -S "$here" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DHOJINAVI_WIN_PREFIX="$P" -DHOJINAVI_WIN_QT="$Q" -DCMAKE_PREFIX_PATH="$P;$Q" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$B/wine-run" -DICU_DATA_LIBRARY_RELEASE="$P/lib/libhojinavi-icudata.a" \
    -DCMAKE_EXE_LINKER_FLAGS="$B/hojinavi-res.o" \
    -DHOJINAVI_BUILD_BENCH=OFF >"$B/configure.log" 2>&1 || { tail -n 40 "$B/configure.log"; exit 1; }
  log "building (log: $B/build.log)"
  local t0=$SECONDS
  nice cmake --build "$BUILD" -j "$JOBS" >"$B/build.log" 2>&1 || { grep -E "error|Error" "$B/build.log" | head -n 40; tail -n 20 "$B/build.log"; exit 1; }
  log "built in $((SECONDS - t0)) s"
}

# ---------------------------------------------------------------------------------------------
# The package: dist/HOJINAVI-<version>-win64.zip and dist/HOJINAVI-<version>-setup.exe
STAGE="$B/stage/HOJINAVI"

copy_licence() {  # name file...
  local dir="$STAGE/licenses/$1"; shift
  mkdir -p "$dir"
  local f
  for f in "$@"; do
    [ -f "$f" ] || { echo "licence text missing: $f" >&2; exit 1; }
    cp "$f" "$dir/"
  done
}

# Strips every program and DLL of the package. Their debug information is kept apart in
# build-windows/debug (not in the package), each file linked to its .debug file by name.
strip_stage() {
  local f rel dbg
  while read -r f; do
    rel="${f#"$STAGE"/}"; dbg="$B/debug/$rel.debug"
    mkdir -p "$(dirname "$dbg")"
    $TRIPLE-objcopy --only-keep-debug "$f" "$dbg"
    $TRIPLE-strip --strip-all "$f"
    (cd "$(dirname "$dbg")" && $TRIPLE-objcopy --add-gnu-debuglink="$(basename "$dbg")" "$f")
  done < <(find "$STAGE" -type f \( -iname '*.exe' -o -iname '*.dll' \))
}

src_dir() { ls -d "$D/src/$1"/*/ 2>/dev/null | head -n 1; }

stage_package() {
  rm -rf "$B/stage" "$B/debug"; mkdir -p "$STAGE"
  cp "$BUILD/hojinavi.exe" "$BUILD/hojinavi-cli.exe" "$STAGE/"
  local dll
  for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$Q/bin/$dll.dll" "$STAGE/"; done
  cp "${RUNTIME_DLLS[@]}" "$STAGE/"
  mkdir -p "$STAGE/platforms" "$STAGE/styles" "$STAGE/imageformats"
  cp "$Q/plugins/platforms/qwindows.dll" "$STAGE/platforms/"
  cp "$Q/plugins/styles/"*.dll "$STAGE/styles/" 2>/dev/null || true
  cp "$Q/plugins/imageformats/qico.dll" "$STAGE/imageformats/" 2>/dev/null || true
  # Qt finds its plugins beside the program.
  printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' > "$STAGE/qt.conf"
  # Resources, laid out as the build lays them beside the executable.
  cp -r "$BUILD/VLGothic" "$BUILD/images" "$STAGE/"
  mkdir -p "$STAGE/my_dialogs"; cp -r "$BUILD/my_dialogs/images" "$STAGE/my_dialogs/"
  cp "$BUILD/LICENSE.TXT" "$STAGE/"
  # The licence texts of every bundled library.
  local s
  # Qt's own third-party parts (PCRE2, HarfBuzz, FreeType, libpng, ...) are in its
  # debian/copyright; LICENSES holds the texts its sources name.
  s=$(src_dir qt6-base); copy_licence qt6-base "$s/debian/copyright" "$s"/LICENSES/*.txt \
    /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
  s=$(src_dir openssl); copy_licence openssl "$s/debian/copyright" "$s/LICENSE.txt"
  s=$(src_dir curl);    copy_licence curl "$s/debian/copyright" "$s/COPYING"
  s=$(src_dir libzip);  copy_licence libzip "$s/debian/copyright" "$s/LICENSE"
  s=$(src_dir zlib);    copy_licence zlib "$s/debian/copyright" "$s/LICENSE"
  s=$(src_dir icu);     copy_licence icu "$s/debian/copyright" "$s/LICENSE"
  s=$(src_dir re2);     copy_licence re2 "$s/debian/copyright" "$s/LICENSE"
  s=$(src_dir libzstd); copy_licence zstd "$s/debian/copyright" "$s/LICENSE" "$s/COPYING"
  s=$(src_dir libdeflate); copy_licence libdeflate "$s/debian/copyright" "$s/COPYING"
  s=$(src_dir libxlsxwriter); copy_licence libxlsxwriter "$s/debian/copyright" "$s/License.txt"
  copy_licence mingw-w64-runtime /usr/share/doc/gcc-mingw-w64-base/copyright \
    /usr/share/doc/mingw-w64-common/copyright /usr/share/doc/mingw-w64-x86-64-dev/copyright \
    /usr/share/common-licenses/GPL-3
  copy_licence vlgothic /usr/share/doc/fonts-vlgothic/copyright
  strip_stage
}

# File lists for the installer: what it installs, and exactly what the uninstaller removes.
write_installer_lists() {
  local files="$1" unfiles="$2" rel f dir
  : > "$files"; : > "$unfiles"
  while read -r rel; do
    rel="${rel#./}"; [ "$rel" = . ] && rel=""
    dir='$INSTDIR'; [ -n "$rel" ] && dir="\$INSTDIR\\${rel//\//\\}"
    echo "SetOutPath \"$dir\"" >> "$files"
    while read -r f; do
      f="${f#./}"
      echo "File \"$STAGE/${rel:+$rel/}$f\"" >> "$files"
      echo "Delete \"$dir\\$f\"" >> "$unfiles"
    done < <(cd "$STAGE/${rel:-.}" && find . -maxdepth 1 -type f | sort)
  done < <(cd "$STAGE" && find . -type d | sort)
  while read -r rel; do
    rel="${rel#./}"; echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >> "$unfiles"
  done < <(cd "$STAGE" && find . -mindepth 1 -type d | sort -r)
}

make_dist() {
  stage_package
  mkdir -p "$here/dist"
  local zipfile="$here/dist/HOJINAVI-$VERSION-win64.zip" setup="$here/dist/HOJINAVI-$VERSION-setup.exe"
  rm -f "$zipfile" "$setup"
  (cd "$B/stage" && zip -q -r -9 "$zipfile" HOJINAVI)
  write_installer_lists "$B/stage/files.nsh" "$B/stage/unfiles.nsh"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DOUTFILE="$setup" -DFILES="$B/stage/files.nsh" \
    -DUNFILES="$B/stage/unfiles.nsh" "$here/tools/packaging/windows/installer.nsi"
  log "package: $(du -h "$zipfile" | cut -f1) $zipfile"
  log "installer: $(du -h "$setup" | cut -f1) $setup"
}

t_start=$SECONDS
install_tools
build_deps
[ "$mode" = deps ] && exit 0
build_project
[ "$mode" = nodist ] && exit 0
make_dist
log "done in $((SECONDS - t_start)) s"
