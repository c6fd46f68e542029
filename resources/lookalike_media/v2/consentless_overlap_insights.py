# Computes the insights of the overlap between the advertiser's audiences and
# the publisher's users. The demographics are used only when their database
# exists.
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
archive = tarfile.open("/input/zv_media_vud.tar.gz")
archive.extractall("/tmp/zv-media-vud")
archive.close()
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv
from velmora_util.error import catch_safe_error

ROUND_FLOATS_TO = 3
ROUND_COUNTS_TO = 100
MIN_POSTMATCH_POSTROUND_SEGMENT_SIZE = 100
MIN_OVERLAP_SIZE_IN_STATISTICS = 150
DB_PATH = "/output/db.db"
DEMOGRAPHICS_PATH = "/input/ingest_demographics/demographics.db"

with catch_safe_error([]):
    zv.init_from_path(config_path="/input/lm_vud_config.json")
    demographics_path = DEMOGRAPHICS_PATH if os.path.exists(DEMOGRAPHICS_PATH) else None
    zv.prepare_advertiser_data(
        db_path=DB_PATH,
        audiences_path="/input/ingest_audiences/audiences.db",
        matching_path="/input/ingest_matching/matching.db",
    )
    zv.compute_data_insights(
        db_path=DB_PATH,
        output_dir="/output",
        segments_path="/input/ingest_segments/segments.db",
        relevant_users_path="/input/compute_relevant_users/relevant_users.db",
        demographics_path=demographics_path,
        round_counts_to=ROUND_COUNTS_TO,
        round_floats_to=ROUND_FLOATS_TO,
        min_postmatch_postround_segment_size=MIN_POSTMATCH_POSTROUND_SEGMENT_SIZE,
        min_overlap_size_in_statistics=MIN_OVERLAP_SIZE_IN_STATISTICS,
        drop_na_segments=True,
        store_results_as_csv=False,
    )

if os.path.exists(DB_PATH):
    os.remove(DB_PATH)
