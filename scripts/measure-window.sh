#!/usr/bin/env bash
# Measures the game in a real window: the processor time of the title screen at rest and the
# interval between presented frames, beside the goals (idle under 5% of one core; 16.7 ms
# frames with under 1 ms of jitter). Without a display it starts a virtual one (Xvfb).
# Usage: scripts/measure-window.sh [SECONDS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target pokopen -j 2 >/dev/null
program=$PWD/build/release/game/pokopen

work=$(mktemp -d)
xvfb=""
game=""
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null && wait "$game" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display: the one given, else a virtual one on the first free number from 99.
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "no display and no Xvfb (apt-get install xvfb)" >&2; exit 1; }
  number=99
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=":$number"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
fi

# The game in its content folder, with a private save folder, no sound device, and the
# frame log on. The title fades in over about a second; it is at rest after three.
mkdir "$work/play"
for sub in dat SE music; do ln -s "$PWD/content/$sub" "$work/play/$sub"; done
(cd "$work/play" && SDL_AUDIODRIVER=dummy POKOPEN_FRAME_LOG="$work/frames.txt" exec "$program") \
  >"$work/game.log" 2>&1 &
game=$!
sleep 3
kill -0 "$game" 2>/dev/null || { echo "the game did not start:" >&2; cat "$work/game.log" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$game/stat"; }
# Each thread's name and processor ticks, to see where the time goes.
threads() {
  for t in /proc/$game/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
frames_before=$(wc -l <"$work/frames.txt")
threads >"$work/threads0"
cpu0=$(cpu); t0=$(date +%s.%N)
sleep "$seconds"
cpu1=$(cpu); t1=$(date +%s.%N)
threads >"$work/threads1"
frames_after=$(wc -l <"$work/frames.txt")

kill -TERM "$game"  # the window's close: the game ends as when its window is closed
wait "$game" 2>/dev/null || true
game=""

python3 - "$work/frames.txt" "$cpu0" "$cpu1" "$t0" "$t1" "$ticks" "$frames_before" "$frames_after" <<'PY'
import math, sys
path, cpu0, cpu1, t0, t1, hz, first, last = sys.argv[1:]
times = [int(line) for line in open(path)][int(first):int(last)]
gaps = [(b - a) / 1000.0 for a, b in zip(times, times[1:])]
if not gaps:
    sys.exit("no frames were presented while measuring")
busy = 100.0 * (float(cpu1) - float(cpu0)) / float(hz) / (float(t1) - float(t0))
mean = sum(gaps) / len(gaps)
sd = math.sqrt(sum((g - mean) ** 2 for g in gaps) / len(gaps))
off = sorted(abs(g - 1000.0 / 60) for g in gaps)
print("title at rest for %.1f s, %d frame intervals" % (float(t1) - float(t0), len(gaps)))
print("  processor time      %6.2f %% of one core   (goal: under 5 %%)" % busy)
print("  frame interval      %6.3f ms              (goal: 16.667 ms)" % mean)
print("  jitter (std. dev.)  %6.3f ms              (goal: under 1 ms)" % sd)
print("  off the 60 Hz tick: 99th percentile %.3f ms, worst %.3f ms" % (off[int(len(off) * 0.99)], off[-1]))
PY
# Per thread (the main thread carries the program's name; audio mixing and music run on
# the audio device's thread).
join "$work/threads0" "$work/threads1" | awk -v hz="$ticks" -v s="$seconds" \
  '$5 > $3 { printf "    thread %-16s %6.2f %% of one core\n", $2, 100 * ($5 - $3) / hz / s }' || true
