#!/usr/bin/env bash
# The refined centre estimate: its time on the medium scan's sinogram
# (2048 px x 1500 shots) against the summary's estimate, and its accuracy
# over makescan scans with random sub-pixel axis offsets within 3/8 of the
# width, beside the summary's estimate on the same scans. Prints Markdown.
#
#   bench/centre_refined.sh BIN_DIR
#
# BIN_DIR holds makescan, sinoblock, sinoview, runstats and centre_bench.
# Environment:
#   BENCH_RUNS          timed runs of sinoview centre (default 7)
#   BENCH_CENTRE_SCANS  scans of the accuracy table (default 60, at least 50)
#   BENCH_DIR           directory for the scans (kept and reused when given)
#   BENCH_OUT           also write the tables to this file
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/centre_refined.sh BIN_DIR" >&2
    exit 2
fi
BIN=$(cd "$1" && pwd)
RUNS=${BENCH_RUNS:-7}
SCANS=${BENCH_CENTRE_SCANS:-60}
if [ "$SCANS" -lt 50 ]; then
    echo "bench: BENCH_CENTRE_SCANS must be at least 50" >&2
    exit 2
fi
for tool in makescan sinoblock sinoview runstats centre_bench; do
    if [ ! -x "$BIN/$tool" ]; then
        echo "bench: $BIN/$tool is missing; build with -DSINO_BENCH=ON" >&2
        exit 2
    fi
done
if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR/centre
    mkdir -p "$WORK"
    TEMPORARY=0
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/sinobench-centre.XXXXXX")
    TEMPORARY=1
fi
REPORT=$(mktemp "${TMPDIR:-/tmp}/sinobench-centre-report.XXXXXX")
cleanup() {
    rm -f "$REPORT"
    if [ "$TEMPORARY" = 1 ]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
say() { echo "$@" >&2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---- time on the medium scan's sinogram ----------------------------------------
# The medium scan of bench/run.sh: 2048 px, 64 rows, 1500 shots, layer 32.
medium=$WORK/medium
args="--width 2048 --rows 64 --shots 1500 --i0-every 100 --axis-offset 3.5 --comment-length 32 --seed 1"
if [ ! -f "$medium/.makescan" ] || [ "$(cat "$medium/.makescan")" != "$args" ]; then
    rm -rf "$medium"
    say "bench: writing the medium scan ($args)"
    # shellcheck disable=SC2086
    "$BIN/makescan" "$medium" $args >/dev/null
    echo "$args" >"$medium/.makescan"
fi
(cd "$medium" && "$BIN/sinoblock" 32 >/dev/null 2>&1)
say "bench: sinoview centre on the medium sinogram, $RUNS runs"
"$BIN/sinoview" centre "$medium/s0032.sin" >"$WORK/medium.out"
walls=""
for ((k = 0; k < RUNS; k++)); do
    line=$("$BIN/runstats" "$medium" "$BIN/sinoview" centre s0032.sin)
    walls="$walls $(echo "$line" | tr ' ' '\n' | awk -F= '$1 == "wall_s" { print $2 * 1000 }')"
    cpu=$(echo "$line" | tr ' ' '\n' | awk -F= '$1 == "user_s" || $1 == "sys_s" { s += $2 } END { print s * 1000 }')
    cpus="${cpus:-} $cpu"
done
wall_ms=$(echo "$walls" | tr ' ' '\n' | grep . | median)
cpu_ms=$(echo "$cpus" | tr ' ' '\n' | grep . | median)
part_ms=$("$BIN/centre_bench" --benchmark_filter='BM_SearchCentre/2048$' --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "\"BM_SearchCentre/2048_median\"" { print $4 }')
truth=$(awk 'BEGIN { printf "%.4f", 2047 / 2 + 3.5 }')
refined=$(head -1 "$WORK/medium.out" | awk '{ print $2 }')
part=$(sed -n 4p "$medium/sino.tmp")

# ---- accuracy over random offsets ------------------------------------------------
say "bench: $SCANS scans with random sub-pixel axis offsets"
ROWS_FILE=$WORK/accuracy.txt
: >"$ROWS_FILE"
awk -v n="$SCANS" 'BEGIN {
    srand(20261212)
    for (k = 0; k < n; k++) {
        w = (k % 2 == 0) ? 512 : 1024
        printf "%d %d %.3f\n", k, w, (2 * rand() - 1) * 0.375 * w
    }
}' | while read -r k w offset; do
    dir=$WORK/scan$k
    if [ ! -f "$dir/sino.tmp" ]; then
        "$BIN/makescan" "$dir" --width "$w" --rows 1 --shots 360 --i0-every 40 \
            --axis-offset "$offset" --seed "$((k + 1))" >/dev/null
        (cd "$dir" && "$BIN/sinoblock" 0 >/dev/null 2>&1)
    fi
    out=$("$BIN/sinoview" centre "$dir/s0000.sin")
    refined_k=$(echo "$out" | head -1 | awk '{ print $2 }')
    confidence=$(echo "$out" | awk '/^confidence:/ { print $2 }')
    warned=$(echo "$out" | grep -c '^warning' || true)
    part_k=$(sed -n 4p "$dir/sino.tmp")
    echo "$k $w $offset $refined_k $part_k $confidence $warned" >>"$ROWS_FILE"
done

{
    echo "Refined centre (\`sinoview centre\`, default range: every centre where the row and its"
    echo "mirror overlap by a quarter of the width)."
    echo
    echo "Time on the medium scan's sinogram (layer 32: 2048 px x 1500 shots, 23.4 MiB), median"
    echo "of $RUNS runs of the whole program (reading the file included):"
    echo
    echo "| estimate | wall ms | processor ms | centre found | truth |"
    echo "|---|---:|---:|---:|---:|"
    printf "| sinoview centre (refined, whole sinogram) | %.1f | %.1f | %s | %s |\n" "$wall_ms" "$cpu_ms" "$refined" "$truth"
    printf "| summary's estimate (SearchCentre, 2 profiles; centre_bench median) | %.2f | | %s | %s |\n" "$part_ms" "$part" "$truth"
    echo
    echo "Accuracy over $SCANS makescan scans (1 row, 360 shots, I0 every 40, noise on), widths"
    echo "512 and 1024 alternating, axis offsets drawn uniformly within +-3/8 of the width (awk"
    echo "srand(20261212)); error = estimate - true axis, pixels:"
    echo
    # Absolute errors, refined and summary, one pair per scan.
    errors=$(awk '{ t = ($2 - 1) / 2 + $3; r = $4 - t; p = $5 - t
                    printf "%.6f %.6f %d\n", r < 0 ? -r : r, p < 0 ? -p : p, $7 }' "$ROWS_FILE")
    stats() { # column
        echo "$errors" | awk -v c="$1" '{ print $c }' | sort -g |
            awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                      printf "%.3f %.3f", m, v[NR] }'
    }
    read -r rmed rmax <<<"$(stats 1)"
    read -r pmed pmax <<<"$(stats 2)"
    r10=$(echo "$errors" | awk '$1 <= 0.1' | wc -l)
    p05=$(echo "$errors" | awk '$2 <= 0.5' | wc -l)
    warned=$(echo "$errors" | awk '$3 > 0' | wc -l)
    echo "| estimate | median abs error | worst abs error | within 0.1 px | within 0.5 px |"
    echo "|---|---:|---:|---:|---:|"
    echo "| refined | $rmed | $rmax | $r10 of $SCANS | |"
    echo "| summary (line 4) | $pmed | $pmax | | $p05 of $SCANS |"
    echo
    echo "Scans with a warning from the refined estimate: $warned."
    echo
    echo "<details><summary>Every scan</summary>"
    echo
    echo "| scan | width | offset px | truth | refined | error | confidence | summary | error |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    awk '{ truth = ($2 - 1) / 2 + $3
           printf "| %d | %d | %.3f | %.3f | %.2f | %+.3f | %s | %.1f | %+.1f |\n", $1, $2, $3, truth, $4, $4 - truth, $6, $5, $5 - truth }' "$ROWS_FILE"
    echo
    echo "</details>"
} >"$REPORT"
cat "$REPORT"
if [ -n "${BENCH_OUT:-}" ]; then
    cat "$REPORT" >>"$BENCH_OUT"
fi
