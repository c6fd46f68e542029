# Sourced by the test scripts: commands run beside the script, each known by
# the files it leaves, never by its process id.
#
# A process id names a process only while it runs: once it has ended, the
# kernel gives the id to the next process, and on a machine whose ids wrap
# quickly (every thread of a JVM takes one) that is soon. So `kill -0 PID`
# may find a stranger running under an ended job's id, and bash's `wait PID`
# forgets an ended job's status as soon as a later child of the shell takes
# its id ("not a child of this shell"). Here a job instead
#   - writes its exit status and the time it ended to FILES.status, the last
#     thing it does, and
#   - holds a lock on FILES.lock from before it starts until it has ended,
#     so that a job that could not write its status (killed) is seen to have
#     ended all the same: the kernel drops the lock with its last holder,
#     whatever ids it hands out.
# FILES is a path prefix of the job's own (a folder that exists, a name).

# job_start FILES COMMAND...: runs COMMAND (a program or a function of the
# script) in the background; its output goes where the script's goes.
job_start() {
  local files=$1 fd
  shift
  rm -f "$files.status" "$files.status.tmp"
  # The lock is taken here, before the job's process exists, and handed to
  # it: there is no moment at which the job runs without it.
  exec {fd}>"$files.lock"
  flock "$fd"
  (
    # The command runs with the script's own errexit (a command in a test
    # such as `||` would run a function without it).
    errexit=+e
    case $- in *e*) errexit=-e ;; esac
    set +e
    (set "$errexit"; "$@" {fd}>&-)
    status=$?
    printf '%s %s\n' "$status" "$EPOCHSECONDS" >"$files.status.tmp"
    mv -f "$files.status.tmp" "$files.status"
  ) &
  # The wrapper's id, for stopping it while it runs (job_stop), never to
  # learn whether it has ended.
  echo $! >"$files.job"
  exec {fd}>&-
}

# job_ended FILES: whether the job has ended.
job_ended() {
  [ -f "$1.status" ] && return 0
  # No status yet: the job runs while it holds its lock. (A job writes its
  # status before it lets the lock go, so a free lock without a status is a
  # job that ended without writing it.)
  flock -n "$1.lock" true 2>/dev/null
}

# job_status FILES: the exit status of an ended job ("lost" where it ended
# without writing one).
job_status() {
  local status rest
  if [ -f "$1.status" ] && read -r status rest <"$1.status" && [ -n "$status" ]; then
    echo "$status"
  else
    echo lost
  fi
}

# job_wait FILES: waits until the job has ended and returns its exit status
# (1 where it ended without writing one).
job_wait() {
  local status
  until job_ended "$1"; do sleep 0.2; done
  status=$(job_status "$1")
  if [ "$status" = lost ]; then
    echo "a job ended without its exit status: $1" >&2
    return 1
  fi
  return "$status"
}

# job_stop FILES: ends a job that still runs and everything it started (a
# job that has ended is left alone: its id may be another process's by now).
job_stop() {
  local pid
  job_ended "$1" && return 0
  pid=$(cat "$1.job" 2>/dev/null) || return 0
  # While the lock is held, the wrapper that holds it runs, so its id is
  # still its own.
  job_stop_tree "$pid"
}

# job_stop_tree PID: ends a process and everything it started.
job_stop_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    job_stop_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
