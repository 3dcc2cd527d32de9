#!/usr/bin/env bash
# sinorecon --bin 2 and --bin 4 beside the full run, from the scan's images,
# on the medium scan's geometry (2048-pixel rows, 1500 shots, 64 rows): the
# whole run's wall time, processor time and peak resident memory, every
# core, the centre given (the same work in every run but the binning).
# Interleaved rounds, medians. Prints Markdown.
#
#   bench/binning.sh BIN_DIR
#
# BIN_DIR holds makescan and sinorecon. Settings from the environment:
# BINNING_BENCH_DIR (scratch directory, kept; default a new one under /tmp,
# removed at the end), BINNING_BENCH_RUNS (rounds, default 3),
# BINNING_BENCH_ROWS (rows of the scan, default 64: the medium scan) and
# BINNING_BENCH_WIDTH (default 2048), for a smaller scan when time is short.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/binning.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${BINNING_BENCH_RUNS:-3}
ROWS=${BINNING_BENCH_ROWS:-64}
WIDTH=${BINNING_BENCH_WIDTH:-2048}
JOBS=$(nproc)
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinorecon
use_work_dir "${BINNING_BENCH_DIR:-}" binning-bench

SCAN=$WORK/scan
ARGS="--width $WIDTH --rows $ROWS --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
if [ "$(cat "$SCAN/.makescan" 2>/dev/null)" != "$ARGS" ]; then
  rm -rf "$SCAN"
  # shellcheck disable=SC2086
  "$BIN/makescan" "$SCAN" $ARGS >/dev/null
  echo "$ARGS" >"$SCAN/.makescan"
fi
CENTRE=$(awk -v w="$WIDTH" 'BEGIN {print (w - 1) / 2 + 3.5}')
cd "$SCAN"

# "wall processor peak_kib" of one whole run with the given options.
run() {
  rm -rf rec
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/run.time" \
    "$BIN/sinorecon" --quiet --jobs "$JOBS" --centre "$CENTRE" "$@" >/dev/null
  awk '{print $1, $2 + $3, $4}' "$WORK/run.time"
}

cases=(full bin2 bin4)
: >"$WORK/times"
for ((r = 0; r < RUNS; r++)); do
  for ((c = 0; c < ${#cases[@]}; c++)); do
    name=${cases[$(((c + r) % ${#cases[@]}))]}
    case $name in
      full) echo "full $(run)" ;;
      bin2) echo "bin2 $(run --bin 2)" ;;
      bin4) echo "bin4 $(run --bin 4)" ;;
    esac >>"$WORK/times"
  done
done

echo "## sinorecon --bin: binned previews beside the full run"
echo
echo "$JOBS cores; scan: makescan $ARGS; --centre $CENTRE; whole runs (reading the"
echo "images, the sinograms, the binning, the slices, writing rec/); medians of $RUNS rounds."
echo
echo "| run | slices | slice size | wall s | processor s | peak resident MiB | wall / full |"
echo "|---|---:|---:|---:|---:|---:|---:|"
full_wall=$(awk '$1 == "full" {print $2}' "$WORK/times" | median)
for name in "${cases[@]}"; do
  wall=$(awk -v n="$name" '$1 == n {print $2}' "$WORK/times" | median)
  cpu=$(awk -v n="$name" '$1 == n {print $3}' "$WORK/times" | median)
  peak=$(awk -v n="$name" '$1 == n {print $4}' "$WORK/times" | median)
  case $name in
    full) label="sinorecon"; n=1 ;;
    bin2) label="sinorecon --bin 2"; n=2 ;;
    bin4) label="sinorecon --bin 4"; n=4 ;;
  esac
  awk -v l="$label" -v s="$((ROWS / n))" -v z="$((WIDTH / n))" -v w="$wall" -v p="$cpu" \
    -v m="$peak" -v f="$full_wall" 'BEGIN {
    printf "| %s | %d | %d x %d | %.2f | %.2f | %.0f | 1/%.1f |\n", l, s, z, z, w, p, m / 1024, f / w }'
done
