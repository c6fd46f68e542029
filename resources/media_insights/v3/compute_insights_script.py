"""Computes the segment insights of the overlapping audiences into /output."""
import os
import sys
import tarfile

PACKAGE_DIR = "/tmp/zv-media-vud"
os.makedirs(PACKAGE_DIR, exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall(PACKAGE_DIR, filter="data")
sys.path.append(PACKAGE_DIR)

import zv_media_vud  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402
from zv_media_vud.config import load_config  # noqa: E402
from zv_media_vud.error import MediaVudError  # noqa: E402
from zv_media_vud.media_insights import compute_data_insights  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    segments_path = "/input/ingest_segments/segments.db"
    if not os.path.exists(segments_path):
        raise MediaVudError.from_safe("Computation of data insights requires segments information")
    demographics_path = "/input/ingest_demographics/demographics.db"
    db_path = "/output/db.db"
    try:
        compute_data_insights(
            output_dir="/output",
            db_path=db_path,
            segments_path=segments_path,
            demographics_path=demographics_path if os.path.exists(demographics_path) else None,
            overlap_path="/input/overlap_basic/overlap.db",
            audiences_path="/input/ingest_audiences/audiences.db",
            matching_path="/input/ingest_matching/matching.db",
            relevant_users_path="/input/compute_relevant_users/relevant_users.db",
            round_floats_to=3,
            min_postmatch_postround_segment_size=100,
            min_overlap_size_in_statistics=150,
            add_noise=True,
            drop_na_segments=True,
            store_results_as_csv=False,
            hide_absolute_values_from_insights=config.hide_absolute_values_from_insights,
        )
    finally:
        if os.path.exists(db_path):
            os.remove(db_path)


with catch_safe_error():
    main()
