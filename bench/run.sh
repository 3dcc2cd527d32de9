#!/usr/bin/env bash
# Benchmarks of sinostream, sinoblock and sinolarge against the lower-bound
# program, on synthetic scans written by makescan. Prints Markdown tables.
#
#   bench/run.sh BIN_DIR
#
# BIN_DIR holds the programs, makescan, lower_bound, runstats and centre_bench
# (`make bench` builds them in build-bench/bin). Environment:
#   BENCH_RUNS   timed runs per program and scan (default 7, at least 5)
#   BENCH_SCANS  scans to run, of: small medium large long (default: all)
#   BENCH_DIR    directory for the scans; kept and reused by later runs when
#                given, else a temporary directory removed at the end
#   BENCH_OUT    also write the tables to this file
#
# Every run is timed by runstats (fork, exec, wait4; /proc/PID/io read
# before the child is reaped). A round runs the lower bounds and the programs
# once each, in an order that rotates from round to round, so that a slow
# spell of the machine weighs on all of them alike; each program's ratio is
# the median over the rounds of its time divided by the lower bound's time in
# the same round.
# Caches are warm: one untimed run of everything precedes the timed rounds.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/run.sh BIN_DIR" >&2
    exit 2
fi
BIN=$(cd "$1" && pwd)
RUNS=${BENCH_RUNS:-7}
SCANS=${BENCH_SCANS:-"small medium large long"}
if [ "$RUNS" -lt 5 ]; then
    echo "bench: BENCH_RUNS must be at least 5" >&2
    exit 2
fi
for tool in makescan lower_bound runstats centre_bench sinostream sinoblock sinolarge; do
    if [ ! -x "$BIN/$tool" ]; then
        echo "bench: $BIN/$tool is missing; build with -DSINO_BENCH=ON" >&2
        exit 2
    fi
done

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
    WORK=$(cd "$WORK" && pwd)
    TEMPORARY=0
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/sinobench.XXXXXX")
    TEMPORARY=1
fi
REPORT=$(mktemp "${TMPDIR:-/tmp}/sinobench-report.XXXXXX")
RAW=$(mktemp "${TMPDIR:-/tmp}/sinobench-raw.XXXXXX")
cleanup() {
    rm -f "$REPORT" "$RAW"
    if [ "$TEMPORARY" = 1 ]; then
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

# name width rows shots i0-every layer
scan_shape() {
    case $1 in
    small) echo "512 8 360 30 4" ;;
    medium) echo "2048 64 1500 100 32" ;;
    large) echo "4000 8 3000 100 4" ;;
    long) echo "4000 8 12000 100 4" ;;
    *) echo "bench: unknown scan $1" >&2; exit 2 ;;
    esac
}

# Images of the series: image 1, the shots, an I0 image after every K shots,
# and the two images after the last logged one.
scan_total() {
    local shots=$3 every=$4
    echo $((1 + shots + (shots + every - 1) / every + 2))
}

say() { echo "$@" >&2; }

# ---- scans ------------------------------------------------------------------
# Written two at a time (two cores); a scan whose stamp matches is reused.
pending=0
for scan in $SCANS; do
    read -r width rows shots every layer <<<"$(scan_shape "$scan")"
    args="--width $width --rows $rows --shots $shots --i0-every $every --axis-offset 3.5 --comment-length 32 --seed 1"
    dir=$WORK/$scan
    if [ -f "$dir/.makescan" ] && [ "$(cat "$dir/.makescan")" = "$args" ] && [ -f "$dir/output.log" ]; then
        say "bench: reusing $dir"
        continue
    fi
    rm -rf "$dir"
    if [ "$pending" -ge 2 ]; then
        wait -n
        pending=$((pending - 1))
    fi
    say "bench: writing the $scan scan ($args)"
    # shellcheck disable=SC2086
    ( "$BIN/makescan" "$dir" $args >/dev/null && echo "$args" >"$dir/.makescan" ) &
    pending=$((pending + 1))
done
wait
for scan in $SCANS; do
    if [ ! -f "$WORK/$scan/.makescan" ]; then
        say "bench: makescan failed for the $scan scan"
        exit 1
    fi
done

# ---- programs ----------------------------------------------------------------
# Arguments of each entry for a layer; "-" where the program refuses the scan:
# sinostream and sinoblock take at most 9000 images, and sinoblock, which
# keeps every image open, at most 2043.
entry_args() {
    local entry=$1 layer=$2 total=$3
    case $entry in
    lower) echo "lower_bound $layer" ;;
    lower_c) echo "lower_bound $layer --centre" ;;
    lower_h) echo "lower_bound $layer --centre --hold" ;;
    sinostream) [ "$total" -le 9000 ] && echo "sinostream $layer 0" || echo "-" ;;
    sinoblock) [ "$total" -le 2043 ] && echo "sinoblock $layer" || echo "-" ;;
    sinolarge) echo "sinolarge $layer" ;;
    esac
}
# The yardstick of each program: the walk alone, or the walk and the centre.
reference_of() {
    case $1 in
    sinostream | lower) echo lower ;;
    lower_h) echo lower_h ;;
    *) echo lower_c ;;
    esac
}
ENTRIES="lower lower_c lower_h sinostream sinoblock sinolarge"

run_one() { # scan entry round
    local scan=$1 entry=$2 round=$3 layer total cmd
    read -r _ _ _ _ layer <<<"$(scan_shape "$scan")"
    total=$(scan_total $(scan_shape "$scan"))
    cmd=$(entry_args "$entry" "$layer" "$total")
    [ "$cmd" = "-" ] && return 0
    # shellcheck disable=SC2086
    set -- $cmd
    local prog=$1
    shift
    # Every run creates its sinogram afresh: truncating the file that the run
    # before has just written would wait for its write-back to the disk.
    rm -f "$WORK/$scan"/s[0-9]*.sin "$WORK/$scan"/lower[0-9]*.sin "$WORK/$scan/sino.tmp"
    local line
    line=$("$BIN/runstats" "$WORK/$scan" "$BIN/$prog" "$@")
    case $line in
    status=0\ *) ;;
    *)
        say "bench: $prog $* failed in the $scan scan: $line"
        exit 1
        ;;
    esac
    echo "$scan $entry $round $line" >>"$RAW"
}

# System calls of one run, counted by strace (not timed).
syscalls_of() { # scan entry
    local scan=$1 entry=$2 layer total cmd out
    read -r _ _ _ _ layer <<<"$(scan_shape "$scan")"
    total=$(scan_total $(scan_shape "$scan"))
    cmd=$(entry_args "$entry" "$layer" "$total")
    if [ "$cmd" = "-" ] || ! command -v strace >/dev/null; then
        echo "-"
        return
    fi
    # shellcheck disable=SC2086
    set -- $cmd
    local prog=$1
    shift
    out=$(mktemp "${TMPDIR:-/tmp}/sinobench-strace.XXXXXX")
    (cd "$WORK/$scan" && strace -f -c -o "$out" "$BIN/$prog" "$@" >/dev/null 2>&1) || true
    awk '$NF == "total" { print $4 }' "$out"
    rm -f "$out"
}

for scan in $SCANS; do
    say "bench: $scan scan: warm-up run, then $RUNS timed rounds"
    for entry in $ENTRIES; do
        run_one "$scan" "$entry" 0
    done
    entries=($ENTRIES)
    for ((round = 1; round <= RUNS; round++)); do
        for ((k = 0; k < ${#entries[@]}; k++)); do
            run_one "$scan" "${entries[$(((k + round) % ${#entries[@]}))]}" "$round"
        done
    done
    for entry in "${entries[@]}"; do
        echo "$scan $entry syscalls $(syscalls_of "$scan" "$entry")" >>"$RAW"
    done
done

# ---- tables -------------------------------------------------------------------
value() { # "key=value ..." key
    echo "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k { print $2 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

label_of() {
    case $1 in
    lower) echo "lower bound (walk)" ;;
    lower_c) echo "lower bound (walk + centre)" ;;
    lower_h) echo "lower bound (walk + centre, held)" ;;
    *) echo "$1" ;;
    esac
}

# Median over the rounds of entry's time / ref's time in the same round;
# field: wall_s, or cpu (user_s + sys_s).
ratio() { # scan entry ref field
    awk -v s="$1" -v e="$2" -v r="$3" -v f="$4" '
        $1 == s && $3 != "syscalls" && $3 > 0 {
            u = 0; w = 0
            for (i = 4; i <= NF; i++) {
                split($i, kv, "=")
                if (kv[1] == "wall_s") w = kv[2]
                if (kv[1] == "user_s" || kv[1] == "sys_s") u += kv[2]
            }
            v = f == "cpu" ? u : w
            if ($2 == e) t[$3] = v
            if ($2 == r) b[$3] = v
        }
        END { for (k in t) if ((k in b) && b[k] > 0) print t[k] / b[k] }' "$RAW" | median
}

{
    model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    cores=$(grep -c '^processor' /proc/cpuinfo)
    echo "Machine: $model, $cores cores ($(uname -sr), $(ldd --version 2>/dev/null | head -1 | sed 's/^ldd //'))."
    echo "Timed runs per program and scan: $RUNS, caches warm; wall clock from fork to exit,"
    echo "processor time (user + system) from wait4. Ratios are medians of per-round ratios:"
    echo "sinostream against the walk's bound, sinoblock and sinolarge against walk + centre;"
    echo "\"held\" is that bound holding the whole sinogram in memory, as these two must."
    echo
    echo "| scan | program | median ms | min ms | max ms | x bound | x bound, cpu | x held bound | peak RSS MiB | bytes read / image | read calls / image | syscalls / image |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for scan in $SCANS; do
        read -r width rows shots every layer <<<"$(scan_shape "$scan")"
        total=$(scan_total "$width" "$rows" "$shots" "$every" "$layer")
        # Images of the walk and the dark image: the same count for every row.
        images=$((total - 1))
        for entry in $ENTRIES; do
            lines=$(awk -v s="$scan" -v e="$entry" '$1 == s && $2 == e && $3 != "syscalls" && $3 > 0' "$RAW")
            if [ -z "$lines" ]; then
                echo "| $scan | $(label_of "$entry") | n/a | | | | | | | | | |"
                continue
            fi
            walls=$(echo "$lines" | tr ' ' '\n' | awk -F= '$1 == "wall_s" { print $2 * 1000 }')
            med=$(echo "$walls" | median)
            min=$(echo "$walls" | sort -g | head -1)
            max=$(echo "$walls" | sort -g | tail -1)
            rss=$(echo "$lines" | tr ' ' '\n' | awk -F= '$1 == "maxrss_kb" { print $2 / 1024 }' | median)
            last=$(echo "$lines" | tail -1)
            rchar=$(value "$last" rchar)
            syscr=$(value "$last" syscr)
            ref=$(reference_of "$entry")
            held="-"
            case $entry in
            sinoblock | sinolarge) held=$(printf "%.2f" "$(ratio "$scan" "$entry" lower_h wall)") ;;
            esac
            calls=$(awk -v s="$scan" -v e="$entry" '$1 == s && $2 == e && $3 == "syscalls" { print $4 }' "$RAW")
            per_image() { [ -n "$1" ] && [ "$1" != "-" ] && awk -v v="$1" -v n="$images" 'BEGIN { printf "%.2f", v / n }' || echo "-"; }
            printf "| %s | %s | %.1f | %.1f | %.1f | %.2f | %.2f | %s | %.1f | %.0f | %s | %s |\n" \
                "$scan" "$(label_of "$entry")" "$med" "$min" "$max" \
                "$(ratio "$scan" "$entry" "$ref" wall)" "$(ratio "$scan" "$entry" "$ref" cpu)" \
                "$held" "$rss" \
                "$(awk -v v="$rchar" -v n="$images" 'BEGIN { print v / n }')" \
                "$(per_image "$syscr")" "$(per_image "$calls")"
        done
    done
    echo
    echo "Scans (makescan, axis offset 3.5, 32-byte comments): layer = the middle row."
    echo
    echo "| scan | width | rows per image | shots | I0 every | images | layer | sinogram MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    for scan in $SCANS; do
        read -r width rows shots every layer <<<"$(scan_shape "$scan")"
        total=$(scan_total "$width" "$rows" "$shots" "$every" "$layer")
        printf "| %s | %d | %d | %d | %d | %d | %d | %.1f |\n" "$scan" "$width" "$rows" "$shots" \
            "$every" "$total" "$layer" "$(awk -v a="$shots" -v b="$width" 'BEGIN { print a * b * 8 / 1048576 }')"
    done
} >"$REPORT"

say "bench: centre search benchmark"
CSV=$(mktemp "${TMPDIR:-/tmp}/sinobench-centre.XXXXXX")
"$BIN/centre_bench" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$CSV" 2>/dev/null
{
    echo
    echo "Centre search (Google Benchmark, median processor time of $RUNS repetitions, which"
    echo "other work on the machine disturbs less than wall time; the search is checked bit for"
    echo "bit against the plain scalar search before it is timed):"
    echo
    echo "| width | squared differences | SearchCentre ms | plain scalar search ms | reference multiply-add pass ms | search / reference |"
    echo "|---:|---:|---:|---:|---:|---:|"
    for w in 1000 2048 5001; do
        get() { awk -F, -v n="\"$1/$w""_median\"" '$1 == n { print $4 }' "$CSV"; }
        s=$(get BM_SearchCentre)
        p=$(get BM_PlainSearchCentre)
        r=$(get BM_MultiplyAddPass)
        terms=$(awk -v w="$w" 'BEGIN { t = w; for (s = 1; s <= int(w / 2); s++) t += 2 * (w - 1 - s); print t }')
        printf "| %d | %d | %.3f | %.3f | %.3f | %.2f |\n" "$w" "$terms" "$s" "$p" "$r" \
            "$(awk -v a="$s" -v b="$r" 'BEGIN { print a / b }')"
    done
} >>"$REPORT"
rm -f "$CSV"

cat "$REPORT"
if [ -n "${BENCH_OUT:-}" ]; then
    cp "$REPORT" "$BENCH_OUT"
fi
