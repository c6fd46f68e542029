# Downloads the list of users of one generated audience. Meant to be run by
# the publisher only: the requested (audience type, reach) must be one of the
# published entries of the activated audiences.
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

import json
import shutil

ACTIVATED_AUDIENCES_PATH = "/input/activated_audiences.json"
REQUESTED_AUDIENCE_PATH = "/input/requested_audience.json"
CREATED_AUDIENCES_DIR = "/input/create_activated_audiences"


def published_pairs():
    if not os.path.exists(ACTIVATED_AUDIENCES_PATH) or os.path.getsize(ACTIVATED_AUDIENCES_PATH) == 0:
        return set()
    with open(ACTIVATED_AUDIENCES_PATH) as f:
        config = json.load(f)
    return {
        (entry["audience_type"], entry["reach"])
        for entry in config.get("activated_audiences") or []
        if entry.get("is_published", False)
    }


with catch_safe_error([]):
    zv.init_from_path(config_path="/input/lm_vud_config.json")
    with open(REQUESTED_AUDIENCE_PATH) as f:
        requested = json.load(f)
    pair = (requested["audienceType"], requested["reach"])
    if pair not in published_pairs():
        raise zv.MediaVudError.from_safe("The requested (audience, reach) is not in the list of published audiences")
    with open(os.path.join(CREATED_AUDIENCES_DIR, "activated_audience_users.json")) as f:
        created = json.load(f)
    users_path = None
    for audience in created.get("activated_audiences") or []:
        if (audience["audience_type"], audience["reach"]) == pair:
            users_path = os.path.join(CREATED_AUDIENCES_DIR, audience["users_file"])
            break
    if users_path is None or not os.path.exists(users_path):
        raise zv.MediaVudError.from_safe(f"No file '{users_path}' containing the requested audience users")
    shutil.copyfile(users_path, "/output/audience_users.csv")
