"""Returns the activated users of the requested lookalike audience to the advertiser."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

CONFIG_PATH = "/input/config.json"
REQUESTED_AUDIENCE_PATH = "/input/lal_audience.json"
AUDIENCE_USER_LIST_PATH = "/input/create_audience_user_list_lal/users.parquet"

with catch_safe_error():
    config = zv.load_config(CONFIG_PATH)
    requested_audience = zv.load_requested_audience(REQUESTED_AUDIENCE_PATH)
    if not config.enable_remarketing and requested_audience.is_target_audience_advertiser:
        raise zv.MediaVudError.from_safe(
            "Target audience is of type advertiser, but remarketing is not allowed in this VUD"
        )
    with zv.spark_session(input_files=[AUDIENCE_USER_LIST_PATH]) as ss:
        zv.get_activated_audience(
            requested_audience=requested_audience,
            audience_user_list_path=AUDIENCE_USER_LIST_PATH,
            audiences_json_path="/input/audiences.json",
            temp_dir="/scratch",
            output_dir="/output",
            require_is_published=False,
            ss=ss,
        )
