"""Stand-in of the Spark session: records how it was opened (in the JSON
file named by ZV_STAND_IN_RECORD) and yields a placeholder."""
import contextlib
import json
import os


@contextlib.contextmanager
def spark_session(temp_dir, name, config=None):
    record = os.environ.get("ZV_STAND_IN_RECORD")
    if record:
        with open(record, "w") as f:
            json.dump({"temp_dir": temp_dir, "name": name, "config": config}, f)
    yield object()
