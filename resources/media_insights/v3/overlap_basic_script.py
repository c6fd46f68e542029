"""Overlaps the advertiser's audiences with the publisher's matching table: /output/overlap.db and the statistics /output/overlap.json."""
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
from zv_media_vud.media_insights import overlap_basic  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    overlap_basic(
        audiences_path="/input/ingest_audiences/audiences.db",
        matching_path="/input/ingest_matching/matching.db",
        output_dir="/output",
        min_overlap_size_in_statistics=150,
        add_noise=True,
        hide_absolute_values_from_insights=config.hide_absolute_values_from_insights,
    )


with catch_safe_error():
    main()
