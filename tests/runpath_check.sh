#!/usr/bin/env bash
# The library search path of every program and module in the directories
# given: each entry of its RUNPATH or RPATH must be an absolute directory
# (or one under $ORIGIN, the file's own). An empty entry or a relative one
# is searched from the current directory, where the programs are run: a
# scan directory, whose library files would be loaded.
# Usage: tests/runpath_check.sh DIR...   (every ELF file directly in each DIR)
set -euo pipefail

fail() {
  echo "runpath check: $*" >&2
  exit 1
}

checked=0
for dir in "$@"; do
  [ -d "$dir" ] || fail "$dir is no directory"
  found=0
  for file in "$dir"/*; do
    [ -f "$file" ] && readelf -h "$file" >/dev/null 2>&1 || continue
    found=$((found + 1))
    dynamic=$(readelf -d "$file") || fail "readelf -d $file failed"
    paths=$(sed -n 's/.*Library \(runpath\|rpath\): \[\(.*\)\]$/\2/p' <<<"$dynamic")
    while IFS= read -r path; do
      [ -n "$path" ] || continue
      # An empty entry at either end or between two separators.
      IFS=: read -r -a entries <<<"$path:x"
      for entry in "${entries[@]:0:${#entries[@]}-1}"; do
        case "$entry" in
          '') fail "$file searches the current directory for libraries: an empty entry in '$path'" ;;
          /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
          *) fail "$file searches a relative directory for libraries: '$entry' in '$path'" ;;
        esac
      done
    done <<<"$paths"
  done
  [ "$found" -gt 0 ] || fail "$dir holds no program"
  checked=$((checked + found))
done
echo "runpath check: $checked files, every library path absolute"
