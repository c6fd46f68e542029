"""Lists the audiences that the advertiser has published, for the publisher.

Reads /input/activated_audiences.json when the advertiser has published it
and it is not empty; writes /output/activated_audiences.json with the
manifest hash and only the entries whose "is_published" is true. Runs without
the worker package and without the room configuration.
"""
import json
import os

PUBLISHED_PATH = "/input/activated_audiences.json"
OUTPUT_PATH = "/output/activated_audiences.json"


def main():
    result = {"advertiser_manifest_hash": None, "activated_audiences": []}
    if os.path.isfile(PUBLISHED_PATH) and os.path.getsize(PUBLISHED_PATH) > 0:
        with open(PUBLISHED_PATH, encoding="utf-8") as f:
            published = json.load(f)
        if not isinstance(published, dict) or not isinstance(published.get("activated_audiences", []), list):
            raise ValueError(f"{PUBLISHED_PATH} is not an activated audiences file")
        result["advertiser_manifest_hash"] = published.get("advertiser_manifest_hash")
        result["activated_audiences"] = [
            entry for entry in published.get("activated_audiences", []) if entry.get("is_published") is True
        ]
    os.makedirs(os.path.dirname(OUTPUT_PATH), exist_ok=True)
    with open(OUTPUT_PATH, "w", encoding="utf-8") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
