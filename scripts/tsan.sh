#!/usr/bin/env bash
# Builds with ThreadSanitizer into build/tsan and runs tests under it: data races and its
# lock-order check (a pair of locks taken in both orders anywhere fails the test that did
# it, deadlock or not). Libraries built without it are named in scripts/tsan.supp.
# Usage: scripts/tsan.sh locks        the lock-sensitive tests only: the window core, the
#                                     headless backend, the mixer and the music's worker
#                                     (what ./test runs; about two minutes on two cores)
#        scripts/tsan.sh [CTEST_REGEX] everything is built; every test, or those matching
#                                     (the whole suite: about 4 minutes on 6 cores)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${POKOPEN_JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOKOPEN_SANITIZE=thread >/dev/null
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:detect_deadlocks=1:suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
if [ "${1:-}" = locks ]; then
  cmake --build build/tsan -j "$jobs" --target test_midi test_mixer test_music
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
        -R '^(Midi|MidiFiles|Mixer|MixerOutput|Music|MusicGame|MusicSystem)\.'
else
  cmake --build build/tsan -j "$jobs"
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" ${1:+-R "$1"}
fi
