"""Joins the publisher's features with the overlap into the lookalike training data, /output/training_data.db."""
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
from zv_media_vud.media_insights import prepare_training_data  # noqa: E402


def present(path):
    return path if os.path.exists(path) else None


def main():
    load_config("/input/lm_vud_config.json")
    db_path = "/output/db.db"
    try:
        prepare_training_data(
            output_dir="/output",
            db_path=db_path,
            relevant_users_path="/input/compute_relevant_users/relevant_users.db",
            overlap_path="/input/overlap_basic/overlap.db",
            matching_path="/input/ingest_matching/matching.db",
            embeddings_path=present("/input/ingest_embeddings/embeddings.db"),
            demographics_path=present("/input/ingest_demographics/demographics.db"),
            segments_path=present("/input/ingest_segments/segments.db"),
        )
    finally:
        if os.path.exists(db_path):
            os.remove(db_path)


with catch_safe_error():
    main()
