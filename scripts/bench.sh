#!/usr/bin/env bash
# make bench [CORPUS=FILE_OR_DIR] [BENCH_ONLY=sections] [JOBS=N]: a release build without
# sanitizers (N jobs, as for the other targets), then the measurements on two corpora: the
# frozen one (CORPUS, else corpus.tar.xz in a shared/bench directory beside the checkout) and
# the second one, rebuilt from this machine's files by scripts/make_bench_corpus.py into
# build-bench/corpus2 (kept between runs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
frozen=${1:-}
if [ -z "$frozen" ]; then
  for dir in "$top/../shared/bench" "$top/../../shared/bench"; do
    [ -f "$dir/corpus.tar.xz" ] && { frozen=$dir/corpus.tar.xz; break; }
  done
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOV_TESTS=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target kovsfx kovpack >/dev/null
g++ -O2 -static -o build-bench/spawn bench/spawn.cpp 2>/dev/null ||
  g++ -O2 -o build-bench/spawn bench/spawn.cpp
if [ ! -f build-bench/corpus2/MANIFEST ]; then
  rm -rf build-bench/corpus2
  python3 scripts/make_bench_corpus.py build-bench/corpus2.tmp >/dev/null
  mv build-bench/corpus2.tmp build-bench/corpus2
fi
corpora=()
if [ -n "$frozen" ]; then
  corpora+=(--corpus "frozen=$frozen")
else
  echo "no frozen corpus found (give CORPUS=FILE): measuring the second corpus only"
fi
corpora+=(--corpus "second=build-bench/corpus2")
python3 scripts/bench.py build-bench --spawn build-bench/spawn "${corpora[@]}" --only "${BENCH_ONLY:-}"
