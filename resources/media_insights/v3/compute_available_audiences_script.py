"""Lists the audiences that the advertiser can activate, into /output/available_audiences.json."""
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
from zv_media_vud.media_insights import compute_available_audiences  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    compute_available_audiences(
        scored_users_dir="/input/score_users" if config.enable_lookalike else None,
        overlap_path=(
            "/input/overlap_basic/overlap.db"
            if config.enable_retargeting or config.enable_exclusion_targeting
            else None
        ),
        matching_path="/input/ingest_matching/matching.db" if config.enable_exclusion_targeting else None,
        enable_lookalike=config.enable_lookalike,
        enable_retargeting=config.enable_retargeting,
        enable_exclusion_targeting=config.enable_exclusion_targeting,
        output_dir="/output",
    )


with catch_safe_error():
    main()
