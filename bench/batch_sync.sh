#!/usr/bin/env bash
# What sinobatch --sync costs in each output format: the same whole-volume
# run with and without flushing every output to the disk before its rename
# (and its directory after). Prints a Markdown table of median wall times
# and the cost of --sync.
#
#   bench/batch_sync.sh BIN_DIR
#
# Environment: SYNC_BENCH_DIR (scratch, on the disk to measure; default a
# new directory under /tmp, removed at the end), SYNC_BENCH_RUNS (runs per
# case, default 3), SYNC_BENCH_JOBS (--jobs, default 2).
# The runs of a round go in an order that rotates from round to round, so
# that a slow spell of the shared machine weighs on every case alike; each
# run starts with the page cache's dirty pages written (sync), so that no
# run pays for the one before.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/batch_sync.sh BIN_DIR}" && pwd)
RUNS=${SYNC_BENCH_RUNS:-3}
JOBS=${SYNC_BENCH_JOBS:-2}
WIDTH=1024
ROWS=64
SHOTS=720
source "$(dirname "${BASH_SOURCE[0]}")/batch_common.sh"
require_programs "$BIN" makescan sinobatch
use_work_dir "${SYNC_BENCH_DIR:-}" sinobatch-sync

clear_outputs() {
  find . -maxdepth 1 \( -name 's[0-9]*.sin' -o -name 's[0-9]*.tif' -o -name 's[0-9]*.tmp' \
    -o -name '*.h5' -o -name '*.part' \) -delete
}

# Wall seconds of one run of "$@" in the current directory.
timed() {
  clear_outputs
  sync
  /usr/bin/time -f "%e" -o "$WORK/time.txt" "$@" >"$WORK/last.out" 2>&1 ||
    { cat "$WORK/last.out" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt"
}

FORMATS=(raw tiff hdf5)
CASES=()
for f in "${FORMATS[@]}"; do
  CASES+=("$f" "$f-sync")
done

dir="$WORK/scan"
if [ ! -f "$dir/output.log" ]; then
  "$BIN/makescan" "$dir" --width "$WIDTH" --rows "$ROWS" --shots "$SHOTS" --i0-every 100 \
    --seed 11 >/dev/null
fi
cd "$dir"
declare -A times
n=${#CASES[@]}
for round in $(seq 0 $((RUNS - 1))); do
  for k in $(seq 0 $((n - 1))); do
    c=${CASES[$(((k + round) % n))]}
    format=${c%-sync}
    sync_option=()
    [ "$c" != "$format" ] && sync_option=(--sync)
    times[$c]+="$(timed "$BIN/sinobatch" --quiet --jobs "$JOBS" --format "$format" "${sync_option[@]}") "
  done
done
clear_outputs
cd "$WORK"

echo "sinobatch --sync bench in $WORK ($(df --output=fstype "$WORK" | tail -n 1) file system)"
echo
echo "scan: width $WIDTH, $ROWS rows, $SHOTS shots (I0 every 100); every layer; $JOBS jobs; median of $RUNS runs"
echo
echo "| format | wall s | wall s with --sync | --sync costs |"
echo "|---|---:|---:|---:|"
for f in "${FORMATS[@]}"; do
  plain=$(printf '%s\n' ${times[$f]} | median)
  synced=$(printf '%s\n' ${times[$f-sync]} | median)
  awk -v f="$f" -v a="$plain" -v b="$synced" \
    'BEGIN {printf "| %s | %.2f | %.2f | %+.0f %% |\n", f, a, b, 100 * (b - a) / a}'
done
