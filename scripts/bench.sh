#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them all (or those named).
#   scripts/bench.sh [bench_NAME ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON -DTARVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench
if (($# == 0)); then
  set -- $(cd build/bench/bench && ls bench_* 2>/dev/null)
fi
for bench in "$@"; do
  echo "== $bench"
  (cd build/bench/bench && "./$bench")
done
