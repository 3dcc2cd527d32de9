#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of the seed corpus.
# Fails, showing the report, on the first crash or sanitizer finding.
set -uo pipefail
bin=$1
seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in scan_log image_row whole_run hdf5_readers; do
  mkdir -p "$work/$target"
  cp "$top/fuzz/corpus/$target"/* "$work/$target/"
  echo "fuzz_$target: ${seconds}s"
  # The programs' own messages go to standard output and error; keep them out
  # of the report, which libFuzzer writes to standard error.
  if ! "$bin/fuzz_$target" -max_total_time="$seconds" -close_fd_mask=1 -timeout=10 \
       -rss_limit_mb=4096 -artifact_prefix="$work/" "$work/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz_$target found a fault:"
    grep -v -E "^(#|INFO|MERGE|Done)" "$work/$target.log" | grep -A40 -E "ERROR|runtime error|deadly|crash|timeout" | head -80
    ls "$work"/crash-* "$work"/timeout-* "$work"/leak-* 2>/dev/null
    mkdir -p "$top/fuzz/findings" && cp "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$top/fuzz/findings/" 2>/dev/null
    status=1
  else
    tail -n 1 "$work/$target.log"
  fi
done
exit $status
