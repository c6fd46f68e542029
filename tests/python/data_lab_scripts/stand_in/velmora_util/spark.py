"""Stand-in for the enclave's Spark session: records how it was opened in
<scratch>/spark_session.json and yields no session."""
import contextlib
import json
import os


@contextlib.contextmanager
def spark_session(scratch, name, input_files=None, config=None):
    with open(os.path.join(scratch, "spark_session.json"), "w", encoding="utf-8") as f:
        json.dump({"name": name, "input_files": input_files, "config": config}, f)
    yield None
