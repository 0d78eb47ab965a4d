#!/usr/bin/env bash
# Builds everything with ThreadSanitizer into build/tsan and runs the tests under it: data
# races and its lock-order check (a lock taken in both orders anywhere fails the test that
# did it, deadlock or not). Libraries built without it are named in scripts/tsan.supp.
# Usage: scripts/tsan.sh [CTEST_REGEX]   (default: every test; ./test runs the lock-sensitive ones)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${POKOPEN_JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOKOPEN_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:detect_deadlocks=1:suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" ${1:+-R "$1"}
