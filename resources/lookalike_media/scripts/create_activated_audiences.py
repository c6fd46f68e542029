# For each defined (audience, reach) tuple creates a separate list of users
# based on all scored users of the publisher's dataset. Writes
# "/output/activated_audience_users.json" (whose "activated_audiences" list the
# "audience_type", "reach" and "users_file" of each tuple) and one user list
# file per tuple ("users_001.csv", ...).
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
    zv.create_activated_audiences(
        output_dir="/output",
        scored_users_dir="/input/score_users",
        activated_audiences_path="/input/activated_audiences.json",
        config_output_path="/output/activated_audience_users.json",
    )
