#!/usr/bin/env bash
# Zinger removal (recon/zingers.h) on makescan scans: the slice error against
# makescan's phantom without spots, with spots, and with spots after the
# filters, on the open-beam images (before flat-fielding) and on the
# sinogram; the filters' time on one core. Prints Markdown.
#
#   bench/zingers.sh BIN_DIR
#
# Environment: ZINGERS_BENCH_DIR (scratch, kept; default a new directory
# under /tmp, removed at the end), ZINGERS_BENCH_SPOTS (spots per image,
# default "5 20"), ZINGERS_BENCH_THRESHOLD (default: the filters' own).
#
# Scans: the medium scan's geometry (2048 px, 1500 shots, one row, an I0
# image every 100 shots), made with the same seed without and with spots
# (makescan --zingers N), so that they differ only in the spots' pixels.
# The filters run through bench's zingers_clean: `images` writes a copy of
# the scan with its open-beam images cleaned, sinoblock makes the sinogram,
# `sinogram` cleans that; sinoview slice reconstructs at the true axis.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/zingers.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SPOTS=${ZINGERS_BENCH_SPOTS:-5 20}
THRESHOLD=${ZINGERS_BENCH_THRESHOLD:-}
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinoblock sinoview zingers_clean
use_work_dir "${ZINGERS_BENCH_DIR:-}" zingers-bench

ARGS="--width 2048 --rows 1 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
AXIS=1027
JOBS=$(nproc)

# sinogram DIR: DIR/s0000.sin by sinoblock.
sinogram() { (cd "$1" && "$BIN/sinoblock" 0 >/dev/null 2>&1); }

# slice DIR: DIR/slice.tif at the true axis.
slice() {
  (cd "$1" && "$BIN/sinoview" slice s0000.sin --centre $AXIS --jobs "$JOBS" -o slice.png \
    --tiff slice.tif >/dev/null)
}

# value NAME FILE: the value of `NAME value` in FILE.
value() { awk -v n="$1" '$1 == n { print $2 }' "$2"; }

# filtered NAME: NAME-images (open-beam images cleaned), NAME-both (and the
# sinogram), NAME-shots (the sinogram only); their reports in NAME-*.txt.
filtered() {
  local name=$1
  # shellcheck disable=SC2086
  "$BIN/zingers_clean" images "$WORK/$name" "$WORK/$name-images" $THRESHOLD \
    >"$WORK/$name-images.txt"
  sinogram "$WORK/$name-images"
  mkdir -p "$WORK/$name-both" "$WORK/$name-shots"
  cp "$WORK/$name-images/s0000.tmp" "$WORK/$name-both/" 2>/dev/null || cp "$WORK/$name-images/sino.tmp" "$WORK/$name-both/"
  cp "$WORK/$name/s0000.tmp" "$WORK/$name-shots/" 2>/dev/null || cp "$WORK/$name/sino.tmp" "$WORK/$name-shots/"
  "$BIN/zingers_clean" sinogram "$WORK/$name-images/s0000.sin" "$WORK/$name-both/s0000.sin" \
    2048 ${THRESHOLD:-6} 9 >"$WORK/$name-both.txt"
  "$BIN/zingers_clean" sinogram "$WORK/$name/s0000.sin" "$WORK/$name-shots/s0000.sin" \
    2048 ${THRESHOLD:-6} 1 >"$WORK/$name-shots.txt"
  for dir in "$name" "$name-images" "$name-shots" "$name-both"; do
    slice "$WORK/$dir"
  done
}

rm -rf "$WORK"/clean* "$WORK"/spots*
# shellcheck disable=SC2086
"$BIN/makescan" "$WORK/clean" $ARGS >/dev/null
sinogram "$WORK/clean"
filtered clean
items=("no spots=$WORK/clean/slice.tif"
       "no spots, both filters=$WORK/clean-both/slice.tif")
counts="| no spots | $(value open_beam_replaced "$WORK/clean-images.txt") | $(value sinogram_replaced "$WORK/clean-both.txt") |"
for n in $SPOTS; do
  # shellcheck disable=SC2086
  "$BIN/makescan" "$WORK/spots$n" $ARGS --zingers "$n" >/dev/null
  sinogram "$WORK/spots$n"
  filtered "spots$n"
  items+=("$n spots per image=$WORK/spots$n/slice.tif"
          "$n spots, open-beam filter=$WORK/spots$n-images/slice.tif"
          "$n spots, sinogram filter=$WORK/spots$n-shots/slice.tif"
          "$n spots, both filters=$WORK/spots$n-both/slice.tif")
  counts+=$'\n'"| $n spots per image | $(value open_beam_replaced "$WORK/spots$n-images.txt") | $(value sinogram_replaced "$WORK/spots$n-both.txt") |"
done
errors=$(/usr/bin/python3 "$HERE/rings_reference.py" errors 2048 $AXIS "${items[@]}")

last=$(echo $SPOTS | awk '{ print $NF }')
# The fast method's slice on one core when the build has recon_bench, as
# bench/rings.sh measures it (its stages' thread times over four slices).
fast_s=""
if [ -x "$BIN/recon_bench" ]; then
  s=$WORK/clean/s0000.sin
  fast_s=$("$BIN/recon_bench" fast 2048 $AXIS 1 1 - "$s" "$s" "$s" "$s" |
    tr ' ' '\n' | awk -F= '$1 ~ /^(filter|spread|transform|deapodise|mask)_s$/ { t += $2 }
                            END { printf "%.3f", t / 4 }')
fi
cat <<TABLE
## Zinger removal

makescan $ARGS [--zingers N]: 2048 x 1500 sinogram of one row, 16 open-beam
images; threshold ${THRESHOLD:-the default}. Slices by sinoview slice (fast) at the
true axis; RMS error against makescan's phantom inside the slice's disc, and
the ring level (rings_reference.py), attenuation per pixel.

| slice | RMS error | x spot-free | ring level |
|---|---:|---:|---:|
$(echo "$errors" | sed 's/^/| /; s/$/ |/')

Pixels replaced (open-beam images: of 16 x 2048; sinogram: of 1500 x 2048,
after the open-beam filter):

| scan | open-beam pixels | sinogram pixels |
|---|---:|---:|
$counts

Time on one core (processor time): the open-beam filter
$(value open_beam_s_per_row "$WORK/spots$last-images.txt") s per detector row (16 images), the sinogram filter
$(value sinogram_s "$WORK/spots$last-both.txt") s per sinogram (median of 9 runs)$(if [ -n "$fast_s" ]; then
  echo "; the fast method's slice of the same"
  echo "sinogram (recon_bench fast, one core) $fast_s s"; fi).
Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared).
TABLE
