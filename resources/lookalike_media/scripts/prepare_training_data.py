# Builds the training data of the lookalike model. Demographics and
# embeddings are used only when their databases exist.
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

DB_PATH = "/output/db.db"


def optional(path):
    return path if os.path.exists(path) else None


with catch_safe_error([]):
    zv.init_from_path(config_path="/input/lm_vud_config.json")
    zv.prepare_training_data(
        db_path=DB_PATH,
        output_dir="/output",
        demographics_path=optional("/input/ingest_demographics/demographics.db"),
        embeddings_path=optional("/input/ingest_embeddings/embeddings.db"),
        segments_path="/input/ingest_segments/segments.db",
        matching_path="/input/ingest_matching/matching.db",
        relevant_users_path="/input/compute_relevant_users/relevant_users.db",
        overlap_path="/input/overlap_basic/overlap.db",
    )

if os.path.exists(DB_PATH):
    os.remove(DB_PATH)
