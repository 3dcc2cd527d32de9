#!/usr/bin/env bash
# The Python module beside the programs on the medium scan (bench/python_module.py).
#
#   bench/python_module.sh BIN_DIR
#
# BIN_DIR holds makescan, sinobatch, sinorecon and recon_bench; the module is BIN_DIR/../python.
# Settings: PY_BENCH_DIR (scratch directory, kept; default a new one under
# /tmp, removed at the end), PY_BENCH_RUNS (default 3), PY_BENCH_LAYERS (default 16).
set -euo pipefail

BIN=$(cd "${1:?usage: bench/python_module.sh BIN_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAYERS=${PY_BENCH_LAYERS:-16}
source "$HERE/batch_common.sh"
require_programs "$BIN" makescan sinobatch sinorecon recon_bench
[ -f "$(ls "$BIN"/../python/sinotools*.so 2>/dev/null | head -1)" ] || { echo "no Python module in $BIN/../python" >&2; exit 1; }
use_work_dir "${PY_BENCH_DIR:-}" python-bench

SCAN=$WORK/medium
ARGS="--width 2048 --rows 64 --shots 1500 --i0-every 100 --axis-offset 3.5 --seed 1"
if [ "$(cat "$SCAN/.makescan" 2>/dev/null)" != "$ARGS" ] || [ ! -f "$SCAN/$(printf 's%04d.sin' $((LAYERS - 1)))" ]; then
  rm -rf "$SCAN"
  # shellcheck disable=SC2086
  "$BIN/makescan" "$SCAN" $ARGS >/dev/null
  (cd "$SCAN" && "$BIN/sinobatch" --layers "0:$((LAYERS - 1))" --quiet)
  echo "$ARGS" >"$SCAN/.makescan"
fi
PYTHONPATH="$BIN/../python" /usr/bin/python3 "$HERE/python_module.py" "$BIN" "$SCAN" "$LAYERS" "${PY_BENCH_RUNS:-3}"
