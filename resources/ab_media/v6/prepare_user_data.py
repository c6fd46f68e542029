"""Prepares the training data of the lookalike model into /output."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

TEMP_DIR = "/scratch"
DEMOGRAPHICS_PATH = "/input/ingest_demographics/dataset.parquet"
EMBEDDINGS_PATH = "/input/ingest_embeddings/embeddings.parquet"
SEGMENTS_PATH = "/input/ingest_segments/dataset.parquet"
MATCHING_PATH = "/input/ingest_matching/dataset.parquet"
RELEVANT_USERS_PATH = "/input/compute_relevant_users/relevant_users.parquet"
OVERLAP_DIR = "/input/compute_overlap"
CONFIG_PATH = "/input/config.json"

has_demographics = os.path.exists(DEMOGRAPHICS_PATH)
has_embeddings = os.path.exists(EMBEDDINGS_PATH)
has_segments = os.path.exists(SEGMENTS_PATH)

with catch_safe_error():
    config = zv.load_config(CONFIG_PATH)
    embeddings_path = EMBEDDINGS_PATH if has_embeddings else None
    demographics_path = DEMOGRAPHICS_PATH if has_demographics else None
    input_files = [RELEVANT_USERS_PATH, os.path.join(OVERLAP_DIR, "overlap.parquet"), MATCHING_PATH]
    input_files += [path for path in (embeddings_path, demographics_path) if path is not None]
    if has_segments:
        input_files.append(SEGMENTS_PATH)
    with zv.spark_session(input_files=input_files) as ss:
        zv.prepare_training_data(
            temp_dir=TEMP_DIR,
            output_dir="/output",
            ss=ss,
            relevant_users_path=RELEVANT_USERS_PATH,
            segments_file=SEGMENTS_PATH,
            matching_file=MATCHING_PATH,
            embeddings_file=embeddings_path,
            demographics_file=demographics_path,
            overlap_dir=OVERLAP_DIR,
        )
