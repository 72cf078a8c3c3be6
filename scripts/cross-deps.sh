#!/usr/bin/env bash
# Cross-builds, for the Windows build, the libraries that Debian has no MinGW package of, from
# the original sources of their Debian source packages (built unchanged):
#
#   libzip         archives (zip_path)
#   libpng         PNG screenshots
#   libjpeg-turbo  JPEG screenshots (turbojpeg)
#   ICU            its common library: letter classes and lower case (memory, file names)
#   cpp-httplib    the header-only form, for the tests' fake HTTP servers
#   libxml2        its HTML parser (the web tools), with the patches of Debian's package
#
#   scripts/cross-deps.sh <windows-build-folder>
#
# They are installed into <windows-build-folder>/cross-deps, where cmake/mingw-w64.cmake looks.
# A library is built again only when its version or the build recipe changed (a stamp per
# library). libxml2 alone also gets the patches of its Debian package: it parses pages from the
# web, and the Linux build links Debian's patched copy. A source that cannot be fetched is reported and skipped: the configure step then
# lists what needs it as waiting.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: scripts/cross-deps.sh <windows-build-folder>" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
BUILD=$(cd "$1" && pwd)
PREFIX=$BUILD/cross-deps
WORK=$PREFIX/work
DOWNLOADS=$WORK/downloads
STAMPS=$PREFIX/stamps
MIRROR=${RUVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
JOBS=${JOBS:-$(nproc)}
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
MINGW_SYSROOT=/usr/x86_64-w64-mingw32
mkdir -p "$DOWNLOADS" "$STAMPS"
# Whatever the libraries' own builds look up through pkg-config comes from the cross side.
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:$MINGW_SYSROOT/lib/pkgconfig
export PKG_CONFIG_PATH=

# What a stamp holds: the library's version and this recipe (the script and the toolchain).
RECIPE=$(cat "$0" "$TOOLCHAIN" | sha256sum | cut -c1-16)

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

log() { echo "cross-deps: $*"; }

# fetch <pool path> <sha256>: the file in the download cache, checked; fails when unavailable.
fetch() {
  local path=$1 sum=$2
  local file
  file=$DOWNLOADS/$(basename "$path")
  if [[ -f "$file" ]] && echo "$sum  $file" | sha256sum -c --status; then
    echo "$file"
    return 0
  fi
  rm -f "$file.part"
  if ! curl -fsSL --retry 2 -o "$file.part" "$MIRROR/pool/main/$path"; then
    rm -f "$file.part"
    log "could not fetch $MIRROR/pool/main/$path" >&2
    return 1
  fi
  if ! echo "$sum  $file.part" | sha256sum -c --status; then
    rm -f "$file.part"
    log "checksum mismatch for $path" >&2
    return 1
  fi
  mv "$file.part" "$file"
  echo "$file"
}

# unpack <archive> <name>: a fresh source folder $WORK/<name>-src (the archive's top folder).
unpack() {
  local archive=$1 name=$2
  rm -rf "$WORK/$name-src" "$WORK/$name-unpack"
  mkdir -p "$WORK/$name-unpack"
  tar -xf "$archive" -C "$WORK/$name-unpack" || fail "$name"
  mv "$WORK/$name-unpack"/* "$WORK/$name-src"
  rm -rf "$WORK/$name-unpack"
}

is_current() { [[ -f "$STAMPS/$1" && "$(cat "$STAMPS/$1")" == "$2 $RECIPE" ]]; }
mark_current() { echo "$2 $RECIPE" >"$STAMPS/$1"; }

# A failed build stops the script (unlike a source that cannot be fetched): it is a fault here.
fail() {
  log "$1 failed to build; its log: $WORK/$1.log" >&2
  tail -n 30 "$WORK/$1.log" >&2 || true
  exit 1
}

# cmake_build <name> <cmake options...>: configure, build and install $WORK/<name>-src.
cmake_build() {
  local name=$1
  shift
  rm -rf "$WORK/$name-build"
  {
    cmake -S "$WORK/$name-src" -B "$WORK/$name-build" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DRUVO_CROSS_PREFIX="$PREFIX" \
      -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" "$@" &&
      cmake --build "$WORK/$name-build" -j "$JOBS" &&
      cmake --install "$WORK/$name-build"
  } >"$WORK/$name.log" 2>&1 || fail "$name"
}

# The static zlib of libz-mingw-w64-dev (its import library would need zlib1.dll beside the
# programs).
ZLIB_OPTIONS=(-DZLIB_LIBRARY="$MINGW_SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$MINGW_SYSROOT/include")

build_libzip() {
  local version=1.7.3 archive
  is_current libzip $version && return 0
  archive=$(fetch libz/libzip/libzip_$version.orig.tar.xz \
    a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132) || return 1
  log "building libzip $version"
  unpack "$archive" libzip
  cmake_build libzip "${ZLIB_OPTIONS[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF
  mark_current libzip $version
}

build_libpng() {
  local version=1.6.39 archive
  is_current libpng $version && return 0
  archive=$(fetch libp/libpng1.6/libpng1.6_$version.orig.tar.gz \
    a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441) || return 1
  log "building libpng $version"
  unpack "$archive" libpng
  cmake_build libpng "${ZLIB_OPTIONS[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
  mark_current libpng $version
}

build_libjpeg_turbo() {
  local version=2.1.5 archive
  is_current libjpeg-turbo $version && return 0
  archive=$(fetch libj/libjpeg-turbo/libjpeg-turbo_$version.orig.tar.gz \
    254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c) || return 1
  log "building libjpeg-turbo $version"
  unpack "$archive" libjpeg-turbo
  # Without its SIMD code: that needs nasm, and the tests do not measure speed.
  cmake_build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
    -DWITH_SIMD=OFF -DWITH_JAVA=OFF
  mark_current libjpeg-turbo $version
}

# ICU's common library alone (no i18n, no tools) and no data archive: everything RUVO calls
# (character properties, lower case with the root locale) has its tables compiled into the
# common library, so the archive's place is taken by ICU's own empty data library
# (source/stubdata, its name for "no archive"). The Wine run of memory_store_test checks the
# lower case of É, ß and a final sigma with it.
build_icu() {
  local version=72.1 archive
  is_current icu $version && return 0
  archive=$(fetch i/icu/icu_$version.orig.tar.gz \
    a2d2d38217092a7ed56635e34467f92f976b370e20182ad325edea6681a71d68) || return 1
  log "building ICU $version (common)"
  unpack "$archive" icu
  cat >"$WORK/icu-src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(icu_common CXX)
set(CMAKE_CXX_STANDARD 17)
file(GLOB srcs ${CMAKE_CURRENT_SOURCE_DIR}/source/common/*.cpp)
add_library(icuuc STATIC ${srcs} ${CMAKE_CURRENT_SOURCE_DIR}/source/stubdata/stubdata.cpp)
target_include_directories(icuuc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/source/common)
target_compile_definitions(icuuc PRIVATE U_COMMON_IMPLEMENTATION U_STATIC_IMPLEMENTATION)
install(TARGETS icuuc ARCHIVE DESTINATION lib)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/source/common/unicode DESTINATION include)
CMAKE
  cmake_build icu
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/icu-uc.pc" <<PC
prefix=$PREFIX
Name: icu-uc
Description: ICU common library (static, tables compiled in, no data archive)
Version: $version
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
Libs: -L\${prefix}/lib -licuuc
PC
  mark_current icu $version
}

# The header-only form of cpp-httplib (Debian's header expects its Linux library).
build_httplib() {
  local version=0.11.4+ds archive
  is_current cpp-httplib $version && return 0
  archive=$(fetch c/cpp-httplib/cpp-httplib_$version.orig.tar.xz \
    8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb) || return 1
  log "installing cpp-httplib $version (header only)"
  unpack "$archive" cpp-httplib
  mkdir -p "$PREFIX/include"
  cp "$WORK/cpp-httplib-src/httplib.h" "$PREFIX/include/httplib.h" || fail cpp-httplib
  mark_current cpp-httplib $version
}

# libxml2's HTML parser alone with the tree it builds: no iconv (the web tools convert charsets
# before parsing), no compression, network, catalogs, schemas or programs.
build_libxml2() {
  local version=2.9.14+dfsg debian=1.3~deb12u6 archive patches p
  is_current libxml2 "$version-$debian" && return 0
  archive=$(fetch libx/libxml2/libxml2_$version.orig.tar.xz \
    4fe913dec8b1ab89d13b489b419a8203176ea39e931eaa0d25b17eafb9c279e9) || return 1
  patches=$(fetch libx/libxml2/libxml2_$version-$debian.debian.tar.xz \
    f33a99a0018cbb94aadc3bf26661e401cb90dff856aa170faf7239151ee9b9ac) || return 1
  log "building libxml2 $version-$debian (HTML parser)"
  unpack "$archive" libxml2
  mkdir -p "$WORK/libxml2-debian"
  tar -xf "$patches" -C "$WORK/libxml2-debian" || fail libxml2
  while read -r p; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    patch -d "$WORK/libxml2-src" -p1 -s -N <"$WORK/libxml2-debian/debian/patches/$p" \
      >>"$WORK/libxml2.log" 2>&1 || fail libxml2
  done <"$WORK/libxml2-debian/debian/patches/series"
  rm -rf "$WORK/libxml2-debian"
  cmake_build libxml2 -DBUILD_SHARED_LIBS=OFF -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
    -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_CATALOG=OFF \
    -DLIBXML2_WITH_SCHEMAS=OFF -DLIBXML2_WITH_SCHEMATRON=OFF -DLIBXML2_WITH_XINCLUDE=OFF \
    -DLIBXML2_WITH_XPTR=OFF -DLIBXML2_WITH_C14N=OFF -DLIBXML2_WITH_DOCB=OFF \
    -DLIBXML2_WITH_DEBUG=OFF -DLIBXML2_WITH_LEGACY=OFF
  mark_current libxml2 "$version-$debian"
}

missing=()
for lib in libzip libpng libjpeg_turbo icu httplib libxml2; do
  if ! "build_$lib"; then
    missing+=("$lib")
  fi
done
# Sources and build folders are not needed once installed; the downloads stay as the cache.
find "$WORK" -mindepth 1 -maxdepth 1 ! -name downloads ! -name '*.log' -exec rm -rf {} +
if [[ ${#missing[@]} -gt 0 ]]; then
  log "not built: ${missing[*]} (what needs them waits; see the configure step)"
fi
exit 0
