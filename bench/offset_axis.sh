#!/usr/bin/env bash
# Offset-axis (half-acquisition) scans against full-field scans of the same
# object: one-row makescan scans of 2048 pixels and 1500 shots over a full
# turn, the axis near the right end (whole and fractional) and near the left
# end, made into sinograms by sinobatch --format tiff (the large edition,
# whose rows keep their baselines; and the block edition, whose baseline
# takes both ends of the row, for comparison), stitched and reconstructed by
# offset_axis_bench; the full-field scans are 3894 pixels wide with the axis
# in the middle, over a half turn (750 shots, as many views as the stitched
# sinogram) and over a full turn (1500). Last, an ordinary 2048 x 1500 slice
# for the time of a slice at that size. Prints one line per run.
#
#   bench/offset_axis.sh BIN_DIR
#
# BIN_DIR holds makescan, sinobatch and offset_axis_bench (configure with
# -DSINO_BENCH=ON). OFFSET_BENCH_DIR: scratch directory, kept (default a new
# one under /tmp, removed at the end).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/offset_axis.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinobatch offset_axis_bench
use_work_dir "${OFFSET_BENCH_DIR:-}" offset-bench

# scan NAME EDITION MAKESCAN_ARGS...: the scan and its sinogram s0000.tif.
scan() {
  local name=$1 edition=$2
  shift 2
  "$BIN/makescan" "$WORK/$name" --rows 1 "$@" >/dev/null
  (cd "$WORK/$name" && "$BIN/sinobatch" --edition "$edition" --format tiff --quiet >/dev/null)
}

# The object: 0.85 of the distance from the axis to the far end.
radius() { awk -v d="$1" 'BEGIN { printf "%.6f", 0.85 * d }'; }

# The axis 1946 or 101 pixels from pixel 0 (1946 from the far end either
# way), and 1946.3 for a fractional axis: the stitched row is 3893 pixels,
# as wide as the full-field scans, whose axis lies at their middle, 1946.
turn="--width 2048 --shots 1500 --arc 360 --half-acquisition"
scan right large $turn --axis-offset 922.5
scan right_fraction large $turn --axis-offset 922.8
scan left large $turn --axis-offset -922.5
scan right_block block $turn --axis-offset 922.5
scan full_half large --width 3893 --shots 750
scan full_turn large --width 3893 --shots 1500 --arc 360
scan ordinary large --width 2048 --shots 1500

# A full turn: the axis found, and the stitch about it; then about the true axis.
for run in "right free $(radius 1946) found" "right_fraction free $(radius 1946.3) found" \
           "left free $(radius 1946) found" "right kept $(radius 1946) found" \
           "right_block kept $(radius 1946) found" "right_block free $(radius 1946) found" \
           "right free $(radius 1946) 1946" "right_fraction free $(radius 1946.3) 1946.3" \
           "left free $(radius 1946) 101"; do
  set -- $run
  echo "turn $1 baseline=$2 stitched about $4: $("$BIN/offset_axis_bench" turn "$WORK/$1/s0000.tif" "$3" "$2" "$4")"
done
echo "full_half: $("$BIN/offset_axis_bench" plain "$WORK/full_half/s0000.tif" "$(radius 1946)" 1946 180 3893)"
echo "full_turn: $("$BIN/offset_axis_bench" plain "$WORK/full_turn/s0000.tif" "$(radius 1946)" 1946 360 3893)"
echo "ordinary: $("$BIN/offset_axis_bench" plain "$WORK/ordinary/s0000.tif" "$(radius 1023.5)" 1023.5 180 2048)"
