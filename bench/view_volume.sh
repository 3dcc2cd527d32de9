#!/usr/bin/env bash
# sinoview volume on a volume of sinorecon's shape (float32 slices of N x N,
# as a TIFF stack and as an HDF5 file with a chunk per slice): the time of
# the picture and the process's peak resident memory, which holds one slice
# and two planes across the slices, never the volume. Prints Markdown.
#
#   bench/view_volume.sh BIN_DIR [SLICES N]     (default 256 slices of 512 x 512)
#
# Environment: VOLUME_BENCH_DIR (scratch, kept; default a new directory under
# /tmp, removed at the end), VOLUME_BENCH_RUNS (timed runs each, default 5).
# The volume is written by Debian's python3 with h5py and tifffile; the
# times are of a warm page cache.
set -euo pipefail

BIN=$(cd "${1:?usage: bench/view_volume.sh BIN_DIR [SLICES N]}" && pwd)
SLICES=${2:-256}
N=${3:-512}
RUNS=${VOLUME_BENCH_RUNS:-5}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/batch_common.sh"
require_programs "$BIN" sinoview
use_work_dir "${VOLUME_BENCH_DIR:-}" volume-bench

mkdir -p "$WORK/rec"
/usr/bin/python3 - "$WORK" "$SLICES" "$N" <<'PY'
import sys
import h5py, numpy as np, tifffile
work, slices, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1)
with h5py.File(f"{work}/volume.h5", "w") as f:
    data = f.create_dataset("/exchange/data", shape=(slices, n, n), dtype="f4", chunks=(1, n, n))
    data.attrs["axes"] = "z:y:x"
    for z in range(slices):
        s = rng.random((n, n), dtype=np.float32)
        data[z] = s
        tifffile.imwrite(f"{work}/rec/recon_{z:04d}.tif", s)
PY

echo "| input | $SLICES slices of $N x $N | median seconds of $RUNS | peak RSS MiB |"
echo "|---|---|---|---|"
for input in volume.h5 rec; do
  times=""
  rss=0
  for _ in $(seq "$RUNS"); do
    line=$(cd "$WORK" && /usr/bin/time -f "%e %M" "$BIN/sinoview" volume "$input" -o planes.png 2>&1 >/dev/null | tail -1)
    times+="${line% *}"$'\n'
    rss=$(( ${line#* } > rss ? ${line#* } : rss ))
  done
  echo "| $input | $(du -sm "$WORK/$input" | cut -f1) MiB | $(printf '%s' "$times" | median) | $((rss / 1024)) |"
done
