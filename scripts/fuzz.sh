#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on its corpus.
# Usage: fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-300}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Absolute: fuzz_extract runs the stub inside a scratch directory, and a crash or timeout file
# is written from there.
mkdir -p "$build"
build=$(cd "$build" && pwd)
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOV_FUZZ=ON -DKOV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_header fuzz_decode fuzz_run \
  fuzz_extract >/dev/null
status=0
for target in fuzz_header fuzz_decode fuzz_run fuzz_extract; do
  seeds="$top/fuzz/corpus/$target"
  work="$build/corpus/$target"
  mkdir -p "$work" "$build/findings"
  echo "== $target: $seconds s"
  # New inputs go to the work corpus; the seeds in the repository stay as they are.
  if ! "$build/$target" "$work" "$seeds" -max_total_time="$seconds" -max_len=65536 \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" 2>"$build/$target.log"; then
    echo "$target: finding (see $build/$target.log and $build/findings/)"
    tail -n 40 "$build/$target.log"
    status=1
  fi
  grep -E 'DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$build/$target.log" | tail -n 3
done
exit $status
