#!/usr/bin/env bash
# The browser edition plays stage 1-1 from the title to its save in headless Chromium with the
# input script the desktop's headless test uses, on the same virtual clock, and its
# screenshots and save file must equal the desktop build's byte for byte; the save must still
# be there after the page is reloaded. The French edition starts too: the page fetches its
# pictures' package (and no other edition's), and its title is the desktop's French one. On
# the real page, a click, a tap, Enter and a gamepad's A each lead from the title to the
# difficulty screen, and the gamepad's Start opens the pause menu.
# Usage: tests/web/test-web.sh NATIVE_PROGRAM WORK_DIR
# Builds what it needs (scripts/web.sh, and playwright-core into build/web-tools).
set -euo pipefail
native=$(realpath "$1")
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
scripts/web.sh >"$work.build.log" 2>&1 || { tail -n 40 "$work.build.log"; exit 1; }
tools=$root/build/web-tools
playwright=1.64.1  # pinned: the driver is downloaded code
if [ "$(node -p "require('$tools/node_modules/playwright-core/package.json').version" 2>/dev/null)" != $playwright ]; then
  npm install --prefix "$tools" --no-audit --no-fund --save-exact "playwright-core@$playwright" >/dev/null
fi

rm -rf "$work"
mkdir -p "$work/native" "$work/native-fr" "$work/site"
script=$root/tests/scripts/stage-1-1.txt
title=$work/site/title.txt
printf '100 shot /tmp/title.png\n110 close\n' >"$title"
# The desktop's runs, each in a copy of the content folder (it saves into its working folder).
native_run() {  # FOLDER LANG SCRIPT
  cp -r content "$1/content"
  rm -f "$1/content/savedate.dat"
  (cd "$1/content" &&
   POKOPEN_LOCK_DIR=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d) \
   POKOPEN_PLATFORM=headless POKOPEN_LANG=$2 POKOPEN_SCRIPT="$3" SDL_AUDIODRIVER=dummy \
   ASAN_OPTIONS=detect_leaks=0 "$native" >/dev/null)
}
native_run "$work/native" ja "$script"
sed 's#/tmp/#'"$work"'/native-fr/#' "$title" >"$work/native-fr/title.txt"
native_run "$work/native-fr" fr "$work/native-fr/title.txt"

# The page's run: the same script, its shots written outside the stored folders.
for f in build/web/*; do ln -s "$root/$f" "$work/site/"; done
sed 's#^\([0-9]* *shot *\)#\1/tmp/#' "$script" >"$work/site/stage-1-1.txt"
python3 -m http.server --bind 127.0.0.1 --directory "$work/site" 0 >"$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the page's server did not start"; cat "$work/server.log"; exit 1; }
POKOPEN_WEB_TOOLS=$tools/node_modules \
  node tests/web/play-script.mjs "http://127.0.0.1:$port" stage-1-1.txt "$work/web"
POKOPEN_WEB_TOOLS=$tools/node_modules \
  node tests/web/play-script.mjs "http://127.0.0.1:$port" title.txt "$work/web-fr" fr

failed=0
# The real page, played as a player does: a click, a tap, Enter and a gamepad.
POKOPEN_WEB_TOOLS=$tools/node_modules \
  node tests/web/inputs.mjs "http://127.0.0.1:$port" "$work/inputs" || failed=1

shots=$(sed -n 's/^[0-9]* *shot *//p' "$script")
for shot in $shots; do
  if ! cmp -s "$work/native/content/$shot" "$work/web/$shot"; then
    echo "$shot: the browser's picture differs from the desktop's"; failed=1
  fi
done
# The game says nothing on a run that goes as it should (a refused music cache, a missing
# SoundFont: the music would be silent while every picture still matched).
if [ -s "$work/web/said.txt" ]; then
  echo "the browser's game said:"; cat "$work/web/said.txt"; failed=1
fi
cmp -s "$work/native/content/savedate.dat" "$work/web/save.dat" ||
  { echo "savedate.dat: the browser's save differs from the desktop's"; failed=1; }
cmp -s "$work/native/content/savedate.dat" "$work/web/save-after-reload.dat" ||
  { echo "savedate.dat: the save did not survive the page's reload"; failed=1; }
# An edition fetches its own pictures' package alone (French has all of English's pictures),
# the Japanese none.
! grep -q '^lang-' "$work/web/fetched.txt" ||
  { echo "the Japanese edition fetched a language's package:"; cat "$work/web/fetched.txt"; failed=1; }
[ "$(grep '^lang-' "$work/web-fr/fetched.txt" | sort | tr '\n' ' ')" = "lang-fr.data lang-fr.js " ] ||
  { echo "the French edition did not fetch its own package alone:"; cat "$work/web-fr/fetched.txt"; failed=1; }
cmp -s "$work/native-fr/title.png" "$work/web-fr/title.png" ||
  { echo "title.png: the browser's French title differs from the desktop's"; failed=1; }
! cmp -s "$work/native/content/title.png" "$work/web-fr/title.png" ||
  { echo "title.png: the browser's French title is the Japanese one"; failed=1; }
[ $failed -eq 0 ] && echo "the browser edition played stage 1-1 as the desktop does ($(echo $shots | wc -w) pictures and the save), the French title, and the inputs"
exit $failed
