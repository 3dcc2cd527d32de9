#!/usr/bin/env bash
# make install, checked: the build is installed into a fresh prefix, and every
# program run from there by name (through PATH) gives, byte for byte, what the
# same program of the build gives on a copy of the same scan.
# Usage: tests/install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sinoinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for program in sinostream sinoblock sinolarge sinobatch makescan; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program was not installed"
done

# Runs `program args...` found through PATH=$1/bin in directory $2; keeps its
# standard output, standard error (without the timing line) and status there.
run_from() {
  local bin=$1 dir=$2
  shift 2
  local status=0
  (cd "$dir" && PATH="$bin:/usr/bin:/bin" "$@" >stdout 2>stderr.raw) || status=$?
  grep -v '^ Store Sinogram' "$dir/stderr.raw" >"$dir/stderr" || true
  rm "$dir/stderr.raw"
  echo "$status" >"$dir/status"
}

PATH="$prefix/bin:/usr/bin:/bin" makescan "$work/scan" --width 64 --rows 4 --shots 20 \
  --i0-every 10 >/dev/null
for run in "sinostream 2 1" "sinoblock 2" "sinolarge 2" "sinoblock --help" "sinobatch --quiet"; do
  rm -rf "$work/installed" "$work/built"
  cp -r "$work/scan" "$work/installed"
  cp -r "$work/scan" "$work/built"
  # shellcheck disable=SC2086
  run_from "$prefix/bin" "$work/installed" $run
  # shellcheck disable=SC2086
  run_from "$build/bin" "$work/built" $run
  diff -r "$work/installed" "$work/built" >/dev/null || {
    diff -r "$work/installed" "$work/built" | head -20 >&2
    fail "'$run' from the prefix differs from the build's"
  }
  [ "$(cat "$work/installed/status")" = 0 ] || fail "'$run' from the prefix failed"
done
echo "install test: every program runs from $prefix as from the build"
