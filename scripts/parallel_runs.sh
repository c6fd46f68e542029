# Sourced by the test scripts: runs a list of commands, as many at a time as
# there are cores, each with its output in its own log.

# parallel_runs WHAT TAIL LOG_PREFIX COMMAND...: runs each COMMAND (split on
# spaces), the i-th with its output in LOG_PREFIX-i.log; prints "WHAT ok:" or
# "WHAT failed:" with each command, and the last TAIL lines of a failed one's
# log. Fails if one failed.
parallel_runs() {
  local what=$1 tail_lines=$2 prefix=$3 i failed=0
  shift 3
  local runs=("$@") pids=()
  for i in "${!runs[@]}"; do
    while [ "$(running "${pids[@]}")" -ge "$(nproc)" ]; do sleep 0.2; done
    ${runs[$i]} >"$prefix-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!runs[@]}"; do
    if wait "${pids[$i]}"; then
      echo "$what ok: ${runs[$i]}"
    else
      echo "$what failed: ${runs[$i]}"; tail -n "$tail_lines" "$prefix-$i.log"; failed=1
    fi
  done
  return "$failed"
}

# running PID...: how many of the processes still run.
running() {
  local n=0 pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done
  echo "$n"
}
