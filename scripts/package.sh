#!/usr/bin/env bash
# Builds the Debian package pokopen_VERSION_amd64.deb from a release build of the game,
# then checks the desktop entry, the AppStream metadata and (unless --no-lintian) the
# package itself with the Debian validators that are installed.
# Usage: scripts/package.sh [--no-lintian] [OUTPUT_FOLDER]     (default folder: build/)
# The release build lives in build/pkg (POKOPEN_PACKAGE_BUILD_DIR to move it) and is reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lintian=1
if [ "${1:-}" = "--no-lintian" ]; then lintian=0; shift; fi
case "${1:-}" in -*) echo "usage: $0 [--no-lintian] [OUTPUT_FOLDER]" >&2; exit 2 ;; esac
out=$(realpath -m "${1:-$root/build}")
build=$(realpath -m "${POKOPEN_PACKAGE_BUILD_DIR:-$root/build/pkg}")
"$root/scripts/deps.sh" package

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Debian's hardening flags, as a package built by debhelper would have them (the release
# build's own optimisation flags come after them and win).
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Debian's layout for games: the launcher in /usr/games, the program in /usr/libexec, the
# content in /usr/share/games. Installing builds nothing but the game itself.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOKOPEN_TESTS=OFF \
  "${launcher[@]}" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games -DPOKOPEN_LAUNCHER=/usr/games/pokopen \
  -DPOKOPEN_PROGRAM_DIR=libexec/pokopen -DPOKOPEN_CONTENT_DIR=share/games/pokopen/content \
  -DPOKOPEN_DEBIAN_DOCS=ON >/dev/null
cmake --build "$build" --target pokopen -j "${POKOPEN_JOBS:-2}"

staging="$build/cpack"
rm -rf "$staging"
(cd "$build" && cpack -G DEB -B "$staging" >/dev/null)
debs=("$staging"/pokopen_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "$0: CPack made no package" >&2; exit 1; }
mkdir -p "$out"
deb="$out/$(basename "${debs[0]}")"
mv -f "${debs[0]}" "$deb"

# The validators read the files as the package ships them.
unpacked="$staging/unpacked"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  { appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml >&2; exit 1; }
if [ $lintian -eq 1 ]; then
  # Errors fail; the warnings and notes are printed for the maintainer to read.
  lintian --fail-on error "$deb"
fi
echo "$deb"
