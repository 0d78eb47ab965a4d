#!/usr/bin/env bash
# Remakes the software-centre screenshots (title, a talk scene, a puzzle) from the game's own
# frames on the headless platform, playing the stage 1-1 script.
# Usage: dist/screenshots/make.sh PROGRAM      (e.g. build/pkg/game/pokopen)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$(realpath "${1:?usage: $0 PROGRAM}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for part in "$root"/content/*/; do ln -s "$part" "$work/$(basename "$part")"; done
# The stage 1-1 playthrough with its own shots swapped for these: the title at rest, the
# chihuahua's dare typed out in full (the clicks from its line on wait 60 frames longer),
# and the board after two presses.
{ grep -v -e '^#' -e ' shot ' "$root/tests/scripts/stage-1-1.txt" | sed 's/ *#.*//' | grep . |
    awk '$1 >= 482 { $1 += 60 } { print }'
  printf '%s\n' '100 shot title.png' '541 shot talk.png' '1198 shot puzzle.png'
} | sort -s -n -k1,1 > "$work/shots.txt"
(cd "$work" && POKOPEN_PLATFORM=headless POKOPEN_LOCK_DIR="$work" SDL_AUDIODRIVER=dummy \
   POKOPEN_SCRIPT="$work/shots.txt" "$program" >/dev/null)
for shot in title talk puzzle; do cp "$work/$shot.png" "$here/$shot.png"; done
ls -l "$here"/*.png
