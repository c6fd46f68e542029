"""Finds the publisher's users that have segments or embeddings, into /output/relevant_users.parquet."""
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
from zv_media_vud.media_insights import compute_relevant_users  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    segments_path = "/input/ingest_segments/segments.parquet"
    embeddings_path = "/input/ingest_embeddings/embeddings.parquet"
    present = [path for path in (segments_path, embeddings_path) if os.path.exists(path)]
    with spark_session("/scratch", "MDCR", config=zv_media_vud.utils.get_spark_config(present)) as spark:
        compute_relevant_users(
            temp_dir="/scratch",
            output_dir="/output",
            segments_path=segments_path if segments_path in present else None,
            embeddings_path=embeddings_path if embeddings_path in present else None,
            spark=spark,
        )


with catch_safe_error():
    main()
