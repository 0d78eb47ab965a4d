#!/usr/bin/env bash
# Installs the Debian packages a build needs, only when some are missing.
# Usage: scripts/deps.sh play|test|bench|package|content|window|web (content: what tools/content needs)
set -euo pipefail
mode=${1:-test}
common=(cmake ninja-build g++ pkg-config
        libsdl2-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
        libmpg123-dev libvorbis-dev libogg-dev
        libfluidsynth-dev libfreetype-dev libfontconfig-dev
        fonts-ipafont-gothic fonts-dejavu-core fonts-wqy-microhei fonts-nanum gettext)
# Making the Debian package and checking it (the package test in ./test does both).
packaging=(dpkg-dev file desktop-file-utils appstream lintian)
case "$mode" in
  play)  pkgs=("${common[@]}" fluid-soundfont-gm) ;;
  # (python3-pil, fontconfig and fonts-reggae: the check that the pictures follow the catalogues)
  test)  pkgs=("${common[@]}" timgm6mb-soundfont libgtest-dev clang libclang-rt-14-dev libx11-dev xvfb
               python3-pil fontconfig fonts-reggae "${packaging[@]}") ;;
  package) pkgs=("${common[@]}" "${packaging[@]}") ;;
  bench) pkgs=("${common[@]}" timgm6mb-soundfont libbenchmark-dev libpixman-1-dev libsdl2-image-dev libsdl2-mixer-dev libebur128-dev fluid-soundfont-gm) ;;
  content) pkgs=(python3-pil fontconfig fonts-motoya-l-maruberi fonts-reggae fonts-ipafont-gothic fonts-dejavu-core
                 fonts-wqy-microhei fonts-nanum
                 sox libsox-fmt-mp3 lame fluidsynth fluid-soundfont-gm timgm6mb-soundfont) ;;
  # scripts/check-window.sh: a virtual display, a window manager and a player's hands.
  window) pkgs=("${common[@]}" xvfb openbox xdotool x11-utils x11-apps) ;;
  # scripts/web.sh: the compiler for wasm, the libraries' Debian sources (dpkg-source), the
  # SoundFont the music is cut from, the font subsetter, and a browser with Node to drive it.
  web) pkgs=("${common[@]}" emscripten binaryen dpkg-dev timgm6mb-soundfont python3-fonttools
             chromium nodejs)
       command -v npm >/dev/null || pkgs+=(npm) ;;
  *) echo "usage: $0 play|test|bench|package|content|window|web" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
