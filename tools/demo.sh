#!/usr/bin/env bash
# Demonstration: writes a small synthetic scan with makescan, runs the three
# programs on it, then sinobatch over every layer and sinoview on the demo
# layer, and ends with the volume: sinorecon over every layer and the
# picture of its three planes by sinoview volume. Shows what each printed
# and wrote as plain lines.
# Usage: tools/demo.sh BIN_DIR [SCAN_DIR]
#   BIN_DIR   the directory of the built programs
#   SCAN_DIR  where the scan is written and kept afterwards (`make demo` uses
#             build/demo-scan); an earlier demo scan there is replaced. Without
#             it the scan goes to a temporary directory, removed at the end
#             unless SINO_DEMO_KEEP=1.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BIN_DIR [SCAN_DIR]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
for program in makescan sinostream sinoblock sinolarge sinobatch sinoview sinorecon; do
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

# A directory holds a demo scan when the demo wrote its mark there; nothing
# else is ever removed.
mark=.sinotools-demo-scan
if [ $# -eq 2 ]; then
  scan=$2
  if [ -e "$scan" ] && [ ! -e "$scan/$mark" ]; then
    echo "demo: $scan exists and is no demo scan; give another directory" >&2
    exit 1
  fi
  rm -rf "$scan"
  mkdir -p "$scan"
  scan=$(cd "$scan" && pwd)
  trap 'echo; echo "demo: the scan and every file the programs wrote are in $scan"' EXIT
else
  scan=$(mktemp -d "${TMPDIR:-/tmp}/sinodemo.XXXXXX")
  if [ "${SINO_DEMO_KEEP:-0}" = 1 ]; then
    trap 'echo; echo "demo: the scan and every file the programs wrote are in $scan"' EXIT
  else
    trap 'rm -rf "$scan"' EXIT
  fi
fi

echo "== makescan"
"$bin/makescan" "$scan" --width "$width" --rows "$rows" --shots "$shots" \
  --i0-every "$i0_every" --axis-offset "$axis_offset"
touch "$scan/$mark"
cd "$scan"

# Prints a captured stream under a heading, one indented line per line: the
# progress count's carriage returns become line ends, and a last line without
# its end gets one.
show() {
  local heading=$1 file=$2
  if [ -s "$file" ]; then
    echo "   $heading:"
    tr '\r' '\n' <"$file" | awk 'length($0) > 0 { print "     " $0 }'
  fi
}

# Runs one program on the scan and shows what it printed and left; stops the
# demo when the program fails.
run() {
  local program=$1
  shift
  rm -f sino.tmp "$(printf 's%04d.sin' "$layer")"
  echo
  echo "== $program $*"
  local status=0
  "$bin/$program" "$@" >stdout.txt 2>stderr.txt || status=$?
  show "standard output" stdout.txt
  show "standard error" stderr.txt
  rm -f stdout.txt stderr.txt
  echo "   exit status: $status"
  if [ "$status" -ne 0 ]; then
    echo "demo: $program failed with status $status" >&2
    exit 1
  fi
  echo "   sino.tmp:"
  paste -d ' ' <(printf '%s\n' "width (pixels)" "shots" "layer" "centre (pixels)" "TA mean" "TASD") \
    sino.tmp | awk '{ value = $NF; $NF = ""; printf "     %-16s %s\n", $0, value }'
  local sino
  sino=$(printf 's%04d.sin' "$layer")
  echo "   $sino: $(stat -c %s "$sino") bytes, $shots rows of $width 8-byte values"
}

# Prints the true axis next to the estimate and fails when they are more than
# one pixel apart.
compare_centre() {
  local program=$1
  local estimate
  estimate=$(sed -n 4p sino.tmp)
  echo "   $program: true axis $true_axis pixels, estimated centre $estimate"
  awk -v t="$true_axis" -v e="$estimate" 'BEGIN { d = t - e; if (d < 0) d = -d; exit !(d <= 1) }' || {
    echo "demo: $program's centre $estimate is more than one pixel from $true_axis" >&2
    exit 1
  }
}

run sinostream "$layer" 0
run sinoblock "$layer"
compare_centre sinoblock
sino=$(printf 's%04d.sin' "$layer")
# sinoblock's sinogram, by its checksum: sinolarge and sinobatch write the same name.
sinoblock_sum=$(sha256sum <"$sino")
run sinolarge "$layer"
compare_centre sinolarge

# Every layer at once; its file for the demo layer is sinoblock's, byte for byte.
echo
echo "== sinobatch --quiet (every layer)"
"$bin/sinobatch" --quiet 2>&1 | awk '{ print "     " $0 }'
echo "   wrote: $(ls s[0-9]*.sin s[0-9]*.tmp | tr '\n' ' ')"
if [ "$(sha256sum <"$sino")" = "$sinoblock_sum" ]; then
  echo "   sinobatch's $sino is the same, byte for byte, as sinoblock's"
else
  echo "demo: sinobatch's $sino differs from sinoblock's" >&2
  exit 1
fi

# The pictures a user looks at first: the sinogram, the refined centre, and
# a slice at that centre.
echo
echo "== sinoview on $sino"
for command in "sinogram $sino" "centre $sino" "slice $sino --centre refined"; do
  echo "   sinoview $command"
  # shellcheck disable=SC2086
  "$bin/sinoview" $command 2>&1 | awk '{ print "     " $0 }'
done

# The whole path ends with the volume: every layer reconstructed at the
# centre line sinorecon fits, and its three planes in one picture.
echo
echo "== sinorecon --quiet (every layer)"
status=0
"$bin/sinorecon" --quiet >stdout.txt 2>stderr.txt || status=$?
show "standard output" stdout.txt
show "standard error" stderr.txt
rm -f stdout.txt stderr.txt
echo "   exit status: $status"
if [ "$status" -ne 0 ]; then
  echo "demo: sinorecon failed with status $status" >&2
  exit 1
fi
slices=$(find rec -maxdepth 1 -name 'recon_*.tif' | wc -l)
echo "   wrote: rec/ with $slices slices recon_%04d.tif"
if [ "$slices" -ne "$rows" ]; then
  echo "demo: sinorecon wrote $slices slices, not one for each of the $rows layers" >&2
  exit 1
fi
# The fitted line at the demo layer lies within a pixel of the true axis.
fitted=$(awk -F, -v l="$layer" '$1 == l { print $NF }' rec/centres.csv)
echo "   layer $layer: true axis $true_axis pixels, centre used $fitted"
awk -v t="$true_axis" -v e="$fitted" 'BEGIN { d = t - e; if (d < 0) d = -d; exit !(e != "" && d <= 1) }' || {
  echo "demo: sinorecon's centre '$fitted' at layer $layer is more than one pixel from $true_axis" >&2
  exit 1
}
echo "   sinoview volume rec -o volume.png"
"$bin/sinoview" volume rec -o volume.png 2>&1 | awk '{ print "     " $0 }'
if [ ! -s volume.png ]; then
  echo "demo: sinoview volume drew no volume.png" >&2
  exit 1
fi

echo
echo "demo: all six programs ran; the true axis is at $true_axis pixels."
