#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of the seed corpus.
# Fails, showing the report, on the first crash or sanitizer finding in our
# code. A finding whose fault lies inside the HDF5 library (the faulting
# frame and any buffer it names are the library's, as for a damaged global
# heap: docs/hostile-files.md) is shown and kept in fuzz/findings, and the
# target fuzzes on for the rest of its time.
set -uo pipefail
bin=$1
seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# Whether the report in the log $1 places the fault inside libhdf5: the
# first frame of the stack and of the allocation it names, past the
# sanitizer's, libFuzzer's and libc's own frames, lie in the library.
inside_hdf5() {
  awk '
    /^ *#[0-9]+ / {
      if ($0 ~ /__sanitizer|__interceptor|__asan|fuzzer::|libc\.so|in (malloc|calloc|realloc)|operator new/) next
      if (!seen[block]++) verdict = verdict ($0 ~ /libhdf5/ ? "h" : "o")
      next
    }
    /ERROR: |allocated by thread|located .* region/ { block++ }
    END { exit !(verdict != "" && verdict !~ /o/) }
  ' "$1"
}

for target in scan_log image_row whole_run hdf5_readers; do
  mkdir -p "$work/$target"
  cp "$top/fuzz/corpus/$target"/* "$work/$target/"
  echo "fuzz_$target: ${seconds}s"
  end=$((SECONDS + seconds))
  round=0
  while left=$((end - SECONDS)); ((left > 0)); do
    round=$((round + 1))
    log="$work/$target.$round.log"
    mkdir -p "$work/$round"
    # The programs' own messages go to standard output and error; keep them
    # out of the report, which libFuzzer writes to standard error.
    if "$bin/fuzz_$target" -max_total_time="$left" -close_fd_mask=1 -timeout=10 \
         -rss_limit_mb=4096 -artifact_prefix="$work/$round/" "$work/$target" >"$log" 2>&1; then
      tail -n 1 "$log"
      break
    fi
    if inside_hdf5 "$log"; then
      echo "fuzz_$target: a fault inside the HDF5 library (docs/hostile-files.md):"
      grep -m1 -E "ERROR" "$log"
      grep -m1 -E "^ *#[0-9]+ .*in H5[A-Za-z_]+ " "$log"
      mkdir -p "$top/fuzz/findings" && cp "$work/$round"/* "$top/fuzz/findings/" 2>/dev/null
      continue
    fi
    echo "fuzz_$target found a fault:"
    grep -v -E "^(#|INFO|MERGE|Done)" "$log" | grep -A40 -E "ERROR|runtime error|deadly|crash|timeout" | head -80
    ls "$work/$round"/* 2>/dev/null
    mkdir -p "$top/fuzz/findings" && cp "$work/$round"/* "$top/fuzz/findings/" 2>/dev/null
    status=1
    break
  done
done
exit $status
