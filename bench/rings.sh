#!/usr/bin/env bash
# Stripe removal (recon/rings) on makescan scans: the slice error against
# makescan's phantom without stripes, with stripes, and with stripes after
# the method; the method's time on one core against reconstructing the same
# slice on one core; pictures of slices with and without it. Prints Markdown.
#
#   bench/rings.sh BIN_DIR
#
# Environment: RINGS_BENCH_DIR (scratch, kept; default a new directory under
# /tmp, removed at the end, pictures included: give one to look at them),
# RINGS_BENCH_RUNS (timed runs of the method in each of 3 rounds, default 9).
#
# Scans: the medium scan's geometry (2048 px, 1500 shots, one row), and the
# demo scan's (256 px, 180 shots; one row for the errors, and the demo's
# own 8-row scan, layer 4, for its pictures), each made twice with the same
# seed: without and with stripes (makescan --stripe), so that they differ
# only in the striped columns.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/rings.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${RINGS_BENCH_RUNS:-9}
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinoblock sinoview rings_clean
use_work_dir "${RINGS_BENCH_DIR:-}" rings-bench

# Gains: small (0.3 % to 1 %), large (2 % to 10 %), five and twelve columns
# wide, over part of the angles, one dead pixel, inside the object and in
# the open beam beside it.
LARGE_ARGS="--width 2048 --rows 1 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
LARGE_AXIS=1027
LARGE_STRIPES="--stripe 300:0.99 --stripe 520:0.997 --stripe 700-704:0.98 --stripe 900:0.9
  --stripe 1010:0.995 --stripe 1100:0.97:30:120 --stripe 1200-1211:0.98 --stripe 1300:0.99:90:180
  --stripe 1500:dead --stripe 1700:1.02 --stripe 1950:0.98"
SMALL_ARGS="--width 256 --rows 1 --shots 180 --i0-every 20 --axis-offset 3.5 --seed 1"
SMALL_AXIS=131
SMALL_STRIPES="--stripe 40:0.99 --stripe 70:0.997 --stripe 90-92:0.98 --stripe 110:0.9
  --stripe 128:0.995 --stripe 150:0.97:30:120 --stripe 170:0.99:90:180 --stripe 190:dead
  --stripe 210:1.02 --stripe 245:0.98"
DEMO_ARGS="--width 256 --rows 8 --shots 180 --i0-every 20 --axis-offset 3.5"
DEMO_LAYER=4

# scan NAME LAYER ARGS...: makescan into $WORK/NAME and the layer's sinogram
# by sinoblock, reused when the same arguments made it before.
scan() {
  local name=$1 layer=$2
  shift 2
  local dir=$WORK/$name
  if [ -f "$dir/.makescan" ] && [ "$(cat "$dir/.makescan")" = "$*" ]; then
    return
  fi
  rm -rf "$dir"
  "$BIN/makescan" "$dir" "$@" >/dev/null
  (cd "$dir" && "$BIN/sinoblock" "$layer" >/dev/null 2>&1)
  echo "$*" >"$dir/.makescan"
}

# cleaned NAME LAYER: NAME-rings/, the layer's sinogram after the method
# (defaults) beside its summary; prints rings_clean's report.
cleaned() {
  local name=$1 sin
  sin=$(printf 's%04d' "$2")
  mkdir -p "$WORK/$name-rings"
  cp "$WORK/$name/$sin.tmp" "$WORK/$name-rings/$sin.tmp" 2>/dev/null ||
    cp "$WORK/$name/sino.tmp" "$WORK/$name-rings/sino.tmp"
  "$BIN/rings_clean" "$WORK/$name/$sin.sin" "$WORK/$name-rings/$sin.sin" --rings --repeat "${3:-1}"
}

# slice DIR LAYER AXIS JOBS: DIR/slice.tif and DIR/slice.png at the true axis.
slice() {
  local sin
  sin=$(printf 's%04d.sin' "$2")
  (cd "$1" && "$BIN/sinoview" slice "$sin" --centre "$3" --jobs "$4" -o slice.png \
    --tiff slice.tif >/dev/null)
}

scan large 0 $LARGE_ARGS
# shellcheck disable=SC2086
scan large-striped 0 $LARGE_ARGS $LARGE_STRIPES
scan small 0 $SMALL_ARGS
# shellcheck disable=SC2086
scan small-striped 0 $SMALL_ARGS $SMALL_STRIPES
# shellcheck disable=SC2086
scan demo $DEMO_LAYER $DEMO_ARGS

# ---- time, on one core ---------------------------------------------------------
# Rounds of: the method (median of RUNS runs within the round), the direct
# back-projection of the same slice (sinoview slice --jobs 1 --method direct), and the fast
# method's slice when the build has recon_bench (processor seconds per slice
# over four slices: its stages' thread times, the plan it makes once left
# out). Medians over the rounds.
report=""
method=() direct=() fast=()
for _ in 1 2 3; do
  report=$(cleaned large-striped 0 "$RUNS")
  method+=("$(echo "$report" | sed -n 's/.*whole \([0-9.]*\) .*/\1/p')")
  /usr/bin/time -f "%U %S" -o "$WORK/time.txt" \
    "$BIN/sinoview" slice "$WORK/large/s0000.sin" --centre $LARGE_AXIS --jobs 1 --method direct \
    -o "$WORK/large/timed.png" >/dev/null
  direct+=("$(awk '{ print $1 + $2 }' "$WORK/time.txt")")
  if [ -x "$BIN/recon_bench" ]; then
    s=$WORK/large/s0000.sin
    fast+=("$("$BIN/recon_bench" fast 2048 $LARGE_AXIS 1 1 - "$s" "$s" "$s" "$s" |
      tr ' ' '\n' | awk -F= '$1 ~ /^(filter|spread|transform|deapodise|mask)_s$/ { t += $2 }
                              END { print t / 4 }')")
  fi
done
method_s=$(printf '%s\n' "${method[@]}" | median | awk '{ print $1 / 1000 }')
direct_s=$(printf '%s\n' "${direct[@]}" | median)
fast_s=""
if [ ${#fast[@]} -gt 0 ]; then
  fast_s=$(printf '%s\n' "${fast[@]}" | median)
fi
for name in large small small-striped; do
  cleaned $name 0 >/dev/null
done
cleaned demo $DEMO_LAYER >/dev/null

# ---- slices and their errors ------------------------------------------------------
JOBS=$(nproc)
for dir in large large-rings large-striped large-striped-rings; do
  slice "$WORK/$dir" 0 $LARGE_AXIS "$JOBS"
done
for dir in small small-rings small-striped small-striped-rings; do
  slice "$WORK/$dir" 0 $SMALL_AXIS "$JOBS"
done
for dir in demo demo-rings; do
  slice "$WORK/$dir" $DEMO_LAYER $SMALL_AXIS "$JOBS"
done
errors() {
  local width=$1 axis=$2 prefix=$3
  /usr/bin/python3 "$HERE/rings_reference.py" errors "$width" "$axis" \
    "without stripes=$WORK/$prefix/slice.tif" \
    "without stripes, --rings=$WORK/$prefix-rings/slice.tif" \
    "with stripes=$WORK/$prefix-striped/slice.tif" \
    "with stripes, --rings=$WORK/$prefix-striped-rings/slice.tif"
}
large_errors=$(errors 2048 $LARGE_AXIS large)
small_errors=$(errors 256 $SMALL_AXIS small)

# ---- pictures ----------------------------------------------------------------------
# The middle of the large slices (where rings are closest together) and the
# whole of the demo's, each pair on one grey scale.
/usr/bin/python3 "$HERE/rings_reference.py" picture "$WORK/rings-large.png" 768 768 512 1 \
  "with stripes=$WORK/large-striped/slice.tif" \
  "with stripes, --rings=$WORK/large-striped-rings/slice.tif" \
  "without stripes=$WORK/large/slice.tif"
/usr/bin/python3 "$HERE/rings_reference.py" picture "$WORK/rings-demo.png" 0 0 256 2 \
  "demo scan=$WORK/demo/slice.tif" "demo scan, --rings=$WORK/demo-rings/slice.tif"
/usr/bin/python3 "$HERE/rings_reference.py" picture "$WORK/rings-small.png" 0 0 256 2 \
  "with stripes=$WORK/small-striped/slice.tif" \
  "with stripes, --rings=$WORK/small-striped-rings/slice.tif"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
cat <<TABLE
## Stripe removal (--rings)

$(nproc) cores. Large scan: makescan $LARGE_ARGS, sinogram by sinoblock
(2048 x 1500), axis at $LARGE_AXIS px; stripes: $(echo $LARGE_STRIPES).
Small scan: makescan $SMALL_ARGS; stripes: $(echo $SMALL_STRIPES).
Slices by sinoview slice (its default method, fast) at the true axis; RMS error against makescan's
phantom inside the slice's disc, and the ring level (RMS over radii of the
angular median of the error, high-passed over radius), attenuation per pixel.

| scan | slice | RMS error | x stripe-free | ring level |
|---|---|---:|---:|---:|
$(echo "$large_errors" | awk -v s=2048 '{ printf "| %s | %s |\n", s, $0 }')
$(echo "$small_errors" | awk -v s=256 '{ printf "| %s | %s |\n", s, $0 }')

Time on one core (processor time; rings_clean, median of $RUNS runs in each
of 3 rounds; the last round's line):
$(echo "$report" | tail -2 | sed 's/^/    /')

| | processor s | stripe removal / it |
|---|---:|---:|
| stripe removal, 2048 x 1500 (median of rounds) | $(printf '%.3f' "$method_s") | 1 |
| sinoview slice --jobs 1 --method direct, 2048 x 2048 | $direct_s | $(ratio "$method_s" "$direct_s") |
$(if [ -n "$fast_s" ]; then
    echo "| the fast method's slice (recon_bench fast, one core) | $(printf '%.3f' "$fast_s") | $(ratio "$method_s" "$fast_s") |"
  else
    echo "| a fast (gridding) slice of 0.2 s (no recon_bench in this build) | 0.2 | $(ratio "$method_s" 0.2) |"
  fi)

Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared).
Pictures: $WORK/rings-large.png, $WORK/rings-small.png, $WORK/rings-demo.png
TABLE
