#!/usr/bin/env bash
# make bench [CORPUS=DIR]: a release build without sanitizers, then the measurements.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
corpus=${1:-}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOV_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target kovsfx kovpack >/dev/null
python3 scripts/bench.py build-bench "$corpus"
