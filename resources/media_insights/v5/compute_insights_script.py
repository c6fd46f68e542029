"""Computes the segment insights of the overlapping audiences into /output."""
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
from zv_media_vud.error import MediaVudError  # noqa: E402
from zv_media_vud.media_insights import compute_data_insights  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    segments_path = "/input/ingest_segments/segments.parquet"
    if not os.path.exists(segments_path):
        raise MediaVudError.from_safe("Computation of data insights requires segments information")
    demographics_path = "/input/ingest_demographics/demographics.parquet"
    with spark_session("/scratch", "MDCR", config=zv_media_vud.utils.get_spark_config([segments_path])) as spark:
        compute_data_insights(
            output_dir="/output",
            segments_path=segments_path,
            demographics_path=demographics_path if os.path.exists(demographics_path) else None,
            overlap_path="/input/overlap_basic/overlap.parquet",
            audiences_path="/input/ingest_audiences/audiences.parquet",
            matching_path="/input/ingest_matching/matching.parquet",
            relevant_users_path="/input/compute_relevant_users/relevant_users.parquet",
            temp_dir="/scratch",
            spark=spark,
            round_floats_to=3,
            min_postmatch_postround_segment_size=50,
            min_overlap_size_in_statistics=150,
            add_noise=True,
            drop_na_segments=True,
            store_results_as_csv=False,
            hide_absolute_values_from_insights=config.hide_absolute_values_from_insights,
        )


with catch_safe_error():
    main()
