"""The Spark session of an enclave worker, as a local session.

`spark_session(scratch_dir, app_name, settings)` returns a session whose
temporary files live below `scratch_dir`. The third argument is the Spark
settings (a mapping or a list of (key, value) pairs, applied as given) or,
for older callers, the path of the input the session is opened for (which
needs no setting). The session
also serves as a context manager that stops it on leaving, as the media
scripts use it.
"""
import os
import sys

from pyspark.sql import SparkSession

# The Python workers of the session run the interpreter of the script, as
# in the enclave where one Python environment serves the driver and workers.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

# Two local cores: enough to exercise partitioned plans, small enough for CI.
MASTER = os.environ.get("VELMORA_SPARK_MASTER", "local[2]")


def spark_session(scratch_dir, app_name, config=None):
    builder = (SparkSession.builder.master(MASTER).appName(app_name)
               .config("spark.local.dir", scratch_dir)
               .config("spark.ui.enabled", "false")
               .config("spark.sql.session.timeZone", "UTC")
               # Small test tables: few shuffle partitions and a JVM tuned
               # for starting fast rather than for long runs.
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.driver.extraJavaOptions", "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Xshare:auto"))
    settings = config
    if isinstance(settings, dict):
        settings = settings.items()
    if not isinstance(settings, (str, type(None))):  # (key, value) pairs
        for key, value in settings:
            builder = builder.config(key, value)
    session = builder.getOrCreate()
    session.sparkContext.setLogLevel("ERROR")
    return session
