#!/usr/bin/env bash
# Measures the browser edition against its goals; prints the figures, not a verdict of a test:
#   - the whole download, compressed (gzip -9, as a server would send it), by part;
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
echo "The download, compressed:"
total=0
for f in build/web/*; do
  size=$(gzip -9c "$f" | wc -c)
  total=$((total + size))
  printf '  %-16s %9d bytes (%d uncompressed)\n' "$(basename "$f")" "$size" "$(stat -c%s "$f")"
done
printf '  %-16s %9d bytes\n' all "$total"
echo "The package's parts, compressed:"
for part in build/web-build/package/*/; do
  printf '  %-16s %9d bytes\n' "$(basename "$part")" "$(tar -C "$part" -cf - . | gzip -9c | wc -c)"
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
