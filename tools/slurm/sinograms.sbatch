#!/bin/bash
# The sinograms of every layer of a scan, spread over the tasks of a Slurm job
# array. Two settings, here or in the environment:
#   SCAN   the scan directory (on a file system every node sees)
#   TASKS  the number of array tasks
# Run this file itself, not through sbatch, from any directory:
#   tools/slurm/sinograms.sbatch [sinobatch options, e.g. --format hdf5]
# It submits itself as an array of TASKS tasks; each task makes its own share
# of the layers with `sinobatch --split slurm` (no row count to type: the
# dark image says how many layers there are). With --format hdf5 it also
# submits `sinobatch merge`, to run once every task has succeeded.
#
# A task that failed or was cancelled is run again by requeueing it, which
# keeps its place in the array:  scontrol requeue ARRAYJOB_TASK
#
# Each task has a node to itself and uses every core of it (sinobatch's
# default --jobs) and 3/4 of the memory Slurm gives the job (the rest is
# room for the kernel's cache of the files it reads and writes); when Slurm
# names no memory, sinobatch's default, a quarter of the node's.
#SBATCH --job-name=sinograms
#SBATCH --exclusive
#SBATCH --output=sinograms-%A_%a.out
set -euo pipefail

SCAN=${SCAN:-/data/scans/run42}
TASKS=${TASKS:-16}

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  # A task of the array, in the scan directory.
  memory=()
  if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
    memory=(--memory "$((SLURM_MEM_PER_NODE * 3 / 4))M")
  fi
  exec sinobatch --split slurm "${memory[@]}" "$@"
fi

# Submitting: the array, then the merge of the HDF5 parts after it.
if [ -n "${SLURM_JOB_ID:-}" ]; then
  echo "sinograms.sbatch: a job, but no task of an array: run this file itself, not through sbatch" >&2
  exit 2
fi
if [ ! -d "$SCAN" ]; then
  echo "sinograms.sbatch: no scan directory $SCAN (set SCAN)" >&2
  exit 2
fi
case "$TASKS" in
  '' | *[!0-9]* | 0*) echo "sinograms.sbatch: TASKS is '$TASKS', not a count of tasks" >&2; exit 2 ;;
esac
hdf5=0
previous=""
for arg in "$@"; do
  if [ "$arg" = "--format=hdf5" ] || { [ "$previous" = "--format" ] && [ "$arg" = hdf5 ]; }; then
    hdf5=1
  fi
  previous=$arg
done
array=$(sbatch --parsable --array="0-$((TASKS - 1))" --chdir="$SCAN" "$0" "$@")
array=${array%%;*}
echo "sinograms: array job $array, $TASKS tasks, in $SCAN"
if [ "$hdf5" = 1 ]; then
  merge=$(sbatch --parsable --job-name=sinograms-merge --chdir="$SCAN" \
    --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --output=sinograms-merge-%j.out --cpus-per-task=1 --mem=1G \
    --wrap="sinobatch merge")
  echo "sinograms: merge job ${merge%%;*}, after every task of $array has succeeded"
fi
