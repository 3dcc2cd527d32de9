#!/usr/bin/env bash
# sinorecon from the scan's images (reading, the centre pass, the sinograms,
# the slices, the writing) on the medium scan's geometry: 2048-pixel rows,
# 1500 shots, slices of 2048 x 2048, 16 and 64 layers, every core; beside
# the gridding peer, unpadded and padded (PEER_PAD=1), on the sinograms of
# the same layers (its reconstruction alone, as it reports it), and
# sinorecon --method direct once. Interleaved rounds, medians. Prints Markdown.
#
#   bench/sinorecon.sh BIN_DIR
#
# BIN_DIR holds makescan, sinobatch and sinorecon. Settings from the
# environment: SINORECON_BENCH_DIR (scratch directory, kept; default a new
# one under /tmp, removed at the end), SINORECON_BENCH_RUNS (rounds, default
# 3), SINO_SHARED (the shared folder beside the repository).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/sinorecon.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUNS=${SINORECON_BENCH_RUNS:-3}
SHARED=${SINO_SHARED:-$HERE/../../shared}
JOBS=$(nproc)
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinobatch sinorecon
use_work_dir "${SINORECON_BENCH_DIR:-}" sinorecon-bench

PEER=""
if [ -x "$SHARED/peers/gridrec/build.sh" ]; then
  PEER=$("$SHARED/peers/gridrec/build.sh" "$BIN/../gridrec-peer" | tail -n 1)
else
  echo "peer absent"
fi

SCAN=$WORK/medium
ARGS="--width 2048 --rows 64 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
if [ "$(cat "$SCAN/.makescan" 2>/dev/null)" != "$ARGS" ]; then
  rm -rf "$SCAN"
  # shellcheck disable=SC2086
  "$BIN/makescan" "$SCAN" $ARGS >/dev/null
  (cd "$SCAN" && "$BIN/sinobatch" --layers 0:63 --quiet)
  echo "$ARGS" >"$SCAN/.makescan"
fi
CENTRE=1027  # (2048 - 1) / 2 + 3.5
cd "$SCAN"

# "wall cpu" of a whole sinorecon run over layers 0 to COUNT - 1.
ours() {
  local count=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$WORK/ours.time" \
    "$BIN/sinorecon" --quiet --jobs "$JOBS" --layers "0:$((count - 1))" "$@" >/dev/null
  awk '{print $1, $2 + $3}' "$WORK/ours.time"
}

# "wall cpu" of sinobatch making the same layers' sinograms as float32 TIFF:
# the share of a sinorecon run that is reading the images and making sinograms.
sinograms() {
  local count=$1
  rm -rf "$WORK/sinograms"
  mkdir -p "$WORK/sinograms"
  /usr/bin/time -f "%e %U %S" -o "$WORK/sinograms.time" \
    "$BIN/sinobatch" --quiet --jobs "$JOBS" --layers "0:$((count - 1))" --format tiff \
    --output-dir "$WORK/sinograms" >/dev/null
  awk '{print $1, $2 + $3}' "$WORK/sinograms.time"
}

# The peer's own wall time of its reconstruction, and its whole processor time.
peer() {
  local pad=$1 count=$2
  /usr/bin/time -f "%U %S" -o "$WORK/peer.time" env PEER_PAD="$pad" \
    "$PEER" 2048 1500 $CENTRE "$JOBS" - $(files "$count") >"$WORK/peer.out"
  awk -v t="$(cat "$WORK/peer.time")" '/gridrec/ {split(t, u, " "); print $(NF - 1), u[1] + u[2]}' \
    "$WORK/peer.out"
}

files() { for ((i = 0; i < $1; i++)); do printf 's%04d.sin ' "$i"; done; }

round_robin() {
  local count=$1 r c cases=(fit fixed sinograms)
  [ -n "$PEER" ] && cases+=(peer peer-padded)
  : >"$WORK/times-$count"
  for ((r = 0; r < RUNS; r++)); do
    for ((c = 0; c < ${#cases[@]}; c++)); do
      local name=${cases[$(((c + r) % ${#cases[@]}))]}
      case $name in
        fit) echo "fit $(ours "$count")" ;;
        fixed) echo "fixed $(ours "$count" --centre $CENTRE)" ;;
        sinograms) echo "sinograms $(sinograms "$count")" ;;
        peer) echo "peer $(peer 0 "$count")" ;;
        peer-padded) echo "peer-padded $(peer 1 "$count")" ;;
      esac >>"$WORK/times-$count"
    done
  done
  echo "direct $(ours "$count" --centre $CENTRE --method direct)" >>"$WORK/times-$count"
  for name in "${cases[@]}" direct; do
    local wall cpu
    wall=$(awk -v n="$name" '$1 == n {print $2}' "$WORK/times-$count" | median)
    cpu=$(awk -v n="$name" '$1 == n {print $3}' "$WORK/times-$count" | median)
    echo "$name $wall $cpu"
  done
}

echo "## sinorecon from the images, beside the gridding peer"
echo
echo "$JOBS cores; scan: makescan $ARGS; slices 2048 x 2048; medians of $RUNS rounds"
echo "(direct: one run). sinorecon's times are whole runs: reading the images, the"
echo "centre pass (fit), the sinograms, the slices, writing rec/; the peer's are its"
echo "reconstruction alone, on the sinograms already made."
echo
echo "| layers | what | wall s | processor s | wall s per slice | processor s per slice | x padded peer (wall) |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for count in 16 64; do
  round_robin "$count" >"$WORK/medians-$count"
  padded=$(awk '$1 == "peer-padded" {print $2}' "$WORK/medians-$count")
  while read -r name wall cpu; do
    case $name in
      fit) label="sinorecon (--centre fit)" ;;
      fixed) label="sinorecon --centre $CENTRE" ;;
      direct) label="sinorecon --centre $CENTRE --method direct" ;;
      sinograms) label="sinobatch --format tiff (the sinograms alone)" ;;
      peer) label="peer, unpadded" ;;
      *) label="peer, padded (PEER_PAD=1)" ;;
    esac
    awk -v c="$count" -v l="$label" -v w="$wall" -v p="$cpu" -v pad="${padded:-}" 'BEGIN {
      printf "| %d | %s | %.2f | %.2f | %.3f | %.3f | %s |\n", c, l, w, p, w / c, p / c,
        (pad == "" ? "-" : sprintf("%.2f", w / pad)) }'
  done <"$WORK/medians-$count"
done
