# Computes, for every activated audience type, the number of users at each
# reach level: "/output/audience_sizes.json".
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
    zv.compute_audience_sizes(scored_users_dir="/input/score_users", output_dir="/output")
