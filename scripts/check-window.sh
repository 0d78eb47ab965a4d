#!/usr/bin/env bash
# Checks the game in a real window on a virtual X display (Xvfb with the openbox window
# manager), driven by xdotool as a player would: F11 and Alt+Enter cover the screen and
# restore the window; Esc freezes the picture under the pause menu and the menu's keys change
# the volumes; losing the focus in full screen leaves the game running; closing the window in
# full screen ends the game with exit code 0; the volumes and full screen survive a restart.
# Prints one line per check and exits non-zero when any fails.
# Usage: scripts/check-window.sh [PROGRAM]   (default: a release build, made if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh window

program=${1:-}
if [ -z "$program" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target pokopen -j 2 >/dev/null
  program=$PWD/build/release/game/pokopen
fi
program=$(realpath "$program")

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# A display of our own: the first free number from 91.
number=91
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$number"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/play" "$work/config" "$work/lock"
for sub in dat SE music; do ln -s "$PWD/content/$sub" "$work/play/$sub"; done
export XDG_CONFIG_HOME="$work/config" POKOPEN_LOCK_DIR="$work/lock" SDL_AUDIODRIVER=dummy
settings="$work/config/pokopen/settings.ini"

# Each check waits a little for the desktop to catch up (the window manager, a busy machine).
eventually() {  # eventually COMMAND...: true once the command is, within five seconds
  for _ in $(seq 50); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  "$@"
}

game=""
window=""
frames() { wc -l <"$work/frames.txt"; }
start_game() {
  : >"$work/frames.txt"
  (cd "$work/play" && POKOPEN_FRAME_LOG="$work/frames.txt" exec "$program" "$@") >"$work/game.log" 2>&1 &
  game=$!
  pids+=("$game")
  # The title is on once the game has shown a second of frames; only then is the window
  # final (SDL may make it anew for its renderer).
  for _ in $(seq 300); do [ "$(frames)" -gt 60 ] && break; sleep 0.1; done
  window=$(timeout 30 xdotool search --sync --onlyvisible --classname pokopen | tail -1)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  sleep 1
}
size() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
size_now() { [ "$(size)" = "$1" ]; }
size_is() { eventually size_now "$1" || { echo "     window is $(size), expected $1"; return 1; }; }
setting_now() { grep -qx "$1" "$settings"; }
setting_is() { eventually setting_now "$1" || { echo "     settings.ini: $(tr '\n' ' ' <"$settings")"; return 1; }; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
picture() { xwd -root -silent >"$work/$1.xwd"; }
same_pictures() { cmp -s "$work/$1.xwd" "$work/$2.xwd"; }
frames_move() { local a b; a=$(frames); sleep 1; b=$(frames); [ "$b" -gt "$a" ]; }
ended_with() {  # ended_with CODE: the game ends within ten seconds with this exit code
  local code=0
  for _ in $(seq 100); do kill -0 "$game" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$game" 2>/dev/null && { echo "     still running"; return 1; }
  wait "$game" || code=$?
  [ "$code" -eq "$1" ] || { echo "     exit code $code"; return 1; }
}

start_game
check "the window shows the 640 x 480 picture" size_is 640x480
key F11
check "F11 covers the screen" size_is 1280x1024
check "full screen is saved" setting_is fullscreen=true
key F11
check "F11 again restores the window" size_is 640x480
key alt+Return
check "Alt+Enter covers the screen" size_is 1280x1024
key alt+Return
check "Alt+Enter again restores the window" size_is 640x480
check "frames run in the window" frames_move
# The title at rest: the picture before the menu and after it are the same.
picture before
key Escape
sleep 1
picture menu-a
sleep 1
picture menu-b
check "under the pause menu the picture stands still" same_pictures menu-a menu-b
check "the menu is drawn over the game's picture" bash -c "! cmp -s '$work/before.xwd' '$work/menu-a.xwd'"
for k in Down Down Left Left Left Down Left; do key "$k"; done
check "the menu's keys set the music volume" setting_is music_volume=70
check "the menu's keys set the effects volume" setting_is effects_volume=90
key Escape
sleep 1
picture after
check "Resume gives back the very picture the game showed" same_pictures before after
key F11
check "full screen again" size_is 1280x1024
# Another window takes the focus: the game keeps running, and comes back in full screen.
xmessage -center "another window" >/dev/null 2>&1 &
other=$!
pids+=("$other")
sleep 1
xdotool windowactivate --sync "$(xdotool search --sync --class Xmessage | head -1)" >/dev/null 2>&1 || true
sleep 0.5
check "losing the focus leaves the game running" kill -0 "$game"
kill "$other" 2>/dev/null || true
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 0.5
check "with the focus back, full screen and frames return" bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/ {print \$2}')\" = 1280 ]"
check "frames run again" frames_move
key alt+F4
check "closing the window in full screen ends the game with 0" ended_with 0

# A restart finds the saved settings.
start_game
check "the restart comes back in full screen" size_is 1280x1024
check "the restart keeps the volumes" setting_is music_volume=70
key alt+F4
check "closing again ends the game with 0" ended_with 0
start_game --window
check "--window starts in a window" size_is 640x480
check "--window is remembered" setting_is fullscreen=false
key alt+F4
check "and closes with 0" ended_with 0

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the game's output:"
  cat "$work/game.log"
  exit 1
fi
echo "all window checks passed"
