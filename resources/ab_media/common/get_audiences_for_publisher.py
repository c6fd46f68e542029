"""Lists the published audiences of the room for the publisher."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud", filter="data")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
import json  # noqa: E402

AUDIENCES_PATH = "/input/audiences.json"
OUTPUT_PATH = "/output/audiences.json"
PUBLISHED = ("published", "published_as_intermediate")

if os.path.exists(AUDIENCES_PATH) and os.path.getsize(AUDIENCES_PATH) > 0:
    with open(AUDIENCES_PATH, encoding="utf-8") as f:
        audiences = json.load(f)
    audiences["audiences"] = [
        audience
        for audience in audiences.get("audiences", [])
        if (audience.get("mutable") or {}).get("status") in PUBLISHED
    ]
else:
    audiences = {
        "version": zv.AUDIENCES_JSON_SUPPORTED_VERSION,
        "advertiser_manifest_hash": None,
        "segments_manifest_hash": None,
        "embeddings_manifest_hash": None,
        "demographics_manifest_hash": None,
        "audiences": [],
    }
with open(OUTPUT_PATH, "w", encoding="utf-8") as f:
    json.dump(audiences, f)
