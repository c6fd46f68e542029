"""Ingests the publisher's embeddings file into /output/embeddings.parquet."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

EMBEDDINGS_PATH = "/input/embeddings"
CONFIG_PATH = "/input/config.json"

with catch_safe_error():
    # The data lab has validated the file; without one the output stays empty.
    if os.path.exists(EMBEDDINGS_PATH) and os.path.getsize(EMBEDDINGS_PATH) > 0:
        config = zv.load_config(CONFIG_PATH)
        with zv.spark_session(input_files=[EMBEDDINGS_PATH]) as ss:
            zv.ingest_embeddings(output_dir="/output", csv_path=EMBEDDINGS_PATH, ss=ss, temp_dir="/scratch")
