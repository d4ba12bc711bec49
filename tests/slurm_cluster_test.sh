#!/usr/bin/env bash
# vorn under a real scheduler: starts a single-node Slurm cluster of its own on this
# machine (munged, slurmctld and slurmd on 127.0.0.1, everything in a temporary folder,
# no cgroups) and runs a listing of 10,000 hostile names as a job array of 4 tasks, each
# task one shard of the listing with its own job log. It checks what a user relies on:
#
# - the union of the tasks' output, sorted, is a sequential run's output, sorted;
# - every entry ran exactly once, and no entry ran a program it names;
# - a task killed mid-run and submitted again alone (a task count of 1) with
#   --resume-failed still takes its shard of 4, finishes the rest and runs no entry that
#   succeeded again.
#
#   tests/slurm_cluster_test.sh VORN [TIME_FACTOR]
#
# It needs root and Debian's slurm-wlm and munge; without them it says why and exits
# with 77, which CTest counts as skipped (a failure under VORN_TEST_SLURM=required).
# Its daemons are stopped by their pid files on every way out. Takes about half a
# minute.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 VORN [TIME_FACTOR]" >&2
    exit 2
fi
vorn=$(realpath -- "$1")
factor=${2:-1}
[[ -x "$vorn" ]] || { echo "slurm_cluster_test: $vorn is not a program" >&2; exit 2; }

# VORN_TEST_SLURM=required (CI) makes a skip a failure.
skip() {
    if [[ "${VORN_TEST_SLURM:-}" == required ]]; then
        echo "FAIL: $* (and VORN_TEST_SLURM=required)"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}
# The daemons live in sbin, which a caller's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"
# fakeroot says uid 0 but cannot start a daemon as another user.
[[ $(id -u) -eq 0 && -z "${FAKEROOTKEY:-}" ]] ||
    skip "starting Slurm's daemons needs root"
for program in munged slurmctld slurmd sbatch squeue scancel sinfo runuser; do
    command -v "$program" >/dev/null ||
        skip "$program is missing (Debian packages slurm-wlm and munge)"
done
id munge >/dev/null 2>&1 || skip "there is no user munge (Debian package munge)"

entries=10000
tasks=4
killed_task=2
# The killed task holds at its first entry numbered above this one.
hold_above=4000

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Polls a condition (a command) every tenth of a second until it holds or SECONDS (times
# the build's factor) have passed; false then.
wait_for() { # wait_for SECONDS COMMAND...
    local tries=$(($1 * factor * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        ((tries > 0)) || return 1
        sleep 0.1
    done
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-slurm.XXXXXX")
# munged runs as its own user and must reach its folder.
chmod 755 "$work"

# The daemons this run started, by their pid files, in the order they are stopped.
pid_files=("$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/munged.pid")

# A pid is gone once it is no process or one that has ended and waits for its parent.
gone() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
    [[ "$state" == Z ]]
}

stop_cluster() {
    # No job step may outlive the cluster: slurmd's steps are processes of their own.
    if [[ -f "$work/slurmctld.pid" ]]; then
        scancel --quiet --user=root 2>/dev/null || true
        wait_for 10 no_jobs || true
    fi
    local file pid
    for file in "${pid_files[@]}"; do
        [[ -f "$file" ]] || continue
        pid=$(<"$file")
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        kill -TERM "$pid" 2>/dev/null || continue
        wait_for 10 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    done
}

show_logs() {
    local log
    for log in "$work/munge/munged.log" "$work/slurmctld.log" "$work/slurmd.log"; do
        [[ -f "$log" ]] || continue
        echo "--- the end of $log"
        tail -n 20 "$log"
    done
}

finish() {
    local status=$?
    stop_cluster
    if ((status != 0 && status != 77)); then show_logs; fi
    rm -rf "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# A port that nothing on this machine answers.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}
controller_port=$(free_port)
node_port=$(free_port)
while [[ "$node_port" == "$controller_port" ]]; do node_port=$(free_port); done

# munge: a key of this run's own and a socket in the run's folder.
mkdir "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chown -R munge:munge "$work/munge"
chmod 400 "$work/munge/munge.key"
runuser -u munge -- munged --socket="$work/munge/socket" \
    --key-file="$work/munge/munge.key" --pid-file="$work/munge/munged.pid" \
    --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed" ||
    { echo "FAIL: munged did not start"; exit 1; }

mkdir "$work/state" "$work/spool"
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=vorntest
SlurmctldHost=localhost
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
KillWait=2
MinJobAge=2
SlurmdParameters=config_overrides
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$tasks State=UNKNOWN
PartitionName=vorn Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -c -f "$SLURM_CONF" || { echo "FAIL: slurmctld did not start"; exit 1; }
slurmd -f "$SLURM_CONF" || { echo "FAIL: slurmd did not start"; exit 1; }

node_idle() { [[ $(sinfo -h -n localhost -o %T 2>/dev/null) == idle ]]; }
no_jobs() { [[ -z $(squeue -h -o %i 2>/dev/null) ]]; }
wait_for 30 node_idle || { echo "FAIL: the node did not come up"; exit 1; }

# The listing: numbered names holding what a shell would take as syntax, a leading dash,
# quotes, blanks and UTF-8, and words that name a planted program.
listing="$work/listing"
# shellcheck disable=SC2016 # the dollars and backquotes are data
kinds=("a b" "-dash" "it's" 'cost $5' "semi;colon; pwned" "pipe| pwned" "lt<x" "gt>x"
       'dq"x' "  lead" "amp&x" "star*" '$(pwned)' '`pwned`' 'back\slash' "ünï"
       $'tab\there')
printf '%s\n' "${kinds[@]}" |
    awk -v n="$entries" '{ kind[NR] = $0 }
        END { for (i = 1; i <= n; i++) printf "%05d %s\n", i, kind[i % NR + 1] }' >"$listing"

mkdir "$work/bin"
# What every entry runs (found on PATH, as a user's program is): it waits while a hold
# file names it, then appends a line to a file named for it and prints it.
step="$work/bin/step"
cat >"$step" <<'EOF'
#!/bin/sh
if [ -e "hold/$1" ]; then
    : >"held/$1"
    while [ -e "hold/$1" ]; do sleep 0.1; done
fi
printf '%s\n' "$1" >>"ran/$1"
printf '%s\n' "$1"
EOF
# The program that entries name: it must never run.
cat >"$work/bin/pwned" <<EOF
#!/bin/sh
: >"$work/pwned.ran"
EOF
chmod +x "$step" "$work/bin/pwned"
export PATH="$work/bin:/usr/bin:/bin"
: >"$work/canary"

# The sequential run, under the C locale; the cluster's run under UTF-8 must match it.
mkdir -p "$work/one/ran"
(cd "$work/one" && LC_ALL=C "$vorn" -j1 -qd step <"$listing" >out 2>err) ||
    fail "the sequential run failed: $(head -c 300 "$work/one/err")"
[[ -s "$work/one/err" ]] && fail "the sequential run wrote: $(head -c 300 "$work/one/err")"

cluster="$work/cluster"
mkdir -p "$cluster/ran" "$cluster/hold" "$cluster/held"
cd "$cluster"
export LC_ALL=C.UTF-8
# The shard's number of tasks is written as a number: a task submitted again alone has
# a task count of 1.
cat >job.sh <<EOF
#!/bin/sh
#SBATCH --output=out.%A.%a
#SBATCH --error=err.%A.%a
printf '%s\n' "\$SLURM_ARRAY_TASK_COUNT" >"count.\$SLURM_ARRAY_JOB_ID.\$SLURM_ARRAY_TASK_ID"
exec "$vorn" --shard="\$SLURM_ARRAY_TASK_ID/$tasks" -j4 \\
    --joblog="log.\$SLURM_ARRAY_TASK_ID" "\$@" -qd step <"$listing"
EOF

# The entries of shard K: those whose number less 1 is K modulo the task count; with
# ABOVE, only those numbered above it.
shard_entries() { # shard_entries K [ABOVE]
    awk -v k="$1" -v above="${2:-0}" -v n="$tasks" '(NR - 1) % n == k && NR > above' "$listing"
}

# The killed task holds on every entry of its shard above hold_above.
while IFS= read -r entry; do : >"hold/$entry"; done < <(shard_entries "$killed_task" "$hold_above")

array=$(sbatch --parsable --array=0-$((tasks - 1)) job.sh) || { echo "FAIL: sbatch"; exit 1; }
array=${array%%;*}

# The killed task's four workers each hold an entry once every entry before them ended.
before_hold=$(shard_entries "$killed_task" | awk -v above="$hold_above" '$1 + 0 <= above' | wc -l)
log_lines() { [[ -f "$1" ]] && wc -l <"$1" || echo 0; }
holding() {
    (($(find held -type f | wc -l) == 4 && $(log_lines "log.$killed_task") == before_hold + 1))
}
wait_for 60 holding ||
    fail "task $killed_task did not reach its hold: $(find held -type f | wc -l) held," \
        "$(log_lines "log.$killed_task") log lines of $((before_hold + 1))"
scancel "${array}_$killed_task"
wait_for 60 no_jobs || { echo "FAIL: the array did not end"; exit 1; }

# What a task's job log shows: a header, then one line per entry of its shard that
# succeeded, each with its Seq one more than a multiple of the task count plus K, no Seq
# twice. Only the entries in CUT (run numbers), which a cancel cut off, may also have a
# line of a program ended by SIGTERM or SIGKILL: its program may get the cancel's signal
# before vorn does, and then nothing tells vorn that it did not fail on its own.
check_log() { # check_log K LINES [CUT]
    local verdict
    verdict=$(awk -F '\t' -v k="$1" -v n="$tasks" -v want="$2" -v cut="${3:-}" '
        BEGIN { split(cut, seqs, " "); for (i in seqs) may_fail[seqs[i]] = 1 }
        NR == 1 { if ($0 != "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand") print "header: " $0; next }
        ($1 - 1) % n != k { print "Seq " $1 " of another shard"; bad = 1; exit }
        $7 == 0 && $8 == 0 { if (ok[$1]++) { print "Seq " $1 " succeeded twice"; bad = 1; exit }; good++; next }
        !(($7 == 143 || $7 == 137) && may_fail[$1] && !failed[$1]++) {
            print "Seq " $1 " exit value " $7 " signal " $8; bad = 1; exit
        }
        END { if (!bad && good != want) print good + 0 " entries succeeded, not " want }' "log.$1")
    [[ -z "$verdict" ]] || fail "log.$1: $verdict"
}

per_task=$((entries / tasks))
for ((k = 0; k < tasks; k++)); do
    [[ $k -eq $killed_task ]] && continue
    [[ $(cat "count.$array.$k" 2>/dev/null) == "$tasks" ]] ||
        fail "task $k of the array did not see $tasks tasks"
    [[ -s "err.$array.$k" ]] && fail "task $k wrote: $(head -c 300 "err.$array.$k")"
    check_log "$k" "$per_task"
    cmp -s "out.$array.$k" <(shard_entries "$k") || fail "task $k's output is not its shard"
done
# The entries the cancel cut off: the four that the killed task's workers held.
cut=$(shard_entries "$killed_task" "$hold_above" | awk 'NR <= 4 { printf "%d ", $1 }')
check_log "$killed_task" "$before_hold" "$cut"

# Submitted again alone, with the hold gone: it resumes from its job log, and runs again
# what the log shows failed, as a cut-off entry may be.
rm -rf hold
again=$(timeout $((60 * factor)) sbatch --wait --parsable --array="$killed_task" job.sh \
    --resume-failed) ||
    fail "the resumed task failed"
again=${again%%;*}
[[ $(cat "count.$again.$killed_task" 2>/dev/null) == 1 ]] ||
    fail "the task submitted alone did not see a task count of 1"
[[ -s "err.$again.$killed_task" ]] &&
    fail "the resumed task wrote: $(head -c 300 "err.$again.$killed_task")"
# It ran exactly its shard's entries that the killed run had not finished.
cmp -s "out.$again.$killed_task" <(shard_entries "$killed_task" "$hold_above") ||
    fail "the resumed task's output is not the rest of shard $killed_task of $tasks"
check_log "$killed_task" "$per_task" "$cut"

# Every entry ran exactly once, over all tasks and both runs of the killed one.
# A file of ran/ exists once its entry ran; as many files as lines: one line each.
ran=$(find ran -type f | wc -l)
lines=$(find ran -type f -exec cat -- {} + | wc -l)
((ran == entries && lines == entries)) ||
    fail "$ran of $entries entries ran, $lines times in all"
cmp -s <(cat out.* | LC_ALL=C sort) <(LC_ALL=C sort "$work/one/out") ||
    fail "the tasks' output, sorted, is not the sequential run's, sorted"

[[ -e "$work/canary" ]] || fail "the canary file is gone"
[[ -e "$work/pwned.ran" ]] && fail "an entry ran the planted program"

cd "$work"
if ((failures > 0)); then
    echo "slurm_cluster_test: $failures checks failed"
    exit 1
fi
echo "slurm_cluster_test: passed"
