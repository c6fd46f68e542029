# Shows the advertiser's activated-audiences configuration as it stands:
# "/output/activated_audiences.json" holds its "advertiser_manifest_hash" and
# its "activated_audiences" list (a null hash and an empty list when the
# configuration is missing or empty).
import json
import os

CONFIG_PATH = "/input/activated_audiences.json"
OUTPUT_PATH = "/output/activated_audiences.json"


def read_config(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return {}
    with open(path) as f:
        return json.load(f)


config = read_config(CONFIG_PATH)
result = {
    "advertiser_manifest_hash": config.get("advertiser_manifest_hash"),
    "activated_audiences": config.get("activated_audiences") or [],
}
with open(OUTPUT_PATH, "w") as f:
    json.dump(result, f)
