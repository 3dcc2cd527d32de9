#!/usr/bin/env bash
# Demonstration: writes a small synthetic scan with makescan, runs the three
# programs on it, then sinobatch over every layer. Usage: tools/demo.sh BIN_DIR (the directory of the built
# programs). Set SINO_DEMO_KEEP=1 to keep the scan directory afterwards.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BIN_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
for program in makescan sinostream sinoblock sinolarge sinobatch; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build first (make build)" >&2
    exit 1
  fi
done

width=256
rows=8
shots=180
i0_every=20
axis_offset=3.5
layer=4
true_axis=$(awk -v w="$width" -v o="$axis_offset" 'BEGIN { printf "%.2f", (w - 1) / 2 + o }')

scan=$(mktemp -d "${TMPDIR:-/tmp}/sinodemo.XXXXXX")
if [ "${SINO_DEMO_KEEP:-0}" = 1 ]; then
  trap 'echo "demo: scan kept in $scan"' EXIT
else
  trap 'rm -rf "$scan"' EXIT
fi

echo "== makescan"
"$bin/makescan" "$scan" --width "$width" --rows "$rows" --shots "$shots" \
  --i0-every "$i0_every" --axis-offset "$axis_offset"
cd "$scan"

# Runs one program on the scan and shows what it left; stops the demo when
# the program fails.
run() {
  local program=$1
  shift
  rm -f sino.tmp "$(printf 's%04d.sin' "$layer")"
  echo
  echo "== $program $*"
  local status=0
  "$bin/$program" "$@" || status=$?
  echo
  echo "-- exit status: $status"
  if [ "$status" -ne 0 ]; then
    echo "demo: $program failed with status $status" >&2
    exit 1
  fi
  echo "-- sino.tmp (width, shots, layer, centre, TA mean, TASD):"
  sed 's/^/   /' sino.tmp
  local sino
  sino=$(printf 's%04d.sin' "$layer")
  echo "-- $sino: $(stat -c %s "$sino") bytes ($shots rows of $width 8-byte values: $((shots * width * 8)))"
}

# Prints the true axis next to the estimate and fails when they are more than
# one pixel apart.
compare_centre() {
  local program=$1
  local estimate
  estimate=$(sed -n 4p sino.tmp)
  echo "-- $program: true axis $true_axis pixels, estimated centre $estimate"
  awk -v t="$true_axis" -v e="$estimate" 'BEGIN { d = t - e; if (d < 0) d = -d; exit !(d <= 1) }' || {
    echo "demo: $program's centre $estimate is more than one pixel from $true_axis" >&2
    exit 1
  }
}

run sinostream "$layer" 0
run sinoblock "$layer"
compare_centre sinoblock
sino=$(printf 's%04d.sin' "$layer")
cp "$sino" sinoblock.sin
run sinolarge "$layer"
compare_centre sinolarge

# Every layer at once; its file for the demo layer is sinoblock's, byte for byte.
echo
echo "== sinobatch (every layer)"
"$bin/sinobatch" --quiet
ls s[0-9]*.sin s[0-9]*.tmp | tr '\n' ' '
echo
if cmp -s "$sino" sinoblock.sin; then
  echo "-- sinobatch's $sino is the same, byte for byte, as sinoblock's"
else
  echo "demo: sinobatch's $sino differs from sinoblock's" >&2
  exit 1
fi

echo
echo "demo: all four programs ran; the true axis is at $true_axis pixels."
