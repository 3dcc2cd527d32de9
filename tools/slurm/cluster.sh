# shellcheck shell=bash
# A one-node Slurm cluster on this machine, for the cluster test. Source it,
# then: cluster_start DIR (state, spool, logs and configuration under DIR),
# cluster_stop (idempotent; stops by PID only the daemons started here),
# cluster_logs (prints every daemon's log). Needs root: slurmd runs the jobs as
# their submitter and SlurmUser is root.
#
# After cluster_start, SLURM_CONF is exported, so sbatch, squeue, scancel and
# scontrol talk to this cluster and to no other.

CLUSTER_DIR=""
CLUSTER_PIDS=()   # munged, slurmctld, slurmd, in start order

cluster_say() { echo "cluster: $*" >&2; }

# Installs the test tools (slurm-wlm and munge among them) from Debian when a
# daemon is missing, waiting for another apt run as the project's script does.
cluster_install() {
  command -v slurmctld >/dev/null && command -v slurmd >/dev/null &&
    command -v munged >/dev/null && command -v sbatch >/dev/null && return 0
  cluster_say "installing slurm-wlm and munge"
  "$(dirname "${BASH_SOURCE[0]}")/../install-deps.sh" test >&2
}

# A TCP port nobody listens on, from a range away from the usual Slurm ports,
# so a cluster already on this machine is never addressed.
cluster_free_port() {
  local taken port
  taken=$(ss -Htan 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
    if ! grep -qx "$port" <<<"$taken" && [ "$port" != "${1:-}" ]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Starts munged as the munge user on a socket of its own, with the machine's
# key (made first when there is none).
cluster_start_munge() {
  local key=/etc/munge/munge.key
  if [ ! -s "$key" ]; then
    cluster_say "no munge key: creating $key"
    install -d -o munge -g munge -m 0700 /etc/munge
    mungekey --create --keyfile="$key" >&2 || return 1
    chown munge:munge "$key"
    chmod 0400 "$key"
  fi
  install -d -o munge -g munge -m 0755 "$CLUSTER_DIR/munge"
  if ! setpriv --reuid=munge --regid=munge --init-groups test -x "$CLUSTER_DIR/munge"; then
    cluster_say "the munge user cannot reach $CLUSTER_DIR (a folder above it is closed to others)"
    return 1
  fi
  setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$key" \
    --socket="$CLUSTER_DIR/munge/munge.socket" \
    --pid-file="$CLUSTER_DIR/munge/munged.pid" \
    --seed-file="$CLUSTER_DIR/munge/munged.seed" \
    --log-file="$CLUSTER_DIR/log/munged.log" \
    >>"$CLUSTER_DIR/log/munged.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  # slurmctld gives up at once when it cannot reach munged.
  for _ in $(seq 1 100); do
    [ -S "$CLUSTER_DIR/munge/munge.socket" ] && return 0
    kill -0 "${CLUSTER_PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  cluster_say "munged did not open its socket"
  return 1
}

# slurm.conf for one node with this machine's cores and memory, as slurmd
# itself reports them.
cluster_write_conf() {
  local host node ctld_port slurmd_port
  host=$(hostname -s)
  node=$(slurmd -C | head -n 1)
  case "$node" in
    NodeName=*) ;;
    *) cluster_say "slurmd -C did not describe this node: $node"; return 1 ;;
  esac
  ctld_port=$(cluster_free_port) || return 1
  slurmd_port=$(cluster_free_port "$ctld_port") || return 1
  cat >"$CLUSTER_DIR/slurm.conf" <<EOF
ClusterName=sinotest
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$CLUSTER_DIR/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$CLUSTER_DIR/state
SlurmdSpoolDir=$CLUSTER_DIR/spool
SlurmctldPidFile=$CLUSTER_DIR/slurmctld.pid
SlurmdPidFile=$CLUSTER_DIR/slurmd.pid
SlurmctldLogFile=$CLUSTER_DIR/log/slurmctld.log
SlurmdLogFile=$CLUSTER_DIR/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
# A requeued task becomes eligible some seconds later, with no event to wake
# the scheduler: look often, or it waits for the minute-long default pass.
SchedulerParameters=sched_interval=2,bf_interval=2
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SlurmctldTimeout=30
SlurmdTimeout=30
$node State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

# Waits until the node is idle: the cluster accepts and runs jobs from then on.
cluster_wait_idle() {
  local state
  for _ in $(seq 1 300); do
    state=$(sinfo -h -o '%T' 2>/dev/null | head -n 1)
    [ "$state" = "idle" ] && return 0
    for pid in "${CLUSTER_PIDS[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        cluster_say "a daemon (PID $pid) ended while starting"
        return 1
      fi
    done
    sleep 0.2
  done
  cluster_say "the node is not idle after 60 s (state '${state:-none}')"
  return 1
}

cluster_start() {
  CLUSTER_DIR=$1
  mkdir -p "$CLUSTER_DIR/log" "$CLUSTER_DIR/state" "$CLUSTER_DIR/spool"
  chmod 0755 "$CLUSTER_DIR"
  cluster_install || return 1
  cluster_start_munge || return 1
  cluster_write_conf || return 1
  export SLURM_CONF="$CLUSTER_DIR/slurm.conf"
  # A test run inside a job must not pass that job's settings on.
  unset SLURM_JOB_ID SLURM_JOBID SLURM_ARRAY_JOB_ID SLURM_ARRAY_TASK_ID \
    SLURM_ARRAY_TASK_MIN SLURM_ARRAY_TASK_MAX SLURM_ARRAY_TASK_COUNT SLURM_CLUSTER_NAME
  # -i: no state from an earlier controller; -D: stay in front, so $! is the daemon.
  slurmctld -D -i -f "$SLURM_CONF" >>"$CLUSTER_DIR/log/slurmctld.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  slurmd -D -f "$SLURM_CONF" >>"$CLUSTER_DIR/log/slurmd.out" 2>&1 &
  CLUSTER_PIDS+=($!)
  cluster_wait_idle
}

cluster_logs() {
  [ -n "$CLUSTER_DIR" ] || return 0
  local f
  for f in "$CLUSTER_DIR"/log/*; do
    [ -s "$f" ] || continue
    echo "----- $f" >&2
    tail -n 80 "$f" >&2
  done
  [ -f "$CLUSTER_DIR/slurm.conf" ] && { echo "----- $CLUSTER_DIR/slurm.conf" >&2; cat "$CLUSTER_DIR/slurm.conf" >&2; }
  return 0
}

# Ends what is left of the jobs, then the daemons newest first: TERM, and KILL
# after ten seconds.
cluster_stop() {
  local i pid
  if [ ${#CLUSTER_PIDS[@]} -ge 3 ] && kill -0 "${CLUSTER_PIDS[1]}" 2>/dev/null; then
    scancel --full --quiet --user=root >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for ((i = ${#CLUSTER_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${CLUSTER_PIDS[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  CLUSTER_PIDS=()
}
