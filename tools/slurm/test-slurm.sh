#!/usr/bin/env bash
# make test-slurm: the shipped job-array script on a real one-node Slurm
# cluster started here. Installs the programs into a temporary prefix, makes
# a makescan scan, and checks
#   0. a bad sinobatch option, a scan it cannot use or a --split of the
#      user's fails before submission: nothing is queued;
#   1. raw: 4 array tasks make every layer's files byte for byte as one
#      plain sinobatch run does; an sbatch option after `--` reaches every
#      task, and each task asks for --jobs CPUs and --memory plus a third;
#   2. hdf5: the same, then the merge job (which gets the option after `--`
#      too) makes a sinograms.h5 that holds the same dataset, angles and
#      summaries as one plain run's file;
#   3. a drill: one task cancelled, the merge job never runs and sinobatch
#      merge refuses, naming the missing layers; that task requeued, the
#      merge succeeds;
#   4. --exclusive and --centres: the tasks ask for whole nodes, and a merge
#      job follows --centres too (both submitted held, then cancelled);
#   5. in a job, sinobatch's default --memory is 3/4 of the job's memory;
#   6. the volume (volume.sbatch, sinorecon): a bad option fails before
#      submission; 4 array tasks and the merge job make the TIFF slices,
#      the centre table and the merged HDF5 volume of one plain run.
# Needs root (slurmd runs the jobs; SlurmUser is root). Never passes by
# skipping: whatever cannot be done is a failure, with the daemons' logs.
#
# usage: tools/slurm/test-slurm.sh [BUILD_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
script="$repo/tools/slurm/sinograms.sbatch"
program=sinobatch  # what $script runs, and the first word of its lines
what=sinograms
source "$repo/tools/slurm/cluster.sh"

TASKS=4
ROWS=22           # layers of the scan: 6, 6, 5, 5 per task
# What every task runs with: one CPU and 64 MiB, so that tasks share the node.
TASK_OPTIONS=(--jobs 1 --memory 64M)
TASK_MEM=86M      # 64 MiB and a third, rounded up
WAIT_SECONDS=300  # bound on every wait for the cluster
PY=/usr/bin/python3

work=""
started=$(date +%s)

fail() {
  echo "test-slurm: FAILED: $*" >&2
  exit 1
}

finish() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ]; then
    echo "test-slurm: the cluster's state and logs follow" >&2
    squeue >&2 2>/dev/null || true
    cluster_logs
    if [ -n "$work" ]; then
      for f in "$work"/*/sinograms-*.out "$work"/*/sinobatch-*.log "$work"/*/volume-*.out "$work"/*/sinorecon-*.log; do
        [ -s "$f" ] && { echo "----- $f" >&2; tail -n 40 "$f" >&2; }
      done
    fi
  fi
  cluster_stop
  [ -n "$work" ] && rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    echo "test-slurm: passed in $(($(date +%s) - started)) s"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" -eq 0 ] || fail "needs root: slurmd runs the jobs and SlurmUser is root"
[ -x "$build/bin/sinobatch" ] || fail "no $build/bin/sinobatch: build first (make build)"
if ! "$PY" -c 'import h5py, numpy' 2>/dev/null; then
  fail "$PY with h5py and numpy is needed (tools/install-deps.sh)"
fi

# The munge user reaches its socket through every folder above it.
work=$(mktemp -d /tmp/sinotools-slurm.XXXXXX)
chmod 0755 "$work"

# The programs as a user gets them.
prefix="$work/prefix"
if make -C "$repo" -n install PREFIX="$prefix" >/dev/null 2>&1; then
  make -C "$repo" --no-print-directory install PREFIX="$prefix" BUILD="$build" >/dev/null
else
  # Until the install target is in the tree, the built programs are copied.
  echo "test-slurm: no 'make install' in this tree; copying the built programs to $prefix/bin" >&2
  install -d "$prefix/bin"
  install -m 0755 "$build/bin/sinobatch" "$build/bin/makescan" "$prefix/bin/"
fi
[ -x "$prefix/bin/sinobatch" ] || fail "the install put no sinobatch in $prefix/bin"
export PATH="$prefix/bin:$PATH"

cluster_start "$work/cluster" || fail "the cluster did not start"
echo "test-slurm: cluster up after $(($(date +%s) - started)) s"

# A scan directory with the scan's files only.
new_scan() {
  makescan "$work/$1" --width 40 --rows "$ROWS" --shots 24 --i0-every 8 --seed 11 >/dev/null ||
    fail "makescan $1"
}

# Waits until none of the given jobs is queued or running.
# A job that asks for more than the node has would wait for ever.
wait_jobs() {
  local deadline=$(($(date +%s) + WAIT_SECONDS)) queued
  while queued=$(squeue -h -o '%i %T %r' -j "$(IFS=,; echo "$*")" 2>/dev/null) && [ -n "$queued" ]; do
    if grep -Eq 'PartitionConfig|BadConstraints|PartitionNodeLimit' <<<"$queued"; then
      fail "jobs the node can never run: $queued"
    fi
    [ "$(date +%s)" -lt "$deadline" ] || fail "jobs still queued after $WAIT_SECONDS s: $queued"
    sleep 0.5
  done
}

# "TASK STATE EXIT" per element of an array job, or "- STATE EXIT" for a job.
job_states() {
  scontrol show job -o "$1" | while read -r line; do
    local task state code
    task=$(grep -o 'ArrayTaskId=[^ ]*' <<<"$line" | cut -d= -f2)
    state=$(grep -o 'JobState=[^ ]*' <<<"$line" | cut -d= -f2)
    code=$(grep -o ' ExitCode=[^ ]*' <<<"$line" | cut -d= -f2)
    echo "${task:--} $state $code"
  done | sort
}

expect_completed() {
  local states
  states=$(job_states "$1")
  local bad
  bad=$(grep -v ' COMPLETED 0:0$' <<<"$states" || true)
  [ -z "$bad" ] || fail "job $1 did not complete: $states"
  [ "$(wc -l <<<"$states")" -eq "$2" ] || fail "job $1 has not $2 elements: $states"
}

# Submits the shipped script; sets ARRAY and MERGE (empty without one).
submit() {
  local dir=$1
  shift
  local said
  said=$(SCAN="$work/$dir" TASKS=$TASKS "$script" "$@" 2>&1) || fail "submitting for $dir: $said"
  grep -q "^$program: check passed; nothing written\$" <<<"$said" ||
    fail "the script did not check before it submitted: $said"
  ARRAY=$(sed -n "s/^$what: array job \([0-9]*\),.*/\1/p" <<<"$said")
  MERGE=$(sed -n "s/^$what: merge job \([0-9]*\),.*/\1/p" <<<"$said")
  [ -n "$ARRAY" ] || fail "the script said no array job: $said"
}

# Jobs the controller knows of, finished ones included.
job_count() {
  scontrol show jobs -o 2>/dev/null | grep -c '^JobId=' || true
}

# Every element of job $1 has each of the fields "$2"... ("Name=value").
expect_fields() {
  local job=$1 field records
  shift
  records=$(scontrol show job -o "$job" | sed 's/$/ /')
  [ -n "$records" ] || fail "no record of job $job"
  for field in "$@"; do
    if grep -v -- " $field " <<<"$records" | grep -q .; then
      fail "job $job has not $field everywhere: $records"
    fi
  done
}

# The reference: one plain run of each format in its own scan directory.
new_scan plain
(cd "$work/plain" && sinobatch >plain.out 2>&1 && sinobatch --format hdf5 >>plain.out 2>&1) ||
  fail "the plain sinobatch runs: $(cat "$work/plain/plain.out")"

# Every layer file of the plain run named by the patterns (s*.sin, s*.tmp),
# and no other, byte for byte in $1.
compare_layers() {
  local dir=$work/$1 name made expected
  shift
  # The patterns are globbed inside each folder.
  # shellcheck disable=SC2048,SC2086
  expected=$(cd "$work/plain" && ls -d $*)
  # shellcheck disable=SC2048,SC2086
  made=$(cd "$dir" && ls -d $* 2>/dev/null) || true
  [ "$made" = "$expected" ] || fail "$(basename "$dir") holds other layer files than the plain run: $made"
  [ "$(wc -l <<<"$expected")" -eq $((ROWS * $#)) ] || fail "the plain run made not $ROWS layers"
  for name in $expected; do
    cmp -s "$work/plain/$name" "$dir/$name" || fail "$(basename "$dir")/$name differs from the plain run's"
  done
}

# The merged file against the plain run's: the same sinograms, angles,
# summaries and attributes (but the command line), its data a virtual dataset.
compare_hdf5() {
  compare_files "$work/plain/sinograms.h5" "$1" /process/sinobatch /exchange/theta \
    /process/sinobatch/layer /process/sinobatch/centre /process/sinobatch/ta_mean \
    /process/sinobatch/tasd
}
# compare_files PLAIN MERGED GROUP DATASET...: /exchange/data a virtual
# dataset equal to the plain file's, the datasets equal with their
# attributes, and GROUP's attributes equal but the command line.
compare_files() {
  "$PY" - "$@" <<'EOF' || fail "$2 is not the plain run's file"
import sys
import h5py
import numpy as np
plain, merged = (h5py.File(p, "r") for p in sys.argv[1:3])
group = sys.argv[3]
problems = []
data = merged["/exchange/data"]
if not data.is_virtual:
    problems.append("/exchange/data is not a virtual dataset")
for path in ["/exchange/data"] + sys.argv[4:]:
    a, b = plain[path], merged[path]
    if a.dtype != b.dtype or a.shape != b.shape or not np.array_equal(a[()], b[()]):
        problems.append(f"{path}: {b.dtype} {b.shape} differs from {a.dtype} {a.shape}")
    if dict(a.attrs) != dict(b.attrs):
        problems.append(f"{path}: attributes {dict(b.attrs)} differ from {dict(a.attrs)}")
pa = dict(plain[group].attrs)
ma = dict(merged[group].attrs)
for attrs in (pa, ma):
    attrs.pop("command_line", None)
if pa != ma:
    problems.append(f"{group} attributes {ma} differ from {pa}")
if problems:
    sys.exit("\n".join(problems))
EOF
}

# 0. What the check refuses is never queued: status, words, no job.
new_scan refused
refuse() {
  local expected_status=$1 words=$2 said status=0 before
  shift 2
  before=$(job_count)
  said=$(SCAN="$work/refused" TASKS=$TASKS "$script" "$@" 2>&1) || status=$?
  [ "$status" -eq "$expected_status" ] || fail "'$*' ended with $status, not $expected_status: $said"
  grep -qF -- "$words" <<<"$said" || fail "'$*' did not say '$words': $said"
  [ "$(job_count)" = "$before" ] || fail "'$*' queued a job: $(squeue)"
}
refuse 2 "sinobatch: --layers takes FIRST:LAST" "${TASK_OPTIONS[@]}" --layers 5:2
refuse 2 "The following argument was not expected: --nosuch" "${TASK_OPTIONS[@]}" --nosuch -- --comment=never
refuse 2 "is too small for this scan" --jobs 1 --memory 1M
refuse 1 "sinobatch: layers 0:99 go past the 22 rows of dark.img" "${TASK_OPTIONS[@]}" --layers 0:99
refuse 2 "each task gets its own --split" "${TASK_OPTIONS[@]}" --split 0/2
rm "$work/refused/output.log"
refuse 1 "nothing was queued" "${TASK_OPTIONS[@]}"
written=$(find "$work/refused" -mindepth 1 ! -name '*.img')
[ -z "$written" ] || fail "a refused check wrote in the scan: $written"
echo "test-slurm: refusals passed ($(($(date +%s) - started)) s)"

# 1. Raw files; a site's option after `--` reaches every task.
new_scan raw
submit raw "${TASK_OPTIONS[@]}" -- --comment=site-raw
wait_jobs "$ARRAY"
expect_completed "$ARRAY" "$TASKS"
expect_fields "$ARRAY" Comment=site-raw MinMemoryNode=$TASK_MEM NumCPUs=1 OverSubscribe=OK
compare_layers raw 's[0-9]*.sin' 's[0-9]*.tmp'
for i in $(seq 0 $((TASKS - 1))); do
  [ -f "$work/raw/sinobatch-$i-of-$TASKS.log" ] || fail "task $i left no sinobatch-$i-of-$TASKS.log"
done
echo "test-slurm: raw round passed ($(($(date +%s) - started)) s)"

# 2. HDF5 parts and the merge job.
new_scan hdf5
submit hdf5 --format hdf5 "${TASK_OPTIONS[@]}" -- --comment=site-hdf5
[ -n "$MERGE" ] || fail "no merge job submitted with --format hdf5"
wait_jobs "$ARRAY" "$MERGE"
expect_completed "$ARRAY" "$TASKS"
expect_completed "$MERGE" 1
expect_fields "$MERGE" Comment=site-hdf5
compare_layers hdf5 's[0-9]*.tmp'
for i in $(seq 0 $((TASKS - 1))); do
  [ -f "$work/hdf5/sinograms.$i-of-$TASKS.h5" ] || fail "task $i left no sinograms.$i-of-$TASKS.h5"
done
compare_hdf5 "$work/hdf5/sinograms.h5"
echo "test-slurm: hdf5 round passed ($(($(date +%s) - started)) s)"

# 3. The drill: task 2 cancelled before it runs. Submitted held, so that it
# cannot finish first; touching the element gives it a record of its own,
# which a requeue needs.
new_scan drill
export SBATCH_HOLD=1
submit drill --format hdf5 "${TASK_OPTIONS[@]}"
unset SBATCH_HOLD
scontrol update JobId="${ARRAY}_2" Comment=drill || fail "cannot single out task 2"
scancel "${ARRAY}_2" || fail "scancel ${ARRAY}_2"
scontrol release "$ARRAY" 2>/dev/null || true  # task 2 answers that it has finished
scontrol release "$MERGE" || fail "cannot release the merge job"
wait_jobs "$ARRAY" "$MERGE"
states=$(job_states "$ARRAY")
grep -q '^2 CANCELLED ' <<<"$states" || fail "task 2 not cancelled: $states"
[ "$(grep -c ' COMPLETED 0:0$' <<<"$states")" -eq $((TASKS - 1)) ] ||
  fail "the other tasks did not complete: $states"
grep -q '^- CANCELLED ' <<<"$(job_states "$MERGE")" ||
  fail "the merge job was not cancelled by its dependency: $(job_states "$MERGE")"
[ ! -e "$work/drill/sinograms.h5" ] || fail "a sinograms.h5 appeared without task 2"
# Task 2 of 4 over 22 layers holds 12:16.
set +e
refusal=$(cd "$work/drill" && sinobatch merge 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "sinobatch merge without task 2 ended with $status: $refusal"
expected="sinobatch merge: cannot merge the 4 parts in .: layers 12:16 missing: sinograms.2-of-4.h5 (no such file)"
[ "$refusal" = "$expected" ] || fail "sinobatch merge said
$refusal
not
$expected"
[ ! -e "$work/drill/sinograms.h5" ] || fail "the refused merge left a sinograms.h5"
scontrol requeue "${ARRAY}_2" || fail "scontrol requeue ${ARRAY}_2"
# A requeued job waits two minutes before it may start; the test need not.
scontrol update JobId="${ARRAY}_2" StartTime=now || fail "cannot start the requeued task now"
echo "test-slurm: task 2 requeued ($(($(date +%s) - started)) s)"
wait_jobs "$ARRAY"
expect_completed "$ARRAY" "$TASKS"
merge_job=$(sbatch --parsable --chdir="$work/drill" --output=sinograms-merge-%j.out --wrap="sinobatch merge") ||
  fail "cannot submit the merge again"
wait_jobs "$merge_job"
expect_completed "$merge_job" 1
compare_layers drill 's[0-9]*.tmp'
compare_hdf5 "$work/drill/sinograms.h5"
echo "test-slurm: drill passed ($(($(date +%s) - started)) s)"

# 4. Whole nodes, and the merge of the centres' tables: looked at, never run.
new_scan whole
export SBATCH_HOLD=1
submit whole --exclusive --centres --jobs 2
unset SBATCH_HOLD
[ -n "$MERGE" ] || fail "no merge job submitted with --centres"
expect_fields "$ARRAY" OverSubscribe=NO CPUs/Task=2
scancel "$ARRAY" "$MERGE" || fail "cannot cancel the held jobs"
wait_jobs "$ARRAY" "$MERGE"
echo "test-slurm: --exclusive and --centres passed ($(($(date +%s) - started)) s)"

# 5. In a job, sinobatch's default --memory follows the job's memory.
new_scan alone
job=$(sbatch --parsable --chdir="$work/alone" --mem=400M --output=check-%j.out \
  --wrap="sinobatch --check") || fail "cannot submit the job of the check"
wait_jobs "$job"
expect_completed "$job" 1
grep -qx 'sinobatch: memory bound 300.0 MiB (3/4 of the Slurm job.s 400.0 MiB)' \
  "$work/alone/check-$job.out" || fail "the job's check: $(cat "$work/alone/check-$job.out")"
echo "test-slurm: default memory passed ($(($(date +%s) - started)) s)"

# 6. The volume: the same script as volume.sbatch runs sinorecon; each task
# settles the same centre line (--centre fit, the default), so the slices
# are those of one run. The reference is one plain run of each format.
(cd "$work/plain" && sinorecon --quiet >>plain.out 2>&1 && sinorecon --quiet --format hdf5 >>plain.out 2>&1) ||
  fail "the plain sinorecon runs: $(cat "$work/plain/plain.out")"
script="$repo/tools/slurm/volume.sbatch"
program=sinorecon
what=volume
new_scan refused-volume
before=$(job_count)
status=0
said=$(SCAN="$work/refused-volume" TASKS=$TASKS "$script" "${TASK_OPTIONS[@]}" --method slow 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "volume.sbatch --method slow ended with $status: $said"
grep -qF "nothing was queued" <<<"$said" || fail "volume.sbatch --method slow said: $said"
[ "$(job_count)" = "$before" ] || fail "volume.sbatch --method slow queued a job: $(squeue)"
# The HDF5 run writes under --output-dir, where its merge job must run too.
for format in tiff hdf5; do
  new_scan "volume-$format"
  outputs=()
  if [ "$format" = hdf5 ]; then
    mkdir "$work/volume-$format/out"
    outputs=(--output-dir out)
  fi
  submit "volume-$format" --format "$format" "${TASK_OPTIONS[@]}" "${outputs[@]}"
  [ -n "$MERGE" ] || fail "no merge job submitted for the volume ($format)"
  wait_jobs "$ARRAY" "$MERGE"
  expect_completed "$ARRAY" "$TASKS"
  expect_completed "$MERGE" 1
done
dir=$work/volume-tiff
[ "$(cd "$work/plain/rec" && ls)" = "$(cd "$dir/rec" && ls | grep -v '^centres\.[0-9]*-of-')" ] ||
  fail "rec/ of the array holds other files than the plain run's: $(ls "$dir/rec")"
for name in $(cd "$work/plain/rec" && ls); do
  cmp -s "$work/plain/rec/$name" "$dir/rec/$name" || fail "volume-tiff/rec/$name differs from the plain run's"
done
compare_files "$work/plain/volume.h5" "$work/volume-hdf5/out/volume.h5" /process/sinorecon \
  /process/sinorecon/layer /process/sinorecon/centre
echo "test-slurm: volume passed ($(($(date +%s) - started)) s)"
