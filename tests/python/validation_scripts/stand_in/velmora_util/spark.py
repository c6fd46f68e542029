"""The Spark session of an enclave worker, as a local session.

`spark_session(scratch_dir, app_name, settings)` returns a session whose
temporary files live below `scratch_dir`. The third argument is either a
mapping of Spark settings (applied as given) or, for older callers, the path
of the input the session is opened for (which needs no setting).
"""
import os

from pyspark.sql import SparkSession

# Two local cores: enough to exercise partitioned plans, small enough for CI.
MASTER = os.environ.get("VELMORA_SPARK_MASTER", "local[2]")


def spark_session(scratch_dir, app_name, settings=None):
    builder = (SparkSession.builder.master(MASTER).appName(app_name)
               .config("spark.local.dir", scratch_dir)
               .config("spark.ui.enabled", "false")
               .config("spark.sql.session.timeZone", "UTC")
               # Small test tables: few shuffle partitions and a JVM tuned
               # for starting fast rather than for long runs.
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.driver.extraJavaOptions", "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Xshare:auto"))
    if isinstance(settings, dict):
        for key, value in settings.items():
            builder = builder.config(key, value)
    session = builder.getOrCreate()
    session.sparkContext.setLogLevel("ERROR")
    return session
