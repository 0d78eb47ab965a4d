#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
# Usage: scripts/fuzz.sh short                  (a few seconds each, one after the other, as ./test does)
#        scripts/fuzz.sh long [SECS] [NAME...]  (hunting; default 600 s each)
# Named targets (png, fuzz_png, ...) run at the same time, one core each; without names
# every target runs, one after the other. Undefined behaviour halts a run, as a crash does.
# POKOPEN_FUZZ_BUILD names another build folder (default build/fuzz), for a long run that
# must not see the binaries rebuilt under it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
secs=${2:-600}
[ "$mode" = short ] && secs=10
shift $(( $# < 2 ? $# : 2 ))
if ! ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then echo "fuzz: no targets yet"; exit 0; fi
build=${POKOPEN_FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPOKOPEN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside the libraries that no caller can free are not findings (see the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}

names=()
if [ $# -gt 0 ]; then
  for n in "$@"; do
    n=fuzz_${n#fuzz_}
    [ -f "fuzz/$n.cpp" ] || { echo "fuzz: no target $n" >&2; exit 2; }
    names+=("$n")
  done
else
  for src in fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

run() {
  local name=$1 corpus=$build/corpus/$1 seeds=()
  mkdir -p "$corpus" "$build/findings/$name"
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  if ! "$build"/fuzz/"$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$build/findings/$name/" -print_final_stats=1 \
        "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 "$build/$name.log"; return 1
  fi
  # The run's executions and their rate, from libFuzzer's closing statistics.
  echo "fuzz: $name $(awk '/stat::number_of_executed_units/ {n=$2} /stat::average_exec_per_sec/ {r=$2}
                           END {printf "%s executions, %s a second", n, r}' "$build/$name.log")"
}

failed=0
if [ $# -gt 0 ]; then
  pids=()
  for name in "${names[@]}"; do
    echo "fuzz: $name for ${secs}s"
    run "$name" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for name in "${names[@]}"; do
    echo "fuzz: $name for ${secs}s"
    run "$name" || failed=1
  done
fi
exit $failed
