#!/usr/bin/env bash
# Builds the libraries the browser edition links, for wasm, from Debian's own source
# packages, once, into build/web-libs/prefix (scripts/web.sh calls it). A library is built
# again only when its recipe below or the source version Debian serves changes.
# Usage: scripts/web-libs.sh [LIBRARY...]   (default: all of them, in order)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/web-libs
src=$root/src
prefix=$root/prefix
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))   # the machine is shared
export NODE_PATH=/usr/share/nodejs        # emcc's own scripts need Debian's node modules
export NODE_OPTIONS=--no-experimental-fetch  # configure runs its tests under this node, which needs it
mkdir -p "$src" "$prefix"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# apt-get source needs a deb-src entry; it mirrors the archive entries already there, so the
# sources come from the same archive, signed by the same key.
ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local list=/etc/apt/sources.list.d/debian.sources out=/etc/apt/sources.list.d/pokopen-deb-src.sources
  if [ -f "$list" ]; then
    sed -n '/^Types: deb$/,/^$/p' "$list" | sed 's/^Types: deb$/Types: deb-src/' | $sudo tee "$out" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/pokopen-deb-src.list >/dev/null
  else
    echo "web-libs: no Debian archive entry to mirror as deb-src" >&2
    exit 1
  fi
  $sudo apt-get update -qq
}

# The version of a source package the archive serves today.
source_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}

# Unpacks Debian's source of a package into $src/NAME-VERSION (once) and prints that folder.
# apt-get source checks every file against the signed index. Where the archive lacks a file
# the .dsc lists (mpg123's upstream signature), the original tarball is taken alone and
# checked against the SHA-256 sum of that same signed index.
fetch() {
  local pkg=$1 version dir
  version=$(source_version "$pkg")
  [ -n "$version" ] || { echo "web-libs: the archive serves no source of $pkg" >&2; exit 1; }
  dir=$src/$pkg-${version#*:}   # without the epoch: make cannot take a colon in a path
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$src/get-$pkg"
    mkdir -p "$src/get-$pkg"
    if ! (cd "$src/get-$pkg" && apt-get source -qq --only-source "$pkg=$version" >/dev/null 2>&1); then
      fetch_tarball "$pkg" "$version" "$src/get-$pkg"
    fi
    local unpacked
    unpacked=$(find "$src/get-$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)
    [ -n "$unpacked" ] || { echo "web-libs: $pkg did not unpack" >&2; exit 1; }
    mv "$unpacked" "$dir"
    rm -rf "$src/get-$pkg"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

fetch_tarball() {
  local pkg=$1 version=$2 into=$3 url name sum
  read -r url name < <(apt-get source --print-uris -qq --only-source "$pkg=$version" |
                       awk -F"'" '/orig\.tar/ {print $2, $0}' | awk '{print $1, $2}' | head -1)
  name=$(basename "$url")
  sum=$(apt-cache showsrc --only-source "$pkg" | awk -v v="$version" -v n="$name" '
        /^Version:/ {ok = ($2 == v)} /^Checksums-Sha256:/ {s = ok; next} /^[^ ]/ {s = 0}
        s && $3 == n {print $1; exit}')
  [ -n "$url" ] && [ -n "$sum" ] || { echo "web-libs: no checked tarball for $pkg" >&2; exit 1; }
  (cd "$into" && curl -fsSL -o "$name" "$url")
  echo "$sum  $into/$name" | sha256sum -c --quiet - || { echo "web-libs: $name failed its checksum" >&2; exit 1; }
  tar -C "$into" -xf "$into/$name"
}

emflags="-O2"
cmake_em() {
  emcmake cmake -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$emflags" -DCMAKE_CXX_FLAGS="$emflags" "$@" >/dev/null
}
configure_em() {
  CFLAGS="$emflags -I$prefix/include" LDFLAGS="-L$prefix/lib" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
    emconfigure ./configure --prefix="$prefix" \
    --disable-shared --enable-static "$@" >/dev/null
}

# --- the recipes, one per library, in link order's reverse --------------------------------

build_zlib() {  # its CMake wants a file the Debian tarball lacks; its own configure works
  cd "$1"
  CFLAGS="$emflags" emconfigure ./configure --prefix="$prefix" --static >/dev/null
  emmake make -j"$jobs" libz.a >/dev/null
  emmake make install >/dev/null
}

build_libpng1.6() {
  cmake_em -S "$1" -B "$1/wasm" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
  cmake --build "$1/wasm" -j"$jobs" >/dev/null
  cmake --install "$1/wasm" >/dev/null
}

build_libjpeg-turbo() {  # its size checks read the generated .js: the sizes are preset
  cmake_em -S "$1" -B "$1/wasm" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DSIZE_T=4 -DUNSIGNED_LONG=4 -DHAVE_SIZE_T=TRUE -DHAVE_UNSIGNED_LONG=TRUE
  cmake --build "$1/wasm" -j"$jobs" --target jpeg-static >/dev/null
  cmake --install "$1/wasm" >/dev/null 2>&1 || true
  install -m 644 "$1/wasm/libjpeg.a" "$prefix/lib/libjpeg.a"
  install -m 644 "$1/wasm/jconfig.h" "$1/jpeglib.h" "$1/jmorecfg.h" "$1/jerror.h" "$prefix/include/"
}

build_libogg() {
  cd "$1"
  configure_em
  emmake make -j"$jobs" >/dev/null 2>&1
  emmake make install >/dev/null
}

build_libvorbis() {  # configure, not CMake, whose size checks read the generated .js
  cd "$1"
  configure_em --disable-oggtest --disable-docs --disable-examples
  emmake make -j"$jobs" -C lib >/dev/null
  emmake make -C lib install >/dev/null
  emmake make -C include install >/dev/null
  install -d "$prefix/lib/pkgconfig"
  install -m 644 vorbis.pc vorbisfile.pc "$prefix/lib/pkgconfig/"
}

build_mpg123() {
  cd "$1"
  configure_em --with-cpu=generic_fpu --disable-modules --with-default-audio=dummy \
    --with-audio=dummy --disable-components --enable-libmpg123 --disable-lfs-alias
  emmake make -j"$jobs" >/dev/null 2>&1
  emmake make install >/dev/null
}

build_libdeflate() {  # this version has a plain Makefile
  cd "$1"
  emmake make -j"$jobs" CC=emcc AR=emar CFLAGS="$emflags" libdeflate.a >/dev/null
  install -d "$prefix/lib" "$prefix/include"
  install -m 644 libdeflate.a "$prefix/lib/"
  install -m 644 libdeflate.h "$prefix/include/"
}

build_freetype() {
  cmake_em -S "$1" -B "$1/wasm" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a"
  cmake --build "$1/wasm" -j"$jobs" >/dev/null
  cmake --install "$1/wasm" >/dev/null
}

build_libsdl2() {
  cmake_em -S "$1" -B "$1/wasm" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_THREADS=OFF \
    -DSDL_PTHREADS=OFF
  cmake --build "$1/wasm" -j"$jobs" >/dev/null
  cmake --install "$1/wasm" >/dev/null
}

# FluidSynth without threads and without glib: the few glib calls it still makes are served
# by the small stand-in in platform/web/glib, offered to its CMake as glib-2.0 and gthread-2.0.
build_fluidsynth() {
  local glib=$PWD/platform/web/glib
  install -d "$prefix/include/pokopen-glib/glib" "$prefix/lib/pkgconfig"
  install -m 644 "$glib/glib.h" "$glib/gmodule.h" "$prefix/include/pokopen-glib/"
  install -m 644 "$glib/glib/gstdio.h" "$prefix/include/pokopen-glib/glib/"
  emcc $emflags -c "$glib/glib.c" -o "$1/pokopen-glib.o"
  emar rcs "$prefix/lib/libpokopen-glib.a" "$1/pokopen-glib.o"
  for pc in glib-2.0 gthread-2.0; do
    printf 'Name: %s\nDescription: the browser build'"'"'s stand-in\nVersion: 2.74.0\nCflags: -I%s\nLibs: %s\n' \
      "$pc" "$prefix/include/pokopen-glib" "$([ $pc = glib-2.0 ] && echo "-L$prefix/lib -lpokopen-glib")" \
      >"$prefix/lib/pkgconfig/$pc.pc"
  done
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake_em -S "$1" -B "$1/wasm" -Denable-threads=OFF \
    -Denable-openmp=OFF -Denable-libsndfile=OFF -Denable-dbus=OFF -Denable-ipv6=OFF \
    -Denable-network=OFF -Denable-readline=OFF -Denable-jack=OFF -Denable-pulseaudio=OFF \
    -Denable-alsa=OFF -Denable-pipewire=OFF -Denable-sdl2=OFF -Denable-oss=OFF -Denable-lash=OFF \
    -Denable-ladspa=OFF -Denable-libinstpatch=OFF -Denable-midishare=OFF -Denable-portaudio=OFF \
    -Denable-systemd=OFF -Denable-aufile=OFF -Denable-wasapi=OFF -Denable-waveout=OFF \
    -Denable-dsound=OFF -Denable-coreaudio=OFF -Denable-coremidi=OFF -Denable-opensles=OFF \
    -Denable-oboe=OFF -Denable-sndmgr=OFF -Denable-framework=OFF
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake --build "$1/wasm" -j"$jobs" --target libfluidsynth >/dev/null
  cmake --install "$1/wasm" >/dev/null 2>&1 || true
  install -m 644 "$1/wasm/src/libfluidsynth.a" "$prefix/lib/"
  install -d "$prefix/include/fluidsynth"
  install -m 644 "$1/wasm/include/fluidsynth.h" "$prefix/include/"
  install -m 644 "$1"/include/fluidsynth/*.h "$1"/wasm/include/fluidsynth/*.h "$prefix/include/fluidsynth/"
}

all=(zlib libpng1.6 libjpeg-turbo libogg libvorbis mpg123 libdeflate freetype libsdl2 fluidsynth)
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=("${all[@]}")
ensure_deb_src
# A library's stamp names its source version and its recipe, so either changing rebuilds it.
for lib in "${wanted[@]}"; do
  recipe=$(declare -f "build_$lib" | sha256sum | cut -c1-16)
  dir=$(fetch "$lib")
  stamp=$prefix/.built-$lib
  want="$(basename "$dir") $recipe"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then continue; fi
  echo "web-libs: building $(basename "$dir") for wasm"
  rm -rf "$dir/wasm"
  (set -e; "build_$lib" "$dir")
  echo "$want" >"$stamp"
done
