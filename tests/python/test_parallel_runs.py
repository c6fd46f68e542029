"""The test command's runner of commands side by side (scripts/parallel_runs.sh,
on scripts/jobs.sh) reports each run with its own exit status and without a
hang, whatever the machine does with the run's process id once it has ended.

The id of a run that has ended is handed out again, here on purpose: each
case runs the runner in a pid namespace of its own (root only), where a
watcher sets the kernel's next id (`ns_last_pid`) to the ended run's as soon
as the run is gone, so that the next process made takes it: the runner's
own next child (after which bash's `wait` no longer knows the run), or a
stranger started by the watcher (which a `kill -0` of the id would take for
the run, still running).
"""
import os
import pathlib
import shutil
import subprocess
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

DRIVER = textwrap.dedent(r"""
    set -euo pipefail
    dir=$1 taken_by=$2
    . "$3/scripts/parallel_runs.sh"
    nproc() { echo 1; }  # one run at a time: the runner looks at the first while it runs
    (
      until [ -s "$dir/first.pid" ]; do :; done
      read -r id <"$dir/first.pid"
      while [ -d "/proc/$id" ]; do :; done  # ended, and its id free
      echo $((id - 1)) >/proc/sys/kernel/ns_last_pid
      if [ "$taken_by" = stranger ]; then
        sh -c 'echo $$ >"$1/stranger.pid"; exec sleep 60' sh "$dir" </dev/null >/dev/null 2>&1 &
      fi
    ) &
    status=0
    parallel_runs "run" 3 "$dir/r" "$dir/first.sh" "$dir/second.sh" || status=$?
    echo "runner returned $status"
    cat /proc/sys/kernel/ns_last_pid >"$dir/last.pid"
""")

FIRST = """#!/bin/sh
echo $$ >"{dir}/first.pid.tmp" && mv "{dir}/first.pid.tmp" "{dir}/first.pid"
sleep 0.5
echo "first ends with {status}"
exit {status}
"""

SECOND = """#!/bin/sh
sleep 0.5
echo "second ends"
"""


# The runner's shells run without the sanitizer pass's preloaded runtime.
ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _namespace_works():
    if os.geteuid() != 0:
        return "a pid namespace of its own and the kernel's next id need root"
    if not shutil.which("unshare"):
        return "unshare (util-linux) is not installed"
    done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                           "echo 100 >/proc/sys/kernel/ns_last_pid && sh -c 'echo $$'"],
                          capture_output=True, text=True, env=ENV)
    if done.returncode or done.stdout.strip() != "101":
        return f"this machine gives no pid namespace whose next id can be set ({done.stderr.strip()[:200]})"
    return None


def _run(tmp_path, taken_by, first_status):
    (tmp_path / "first.sh").write_text(FIRST.format(dir=tmp_path, status=first_status))
    (tmp_path / "second.sh").write_text(SECOND)
    for name in ("first.sh", "second.sh"):
        (tmp_path / name).chmod(0o755)
    (tmp_path / "driver.sh").write_text(DRIVER)
    try:
        done = subprocess.run(["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "bash",
                               str(tmp_path / "driver.sh"), str(tmp_path), taken_by, str(ROOT)],
                              capture_output=True, text=True, timeout=30, env=ENV)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the runner hung on a run whose id a {taken_by} took: {e.stdout!r}")
    return done


@pytest.mark.parametrize("taken_by, first_status, reported, returned", [
    # bash forgets the status of an ended child once a later child of its
    # takes the id: `wait` then says "not a child" and a pass reads as failed.
    ("runner", 0, "run ok: {dir}/first.sh", 0),
    # a stranger under the id of a run that failed: `kill -0` finds it running
    # and the runner waits for the stranger.
    ("stranger", 3, "run failed (exit 3): {dir}/first.sh", 1),
])
def test_a_run_whose_id_is_taken_again_keeps_its_own_status(tmp_path, taken_by, first_status, reported, returned):
    reason = _namespace_works()
    if reason:
        pytest.skip(reason)
    for attempt in range(5):
        folder = tmp_path / str(attempt)
        folder.mkdir()
        done = _run(folder, taken_by, first_status)
        assert done.returncode == 0, (done.stdout, done.stderr)
        first = int((folder / "first.pid").read_text())
        if taken_by == "runner":
            # Every process made after the watcher's word took the next id,
            # the first of them the run's.
            taken = int((folder / "last.pid").read_text()) >= first
        else:
            taken = (folder / "stranger.pid").exists() and int((folder / "stranger.pid").read_text()) == first
        if taken:
            break
        # (the runner made a process between the run's end and the watcher's)
    else:
        pytest.fail(f"no attempt had the run's id taken by a {taken_by}")
    lines = done.stdout.splitlines()
    assert [line for line in lines if line.startswith("run ")][0].startswith(reported.format(dir=folder)), lines
    assert any(line.startswith(f"run ok: {folder}/second.sh") for line in lines), lines
    assert f"runner returned {returned}" in lines, lines
    assert "not a child" not in done.stderr, done.stderr


def test_a_run_that_ends_without_writing_its_status_is_reported(tmp_path):
    """A run killed before it could write its status (its wrapper too) is
    reported as failed, not waited for."""
    script = textwrap.dedent(r"""
        set -euo pipefail
        . "$2/scripts/parallel_runs.sh"
        kill_own_job() {
          until [ -s "$1/r-0.job" ]; do sleep 0.05; done
          kill -9 "$(cat "$1/r-0.job")"
        }
        status=0
        parallel_runs "run" 3 "$1/r" "kill_own_job $1" "true" || status=$?
        echo "runner returned $status"
    """)
    (tmp_path / "driver.sh").write_text(script)
    done = subprocess.run(["bash", str(tmp_path / "driver.sh"), str(tmp_path), str(ROOT)], capture_output=True,
                          text=True, timeout=30, env=ENV)
    lines = done.stdout.splitlines()
    assert lines[0] == f"run failed (ended without an exit status): kill_own_job {tmp_path}", lines
    assert lines[1].startswith("run ok: true"), lines
    assert lines[-1] == "runner returned 1", lines
