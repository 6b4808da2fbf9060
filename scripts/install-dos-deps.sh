#!/usr/bin/env bash
# Installs what the MS-DOS build and its DOSBox tests need, when it is missing: the 16-bit
# build uses the host's g++ and binutils; the tests run the EXE in DOSBox.
set -euo pipefail
need=()
for pkg in dosbox g++ binutils; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
