#!/usr/bin/env bash
# Packs a small sample tree into a native self-extractor, then tests, lists and extracts it.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
for tool in kovpack kovsfx; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is missing; run make first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kovsfx-demo.XXXXXX")
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n==> %s\n' "$*"; }

step "sample tree in $work/sample"
mkdir -p "$work/sample/docs" "$work/sample/empty"
cd "$work/sample"
printf 'Welcome to the demo.\nThis archive unpacks itself.\n' >README.TXT
printf 'line one\nline two\nline three\n' >docs/NOTES.TXT
for i in $(seq 1 200); do echo "Entry $i of a text that compresses well."; done >docs/LONG.TXT
head -c 4096 /dev/urandom >DATA.BIN
printf 'Do not edit.\n' >LOCKED.TXT
chmod a-w LOCKED.TXT
touch -d '2024-05-01 12:00:00' README.TXT docs/NOTES.TXT docs/LONG.TXT DATA.BIN LOCKED.TXT
ls -lR --time-style=long-iso .

step "packing into $work/demo.sfx"
# Names are stored as given, so pack from inside the tree.
"$build/kovpack" "$work/demo.sfx" README.TXT DATA.BIN LOCKED.TXT docs empty
ls -l "$work/demo.sfx"

# Nothing below may wait for an answer: no input for test and list, -y for the extraction.
cd "$work"
step "./demo.sfx -t (test)"
./demo.sfx -t </dev/null

step "./demo.sfx -l (list)"
./demo.sfx -l </dev/null

mkdir "$work/out"
step "./demo.sfx -y $work/out/ (extract)"
./demo.sfx -y "$work/out/" </dev/null

step "what was extracted"
cd "$work/out"
ls -lR --time-style=long-iso .
if cmp -s "$work/sample/DATA.BIN" DATA.BIN && diff -r "$work/sample" . >/dev/null; then
  echo "extracted tree matches the sample"
else
  echo "extracted tree differs from the sample" >&2
  exit 1
fi
