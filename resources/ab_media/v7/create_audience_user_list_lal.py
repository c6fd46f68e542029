"""Builds the user list of the requested lookalike audience into /output/users.parquet and /output/users.metadata.json."""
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
REQUESTED_AUDIENCE_PATH = "/input/lal_audience.json"
OVERLAP_PATH = "/input/compute_overlap/overlap.parquet"
DEMOGRAPHICS_PATH = "/input/ingest_demographics/dataset.parquet"
SEGMENTS_PATH = "/input/ingest_segments/dataset.parquet"
RELEVANT_USERS_PATH = "/input/compute_relevant_users/relevant_users.parquet"
SCORED_USERS_DIR = "/input/score_users"

with catch_safe_error():
    config = zv.load_config(CONFIG_PATH)
    requested_audience = zv.load_requested_audience(REQUESTED_AUDIENCE_PATH)
    if not config.enable_rulebased and requested_audience.is_target_audience_rule_based:
        raise zv.MediaVudError.from_safe(
            "Target audience is rule-based, but rule-based audiences are not allowed in this VUD"
        )
    with zv.spark_session() as ss:
        zv.create_audience_user_list(
            requested_audience=requested_audience,
            overlap_path=OVERLAP_PATH,
            demographics_path=DEMOGRAPHICS_PATH,
            segments_path=SEGMENTS_PATH,
            relevant_users_path=RELEVANT_USERS_PATH,
            scored_users_dir=SCORED_USERS_DIR,
            output_dir="/output",
            temp_dir="/scratch",
            ss=ss,
        )
