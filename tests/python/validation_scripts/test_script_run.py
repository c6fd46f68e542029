# The runner the script tests share: a script that opens a Spark session runs
# in the test process, and must still look like a run of its own to the
# script and to the test that reads its result.
import os
import sys
import textwrap

from script_run import run_script

STOPS_ITS_SESSION = textwrap.dedent("""
    import os, subprocess, sys
    from pyspark.sql import SparkSession
    import helper
    spark = SparkSession.builder.config("spark.sql.shuffle.partitions", "7").getOrCreate()
    spark.range(3).createOrReplaceTempView("left_over")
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
    print(spark.range(4).count(), helper.VALUE, views, spark.conf.get("spark.sql.shuffle.partitions"))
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
    # sees neither the first one's view nor its setting.
    done = run_script(second)
    assert done.returncode == 1 and done.stdout == "4 2 [] 2\n", done.stderr
    assert done.stderr.startswith("Traceback") and done.stderr.endswith("ValueError: the end\n")
    assert (dict(os.environ), sys.path, "helper" in sys.modules) == (environ, path, False)
