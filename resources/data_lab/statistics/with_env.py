"""Publisher statistics of a data lab, run inside the data lab's Python
environment: unpacks the worker packages and computes the statistics of the
validated datasets that "datalab_config.json" lists."""
import json
import logging
import os
import sys
import tarfile

PACKAGES = (
    ("/input/zv_media_vud.tar.gz", "/tmp/zv-media-vud"),
    ("/input/zv_media_vud_api.tar.gz", "/tmp/zv-media-vud-api"),
)
for archive, directory in PACKAGES:
    os.makedirs(directory, exist_ok=True)
    with tarfile.open(archive) as tar:
        # Members may only land inside the directory.
        tar.extractall(directory, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    sys.path.append(directory)

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

CONFIG_PATH = os.environ.get("PDS_CONFIG_PATH", "/input/datalab_config.json")
RESULT_PATH = os.environ.get("PDS_RESULT_PATH", "/output/statistics.json")

if __name__ == "__main__":
    with catch_safe_error():
        logging.getLogger("zv-media-vud").setLevel(logging.DEBUG)
        config = zv.data_lab.Config.load(CONFIG_PATH)
        with zv.spark_session() as spark:
            statistics = zv.data_lab.compute_statistics("/output", spark, config)
        with open(RESULT_PATH, "w", encoding="utf-8") as f:
            json.dump(statistics, f)
