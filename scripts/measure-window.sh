#!/usr/bin/env bash
# Measures the game in a real window with its music playing: the processor time of the title
# at rest, in the window and in full screen with the fit scaling, then of the first puzzle at
# rest (reached by clicking through as a player would), and the interval between presented
# frames in each; the resident memory of the title in the window and the peak of the whole
# run (the puzzle's piece's own SoundFont written, as at its first play ever), and whether
# a graphics driver (libLLVM, a *_dri.so) was loaded; beside the goals.
# Without a display it starts a virtual one (Xvfb, 1920 x 1080).
#
# The processor time of a span is the whole process's (every thread: the game's, the audio
# output's with the music synthesiser, the GL driver's) over the span's wall-clock time, in
# percent of one core. The goal is that each span stays under 4 %: the title and a puzzle,
# each with its music, under 4 % of one core.
#
# The music really plays: SDL's "disk" audio driver pulls the output in real time, as a sound
# card would, into a file; the script checks the file grew at 44100 frames a second during
# each span and is not silence.
# Usage: scripts/measure-window.sh [SECONDS]   (default 10; the puzzle span is 20 s at most,
#        as the first puzzle's time runs out after 30 s)
#        scripts/measure-window.sh --playthrough  (the automatic player through the hardest
#        level to the ending in a real window, in real time, twice: the first run writes the
#        pieces' own SoundFonts into a cache of the script's own, the second is measured;
#        its peak resident memory beside the goal of 90 MB; about five minutes; needs the
#        benchmarks' packages, scripts/deps.sh bench)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --playthrough ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOKOPEN_BENCH=ON -DPOKOPEN_TESTS=OFF >/dev/null
  cmake --build build/bench --target bench_game -j 2 >/dev/null
  work=$(mktemp -d)
  sound=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
  xvfb=""
  trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work" "$sound"' EXIT
  if [ -z "${DISPLAY:-}" ]; then
    number=99
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    export DISPLAY=":$number"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  fi
  for run in first measured; do
    XDG_CACHE_HOME="$work/cache" POKOPEN_BENCH_CACHE=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$sound/audio.raw" \
      build/bench/bench/bench_game --child=window-playthrough >"$work/$run.txt" 2>"$work/$run.log" ||
      { echo "the $run playthrough did not reach the ending:" >&2; cat "$work/$run.txt" "$work/$run.log" >&2; exit 1; }
  done
  python3 - "$work/first.txt" "$work/measured.txt" <<'PY'
import sys
def read(path):
    # Only the child's figures: SDL's audio driver says what it writes on the same output.
    return dict(kv.split("=", 1) for kv in open(path).read().split() if "=" in kv)
first, measured = read(sys.argv[1]), read(sys.argv[2])
peak = float(measured["window_peak_rss_mb"])
print("level-3 playthrough in a window, %s frames in %s s" % (measured["frames"], measured["played_s"]))
print("  peak resident memory  %6.1f MB   (goal: at most 90 MB)  %s" % (peak, "met" if peak <= 90 else "NOT MET"))
print("  the first playthrough ever (the pieces' own SoundFonts written): %.1f MB" % float(first["window_peak_rss_mb"]))
PY
  exit 0
fi
seconds=${1:-10}
case "$seconds" in ''|*[!0-9]*|0) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
puzzle_seconds=$(( seconds < 20 ? seconds : 20 ))
goal=4

command -v xdotool >/dev/null && command -v xwd >/dev/null ||
  { echo "xdotool and xwd are needed (scripts/deps.sh window)" >&2; exit 1; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target pokopen -j 2 >/dev/null
program=${POKOPEN_PROGRAM:-$PWD/build/release/game/pokopen}

work=$(mktemp -d)
# The output the audio driver writes is kept in memory, as a sound card's buffer is: written
# to a disk's file system it would cost the game's audio thread what no player's machine does.
sound=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
xvfb=""
game=""
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null && wait "$game" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work" "$sound"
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

# The game in its content folder, with private settings, saves and lock, the audio output
# written to a file in real time, and the frame log on.
mkdir -p "$work/play" "$work/config" "$work/data" "$work/lock" "$work/cache"
for sub in dat SE music; do ln -s "$PWD/content/$sub" "$work/play/$sub"; done
audio=$sound/audio.raw
# A music cache of the run's own, so that what other runs left in the user's cache does not
# move the figures: a first start plays the title until its piece's own SoundFont is written
# (as a player's second start finds it), and is closed.
export XDG_CACHE_HOME="$work/cache"
(cd "$work/play" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" POKOPEN_LOCK_DIR="$work/lock" \
   SDL_AUDIODRIVER=dummy exec "$program") >"$work/warm-up.log" 2>&1 &
game=$!
for _ in $(seq 300); do
  ls "$work/cache/pokopen/music/"*.sf2 >/dev/null 2>&1 && break
  kill -0 "$game" 2>/dev/null || break
  sleep 0.1
done
sleep 1
kill -TERM "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
(cd "$work/play" && XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" POKOPEN_LOCK_DIR="$work/lock" \
   SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio" POKOPEN_FRAME_LOG="$work/frames.txt" exec "$program") \
  >"$work/game.log" 2>&1 &
game=$!
frames() { if [ -e "$work/frames.txt" ]; then wc -l <"$work/frames.txt"; else echo 0; fi; }
for _ in $(seq 300); do [ "$(frames)" -gt 60 ] && break; kill -0 "$game" 2>/dev/null || break; sleep 0.1; done
kill -0 "$game" 2>/dev/null || { echo "the game did not start:" >&2; cat "$work/game.log" >&2; exit 1; }
window=$(timeout 30 xdotool search --sync --onlyvisible --classname pokopen | tail -1)
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
scale=$(( width / 640 ))
[ "$scale" -ge 1 ] || scale=1

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$game/stat"; }
# Each thread's id, name and processor ticks, to see where the time goes.
threads() {
  for t in /proc/$game/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
audio_bytes() { stat -c %s "$audio" 2>/dev/null || echo 0; }

# measure NAME SECONDS: one span at rest; its figures go to $work/NAME.*
measure() {
  local name=$1 span=$2
  threads >"$work/$name.threads0"
  echo "$(frames) $(audio_bytes) $(cpu) $(date +%s.%N)" >"$work/$name.start"
  sleep "$span"
  echo "$(frames) $(audio_bytes) $(cpu) $(date +%s.%N)" >"$work/$name.end"
  threads >"$work/$name.threads1"
}

# click X Y: a left click at a point of the 640 x 480 picture, held for a few frames as a
# hand would (the game reads the button once a frame).
click() {
  xdotool mousemove --window "$window" $(( $1 * scale + scale / 2 )) $(( $2 * scale + scale / 2 )) \
    mousedown 1 sleep 0.1 mouseup 1 >/dev/null 2>&1
}
# pixel X Y: the colour (RRGGBB) the window shows at a point of the picture.
pixel() {
  xwd -id "$window" -silent | python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
h = struct.unpack(">25I", d[:100])
size, bpp, line, colours, lsb = h[0], h[11] // 8, h[12], h[19], h[7] == 0
x, y = int(sys.argv[1]), int(sys.argv[2])
at = size + 12 * colours + y * line + x * bpp
p = d[at:at + bpp]
b, g, r = (p[0], p[1], p[2]) if lsb else (p[-1], p[-2], p[-3])
print("%02x%02x%02x" % (r, g, b))' $(( $1 * scale + scale / 2 )) $(( $2 * scale + scale / 2 ))
}

# The title at rest, its music playing (the fade-in is long over once a second of frames has
# been shown and the SoundFont has loaded).
sleep 3
measure title "$seconds"
# Memory: the title with its music in the window, and the graphics drivers mapped.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$game/status"; }
hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$game/status"; }
drivers() { grep -cE 'libLLVM|_dri\.so' "/proc/$game/maps" || true; }
echo "$(rss) $(drivers)" >"$work/title.memory"

# The title at rest in full screen, where the fit scaling shows it at the largest 4:3 size.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers F11
sleep 3
measure fullscreen "$seconds"
xdotool key --clearmodifiers F11
sleep 2

# To the first easy puzzle as a player goes: "from the beginning", the easy level, then a
# click in a corner every 0.6 s through the talk before it (the corner is nothing on the
# puzzle screen). Each screen is told by the colour under the time bar's left end: the
# difficulty screen's floor, then the time bar itself, cyan, once the puzzle is playing.
fail() {
  [ -n "${MEASURE_DEBUG:-}" ] && xwd -id "$window" -silent >"$MEASURE_DEBUG"
  echo "$1" >&2
  cat "$work/game.log" >&2
  exit 1
}
# shown COLOUR [X Y]: waits up to a minute for COLOUR under the time bar, clicking at X Y
# every 0.6 s meanwhile when given.
shown() {
  for _ in $(seq 100); do
    [ "$(pixel 160 455)" = "$1" ] && return 0
    kill -0 "$game" 2>/dev/null || break
    [ $# -eq 3 ] && click "$2" "$3"
    sleep 0.6
  done
  fail "the screen showing $1 at (160, 455) was not reached"
}
click 290 292
shown ffd6b7
for _ in 1 2 3 4 5; do
  click 130 240
  sleep 1.5
  [ "$(pixel 160 455)" != ffd6b7 ] && break
done
shown 00ffff 60 60
xdotool mousemove --window "$window" $(( 60 * scale )) $(( 60 * scale )) >/dev/null 2>&1
sleep 1  # its music is on from the start of play
measure puzzle "$puzzle_seconds"
[ "$(pixel 160 455)" = 00ffff ] || fail "the puzzle ended while it was measured"

echo "$(hwm) $(drivers)" >"$work/end.memory"
kill -TERM "$game"  # the window's close: the game ends as when its window is closed
wait "$game" 2>/dev/null || true
game=""

python3 - "$work" "$ticks" "$goal" "$audio" <<'PY'
import math, os, struct, sys
work, hz, goal, audio = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
times = [int(line) for line in open(os.path.join(work, "frames.txt"))]
met = True
silent = []

def threads(path):
    out = {}
    for line in open(path):
        tid, name, ticks = line.split()
        out[tid] = (name, int(ticks))
    return out

def span(name, label):
    global met
    f0, a0, c0, t0 = open(os.path.join(work, name + ".start")).read().split()
    f1, a1, c1, t1 = open(os.path.join(work, name + ".end")).read().split()
    wall = float(t1) - float(t0)
    busy = 100.0 * (int(c1) - int(c0)) / hz / wall
    gaps = [(b - a) / 1000.0 for a, b in zip(times[int(f0):int(f1)], times[int(f0) + 1:int(f1)])]
    if not gaps:
        sys.exit("no frames were presented while measuring the " + label)
    mean = sum(gaps) / len(gaps)
    sd = math.sqrt(sum((g - mean) ** 2 for g in gaps) / len(gaps))
    off = sorted(abs(g - 1000.0 / 60) for g in gaps)
    # The music: the output written in the span, its rate and its loudness.
    with open(audio, "rb") as f:
        f.seek(int(a0))
        pcm = f.read(int(a1) - int(a0))
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm[:len(pcm) // 2 * 2])
    rate = len(samples) / 2 / wall
    rms = math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0
    dbfs = 20 * math.log10(rms / 32768) if rms > 0 else float("-inf")
    ok = busy < goal
    met = met and ok
    if rms <= 30:
        silent.append(label)
    print("%s at rest for %.1f s, %d frame intervals" % (label, wall, len(gaps)))
    print("  processor time      %6.2f %% of one core   (goal: under %g %%)  %s"
          % (busy, goal, "met" if ok else "NOT MET"))
    print("  frame interval      %6.3f ms              (goal: 16.667 ms)" % mean)
    print("  jitter (std. dev.)  %6.3f ms              (goal: under 1 ms)" % sd)
    print("  off the 60 Hz tick: 99th percentile %.3f ms, worst %.3f ms" % (off[int(len(off) * 0.99)], off[-1]))
    print("  music output        %6.0f frames/s, level %.1f dBFS RMS%s"
          % (rate, dbfs, "" if rms > 30 else "  (SILENT: the music did not play)"))
    # Per thread, threads of one name together (the main thread carries the program's name
    # and is listed first; the music is rendered on SDL's audio thread; llvmpipe-N draw GL).
    before, after = threads(os.path.join(work, name + ".threads0")), threads(os.path.join(work, name + ".threads1"))
    main = min(after, key=int) if after else None
    by = {}
    for tid, (tname, ticks) in after.items():
        used = ticks - before.get(tid, (tname, 0))[1]
        key = "main thread" if tid == main else tname
        if key.startswith("llvmpipe-"): key = "llvmpipe-*"
        by[key] = by.get(key, 0) + used
    for key in sorted(by, key=lambda k: (k != "main thread", -by[k])):
        if by[key] > 0:
            print("    %-18s %6.2f %% of one core" % (key, 100.0 * by[key] / hz / wall))

span("title", "title")
span("fullscreen", "title in full screen (fit scaling)")
span("puzzle", "puzzle")
memory_goal = 90.0
title_kb, title_drivers = open(os.path.join(work, "title.memory")).read().split()
peak_kb, end_drivers = open(os.path.join(work, "end.memory")).read().split()
title_mb, peak_mb = int(title_kb) / 1024.0, int(peak_kb) / 1024.0
print("resident memory, title with its music in the window  %6.1f MB   (goal: at most %g MB)  %s"
      % (title_mb, memory_goal, "met" if title_mb <= memory_goal else "NOT MET"))
print("peak resident memory of the whole run               %6.1f MB" % peak_mb)
print("graphics driver mappings (libLLVM, *_dri.so)         %s at the title, %s at the end%s"
      % (title_drivers, end_drivers, "" if title_drivers == end_drivers == "0" else "  (a GL driver was loaded)"))
met = met and title_mb <= memory_goal
print("each span's processor time is the whole process's over the span, in % of one core;")
print("goals (every span under %g %%, the title's memory): %s" % (goal, "MET" if met else "NOT MET"))
if silent:
    sys.exit("the music did not play in: " + ", ".join(silent) + " (the figures are not valid)")
PY
