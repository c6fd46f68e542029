# The runner the script tests share: a script that opens a Spark session runs
# in the test process, and must still look like a run of its own to the
# script and to the test that reads its result.
import os
import pathlib
import shutil
import sys
import tempfile
import textwrap
import threading

from script_run import process_environment, run_script

STOPS_ITS_SESSION = textwrap.dedent("""
    import os, subprocess, sys
    from pyspark.sql import SparkSession
    import helper
    spark = SparkSession.builder.config("spark.sql.shuffle.partitions", "7").getOrCreate()
    spark.range(3).createOrReplaceTempView("left_over")
    spark.range(2).createGlobalTempView("left_global")
    spark.sparkContext.parallelize([1, 2]).cache().count()
    print(spark.range(5).count(), helper.VALUE, sys.argv[1:], os.environ.get("ZV_MARK"), __name__)
    subprocess.run([sys.executable, "-c", "import sys; sys.stderr.write('from a child')"], check=True)
    spark.stop()
    spark.sparkContext.stop()
    sys.exit(int(sys.argv[1]))
""")
READS_ITS_SESSION = textwrap.dedent("""
    from pyspark.sql import SparkSession
    import helper
    spark = SparkSession.builder.getOrCreate()
    views = [t.name for t in spark.catalog.listTables() if t.isTemporary]
    views += [t.name for t in spark.catalog.listTables("global_temp")]
    persisted = len(spark.sparkContext._jsc.getPersistentRDDs())
    print(spark.range(4).count(), helper.VALUE, views, persisted, spark.conf.get("spark.sql.shuffle.partitions"))
    raise ValueError("the end")
""")


def test_runs_share_a_session_that_stopping_keeps_and_no_state(tmp_path):
    for name, value in (("first", 1), ("second", 2)):
        (tmp_path / name).mkdir()
        (tmp_path / name / "helper.py").write_text(f"VALUE = {value}\n")
    first, second = tmp_path / "first" / "run.py", tmp_path / "second" / "run.py"
    first.write_text(STOPS_ITS_SESSION)
    second.write_text(READS_ITS_SESSION)
    environ = dict(os.environ)
    done = run_script(first, ["3"], env=dict(os.environ, ZV_MARK="m"))
    assert (done.returncode, done.stdout, done.stderr) == (3, "5 1 ['3'] m __main__\n", "from a child")
    path = sys.path[:]  # with the folder the session's start adds
    # The session still runs; the second script imports its own helper and
    # sees neither the first one's views (its own, the global one) nor its
    # persisted data nor its setting.
    done = run_script(second)
    assert done.returncode == 1 and done.stdout == "4 2 [] 0 2\n", done.stderr
    assert done.stderr.startswith("Traceback") and done.stderr.endswith("ValueError: the end\n")
    assert (dict(os.environ), sys.path, "helper" in sys.modules) == (environ, path, False)


WAITS_FOR_THE_TEST = textwrap.dedent("""
    import os, pathlib, time
    from pyspark.sql import SparkSession
    SparkSession.builder.getOrCreate()
    pathlib.Path(os.environ["ZV_STARTED"]).touch()
    while not pathlib.Path(os.environ["ZV_READ"]).exists():
        time.sleep(0.01)
""")


def test_other_threads_see_the_test_process_environment_while_a_script_runs(tmp_path):
    """A room runs nodes side by side: the thread that starts a command
    while another node's script runs in the process with the script's own
    environment builds the command's from the test process's, whole."""
    script = tmp_path / "run.py"
    script.write_text(WAITS_FOR_THE_TEST)
    started, read = tmp_path / "started", tmp_path / "read"
    own = dict(os.environ)
    env = {"PATH": "/nowhere", "ZV_STARTED": str(started), "ZV_READ": str(read)}
    done = []
    runner = threading.Thread(target=lambda: done.append(run_script(script, env=env, timeout=120)))
    runner.start()
    try:
        while not started.exists() and runner.is_alive():
            runner.join(0.01)
        assert started.exists(), done and done[0].stderr
        assert dict(os.environ) == env  # the script's, in the process
        seen = process_environment()
    finally:
        read.touch()
        runner.join()
    assert done[0].returncode == 0, done[0].stderr
    assert seen == own and dict(os.environ) == own


# A module that, like numpy, refuses to be loaded twice in one process.
LOADS_ONCE = textwrap.dedent("""
    import sys
    if getattr(sys, "_kvl_loads_once", False):
        raise ImportError("cannot load module more than once per process")
    sys._kvl_loads_once = True
    VALUE = "shared"
""")
USES_BOTH = textwrap.dedent("""
    import sys
    from pyspark.sql import SparkSession
    import loads_once, unpacked
    SparkSession.builder.getOrCreate()
    print(loads_once.VALUE, unpacked.VALUE, unpacked.__file__.startswith(sys.argv[1]))
""")


def test_only_the_containers_modules_are_the_scripts_own_wherever_the_project_lives(tmp_path, monkeypatch):
    """A module of the temporary folder that the test process imported (as
    from a virtual environment there) stays the one module of the process;
    a package unpacked below a container root is imported anew each run."""
    import script_run

    environment = pathlib.Path(tempfile.mkdtemp(prefix="kvl-venv-"))
    (environment / "loads_once.py").write_text(LOADS_ONCE)
    monkeypatch.syspath_prepend(str(environment))
    monkeypatch.setattr(script_run, "_interpreter_path", [*script_run._interpreter_sys_path(), str(environment)])
    try:
        import loads_once  # the test process imports it first

        for run in range(2):
            root = tmp_path / f"container{run}"
            (root / "package").mkdir(parents=True)
            (root / "package" / "unpacked.py").write_text(f"VALUE = {run}\n")
            (root / "input").mkdir()
            script = root / "input" / "run.py"
            script.write_text(USES_BOTH)
            env = dict(os.environ, PYTHONPATH=str(root / "package"))
            done = run_script(script, [root], env=env, roots=(root,))
            assert (done.returncode, done.stdout) == (0, f"shared {run} True\n"), done.stderr
            assert "unpacked" not in sys.modules and sys.modules["loads_once"] is loads_once
    finally:
        sys.modules.pop("loads_once", None)
        vars(sys).pop("_kvl_loads_once", None)
        shutil.rmtree(environment)
