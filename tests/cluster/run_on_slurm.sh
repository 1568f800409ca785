#!/usr/bin/env bash
# make test-cluster: runs the sharded-run workflow through a real SLURM
# cluster of one node, started here for the test and stopped again after it.
#
#   usage: bash tests/cluster/run_on_slurm.sh BUILD_DIR
#
# Installs what it lacks (snakemake, slurmctld, slurmd, slurm-client, munge),
# starts munged, slurmctld and slurmd as plain processes with a minimal
# configuration and all state in a temporary folder, and runs
# tests/workflow/check_workflow.py with the SLURM profile: every shard is a
# SLURM job, and every merged folder must equal a whole run (times masked).
# The daemons are stopped by process id whatever the outcome. KEEP=1 leaves
# the temporary folder (configuration and daemon logs) behind.
set -euo pipefail

build=$(cd "${1:?usage: run_on_slurm.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$build/Kestrow" ] || { echo "run_on_slurm.sh: $build/Kestrow not found; build it first" >&2; exit 1; }

# ---------------------------------------------------------------- packages
need=()
command -v snakemake >/dev/null || need+=(snakemake)
command -v slurmctld >/dev/null || need+=(slurmctld)
command -v slurmd >/dev/null || need+=(slurmd)
command -v sbatch >/dev/null || need+=(slurm-client)
command -v munged >/dev/null || need+=(munge)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run_on_slurm.sh: missing ${need[*]}; install them or run as root" >&2
    exit 1
  fi
  echo "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# ---------------------------------------------------------------- daemons
# A short folder name: the daemons' socket paths must stay under 108 bytes.
state=$(mktemp -d /tmp/kslurm.XXXXXX)
chmod 711 "$state"  # munged wants its socket folder searchable by all
pids=()

stop_daemons() {
  local status=$?
  set +e
  # The check runs in a process group of its own: stop it and its snakemake.
  if [ -n "${checker:-}" ] && kill -0 "$checker" 2>/dev/null; then
    kill -TERM -- "-$checker" 2>/dev/null
    wait "$checker" 2>/dev/null
  fi
  if [ -n "${SLURM_CONF:-}" ] && [ -e "$SLURM_CONF" ]; then
    for job in $(squeue -h -o %i 2>/dev/null); do scancel "$job"; done
  fi
  # Last started, first stopped; each by the id recorded when it started.
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
    local pid=${pids[k]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ "$status" -ne 0 ]; then
    for log in "$state"/*.log; do
      [ -e "$log" ] && { echo "---- last lines of $log"; tail -n 15 "$log"; }
    done
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $state"; else rm -rf "$state"; fi
  exit "$status"
}
trap stop_daemons EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a daemon in a session of its own (setsid execs it, so the id that
# the shell records is the daemon's) and remembers its id.
start_daemon() {
  local name=$1
  shift
  setsid "$@" </dev/null >"$state/$name.out" 2>&1 &
  pids+=($!)
  sleep 0.3
  if ! kill -0 "$!" 2>/dev/null; then
    echo "run_on_slurm.sh: $name did not start:" >&2
    cat "$state/$name.out" >&2
    exit 1
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mungekey --create --keyfile="$state/munge.key"
chmod 600 "$state/munge.key"
start_daemon munged munged --foreground --key-file="$state/munge.key" --socket="$state/munge.sock" \
  --pid-file="$state/munged.pid" --log-file="$state/munged.log" --seed-file="$state/munged.seed"
for _ in $(seq 50); do [ -S "$state/munge.sock" ] && break; sleep 0.1; done

node=$(hostname -s)
# The node as slurmd sees it (CPUs, sockets, cores, RealMemory): without
# RealMemory every job that asks for memory is refused.
hardware=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
mkdir -p "$state/ctld" "$state/spool"
cat >"$state/slurm.conf" <<CONF
ClusterName=kestrowtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge.sock
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MailProg=/bin/true
# Without accounting, job states come from scontrol, which forgets a
# finished job after MinJobAge seconds.
MinJobAge=600
ReturnToService=2
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$state/slurm.conf"
start_daemon slurmctld slurmctld -D -f "$SLURM_CONF"
start_daemon slurmd slurmd -D -f "$SLURM_CONF" -N "$node"

idle=0
for _ in $(seq 60); do
  if [ "$(sinfo -h -N -n "$node" -o %t 2>/dev/null)" = idle ]; then idle=1; break; fi
  sleep 0.5
done
if [ "$idle" != 1 ]; then
  echo "run_on_slurm.sh: the node did not become idle: $(sinfo -N 2>&1)" >&2
  exit 1
fi
echo "SLURM node $node is up ($hardware)"

# ---------------------------------------------------------------- workflow
export USER=${USER:-$(id -un)}
# In the background, so that a signal to this script is acted on at once.
setsid python3 "$source/tests/workflow/check_workflow.py" "$build" --profile "$source/workflow/profiles/slurm" &
checker=$!
wait "$checker"
jobs=$(squeue -h -t all -o %i 2>/dev/null | wc -l)
echo "SLURM ran $jobs jobs"
[ "$jobs" -gt 0 ] || { echo "run_on_slurm.sh: no job went through SLURM" >&2; exit 1; }
