"""Publisher statistics of a data lab: unpacks the worker package, opens the
enclave's Spark session over the datasets and computes the statistics of the
validated datasets that "datalab_config.json" lists."""
import json
import os
import sys
import tarfile

PACKAGE_DIR = "/tmp/zv-media-vud"
os.makedirs(PACKAGE_DIR, exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as tar:
    # Members may only land inside the directory.
    tar.extractall(PACKAGE_DIR, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
sys.path.append(PACKAGE_DIR)

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402
from velmora_util.spark import spark_session  # noqa: E402

CONFIG_PATH = os.environ.get("PDS_CONFIG_PATH", "/input/datalab_config.json")
RESULT_PATH = os.environ.get("PDS_RESULT_PATH", "/output/statistics.json")

if __name__ == "__main__":
    with catch_safe_error():
        config = zv.data_lab.Config.load(CONFIG_PATH)
        input_files = config.input_files()
        with spark_session("/scratch", "DataLab", input_files=input_files) as spark:
            statistics = zv.data_lab.compute_statistics("/output", spark, config)
        with open(RESULT_PATH, "w", encoding="utf-8") as f:
            json.dump(statistics, f)
