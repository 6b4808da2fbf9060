#!/usr/bin/env bash
# Builds the Windows stub (and the DOS stub, for the moves between all stubs) into BUILD and
# runs the wine suite. Without mingw-w64 or wine it says why and passes, unless
# KOV_REQUIRE_WINE=1 (CI), where a missing tool fails.
# The stubs go to a directory of their own, so that no other test sees them appear.
#   tests/win64/run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
stubs=$build/wine-suite-stubs
cd "$2"
if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  echo "Windows suite skipped: x86_64-w64-mingw32-g++ (mingw-w64) is not installed"
  [ "${KOV_REQUIRE_WINE:-0}" != 1 ]
  exit
fi
make -s -f platform/win32/win64.mk BUILD="$stubs" -j 4
make -s -f platform/dos/dos.mk BUILD="$stubs" -j 4 >/dev/null ||
  echo "(the DOS stub did not build: the moves between stubs leave it out)"
KOV_STUBS_DIR=$stubs exec python3 tests/win64/suite.py "$build"
