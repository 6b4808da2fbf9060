#!/usr/bin/env bash
# Runs the README's shell blocks (```sh) in order, as a new user would: in a fresh clone of
# the committed checkout, one shell, questions answered "y". Fails when a command fails or
# when the clone is left with files that git does not ignore. The test suites themselves
# (make test, test-dos, fuzz, bench) and the root-only install steps are left out: CI runs
# those on their own.
# Usage: scripts/check-readme.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kovsfx-readme.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  git clone -q "$top" "$work/clone"
else
  # A checkout without its history: a copy without the build directories, made a repository
  # so that what the commands leave behind can be seen.
  mkdir "$work/clone"
  tar -C "$top" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$work/clone" -xf -
  git -C "$work/clone" init -q
  git -C "$work/clone" add -A
  git -C "$work/clone" -c user.name=check -c user.email=check@localhost commit -qm copy
fi

# The commands of every ```sh block, with the block's indentation removed.
python3 - "$top/README.md" >"$work/readme.sh" <<'PY'
import re, sys
skip = re.compile(r"^make (test|test-dos|fuzz|bench|install|uninstall)\b")
out, indent = ["set -euo pipefail", "set -x"], None
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    fence = re.match(r"^( *)```(\w*)\s*$", line)
    if fence:
        indent = len(fence.group(1)) if indent is None and fence.group(2) == "sh" else None
        continue
    if indent is None:
        continue
    command = line[indent:]
    if skip.match(command):
        out.append(": skipped, run by CI on its own: " + command.split("#")[0].strip())
        continue
    out.append(command)
print("\n".join(out))
PY

cd "$work/clone"
mkdir "$work/tmp" # the README's scratch directories, removed with the rest
if ! TMPDIR=$work/tmp timeout 900 bash "$work/readme.sh" < <(yes y) >"$work/log" 2>&1; then
  tail -n 40 "$work/log"
  echo "check-readme: a README command failed (log above)" >&2
  exit 1
fi
left=$(git status --porcelain)
if [ -n "$left" ]; then
  echo "check-readme: the README's commands left files in the checkout:" >&2
  echo "$left" >&2
  exit 1
fi
echo "check-readme: $(grep -c '^+ ' "$work/log") commands of README.md ran in a fresh clone"
