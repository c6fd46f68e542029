"""Writes the users of an activated audience, published or not, to /output/audience_users.csv for the advertiser."""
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
from zv_media_vud.media_insights import RequestedAudience, get_activated_audience  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    requested_audience = RequestedAudience.from_file("/input/requested_audience.json")
    get_activated_audience(
        requested_audience=requested_audience,
        activated_audiences_path="/input/get_audiences_for_advertiser/activated_audiences.json",
        lookalike_audiences_dir="/input/persist_lookalike_audience_users",
        lookalike_audience_users_file="activated_audience_users.json",
        overlap_db_path="/input/overlap_basic/overlap.db",
        matching_db_path="/input/ingest_matching/matching.db",
        output_csv_path="/output/audience_users.csv",
        output_dir="/output",
        require_is_published=False,
    )


with catch_safe_error():
    main()
