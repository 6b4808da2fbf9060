#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing.
# Usage: scripts/install-deps.sh [--GROUP...]   e.g. --dos for the MS-DOS build and DOSBox.
# As root it installs them with apt-get; otherwise through sudo when there is one; otherwise
# it names the missing packages and the command to run as root, and fails.
set -euo pipefail

# musl-dev is named with this machine's architecture: another one's may be installed beside it.
native=$(dpkg --print-architecture 2>/dev/null || echo amd64)

# One array per group, one package a line; `--NAME` adds group pkgs_NAME.
# The shipped stub is linked statically against musl.
pkgs_base=(
  cmake
  g++
  make
  musl-tools
  "musl-dev:$native"
  libgtest-dev
  attr
  clang
  libclang-rt-14-dev
  python3
  time
)
# The 16-bit build uses the host's g++ and binutils; its tests run the EXE in DOSBox.
pkgs_dos=(
  binutils
  dosbox
)
# make bench compares with these.
pkgs_bench=(
  libdeflate-tools
  zstd
  unzip
)
# The aarch64 stub: the cross compiler, musl of Debian's arm64 architecture, and qemu-user to
# run its tests.
pkgs_cross=(
  g++-aarch64-linux-gnu
  musl-dev:arm64
  qemu-user-static
)

# The Windows stub: the mingw-w64 cross compiler, and wine to run its tests.
pkgs_windows=(
  mingw-w64
  wine
  wine64
)

groups=(base)
for arg in "$@"; do
  case $arg in
  --*) groups+=("${arg#--}") ;;
  *) echo "usage: $0 [--GROUP...]" >&2; exit 2 ;;
  esac
done

wanted=()
for group in "${groups[@]}"; do
  declare -p "pkgs_$group" >/dev/null 2>&1 || { echo "$0: no package group '$group'" >&2; exit 2; }
  list="pkgs_$group[@]"
  wanted+=("${!list}")
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; make sure these are installed: ${wanted[*]}" >&2
  exit 0
fi

need=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || need+=("$pkg")
done
[ ${#need[@]} -gt 0 ] || exit 0

if [ "$EUID" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages: ${need[*]}; install them as root with:" \
    "apt-get install -y ${need[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${need[*]}" >&2
# A package of another architecture (NAME:ARCH) needs that architecture known to dpkg first.
for pkg in "${need[@]}"; do
  arch=${pkg#*:}
  if [ "$arch" != "$pkg" ] && [ "$arch" != "$native" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${SUDO[@]}" dpkg --add-architecture "$arch"
  fi
done
"${SUDO[@]}" apt-get update -o DPkg::Lock::Timeout=900
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -o DPkg::Lock::Timeout=900 "${need[@]}"
