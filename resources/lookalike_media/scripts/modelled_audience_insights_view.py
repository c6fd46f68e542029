# The modelled audience insights as the publisher may see them: only the
# audiences whose (audience type, reach) is a published entry of the
# activated-audiences configuration, in the order of "segments.json".
import json
import os

from velmora_util.error import catch_safe_error

CONFIG_PATH = "/input/activated_audiences.json"
INSIGHTS_PATH = "/input/modelled_audience_insights/segments.json"
OUTPUT_PATH = "/output/segments.json"


def published_pairs(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return set()
    with open(path) as f:
        config = json.load(f)
    return {
        (entry["audience_type"], entry["reach"])
        for entry in config.get("activated_audiences") or []
        if entry.get("is_published", False)
    }


with catch_safe_error([]):
    pairs = published_pairs(CONFIG_PATH)
    with open(INSIGHTS_PATH) as f:
        insights = json.load(f)
    kept = [
        audience
        for audience in insights.get("audiences") or []
        if (audience["audience_type"], audience["reach"]) in pairs
    ]
    with open(OUTPUT_PATH, "w") as f:
        json.dump({"audiences": kept}, f)
