#!/usr/bin/env bash
# Whole-volume bench of sinobatch: every layer of a synthetic scan, made by
# sinobatch, by a shell loop of sinoblock per layer, and set against what the
# disk and the logarithms alone cost. Prints a table of wall times (median of
# the runs) and peak memory.
#
#   bench/batch_volume.sh BIN_DIR
#
# BIN_DIR holds makescan, sinobatch and sinoblock. Settings from the
# environment: BATCH_BENCH_DIR (scratch directory; default a new one under
# /tmp, removed at the end), BATCH_BENCH_RUNS (runs per case, default 3),
# BATCH_BENCH_JOBS (sinobatch --jobs, default 2), BATCH_BENCH_SHOTS_256
# (shots of the 256-row scan, default 500: its outputs take
# 256 x shots x 2048 x 8 bytes, 2.1 GB at 500), BATCH_BENCH_MEMORY (the
# tight --memory case, default 128M).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/batch_volume.sh BIN_DIR}" && pwd)
RUNS=${BATCH_BENCH_RUNS:-3}
JOBS=${BATCH_BENCH_JOBS:-2}
SHOTS_256=${BATCH_BENCH_SHOTS_256:-500}
TIGHT=${BATCH_BENCH_MEMORY:-128M}
WIDTH=2048
source "$(dirname "${BASH_SOURCE[0]}")/batch_common.sh"
require_programs "$BIN" makescan sinobatch sinoblock
use_work_dir "${BATCH_BENCH_DIR:-}" sinobatch-bench
TIMER=""
[ -x /usr/bin/time ] && TIMER=/usr/bin/time

# Runs "$@" in the current directory; prints "seconds peak_kib" (peak "-"
# without GNU time). Output and messages go to $WORK/last.out.
measure() {
  if [ -n "$TIMER" ]; then
    "$TIMER" -f "%e %M" -o "$WORK/time.txt" "$@" >"$WORK/last.out" 2>&1
    tail -n 1 "$WORK/time.txt"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >"$WORK/last.out" 2>&1
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}') -"
  fi
}

clear_outputs() { find . -maxdepth 1 \( -name 's[0-9]*.sin' -o -name 's[0-9]*.tmp' -o -name 'sino.tmp' -o -name '*.part' -o -name 'w[0-9]*.bin' \) -delete; }

# Repeats a case RUNS times; prints "median_seconds max_peak_kib".
repeat() {
  local times=() peaks=() t p
  for _ in $(seq "$RUNS"); do
    clear_outputs
    read -r t p < <(measure "$@")
    times+=("$t")
    peaks+=("$p")
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  p=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1)
  echo "$t $p"
}

# The per-layer loop, as a user without sinobatch would run it.
cat >"$WORK/loop.sh" <<'EOF'
#!/usr/bin/env bash
set -e
bin=$1 last=$2
for layer in $(seq 0 "$last"); do
  "$bin/sinoblock" "$layer" >/dev/null 2>&1
  mv sino.tmp "$(printf 's%04d.tmp' "$layer")"
done
EOF
# The write bound: the same files and bytes, written from /dev/zero a row at
# a time (a buffer of a whole sinogram would cost dd more in page faults than
# the writing) in as many streams as sinobatch has jobs (writing to the file
# cache costs processor time, which the jobs share).
cat >"$WORK/write.sh" <<'EOF'
#!/usr/bin/env bash
set -e
files=$1 row_bytes=$2 rows=$3 streams=$4
seq 1 "$files" |
  xargs -P "$streams" -I{} dd if=/dev/zero of=w{}.bin bs="$row_bytes" count="$rows" status=none
EOF
# The read bound: every image file read once, in as many streams.
cat >"$WORK/read.sh" <<'EOF'
#!/usr/bin/env bash
set -e
find . -maxdepth 1 -name '*.img' -print0 | xargs -0 -P "$1" -n 64 cat >/dev/null
EOF
chmod +x "$WORK/loop.sh" "$WORK/write.sh" "$WORK/read.sh"

# The logarithms alone: layers x shots x width of them, on JOBS threads.
cat >"$WORK/logs.cpp" <<'EOF'
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
int main(int argc, char** argv)
{
    const long long count = std::atoll(argv[1]);
    const int jobs = std::atoi(argv[2]);
    std::vector<double> sums(static_cast<size_t>(jobs));
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) {
        pool.emplace_back([&, j] {
            double s = 0;
            for (long long i = j; i < count; i += jobs) {
                s += std::log(20000.0 / static_cast<double>(1000 + (i & 16383)));
            }
            sums[static_cast<size_t>(j)] = s;
        });
    }
    for (auto& t : pool) t.join();
    double s = 0;
    for (double v : sums) s += v;
    std::printf("%g\n", s);
}
EOF
"${CXX:-g++}" -O2 -ffp-contract=off -pthread -o "$WORK/logs" "$WORK/logs.cpp"

bench_scan() {
  local rows=$1 shots=$2 dir="$WORK/scan-$1-$2"
  if [ ! -f "$dir/output.log" ]; then
    "$BIN/makescan" "$dir" --width "$WIDTH" --rows "$rows" --shots "$shots" --i0-every 100 \
      --seed 11 >/dev/null
  fi
  cd "$dir"
  local images out_bytes sino_bytes
  images=$(find . -maxdepth 1 -name '*.img' | wc -l)
  sino_bytes=$((shots * WIDTH * 8))
  out_bytes=$((rows * sino_bytes))
  local in_mib
  in_mib=$(du -sm --apparent-size . | cut -f1)

  local batch tight loop read write logs
  batch=$(repeat "$BIN/sinobatch" --jobs "$JOBS")
  grep -m1 "in [0-9]* block" "$WORK/last.out" | sed 's/^/  default: /' >&2 || true
  # Check once that the batch and the per-layer program agree.
  mkdir -p "$WORK/check"
  for layer in 0 $((rows / 2)) $((rows - 1)); do
    cp "$(printf 's%04d.sin' "$layer")" "$WORK/check/"
  done
  tight=$(repeat "$BIN/sinobatch" --jobs "$JOBS" --memory "$TIGHT")
  grep -m1 "in [0-9]* block" "$WORK/last.out" | sed "s/^/  --memory $TIGHT: /" >&2 || true
  local loop_status=ok
  if [ "$images" -gt 2044 ]; then
    loop="- -"
    loop_status="sinoblock refuses more than 2043 images"
  else
    loop=$(repeat "$WORK/loop.sh" "$BIN" $((rows - 1)))
    for layer in 0 $((rows / 2)) $((rows - 1)); do
      cmp -s "$(printf 's%04d.sin' "$layer")" "$WORK/check/$(printf 's%04d.sin' "$layer")" ||
        { echo "layer $layer differs between sinobatch and sinoblock" >&2; exit 1; }
    done
  fi
  rm -rf "$WORK/check"
  read=$(repeat "$WORK/read.sh" "$JOBS")
  write=$(repeat "$WORK/write.sh" "$rows" $((WIDTH * 8)) "$shots" "$JOBS")
  logs=$(repeat "$WORK/logs" $((rows * shots * WIDTH)) "$JOBS")
  clear_outputs
  cd "$WORK"

  local t_batch t_tight t_loop t_read t_write t_logs
  t_batch=${batch% *}; t_tight=${tight% *}; t_loop=${loop% *}
  t_read=${read% *}; t_write=${write% *}; t_logs=${logs% *}
  echo
  echo "scan: width $WIDTH, $rows rows, $shots shots (I0 every 100), $images image files," \
    "$in_mib MiB read, $((out_bytes / 1048576)) MiB of sinograms written; $JOBS jobs, $RUNS runs"
  printf '%-46s %10s %14s\n' "case" "wall s" "peak RSS MiB"
  row() { printf '%-46s %10s %14s\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN {print (k == "-" ? "-" : sprintf("%.0f", k / 1024))}')"; }
  row "sinobatch (default --memory)" "$t_batch" "${batch#* }"
  row "sinobatch --memory $TIGHT" "$t_tight" "${tight#* }"
  if [ "$loop_status" = ok ]; then
    row "sinoblock per layer (shell loop)" "$t_loop" "${loop#* }"
  else
    printf '%-46s %s\n' "sinoblock per layer (shell loop)" "$loop_status"
  fi
  row "read bound (cat every image, $JOBS streams)" "$t_read" "${read#* }"
  row "write bound (dd the same bytes, $JOBS streams)" "$t_write" "${write#* }"
  row "logarithms alone ($JOBS threads)" "$t_logs" "${logs#* }"
  awk -v b="$t_batch" -v t="$t_tight" -v l="$t_loop" -v r="$t_read" -v w="$t_write" -v g="$t_logs" \
    -v ok="$loop_status" 'BEGIN {
      bound = (r > w ? r : w) + g
      printf "bound max(read, write) + logs: %.2f s; sinobatch / bound: %.2f (tight %.2f; target <= 2)\n", bound, b / bound, t / bound
      if (ok == "ok") printf "per-layer loop / sinobatch: %.2f (target >= 3)\n", l / b
    }'
}

echo "sinobatch whole-volume bench in $WORK"
bench_scan 64 1500
bench_scan 256 "$SHOTS_256"
