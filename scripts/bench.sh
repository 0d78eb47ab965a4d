#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them; each prints its peers' ratios.
# Usage: scripts/bench.sh [NAME_FILTER]   e.g. scripts/bench.sh graphics
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOKOPEN_BENCH=ON -DPOKOPEN_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
filter=${1:-}
for program in build/bench/bench/bench_*; do
  [ -x "$program" ] || continue
  # The game's loudness belongs with the whole game's figures.
  case "$program" in *"$filter"*) ;; *loudness) [ "$filter" = game ] || continue ;; *) continue ;; esac
  echo "== $(basename "$program")"
  "$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
