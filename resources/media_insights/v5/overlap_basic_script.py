"""Overlaps the advertiser's audiences with the publisher's matching table: /output/overlap.parquet and the statistics /output/overlap.json."""
import os
import sys
import tarfile

PACKAGE_DIR = "/tmp/zv-media-vud"
os.makedirs(PACKAGE_DIR, exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall(PACKAGE_DIR, filter="data")
sys.path.append(PACKAGE_DIR)

import zv_media_vud.utils  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402
from velmora_util.spark import spark_session  # noqa: E402
from zv_media_vud.config import load_config  # noqa: E402
from zv_media_vud.media_insights import overlap_basic  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    audiences_path = "/input/ingest_audiences/audiences.parquet"
    matching_path = "/input/ingest_matching/matching.parquet"
    spark_config = zv_media_vud.utils.get_spark_config([audiences_path, matching_path])
    with spark_session("/scratch", "MDCR", config=spark_config) as spark:
        overlap_basic(
            audiences_path=audiences_path,
            matching_path=matching_path,
            output_dir="/output",
            temp_dir="/scratch",
            min_overlap_size_in_statistics=150,
            add_noise=True,
            spark=spark,
            hide_absolute_values_from_insights=config.hide_absolute_values_from_insights,
        )


with catch_safe_error():
    main()
