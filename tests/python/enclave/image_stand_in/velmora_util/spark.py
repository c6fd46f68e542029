"""The Spark session of an enclave worker, as a local session.

``spark_session(scratch_dir, app_name, settings=None, input_files=None,
config=None)`` returns a session whose temporary files live below
``scratch_dir``. The settings (``config``, or the third positional argument)
are a mapping or a list of (key, value) pairs, applied as given; older
callers pass the path of the input the session is opened for instead, or
name the inputs with ``input_files``, which need no setting. The session also
serves as a context manager that stops it on leaving, as the media and
data-lab scripts use it.

Each opening is recorded in ``<scratch_dir>/spark_session.json`` (its name,
inputs and settings), so that tests can check how a script asked for its
session.
"""
import json
import os
import sys

from pyspark.sql import SparkSession

# The Python workers of the session run the interpreter of the script, as
# in the enclave where one Python environment serves the driver and workers.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

# Two local cores: enough to exercise partitioned plans, small enough for CI.
MASTER = os.environ.get("VELMORA_SPARK_MASTER", "local[2]")


def spark_session(scratch_dir, app_name, settings=None, input_files=None, config=None):
    if config is None:
        config = settings
    with open(os.path.join(scratch_dir, "spark_session.json"), "w", encoding="utf-8") as f:
        json.dump({"name": app_name, "input_files": input_files,
                   "config": config if isinstance(config, (str, type(None))) else
                   [list(pair) for pair in (config.items() if isinstance(config, dict) else config)]}, f)
    builder = (SparkSession.builder.master(MASTER).appName(app_name)
               .config("spark.local.dir", scratch_dir)
               .config("spark.ui.enabled", "false")
               .config("spark.sql.session.timeZone", "UTC")
               # Small test tables: few shuffle partitions and a JVM tuned
               # for starting fast rather than for long runs.
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.driver.extraJavaOptions", "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -Xshare:auto"))
    if isinstance(config, dict):
        config = config.items()
    if not isinstance(config, (str, type(None))):  # (key, value) pairs
        for key, value in config:
            builder = builder.config(key, value)
    session = builder.getOrCreate()
    session.sparkContext.setLogLevel("ERROR")
    return session
