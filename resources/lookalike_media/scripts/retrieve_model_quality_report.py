# Writes the quality report of the lookalike model.
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
archive = tarfile.open("/input/zv_media_vud.tar.gz")
archive.extractall("/tmp/zv-media-vud", filter="data")
archive.close()
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv
from velmora_util.error import catch_safe_error

with catch_safe_error([]):
    zv.init_from_path(config_path="/input/lm_vud_config.json")
    zv.retrieve_model_quality_report(output_dir="/output", scored_users_dir="/input/score_users")
