# Sourced by the test scripts: runs a list of commands, as many at a time as
# there are cores, each with its output in its own log. Each run's outcome is
# read from the files it leaves (scripts/jobs.sh), not from its process id,
# which the machine may have given to another process by the time the run
# is looked at.
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

# parallel_runs WHAT TAIL LOG_PREFIX COMMAND...: runs each COMMAND (split on
# spaces), the i-th with its output in LOG_PREFIX-i.log; prints "WHAT ok:" or
# "WHAT failed (exit N):" with each command and the seconds it took, and the
# last TAIL lines of a failed one's log. Fails if one failed.
parallel_runs() {
  local what=$1 tail_lines=$2 prefix=$3 i failed=0 status started=() limit
  shift 3
  local runs=("$@")
  limit=$(nproc)
  for i in "${!runs[@]}"; do
    while [ "$(runs_running "$prefix" "${!started[@]}")" -ge "$limit" ]; do sleep 0.2; done
    started[$i]=$EPOCHSECONDS
    # (the command's words split on spaces, as given)
    # shellcheck disable=SC2086
    job_start "$prefix-$i" run_logged "$prefix-$i.log" ${runs[$i]}
  done
  for i in "${!runs[@]}"; do
    status=0
    job_wait "$prefix-$i" 2>/dev/null || status=$?
    if [ "$status" -eq 0 ]; then
      echo "$what ok: ${runs[$i]} ($(run_seconds "$prefix-$i" "${started[$i]}") s)"
    else
      if [ "$(job_status "$prefix-$i")" = lost ]; then
        echo "$what failed (ended without an exit status): ${runs[$i]}"
      else
        echo "$what failed (exit $status): ${runs[$i]} ($(run_seconds "$prefix-$i" "${started[$i]}") s)"
      fi
      tail -n "$tail_lines" "$prefix-$i.log"
      failed=1
    fi
  done
  return "$failed"
}

# run_logged LOG COMMAND...: runs COMMAND with its output in LOG.
run_logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1
}

# runs_running PREFIX I...: how many of the runs PREFIX-I still run.
runs_running() {
  local prefix=$1 n=0 i
  shift
  for i in "$@"; do job_ended "$prefix-$i" || n=$((n + 1)); done
  echo "$n"
}

# run_seconds FILES STARTED: the seconds from STARTED to the run's end.
run_seconds() {
  local status ended
  read -r status ended <"$1.status" 2>/dev/null || { echo "?"; return; }
  echo $((ended - $2))
}
