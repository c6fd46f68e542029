"""Joins the publisher's features with the overlap into the lookalike training data, /output/training_data.parquet."""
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
from zv_media_vud.media_insights import prepare_training_data  # noqa: E402


def present(path):
    return path if os.path.exists(path) else None


def main():
    load_config("/input/lm_vud_config.json")
    relevant_users_path = "/input/compute_relevant_users/relevant_users.parquet"
    overlap_path = "/input/overlap_basic/overlap.parquet"
    matching_path = "/input/ingest_matching/matching.parquet"
    embeddings_path = present("/input/ingest_embeddings/embeddings.parquet")
    demographics_path = present("/input/ingest_demographics/demographics.parquet")
    segments_path = present("/input/ingest_segments/segments.parquet")
    tables = [relevant_users_path, overlap_path, matching_path, embeddings_path, demographics_path, segments_path]
    spark_config = zv_media_vud.utils.get_spark_config([path for path in tables if path])
    with spark_session("/scratch", "MDCR", config=spark_config) as spark:
        prepare_training_data(
            temp_dir="/scratch",
            output_dir="/output",
            spark=spark,
            relevant_users_path=relevant_users_path,
            overlap_path=overlap_path,
            matching_path=matching_path,
            embeddings_path=embeddings_path,
            demographics_path=demographics_path,
            segments_path=segments_path,
            overlap_statistics_path="/input/overlap_basic/overlap.json",
        )


with catch_safe_error():
    main()
