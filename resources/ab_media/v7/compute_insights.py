"""Computes the data insights of the room."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

CONFIG_PATH = "/input/config.json"
OVERLAP_PATH = "/input/compute_overlap/overlap.parquet"
MATCHING_PATH = "/input/ingest_matching/dataset.parquet"
SEGMENTS_PATH = "/input/ingest_segments/dataset.parquet"
DEMOGRAPHICS_PATH = "/input/ingest_demographics/dataset.parquet"
RELEVANT_USERS_PATH = "/input/compute_relevant_users/relevant_users.parquet"

with catch_safe_error():
    config = zv.load_config(CONFIG_PATH)
    demographics_path = DEMOGRAPHICS_PATH if os.path.exists(DEMOGRAPHICS_PATH) else None
    if not os.path.exists(SEGMENTS_PATH):
        raise zv.MediaVudError.from_safe("Computation of data insights requires segments information")
    with zv.spark_session() as ss:
        zv.compute_data_insights(
            output_dir="/output",
            ss=ss,
            overlap_path=OVERLAP_PATH,
            matching_path=MATCHING_PATH,
            segments_path=SEGMENTS_PATH,
            relevant_users_path=RELEVANT_USERS_PATH,
            demographics_path=demographics_path,
            round_floats_to=zv.ROUND_FLOATS_TO,
            audience_rounding_factor=zv.rounding.AUDIENCE_ROUNDING,
            segment_rounding_factor=zv.rounding.SEGMENT_ROUNDING,
            add_noise=True,
            drop_na_segments=True,
            store_results_as_csv=False,
            hide_absolute_values_from_insights=config.enable_hide_absolute_audience_sizes,
        )
