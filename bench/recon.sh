#!/usr/bin/env bash
# The reconstruction alone (sinograms already in memory) on the medium scan's
# geometry: 2048-pixel rows, 1500 shots, slices of 2048 x 2048, 16 and 64
# layers on every core, the fast and the direct method, beside the gridding
# peer unpadded and padded (PEER_PAD=1), interleaved, medians of the runs.
# Then the accuracy of each against a known phantom (bench/recon_accuracy.py).
# Prints Markdown.
#
#   bench/recon.sh BIN_DIR
#
# BIN_DIR holds makescan, sinobatch and recon_bench. Settings from the
# environment: RECON_BENCH_DIR (scratch directory, kept; default a new one
# under /tmp, removed at the end), RECON_BENCH_RUNS (rounds, default 3),
# RECON_BENCH_DIRECT_RUNS (rounds of the direct method, which takes about
# 2 s per slice on two cores; default 1), SINO_SHARED (the shared folder
# beside the repository, default REPO/../shared).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/recon.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${RECON_BENCH_RUNS:-3}
DIRECT_RUNS=${RECON_BENCH_DIRECT_RUNS:-1}
SHARED=${SINO_SHARED:-$HERE/../../shared}
JOBS=$(nproc)
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinobatch recon_bench
use_work_dir "${RECON_BENCH_DIR:-}" recon-bench

PEER=""
if [ -x "$SHARED/peers/gridrec/build.sh" ]; then
  PEER=$("$SHARED/peers/gridrec/build.sh" "$BIN/../gridrec-peer" | tail -n 1)
else
  echo "peer absent"
fi

# Makes the scan DIR with makescan ARGS and the sinograms of layers 0 to
# LAST with sinobatch, unless DIR already holds them.
make_scan() {
  local dir=$1 last=$2 args=$3
  if [ ! -f "$dir/$(printf 's%04d.sin' "$last")" ] || [ "$(cat "$dir/.makescan" 2>/dev/null)" != "$args" ]; then
    rm -rf "$dir"
    # shellcheck disable=SC2086
    "$BIN/makescan" "$dir" $args >/dev/null
    (cd "$dir" && "$BIN/sinobatch" --layers "0:$last" --quiet)
    echo "$args" >"$dir/.makescan"
  fi
}

SCAN=$WORK/medium
ARGS="--width 2048 --rows 64 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
make_scan "$SCAN" 63 "$ARGS"
CENTRE=1027  # (2048 - 1) / 2 + 3.5
cd "$SCAN"

# Ours: "wall cpu" of recon_bench; the whole line goes to $WORK/METHOD-COUNT.line.
ours() {
  local method=$1 count=$2 line
  line=$("$BIN/recon_bench" "$method" 2048 $CENTRE "$JOBS" 1 - $(files "$count"))
  echo "$line" >"$WORK/$method-$count.line"
  echo "$line" | awk '{for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]} print v["wall_s"], v["cpu_s"]}'
}

# The peer: its own wall time of the reconstruction, and its processor time
# less what the process had used when its threads started (reading and
# converting the sinograms), read from /proc every 5 ms.
peer() {
  local pad=$1 count=$2 tpid pid="" before=0
  /usr/bin/time -f "%U %S" -o "$WORK/peer.time" env PEER_PAD="$pad" \
    "$PEER" 2048 1500 $CENTRE "$JOBS" - $(files "$count") >"$WORK/peer.out" &
  tpid=$!
  while [ -z "$pid" ] && kill -0 "$tpid" 2>/dev/null; do
    pid=$(pgrep -P "$tpid" || true)
  done
  while [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; do
    if [ "$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)" -gt 1 ]; then
      before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      break
    fi
    sleep 0.005
  done
  wait "$tpid"
  awk -v b="$before" -v k="$(getconf CLK_TCK)" -v t="$(cat "$WORK/peer.time")" \
    '/gridrec/ {split(t, u, " "); print $(NF - 1), u[1] + u[2] - b / k}' "$WORK/peer.out"
}

files() { for ((i = 0; i < $1; i++)); do printf 's%04d.sin ' "$i"; done; }

# Runs every case of a slice count RUNS times, the order rotated each round;
# prints "case median_wall median_cpu" per case.
round_robin() {
  local count=$1 r c cases=(fast)
  [ -n "$PEER" ] && cases+=(peer peer-padded)
  : >"$WORK/times-$count"
  for ((r = 0; r < RUNS; r++)); do
    for ((c = 0; c < ${#cases[@]}; c++)); do
      local name=${cases[$(((c + r) % ${#cases[@]}))]}
      case $name in
        fast) echo "fast $(ours fast "$count")" ;;
        peer) echo "peer $(peer 0 "$count")" ;;
        peer-padded) echo "peer-padded $(peer 1 "$count")" ;;
      esac >>"$WORK/times-$count"
    done
    if ((r < DIRECT_RUNS)); then
      echo "direct $(ours direct "$count")" >>"$WORK/times-$count"
    fi
  done
  for name in fast direct "${cases[@]:1}"; do
    local wall cpu
    wall=$(awk -v n="$name" '$1 == n {print $2}' "$WORK/times-$count" | median)
    cpu=$(awk -v n="$name" '$1 == n {print $3}' "$WORK/times-$count" | median)
    echo "$name $wall $cpu"
  done
}

echo "## Reconstruction: fast, direct and the gridding peer"
echo
echo "$JOBS cores; scan: makescan $ARGS, sinograms by sinobatch (2048 x 1500 each);"
echo "slices 2048 x 2048 at centre $CENTRE; medians of $RUNS rounds ($DIRECT_RUNS for direct)."
echo
echo "| layers | method | wall s | processor s | wall s per slice | processor s per slice | x padded peer (wall) |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for count in 16 64; do
  round_robin "$count" >"$WORK/medians-$count"
  padded=$(awk '$1 == "peer-padded" {print $2}' "$WORK/medians-$count")
  while read -r name wall cpu; do
    label=$name
    [ "$name" = peer ] && label="peer, unpadded"
    [ "$name" = peer-padded ] && label="peer, padded (PEER_PAD=1)"
    awk -v c="$count" -v l="$label" -v w="$wall" -v p="$cpu" -v pad="${padded:-}" 'BEGIN {
      printf "| %d | %s | %.2f | %.2f | %.3f | %.3f | %s |\n", c, l, w, p, w / c, p / c,
        (pad == "" ? "-" : sprintf("%.2f", w / pad)) }'
  done <"$WORK/medians-$count"
done
echo
echo "Where the processor time goes (seconds per slice, last run of 64 layers; plan: once per run, wall):"
echo
echo "| method | plan | filter + row transforms | spreading (direct: back-projection) | 2-D FFT | deapodise + crop | mask | workspace MiB per worker |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for method in fast direct; do
  awk -v m="$method" '{for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}
    n = v["slices"]
    printf "| %s | %.3f | %.4f | %.4f | %.4f | %.4f | %.4f | %.1f |\n", m, v["plan_s"], v["filter_s"] / n,
      v["spread_s"] / n, v["transform_s"] / n, v["deapodise_s"] / n, v["mask_s"] / n, v["workspace_mib"]}' \
    "$WORK/$method-64.line"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared)."
echo
# makescan's phantom is known in closed form for a one-row scan (z = 0).
ONE=$WORK/one-row
make_scan "$ONE" 0 "--width 2048 --rows 1 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
/usr/bin/python3 "$HERE/recon_accuracy.py" "$BIN" "$WORK" "$ONE" "$JOBS" ${PEER:+"$PEER"}
