#!/usr/bin/env bash
# make uninstall: removes each file that `make install` with the same PREFIX and DESTDIR puts
# in place, found by installing into a scratch directory; shared directories stay.
# Usage: scripts/uninstall.sh BUILD_DIR PREFIX [DESTDIR]
set -euo pipefail
build=$1
prefix=$2
destdir=${3:-}
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "uninstall: $build holds no configured build; run make first" >&2
  exit 1
fi
stage=$(mktemp -d "${TMPDIR:-/tmp}/kovsfx-uninstall.XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$stage" && find . ! -type d -print0) | while IFS= read -r -d '' f; do
  target=$destdir/${f#./}
  target=${target//\/\///}
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f -- "$target"
    echo "removed $target"
  fi
done
