#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
# Usage: scripts/fuzz.sh short        (a few seconds each, as ./test does)
#        scripts/fuzz.sh long [SECS]  (hunting; default 600 s each)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
secs=${2:-600}
[ "$mode" = short ] && secs=10
if ! ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then echo "fuzz: no targets yet"; exit 0; fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPOKOPEN_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
failed=0
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  echo "fuzz: $name for ${secs}s"
  if ! build/fuzz/fuzz/"$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=0 "$corpus" "${seeds[@]}" >build/fuzz/"$name".log 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 build/fuzz/"$name".log; failed=1
  fi
done
exit $failed
