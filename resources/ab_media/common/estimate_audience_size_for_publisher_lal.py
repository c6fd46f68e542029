"""Estimates the size of the requested lookalike audience for the publisher."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud", filter="data")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

with catch_safe_error():
    config = zv.load_config("/input/config.json")
    requested_audience = zv.load_requested_audience("/input/lal_audience.json")
    zv.estimate_audience_size(
        requested_audience=requested_audience,
        audience_user_list_metadata_path="/input/create_audience_user_list_lal/users.metadata.json",
        audiences_json_path="/input/audiences.json",
        output_dir="/output",
        require_is_published=True,
        hide_absolute_values=False,
    )
