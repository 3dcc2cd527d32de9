#!/usr/bin/env bash
# sinobatch's output formats on a whole volume, against block_bound: the
# least work for a block of layers (one read per image for the block's rows,
# the logarithms on every job, one write per layer), writing 8-byte reals
# (the bytes of raw) or 4-byte floats (the bytes of tiff and hdf5). Prints a
# Markdown table of median wall times, ratios and bytes written.
#
#   bench/batch_formats.sh BIN_DIR
#
# Environment: FORMATS_BENCH_DIR (scratch; default a new directory under
# /tmp, removed at the end), FORMATS_BENCH_RUNS (runs per case, default 3),
# FORMATS_BENCH_JOBS (--jobs, default 2), FORMATS_BENCH_SHOTS_256 (shots of
# the 256-row scan, default 500).
# The runs of a round go in an order that rotates from round to round, so
# that a slow spell of the shared machine weighs on every case alike.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/batch_formats.sh BIN_DIR}" && pwd)
RUNS=${FORMATS_BENCH_RUNS:-3}
JOBS=${FORMATS_BENCH_JOBS:-2}
SHOTS_256=${FORMATS_BENCH_SHOTS_256:-500}
WIDTH=2048
source "$(dirname "${BASH_SOURCE[0]}")/batch_common.sh"
require_programs "$BIN" makescan sinobatch block_bound
use_work_dir "${FORMATS_BENCH_DIR:-}" sinobatch-formats

clear_outputs() {
  find . -maxdepth 1 \( -name 's[0-9]*.sin' -o -name 's[0-9]*.tif' -o -name 's[0-9]*.tmp' \
    -o -name 'bound[0-9]*.sin' -o -name '*.h5' -o -name '*.part' \) -delete
}

# "wall_seconds cpu_seconds" of one run of "$@" in the current directory
# (cpu: user + system of every thread, which other work on a shared machine
# disturbs less than wall time); the bytes it wrote (outputs only) go to
# $WORK/bytes.
timed() {
  clear_outputs
  sync
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >"$WORK/last.out" 2>&1 ||
    { cat "$WORK/last.out" >&2; exit 1; }
  find . -maxdepth 1 \( -name 's[0-9]*.sin' -o -name 's[0-9]*.tif' -o -name 'bound[0-9]*.sin' \
    -o -name '*.h5' \) -printf '%s\n' | awk '{s += $1} END {print s + 0}' >"$WORK/bytes"
  tail -n 1 "$WORK/time.txt" | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

CASES=(bound8 bound4 raw tiff hdf5 hdf5c)
run_case() {
  local rows=$1
  case $2 in
    bound8) timed "$BIN/block_bound" 0 $((rows - 1)) --jobs "$JOBS" ;;
    bound4) timed "$BIN/block_bound" 0 $((rows - 1)) --jobs "$JOBS" --float ;;
    raw) timed "$BIN/sinobatch" --quiet --jobs "$JOBS" ;;
    tiff) timed "$BIN/sinobatch" --quiet --jobs "$JOBS" --format tiff ;;
    hdf5) timed "$BIN/sinobatch" --quiet --jobs "$JOBS" --format hdf5 ;;
    hdf5c) timed "$BIN/sinobatch" --quiet --jobs "$JOBS" --format hdf5 --compress ;;
  esac
}

bench_scan() {
  local rows=$1 shots=$2 dir="$WORK/scan-$1-$2"
  if [ ! -f "$dir/output.log" ]; then
    "$BIN/makescan" "$dir" --width "$WIDTH" --rows "$rows" --shots "$shots" --i0-every 100 \
      --seed 11 >/dev/null
  fi
  cd "$dir"
  declare -A times cpus bytes
  local round k c t n=${#CASES[@]}
  for round in $(seq 0 $((RUNS - 1))); do
    for k in $(seq 0 $((n - 1))); do
      c=${CASES[$(((k + round) % n))]}
      t=$(run_case "$rows" "$c")
      times[$c]+="${t% *} "
      cpus[$c]+="${t#* } "
      bytes[$c]=$(cat "$WORK/bytes")
    done
  done
  clear_outputs
  cd "$WORK"
  declare -A median cpu
  for c in "${CASES[@]}"; do
    median[$c]=$(printf '%s\n' ${times[$c]} | median)
    cpu[$c]=$(printf '%s\n' ${cpus[$c]} | median)
  done
  echo
  echo "scan: width $WIDTH, $rows rows, $shots shots (I0 every 100); every layer; $JOBS jobs; median of $RUNS runs"
  echo
  echo "| case | wall s | cpu s | MiB written | x bound (8-byte) | x bound (4-byte) | x raw | cpu x bound (same bytes) | cpu x raw |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  local label
  for c in "${CASES[@]}"; do
    case $c in
      bound8) label="block_bound, 8-byte values" ;;
      bound4) label="block_bound --float, 4-byte values" ;;
      raw) label="sinobatch --format raw" ;;
      tiff) label="sinobatch --format tiff" ;;
      hdf5) label="sinobatch --format hdf5" ;;
      hdf5c) label="sinobatch --format hdf5 --compress" ;;
    esac
    # The bound writing the same bytes: 8-byte values for raw, 4-byte for the others.
    local same=bound4
    case $c in bound8 | raw) same=bound8 ;; esac
    awk -v l="$label" -v t="${median[$c]}" -v u="${cpu[$c]}" -v b="${bytes[$c]}" \
      -v b8="${median[bound8]}" -v b4="${median[bound4]}" -v r="${median[raw]}" \
      -v us="${cpu[$same]}" -v ur="${cpu[raw]}" \
      'BEGIN {printf "| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", l, t, u, b / 1048576, t / b8, t / b4, t / r, u / us, u / ur}'
  done
}

echo "sinobatch formats bench in $WORK"
bench_scan 64 1500
bench_scan 256 "$SHOTS_256"
