#!/usr/bin/env bash
# Reading ahead in sinobatch: the same runs with the next block read while
# one is computed (the default when a range takes several blocks) and with
# --no-read-ahead, at --memory bounds that need several blocks. Runs of the
# two kinds alternate; the table gives the median wall time of each, the
# blocks each plan makes, and checks that both write the same bytes.
#
#   bench/batch_overlap.sh BIN_DIR
#
# Settings from the environment: OVERLAP_BENCH_DIR (scratch directory;
# default a new one under /tmp, removed at the end), OVERLAP_BENCH_RUNS (runs
# per case, default 5), OVERLAP_BENCH_JOBS (--jobs, default 2),
# OVERLAP_BENCH_MEMORY (the bounds, default "64M 128M 256M"),
# OVERLAP_BENCH_COLD (1: before every run, drop the scan's image files from
# the page cache with posix_fadvise, so that they are read from the disk as
# on a first run; other files of the machine are left alone),
# OVERLAP_BENCH_SCANS (default "64:1500 256:500", rows:shots).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/batch_overlap.sh BIN_DIR}" && pwd)
RUNS=${OVERLAP_BENCH_RUNS:-5}
JOBS=${OVERLAP_BENCH_JOBS:-2}
MEMORY=${OVERLAP_BENCH_MEMORY:-64M 128M 256M}
COLD=${OVERLAP_BENCH_COLD:-0}
SCANS=${OVERLAP_BENCH_SCANS:-64:1500 256:500}
source "$(dirname "${BASH_SOURCE[0]}")/batch_common.sh"
require_programs "$BIN" makescan sinobatch
use_work_dir "${OVERLAP_BENCH_DIR:-}" sinobatch-overlap

clear_outputs() { find . -maxdepth 1 \( -name 's[0-9]*.sin' -o -name 's[0-9]*.tmp' -o -name '*.part' \) -delete; }

# Drops the image files of the current directory from the page cache.
evict() {
  /usr/bin/python3 -c '
import glob, os
for name in glob.glob("*.img"):
    fd = os.open(name, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)'
}

# Seconds of one run of sinobatch with the given options.
timed() {
  local start end
  clear_outputs
  [ "$COLD" = 1 ] && sync && evict
  start=$(date +%s.%N)
  "$BIN/sinobatch" --jobs "$JOBS" "$@" >"$WORK/last.out" 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

# "N blocks of up to L" from the plan line of the last run.
blocks() { grep -o 'in [0-9]* blocks\? of up to [0-9]*' "$WORK/last.out" | head -n 1 | sed 's/^in //'; }

bench_scan() {
  local rows=$1 shots=$2 dir="$WORK/scan-$1-$2"
  [ -f "$dir/output.log" ] ||
    "$BIN/makescan" "$dir" --width 2048 --rows "$rows" --shots "$shots" --i0-every 100 --seed 11 >/dev/null
  cd "$dir"
  echo
  local cache=warm
  [ "$COLD" = 1 ] && cache="cold (images dropped from the page cache before each run)"
  echo "scan: width 2048, $rows rows, $shots shots; $JOBS jobs, $RUNS runs of each kind; cache $cache"
  printf '%-10s %-34s %-34s %9s %9s %7s\n' "--memory" "blocks, read ahead" "blocks, --no-read-ahead" \
    "ahead s" "plain s" "gain"
  local memory
  for memory in $MEMORY; do
    local ahead=() plain=() plan_ahead plan_plain
    for _ in $(seq "$RUNS"); do
      ahead+=("$(timed --memory "$memory")")
      plan_ahead=$(blocks)
      plain+=("$(timed --memory "$memory" --no-read-ahead)")
      plan_plain=$(blocks)
    done
    # Both kinds must write the same bytes.
    mkdir -p "$WORK/plain"
    cp s[0-9]*.sin s[0-9]*.tmp "$WORK/plain/"
    timed --memory "$memory" >/dev/null
    for f in s[0-9]*.sin s[0-9]*.tmp; do
      cmp -s "$f" "$WORK/plain/$f" || { echo "$f differs with and without reading ahead" >&2; exit 1; }
    done
    rm -rf "$WORK/plain"
    local a p
    a=$(printf '%s\n' "${ahead[@]}" | median)
    p=$(printf '%s\n' "${plain[@]}" | median)
    printf '%-10s %-34s %-34s %9s %9s %6.2fx\n' "$memory" "$plan_ahead" "$plan_plain" "$a" "$p" \
      "$(awk -v a="$a" -v p="$p" 'BEGIN {print p / a}')"
  done
  clear_outputs
  cd "$WORK"
}

echo "sinobatch read-ahead bench in $WORK"
for scan in $SCANS; do
  bench_scan "${scan%:*}" "${scan#*:}"
done
