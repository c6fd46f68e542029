"""Ingests the publisher's matching table into /output/matching.db, next to the ingested audiences."""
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
from zv_media_vud.media_insights import ingest_matching  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    ingest_matching(
        output_dir="/output",
        audiences_db_path="/input/ingest_audiences/audiences.db",
        matching_csv_path="/input/matching",
    )


with catch_safe_error():
    main()
