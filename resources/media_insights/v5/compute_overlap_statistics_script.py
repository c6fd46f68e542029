"""Publishes the overlap statistics of overlap_basic as /output/overlap.json."""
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
import shutil  # noqa: E402


def main():
    load_config("/input/lm_vud_config.json")
    shutil.copyfile("/input/overlap_basic/overlap.json", "/output/overlap.json")


with catch_safe_error():
    main()
