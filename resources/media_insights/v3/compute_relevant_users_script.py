"""Finds the publisher's users that have segments or embeddings, into /output/relevant_users.db."""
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
from zv_media_vud.media_insights import compute_relevant_users  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    segments_path = "/input/ingest_segments/segments.db"
    embeddings_path = "/input/ingest_embeddings/embeddings.db"
    compute_relevant_users(
        output_dir="/output",
        db_path="/output/relevant_users.db",
        segments_path=segments_path if os.path.exists(segments_path) else None,
        embeddings_path=embeddings_path if os.path.exists(embeddings_path) else None,
    )


with catch_safe_error():
    main()
