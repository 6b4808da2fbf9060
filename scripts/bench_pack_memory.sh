#!/usr/bin/env bash
# kovpack at scale: peak resident memory and wall time on generated single-file inputs (by
# default 100 MB and 1 GB), at -j 1 and at the default thread count (one per processor), with
# the speedup; the files made with each thread count are compared and tested with kovsfx -t.
# Nothing generated is kept. Usage: scripts/bench_pack_memory.sh ["SIZES_IN_MB"]
# Environment: BUILD (release build directory), METHOD (default 1), JOBS (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
method=${METHOD:-1}
sizes=${1:-"100 1024"}
many=${JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/kovpack-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kovsfx kovpack >/dev/null

# A 16 MiB block of generated lines (words, numbers, some binary runs), repeated to the size:
# pieces are 4 MiB and parsed on their own, so a repeat costs each piece the same work.
python3 - "$work/block" <<'EOF'
import random, sys
rng = random.Random(20240611)
vocab = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
out, size = [], 0
while size < 16 << 20:
    if rng.random() < 0.02:
        part = bytes(rng.getrandbits(8) for _ in range(rng.randint(64, 2048)))
    else:
        words = ' '.join(rng.choice(vocab) for _ in range(rng.randint(3, 14)))
        part = ('%d %s %d\n' % (rng.randint(0, 99999), words, rng.randint(0, 1 << 20))).encode()
    out.append(part)
    size += len(part)
open(sys.argv[1], 'wb').write(b''.join(out)[:16 << 20])
EOF

kovpack=$build/kovpack
export SOURCE_DATE_EPOCH=1700000000
printf '\nkovpack -m%s at scale (%s processors)\n' "$method" "$(nproc)"
printf '%8s %5s %9s %13s %8s\n' "input" "-j" "seconds" "peak RSS MB" "speedup"
for mb in $sizes; do
  mkdir -p "$work/in"
  : >"$work/in/data.bin"
  while [ "$(stat -c %s "$work/in/data.bin")" -lt $((mb << 20)) ]; do
    cat "$work/block" >>"$work/in/data.bin"
  done
  truncate -s $((mb << 20)) "$work/in/data.bin"
  base=""
  for jobs in 1 "$many"; do
    mkdir -p "$work/j$jobs"
    /usr/bin/time -f '%e %M' -o "$work/time" \
      "$kovpack" -q -m"$method" -j "$jobs" "$work/j$jobs/out.sfx" "$work/in/data.bin"
    read -r secs kb <"$work/time"
    [ -n "$base" ] || base=$secs
    speedup=$(python3 -c "print('%.2f' % ($base / max($secs, 0.001)))")
    printf '%6s MB %5s %9s %13s %8s\n' "$mb" "$jobs" "$secs" "$((kb / 1024))" "${speedup}x"
  done
  cmp -s "$work/j1/out.sfx" "$work/j$many/out.sfx" ||
    { echo "the files made with -j 1 and -j $many differ" >&2; exit 1; }
  "$work/j1/out.sfx" -t -i >/dev/null || { echo "kovsfx -t failed on the $mb MB file" >&2; exit 1; }
  rm -rf "$work/in" "$work"/j*
done
