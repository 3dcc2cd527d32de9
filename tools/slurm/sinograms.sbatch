#!/bin/bash
# The sinograms of every layer of a scan, or its reconstructed volume, spread
# over the tasks of a Slurm job array. Two settings, here or in the environment:
#   SCAN   the scan directory (on a file system every node sees)
#   TASKS  the number of array tasks
# Run this file itself, not through sbatch, from any directory:
#   sinograms.sbatch [--exclusive] [sinobatch options] [-- sbatch options]
#   volume.sbatch [--exclusive] [sinorecon options] [-- sbatch options]
# for example
#   SCAN=/data/scans/run42 TASKS=16 sinograms.sbatch --jobs 8 --memory 16G \
#     --format hdf5 -- --account=beamline --partition=short --time=2:00:00
#   SCAN=/data/scans/run42 TASKS=16 volume.sbatch --jobs 8 --memory 16G \
#     --centre fit --format hdf5 -- --account=beamline
#
# volume.sbatch is this file under another name (or this file with
# --volume first): the same, with sinorecon for sinobatch. Every task then
# settles the same centre line itself (--centre fit samples the whole range,
# not the task's share), so the slices are those of one run; the merge job
# (sinorecon merge) always follows, joining the tasks' centre tables in
# rec/centres.csv and, with --format hdf5, their volume.I-of-N.h5 parts.
#
# Every argument after `--` goes to sbatch, for the array and for the merge
# job alike, after the script's own options (so a site's --mem or
# --cpus-per-task wins): account, partition, time, QOS, mail, ...
#
# First `sinobatch --check` (`sinorecon --check`) runs here, in the scan directory, with what task
# 0 will run (the same options, --split 0/TASKS): a wrong option, a scan
# whose log or dark image cannot be read, or a --memory too small fails now,
# and nothing is queued. Then the script submits itself as an array of TASKS
# tasks; each makes its own share of the layers with `sinobatch --split
# slurm` (no row count to type: the dark image says how many layers there
# are). With --format hdf5 or --centres it also submits `sinobatch merge`,
# to run once every task has succeeded.
#
# What a task asks for. By default it shares a node: --cpus-per-task is
# sinobatch's --jobs (4 when not given) and --mem is sinobatch's --memory
# (8G when not given) plus a third, rounded up to whole MiB; that third is
# room for the batch shell and for the kernel's cache of the files the task
# reads and writes, which Slurm's memory cgroup counts. --exclusive gives
# each task a node to itself instead: every core and the memory Slurm gives
# the job (sinobatch's defaults follow the job's allocation), unless --jobs
# or --memory say otherwise.
#
# A task that failed or was cancelled is run again by requeueing it, which
# keeps its place in the array:  scontrol requeue ARRAYJOB_TASK
#SBATCH --job-name=sinograms
#SBATCH --output=sinograms-%A_%a.out
set -euo pipefail

SCAN=${SCAN:-/data/scans/run42}
TASKS=${TASKS:-16}
default_jobs=4
default_memory=8G

# What the array makes: the name the script was run by, or --volume first
# (which is how a task of a volume array is told, its script being a copy).
program=sinobatch
what=sinograms
case "$(basename "$0")" in
  volume*) program=sinorecon what=volume ;;
esac
if [ "${1:-}" = --volume ]; then
  program=sinorecon what=volume
  shift
fi

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  # A task of the array, in the scan directory, with the checked options.
  exec "$program" --split slurm "$@"
fi

fail() {
  echo "$what.sbatch: $*" >&2
  exit 2
}

# Submitting.
if [ -n "${SLURM_JOB_ID:-}" ]; then
  fail "a job, but no task of an array: run this file itself, not through sbatch"
fi
[ -d "$SCAN" ] || fail "no scan directory $SCAN (set SCAN)"
SCAN=$(cd "$SCAN" && pwd)
case "$TASKS" in
  '' | *[!0-9]* | 0*) fail "TASKS is '$TASKS', not a count of tasks" ;;
esac
command -v "$program" >/dev/null || fail "no $program on PATH (make install, then add PREFIX/bin to PATH)"

exclusive=0
options=()     # sinobatch's (sinorecon's)
site=()        # sbatch's, after --
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; site=("$@"); break ;;
    --exclusive) exclusive=1 ;;
    *) options+=("$1") ;;
  esac
  shift
done

# The value of the program's option $1 (--opt V or --opt=V), empty when absent.
value_of() {
  local i
  for ((i = 0; i < ${#options[@]}; i++)); do
    case "${options[i]}" in
      "$1") echo "${options[i + 1]:-}"; return ;;
      "$1"=*) echo "${options[i]#*=}"; return ;;
    esac
  done
}
given() {
  local arg
  for arg in "${options[@]}"; do
    [ "$arg" = "$1" ] || [ "${arg%%=*}" = "$1" ] && return 0
  done
  return 1
}

given --split && fail "each task gets its own --split; leave it out"
resources=()
if [ "$exclusive" = 1 ]; then
  resources+=(--exclusive)
else
  given --jobs || options+=(--jobs "$default_jobs")
  given --memory || options+=(--memory "$default_memory")
fi

# The check, as task 0 will run; its plan is printed here.
status=0
(cd "$SCAN" && "$program" "${options[@]}" --split "0/$TASKS" --check) || status=$?
if [ "$status" -ne 0 ]; then
  echo "$what.sbatch: $program --check refused (above); nothing was queued" >&2
  exit "$status"
fi

# --mem from --memory (checked above): a third more, in whole MiB.
memory_mib() {
  local text=$1 digits unit bytes
  digits=${text%%[!0-9]*}
  unit=$(tr '[:lower:]' '[:upper:]' <<<"${text#"$digits"}")
  case "${unit%%B}" in
    '' | I) bytes=$digits ;;
    K | KI) bytes=$((digits << 10)) ;;
    M | MI) bytes=$((digits << 20)) ;;
    G | GI) bytes=$((digits << 30)) ;;
    T | TI) bytes=$((digits << 40)) ;;
  esac
  echo $(((bytes + (1 << 20) - 1) >> 20))
}
if given --jobs; then
  resources+=(--cpus-per-task="$(value_of --jobs)")
fi
if given --memory; then
  mib=$(memory_mib "$(value_of --memory)")
  resources+=(--mem="$(((mib * 4 + 2) / 3))M")
fi

merge=0
[ "$(value_of --format)" = hdf5 ] && merge=1
given --centres && merge=1
mode=()
if [ "$program" = sinorecon ]; then
  merge=1  # the centre tables of the tasks, at least
  mode=(--volume)
fi
# The merge runs where the outputs are.
outputs=$SCAN
if given --output-dir; then
  outputs=$(cd "$SCAN" && cd "$(value_of --output-dir)" && pwd)
fi

array=$(sbatch --parsable --array="0-$((TASKS - 1))" --chdir="$SCAN" --job-name="$what" \
  --output="$what-%A_%a.out" "${resources[@]}" "${site[@]}" "$0" "${mode[@]}" "${options[@]}")
array=${array%%;*}
echo "$what: array job $array, $TASKS tasks, in $SCAN"
if [ "$merge" = 1 ]; then
  merge=$(sbatch --parsable --job-name="$what-merge" --chdir="$outputs" \
    --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --output="$SCAN/$what-merge-%j.out" --cpus-per-task=1 --mem=1G "${site[@]}" \
    --wrap="$program merge")
  echo "$what: merge job ${merge%%;*}, after every task of $array has succeeded"
fi
