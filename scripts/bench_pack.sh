#!/usr/bin/env bash
# Compressor benchmark: kovpack's levels against gzip -9 and -6 on the files of a corpus
# (default: the frozen corpus beside the repository), sizes and median times of RUNS runs,
# one core. Usage: scripts/bench_pack.sh [CORPUS_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

corpus=${1:-}
if [ -z "$corpus" ]; then
  tarball=$root/../shared/bench/corpus.tar.xz
  [ -f "$tarball" ] || { echo "no corpus given and none at $tarball" >&2; exit 1; }
  mkdir -p "$work/corpus"
  tar -xJf "$tarball" -C "$work/corpus"
  corpus=$work/corpus
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kovpacklib kovstub >/dev/null
# The round-trip check decodes with the stub's own table builder (libkovstub).
g++ -O2 -std=c++17 -I"$root" "$root/bench/pack_bench.cpp" "$build/libkovpacklib.a" \
  "$build/libkovstub.a" "$build/libkovshared.a" -lpthread -o "$work/pack_bench"

files=$(find "$corpus" -maxdepth 1 -type f ! -name MANIFEST ! -name '*.md' | sort)
pin="taskset -c 1"
command -v taskset >/dev/null || pin=""

# gzip: median of RUNS wall times for each file.
gzip_row() { # level file -> "size seconds"
  local t=() size=0
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N)
    size=$($pin gzip -"$1" -c "$2" | wc -c)
    e=$(date +%s%N)
    t+=($(( e - s )))
  done
  local med
  med=$(printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$size $(awk -v n="$med" 'BEGIN { printf "%.4f", n / 1e9 }')"
}

printf '%-22s %10s %10s %8s %10s %8s %10s %8s %10s %8s %10s %8s\n' file bytes \
  gzip9 s gzip6 s m1 s m2 s m3 s
tot=(0 0 0 0 0 0 0 0 0 0 0)
for f in $files; do
  read -r g9 t9 <<<"$(gzip_row 9 "$f")"
  read -r g6 t6 <<<"$(gzip_row 6 "$f")"
  ours=$($pin "$work/pack_bench" "$runs" 123 "$f")
  if grep -q BAD <<<"$ours"; then echo "round trip failed: $f" >&2; exit 1; fi
  read -r s1 m1 <<<"$(awk -F'\t' '$2==1 { print $4, $5 }' <<<"$ours")"
  read -r s2 m2 <<<"$(awk -F'\t' '$2==2 { print $4, $5 }' <<<"$ours")"
  read -r s3 m3 <<<"$(awk -F'\t' '$2==3 { print $4, $5 }' <<<"$ours")"
  bytes=$(stat -c %s "$f")
  printf '%-22s %10d %10d %8.3f %10d %8.3f %10d %8.3f %10d %8.3f %10d %8.3f\n' \
    "$(basename "$f")" "$bytes" "$g9" "$t9" "$g6" "$t6" "$s1" "$m1" "$s2" "$m2" "$s3" "$m3"
  vals=("$bytes" "$g9" "$t9" "$g6" "$t6" "$s1" "$m1" "$s2" "$m2" "$s3" "$m3")
  for i in "${!vals[@]}"; do tot[$i]=$(awk -v a="${tot[$i]}" -v b="${vals[$i]}" 'BEGIN { print a + b }'); done
done
printf '%-22s %10d %10d %8.3f %10d %8.3f %10d %8.3f %10d %8.3f %10d %8.3f\n' total "${tot[@]}"
awk -v b="${tot[0]}" -v g9="${tot[1]}" -v t9="${tot[2]}" -v g6="${tot[3]}" -v t6="${tot[4]}" \
  -v s1="${tot[5]}" -v m1="${tot[6]}" -v s2="${tot[7]}" -v m2="${tot[8]}" -v s3="${tot[9]}" \
  -v m3="${tot[10]}" 'BEGIN {
  printf "\nratios (ours over gzip; speed = gzip time / our time)\n"
  printf "  -m1: size %.4f x gzip -9 (%.2f%% of input), speed %.2f x gzip -9  [goal <= 0.98, >= 0.25]\n", s1 / g9, 100 * s1 / b, t9 / m1
  printf "  -m2: size %.4f x gzip -9, speed %.2f x gzip -9                   [goal <= 1.00, >= 1.0]\n", s2 / g9, t9 / m2
  printf "  -m3: size %.4f x gzip -6, speed %.2f x gzip -6                   [goal <= 1.02, >= 1.2]\n", s3 / g6, t6 / m3
  printf "  gzip -9 %.2f%% of input, %.1f MB/s; gzip -6 %.2f%%, %.1f MB/s\n", 100 * g9 / b, b / t9 / 1e6, 100 * g6 / b, b / t6 / 1e6
}'
