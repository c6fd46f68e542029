# Shows the published part of the advertiser's activated-audiences
# configuration: "/output/activated_audiences.json" holds its
# "advertiser_manifest_hash" and the entries whose "is_published" is true (an
# entry without it is not published), in their order.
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
published = [entry for entry in config.get("activated_audiences") or [] if entry.get("is_published", False)]
result = {
    "advertiser_manifest_hash": config.get("advertiser_manifest_hash"),
    "activated_audiences": published,
}
with open(OUTPUT_PATH, "w") as f:
    json.dump(result, f)
