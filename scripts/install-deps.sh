#!/usr/bin/env bash
# Installs the packages the build and the tests need, when they are missing.
set -euo pipefail
need=()
for pkg in cmake g++ make libgtest-dev attr clang libclang-rt-14-dev python3 time; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi
