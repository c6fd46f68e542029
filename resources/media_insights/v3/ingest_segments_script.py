"""Ingests the publisher's segments table, when it was provided, into /output/segments.db."""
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
from zv_media_vud.media_insights import ingest_segments  # noqa: E402


INPUT = "/input/segments"


def main():
    if not (os.path.isfile(INPUT) and os.path.getsize(INPUT) > 0):
        return
    load_config("/input/lm_vud_config.json")
    ingest_segments(output_dir="/output", csv_path=INPUT)


with catch_safe_error():
    main()
