"""Lists the audiences the advertiser side works with: the uploaded list, or one default audience per overlap audience type."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud", filter="data")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402
import json  # noqa: E402

AUDIENCES_PATH = "/input/audiences.json"
OUTPUT_PATH = "/output/audiences.json"

with catch_safe_error():
    if os.path.exists(AUDIENCES_PATH) and os.path.getsize(AUDIENCES_PATH) > 0:
        with open(AUDIENCES_PATH, encoding="utf-8") as f:
            audiences = json.load(f)
    else:
        with open("/input/compute_overlap/overlap.metadata.json", encoding="utf-8") as f:
            metadata = json.load(f)
        overlap_counts = {kind: entry["overlap_count"] for kind, entry in metadata["audiences"].items()}
        config = zv.load_config("/input/config.json")
        defaults = []
        for audience_type in sorted(overlap_counts):
            audience = {
                "id": "overlap-" + audience_type,
                "kind": "advertiser",
                "audience_type": audience_type,
                "mutable": {"name": "All publisher users in " + audience_type, "status": "ready"},
            }
            if not config.enable_hide_absolute_audience_sizes:
                audience["audience_size"] = zv.round_audience_size(overlap_counts[audience_type])
            defaults.append(audience)
        audiences = {
            "version": zv.AUDIENCES_JSON_SUPPORTED_VERSION,
            "advertiser_manifest_hash": None,
            "segments_manifest_hash": None,
            "embeddings_manifest_hash": None,
            "demographics_manifest_hash": None,
            "matching_manifest_hash": None,
            "audiences": defaults,
        }
    with open(OUTPUT_PATH, "w", encoding="utf-8") as f:
        json.dump(audiences, f)
