#!/usr/bin/env bash
# Measures how long the game's window stays after the player closes it early in the start,
# while the first piece's SoundFont may still be loading: the game is started in a real
# window (a virtual display and a window manager when there is no display), closed as a
# player closes it (the window manager's close, Alt+F4) DELAY seconds after the window shows,
# and the time from the close to the window's going and to the program's end is printed.
# Each run has a fresh cache, so the first piece's own SoundFont is not there yet.
# Usage: scripts/measure-close.sh [RUNS] [DELAY...]   (default 5 runs at 0.15 0.25 0.35 s)
# The goal: the window goes within 100 ms of the close.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0.15 0.25 0.35)
command -v xdotool >/dev/null && command -v openbox >/dev/null ||
  { echo "xdotool and openbox are needed (scripts/deps.sh window)" >&2; exit 1; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target pokopen -j 2 >/dev/null
program=${POKOPEN_PROGRAM:-$PWD/build/release/game/pokopen}

work=$(mktemp -d)
xvfb=""
wm=""
game=""
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null && wait "$game" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  number=99
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=":$number"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  sleep 1
fi
mkdir -p "$work/play"
for sub in dat SE music; do ln -s "$PWD/content/$sub" "$work/play/$sub"; done
now() { date +%s.%N; }
ms() { python3 -c "print(round((float('$2') - float('$1')) * 1000))"; }

printf '%-8s %-4s %-14s %-14s\n' delay run "window gone" "program ended"
for delay in "${delays[@]}"; do
  for run in $(seq "$runs"); do
    rm -rf "$work/config" "$work/cache" "$work/data" "$work/lock"
    mkdir -p "$work/config" "$work/cache" "$work/data" "$work/lock"
    (cd "$work/play" && XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
       POKOPEN_LOCK_DIR="$work/lock" SDL_AUDIODRIVER=dummy exec "$program") >"$work/game.log" 2>&1 &
    game=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --classname pokopen | tail -1)
    sleep "$delay"
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
    closed=$(now)
    gone=""
    while kill -0 "$game" 2>/dev/null; do
      if [ -z "$gone" ] && ! xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; then gone=$(now); fi
      sleep 0.002
    done
    ended=$(now)
    wait "$game" 2>/dev/null || true
    game=""
    [ -n "$gone" ] || gone=$ended
    printf '%-8s %-4s %-14s %-14s\n' "$delay" "$run" "$(ms "$closed" "$gone") ms" "$(ms "$closed" "$ended") ms"
  done
done
