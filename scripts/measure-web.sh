#!/usr/bin/env bash
# Measures the browser edition against its goals; prints the figures, not a verdict of a test:
#   - the download, compressed (gzip -9, as a server would send it), by part and for each
#     edition (the page loads the program and its package, and the edition's pictures);
#   - the first picture after the page starts loading from 127.0.0.1 (goal: at most 1.5 s);
#   - the intervals between presents at the title in headless Chromium (goal: p99 at most 18 ms);
#   - a click on "はじめから" leads to the difficulty screen and the music plays after it
#     (look at the screenshots in build/web-measure/, and at the audio figures).
# Serves the edition with scripts/web.sh serve, as a player would.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/web/index.html ] || scripts/web.sh
out=build/web-measure
mkdir -p "$out"
gz() { cat "$@" | gzip -9c | wc -c; }  # compressed apiece, as a server sends each file
sizes() { local t=0 f; for f in "$@"; do t=$((t + $(gzip -9c "$f" | wc -c))); done; echo $t; }
echo "The download by part, compressed (uncompressed):"
for f in build/web/*; do
  printf '  %-18s %9d bytes (%d)\n' "$(basename "$f")" "$(gz "$f")" "$(stat -c%s "$f")"
done
echo "The program's package (pokopen.data) by part, compressed:"
for part in build/web-build/package/*/; do
  printf '  %-18s %9d bytes\n' "$(basename "$part")" "$(tar -C "$part" -cf - . | gzip -9c | wc -c)"
done
# What the page loads for an edition: itself, the program and its package, and the edition's
# own pictures (and English's for an edition that lacks some; the page names those).
base=(build/web/index.html build/web/pokopen.js build/web/pokopen.wasm build/web/pokopen.data)
partial=$(sed -n 's/.*var partialLanguages = \[\(.*\)\];/\1/p' build/web/index.html)
echo "The download per edition, compressed (goal: at most 10000000 bytes):"
printf '  %-18s %9d bytes\n' ja "$(sizes "${base[@]}")"
for js in build/web/lang-*.js; do
  lang=$(basename "$js" .js); lang=${lang#lang-}
  own=("$js" "build/web/lang-$lang.data")
  case "$partial" in *"'$lang'"*) own+=(build/web/lang-en.js build/web/lang-en.data) ;; esac
  printf '  %-18s %9d bytes\n' "$lang" "$(sizes "${base[@]}" "${own[@]}")"
done
port=8029
scripts/web.sh serve $port >"$out/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.html')" 2>/dev/null && break
  sleep 0.2
done
POKOPEN_WEB_TOOLS=$PWD/build/web-tools/node_modules node tests/web/measure.mjs "http://127.0.0.1:$port" "$out"
