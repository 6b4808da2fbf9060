#!/usr/bin/env bash
# Runs `make test` as an ordinary user on a copy of the checkout that the user owns (build
# directories left out). Needs root; creates the user when it is missing.
# Usage: scripts/test-as-user.sh [USER]   (default kovci)
set -euo pipefail
user=${1:-kovci}
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$EUID" -ne 0 ]; then
  echo "test-as-user: must run as root (it switches to user $user)" >&2
  exit 2
fi
id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"

copy=$(mktemp -d /tmp/kovsfx-user-test.XXXXXX)
trap 'rm -rf "$copy"' EXIT
tar -C "$top" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$copy" -xf -
chown -R "$user": "$copy"
chmod 0755 "$copy"
echo "== make test as user $user in $copy"
runuser -u "$user" -- env HOME="$(getent passwd "$user" | cut -d: -f6)" TMPDIR=/tmp \
  make -C "$copy" test
