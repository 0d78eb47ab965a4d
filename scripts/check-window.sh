#!/usr/bin/env bash
# Checks the game in a real window on a virtual 1920 x 1080 X display (Xvfb with the openbox
# window manager), driven by xdotool as a player would: the window cannot be made smaller than
# 640 x 480; F11 and Alt+Enter cover the screen and restore the window; full screen fits the
# picture at 1440 x 1080, and the menu's scaling row makes it pixel-perfect (1280 x 960); Esc
# freezes the picture under the pause menu, whose full-screen row follows F11, and the menu's
# keys change the volumes; losing the focus in full screen leaves the game running; closing
# the window in full screen ends the game with exit code 0; the settings survive a restart; a
# second start restores the minimised first window and exits 255 with one line; an instant
# click on "おわる" quits; and on an X server without a window manager F11 gives a window the
# size of the screen. Prints one line per check and exits non-zero when any fails.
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
start_display() {  # start_display: a new Xvfb, its number in $DISPLAY
  local number=91
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb-$number.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$number"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
}
start_display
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
# shows_picture LEFT TOP RIGHT BOTTOM: the screen is black just outside that rectangle and
# not black just inside it, on its middle row and column.
screen_pixel() {  # screen_pixel X Y: RRGGBB of the screen there
  xwd -root -silent | python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
h = struct.unpack(">25I", d[:100])
size, bpp, line, colours, lsb = h[0], h[11] // 8, h[12], h[19], h[7] == 0
x, y = int(sys.argv[1]), int(sys.argv[2])
at = size + 12 * colours + y * line + x * bpp
p = d[at:at + bpp]
b, g, r = (p[0], p[1], p[2]) if lsb else (p[-1], p[-2], p[-3])
print("%02x%02x%02x" % (r, g, b))' "$1" "$2"
}
picture_at() {
  local l=$1 t=$2 r=$3 b=$4 mx=$(( ($1 + $3) / 2 )) my=$(( ($2 + $4) / 2 ))
  [ "$l" -eq 0 ] || [ "$(screen_pixel $((l - 1)) "$my")" = 000000 ] || return 1
  [ "$(screen_pixel "$l" "$my")" != 000000 ] || return 1
  [ "$(screen_pixel $((r - 1)) "$my")" != 000000 ] || return 1
  [ "$r" -ge 1920 ] || [ "$(screen_pixel "$r" "$my")" = 000000 ] || return 1
  [ "$t" -eq 0 ] || [ "$(screen_pixel "$mx" $((t - 1)))" = 000000 ] || return 1
  [ "$(screen_pixel "$mx" "$t")" != 000000 ] || return 1
  [ "$(screen_pixel "$mx" $((b - 1)))" != 000000 ] || return 1
  [ "$b" -ge 1080 ] || [ "$(screen_pixel "$mx" "$b")" = 000000 ]
}
shows_picture() { eventually picture_at "$@" || { echo "     the picture is not at $*"; return 1; }; }
window_state() { xprop -id "$window" WM_STATE | awk '/window state/ {print $3}'; }
state_is() { [ "$(window_state)" = "$1" ]; }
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
check "the window shows the picture at twice its size" size_is 1280x960
xdotool windowsize --sync "$window" 500 400 >/dev/null 2>&1 || true
sleep 0.5
check "the window cannot be made smaller than 640 x 480" size_is 640x480
xdotool windowsize --sync "$window" 1280 960 >/dev/null 2>&1 || true
check "and grows back" size_is 1280x960
key F11
check "F11 covers the screen" size_is 1920x1080
check "full screen fits the picture at 1440 x 1080" shows_picture 240 0 1680 1080
check "full screen is saved" setting_is fullscreen=true
key F11
check "F11 again restores the window" size_is 1280x960
key alt+Return
check "Alt+Enter covers the screen" size_is 1920x1080
key alt+Return
check "Alt+Enter again restores the window" size_is 1280x960
check "frames run in the window" frames_move
# The title at rest: the picture before the menu and after it are the same. The pointer
# stays off the menu, whose rows follow it.
xdotool mousemove 0 0
sleep 0.5
picture before
key Escape
sleep 1
picture menu-a
sleep 1
picture menu-b
check "under the pause menu the picture stands still" same_pictures menu-a menu-b
check "the menu is drawn over the game's picture" bash -c "! cmp -s '$work/before.xwd' '$work/menu-a.xwd'"
for k in Down Down Down Left Left Left Down Left; do key "$k"; done
check "the menu's keys set the music volume" setting_is music_volume=70
check "the menu's keys set the effects volume" setting_is effects_volume=90
key Escape
sleep 1
picture after
check "Resume gives back the very picture the game showed" same_pictures before after
# F11 under the menu: its full-screen row acts on full screen as it is now (on), and its
# scaling row makes full screen pixel-perfect and fit again.
key Escape
key F11
check "F11 under the menu covers the screen" size_is 1920x1080
key Down
key Return
check "the menu's full-screen row follows F11" size_is 1280x960
key F11
key Down
key Right
check "the scaling row makes full screen pixel-perfect" shows_picture 320 60 1600 1020
check "pixel-perfect is saved" setting_is scaling=pixel
key Left
check "and fit again" shows_picture 240 0 1680 1080
key F11
check "the window again" size_is 1280x960
key Escape
key F11
check "full screen again" size_is 1920x1080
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
check "with the focus back, full screen and frames return" bash -c "[ \"\$(xwininfo -id $window | awk '/Width:/ {print \$2}')\" = 1920 ]"
check "frames run again" frames_move
key alt+F4
check "closing the window in full screen ends the game with 0" ended_with 0

# A restart finds the saved settings.
start_game
check "the restart comes back in full screen" size_is 1920x1080
check "the restart keeps the volumes" setting_is music_volume=70
key alt+F4
check "closing again ends the game with 0" ended_with 0
start_game --window
check "--window starts in a window" size_is 1280x960
check "--window is remembered" setting_is fullscreen=false

# A second start while the first is minimised: one line, exit code 255, and the first
# window is back.
xdotool windowminimize --sync "$window" >/dev/null 2>&1 || true
check "the first window is minimised" eventually state_is Iconic
second=0
(cd "$work/play" && exec "$program") >"$work/second.out" 2>"$work/second.err" || second=$?
check "a second start exits with 255" test "$second" -eq 255
check "and says so in one line" bash -c "[ \"\$(wc -l <'$work/second.err')\" -eq 1 ] && [ ! -s '$work/second.out' ]"
check "and the first window is restored" eventually state_is Normal

# An instant click (press and release between two frames, as a touchpad's tap) on "おわる".
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
check "and has the focus" eventually focused
check "and runs again" frames_move
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool mousemove --window "$window" $((250 * 2)) $((395 * 2)) >/dev/null
sleep 0.5
xdotool click 1
check "an instant click on おわる quits with 0" ended_with 0

# A bare X server (no window manager): F11 makes the window the size of the screen.
start_display
start_game --window
check "without a window manager the window opens" size_is 1280x960
xdotool key --window "$window" F11
check "without a window manager F11 covers the screen" size_is 1920x1080
check "and fits the picture" shows_picture 240 0 1680 1080
xdotool key --window "$window" F11
check "F11 again gives the window back" size_is 1280x960
kill -TERM "$game"
check "and it closes with 0" ended_with 0

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the game's output:"
  cat "$work/game.log"
  exit 1
fi
echo "all window checks passed"
