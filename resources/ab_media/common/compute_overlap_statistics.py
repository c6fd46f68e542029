"""Computes the statistics of the overlap."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud", filter="data")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

with catch_safe_error():
    config = zv.load_config("/input/config.json")
    zv.overlap_statistics(
        output_dir="/output",
        overlap_dir="/input/compute_overlap",
        hide_absolute_values_from_insights=config.enable_hide_absolute_audience_sizes,
    )
