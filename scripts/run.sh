#!/usr/bin/env bash
# Builds the program and the command-line tools (optimised, into
# build/release and build/release/tools) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release
exec build/release/app/tarvex "$@"
