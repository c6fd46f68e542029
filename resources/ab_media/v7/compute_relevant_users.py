"""Computes the users relevant to the room into /output/relevant_users.parquet."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

EMBEDDINGS_DATASET_PATH = "/input/ingest_embeddings/embeddings.parquet"
SEGMENTS_DATASET_PATH = "/input/ingest_segments/dataset.parquet"
MATCHING_DATASET_PATH = "/input/ingest_matching/dataset.parquet"

with catch_safe_error():
    embeddings_path = EMBEDDINGS_DATASET_PATH if os.path.exists(EMBEDDINGS_DATASET_PATH) else None
    segments_path = SEGMENTS_DATASET_PATH if os.path.exists(SEGMENTS_DATASET_PATH) else None
    with zv.spark_session() as ss:
        zv.compute_relevant_users(
            temp_dir="/scratch",
            output_dir="/output",
            matching_path=MATCHING_DATASET_PATH,
            segments_path=segments_path,
            embeddings_path=embeddings_path,
            ss=ss,
        )
