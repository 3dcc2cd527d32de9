#!/usr/bin/env bash
# sinoview against scikit-image's iradon on the medium scan's geometry
# (2048 pixels, 1500 projections, axis 3.5 px off the middle; one row):
# a 2048 x 2048 slice, and 21 trial centres at 1024 x 1024. Prints Markdown.
#
#   bench/view.sh BIN_DIR        (BENCH_DIR: keep the scan there)
#
# iradon's 21 trials are one measured call times 21: every call repeats the
# same filtering and back-projection, and 21 real calls would take a quarter
# of an hour on two cores.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/view.sh BIN_DIR" >&2
    exit 2
fi
BIN=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in makescan sinoblock sinoview view_phases; do
    [ -x "$BIN/$tool" ] || { echo "bench: $BIN/$tool is missing" >&2; exit 2; }
done
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/viewbench.XXXXXX")}
mkdir -p "$WORK"
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$WORK"' EXIT
SCAN=$WORK/view-medium
ARGS="--width 2048 --rows 1 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
if [ ! -f "$SCAN/s0000.sin" ] || [ "$(cat "$SCAN/.makescan" 2>/dev/null)" != "$ARGS" ]; then
    rm -rf "$SCAN"
    # shellcheck disable=SC2086
    "$BIN/makescan" "$SCAN" $ARGS >/dev/null
    (cd "$SCAN" && "$BIN/sinoblock" 0 >/dev/null 2>&1)
    echo "$ARGS" > "$SCAN/.makescan"
fi
AXIS=1027   # (2048 - 1) / 2 + 3.5
JOBS=$(nproc)
cd "$SCAN"

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
slice_s=$(seconds "$BIN/sinoview" slice s0000.sin --centre $AXIS --size 2048 --jobs "$JOBS" \
          -o slice.png --tiff slice.tif)
centres_s=$(seconds "$BIN/sinoview" centres s0000.sin --from $((AXIS - 5)) --to $((AXIS + 5)) \
            --step 0.5 --size 1024 --jobs "$JOBS" -o trials)
phases_slice=$("$BIN/view_phases" s0000.sin $AXIS 2048 "$JOBS" "$SCAN")
phases_trial=$("$BIN/view_phases" s0000.sin $AXIS 1024 "$JOBS" "$SCAN")
sharpest=$("$BIN/sinoview" centres s0000.sin --from $((AXIS - 5)) --to $((AXIS + 5)) \
           --step 0.5 --size 1024 --jobs "$JOBS" -o trials | tail -1)
ref=$(/usr/bin/python3 "$HERE/view_reference.py" s0000.sin 2048 1500 $AXIS slice.tif 2048 1024)
get() { echo "$ref" | awk -v k="$1" '$1 == k { print $2 }'; }

iradon_slice=$(get iradon_slice_s)
iradon_trial=$(get iradon_trial_s)
iradon_21=$(awk -v t="$iradon_trial" 'BEGIN { printf "%.1f", 21 * t }')
cat <<TABLE
## sinoview against scikit-image's iradon

$(nproc) cores, --jobs $JOBS; scan: makescan $ARGS, sinogram by sinoblock (2048 x 1500).

| case | sinoview s | iradon s | speed-up | RMS error sinoview | RMS error iradon |
|---|---:|---:|---:|---:|---:|
| slice 2048 x 2048 | $slice_s | $iradon_slice | $(awk -v a="$iradon_slice" -v b="$slice_s" 'BEGIN { printf "%.1f", a / b }') | $(get sinoview_slice_rms) | $(get iradon_slice_rms) |
| centres, 21 trials 1024 x 1024 | $centres_s | $iradon_21 (21 x $iradon_trial) | $(awk -v a="$iradon_21" -v b="$centres_s" 'BEGIN { printf "%.1f", a / b }') | - | - |

RMS of the phantom itself: $(get phantom_rms) (attenuation per pixel).
Errors are against makescan's phantom sampled at pixel centres, inside the slice's disc.
centres: $sharpest

Phases (view_phases, one run each):
- 2048 slice: $phases_slice
- 1024 trial: $phases_trial
TABLE
