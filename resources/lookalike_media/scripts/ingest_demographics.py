# Ingests the optional demographics table of the publisher into
# "/output/demographics.db"; without a table it does nothing.
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
archive = tarfile.open("/input/zv_media_vud.tar.gz")
archive.extractall("/tmp/zv-media-vud", filter="data")
archive.close()
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv
from velmora_util.error import catch_safe_error

with catch_safe_error([]):
    zv.init_from_path(config_path="/input/lm_vud_config.json")
    csv_path = "/input/demographics"
    if os.path.exists(csv_path) and os.path.getsize(csv_path) > 0:
        zv.ingest_demographics(output_dir="/output", csv_path=csv_path)
