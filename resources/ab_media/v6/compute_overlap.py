"""Computes the overlap of the advertiser's audiences with the publisher's users."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

AUDIENCES_PATH = "/input/ingest_audiences/dataset.parquet"
MATCHING_PATH = "/input/ingest_matching/dataset.parquet"

with catch_safe_error():
    with zv.spark_session(input_files=[AUDIENCES_PATH, MATCHING_PATH]) as ss:
        zv.overlap_basic(
            audiences_path=AUDIENCES_PATH,
            matching_path=MATCHING_PATH,
            output_dir="/output",
            temp_dir="/scratch",
            add_noise=True,
            ss=ss,
        )
