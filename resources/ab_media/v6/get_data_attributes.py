"""Lists the attributes of the publisher's segments and demographics."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

SEGMENTS_PATH = "/input/ingest_segments/dataset.parquet"
DEMOGRAPHICS_PATH = "/input/ingest_demographics/dataset.parquet"

with catch_safe_error():
    with zv.spark_session(input_files=[path for path in (SEGMENTS_PATH, DEMOGRAPHICS_PATH) if os.path.exists(path)]) as ss:
        zv.get_data_attributes(
            ss=ss,
            demographics_path=DEMOGRAPHICS_PATH,
            segments_path=SEGMENTS_PATH,
            output_dir="/output",
        )
