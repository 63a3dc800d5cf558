#!/usr/bin/env bash
# Runs benchmark programs briefly as a user runs them beside a call, with an empty temporary folder
# and object folder that stand for the user's, and fails when one fails or leaves anything in
# either: a channel object, a file at a name of its choosing or its own folder. The first program
# also runs without a usable temporary folder: one error line and exit status 2. A fixed name under
# /tmp cannot be seen from outside a program, so no source below SOURCES may name one.
#   own_folder_test.sh SOURCES "PROGRAM [ARGUMENTS...]"...
set -uo pipefail
sources="$1"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
if grep -rn --include='*.cc' --include='*.h' '"/tmp' "$sources"; then
  echo "a fixed name under /tmp (above): use the run's own folder (bench_folder.h)"
  status=1
fi
for command in "$@"; do
  read -ra words <<<"$command"
  rm -rf "$scratch/tmp" "$scratch/run"
  mkdir -m 700 "$scratch/tmp" "$scratch/run"
  # A program whose processes miss each other's channel would wait for good: status 124.
  TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/run" timeout 30 "${words[@]}" \
    >"$scratch/output" 2>&1
  code=$?
  left="$(cd "$scratch" && find tmp run -mindepth 1 | sort)"
  if [ "$code" -ne 0 ] || [ -n "$left" ]; then
    echo "$(basename "${words[0]}"): exit status $code, left behind: ${left:-nothing}"
    tail -n 20 "$scratch/output"
    status=1
  fi
done
read -ra words <<<"$1"
name="$(basename "${words[0]}")"
# A temporary folder that is not there, and one where no folder can be made.
for temporary in "$scratch/missing" /proc; do
  TMPDIR="$temporary" XDG_RUNTIME_DIR="$scratch/run" "${words[@]}" >/dev/null 2>"$scratch/errors"
  code=$?
  if [ "$code" -ne 2 ] || ! grep -q "^$name: no folder of its own: " "$scratch/errors"; then
    echo "$name with TMPDIR=$temporary: exit status $code, errors:"
    cat "$scratch/errors"
    status=1
  fi
done
exit "$status"
