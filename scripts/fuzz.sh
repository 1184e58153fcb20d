#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while on its kept corpus.
#   scripts/fuzz.sh [SECONDS] [NAME_fuzz ...]     # default 60 s, every target
# New inputs that crash are written to build/fuzz/crashes/: keep each one in
# tests/fuzz/corpus/NAME_fuzz/ so the normal test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh fuzz
seconds="${1:-60}"
shift || true
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTARVEX_FUZZ=ON -DTARVEX_SANITIZE=address,undefined >/dev/null
if (($# == 0)); then
  set -- $(cd tests/fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
cmake --build build/fuzz --target "$@"
mkdir -p build/fuzz/crashes
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
for target in "$@"; do
  echo "== $target for ${seconds}s"
  mkdir -p "tests/fuzz/corpus/$target" "build/fuzz/corpus/$target"
  build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -artifact_prefix=build/fuzz/crashes/ \
    "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target"
done
