"""Writes the users of every activated lookalike audience: /output/activated_audience_users.json and one user file per audience."""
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
from zv_media_vud.media_insights import create_activated_audiences  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    create_activated_audiences(
        output_dir="/output",
        scored_users_dir="/input/score_users",
        activated_audiences_path="/input/activated_audiences.json",
    )


with catch_safe_error():
    main()
