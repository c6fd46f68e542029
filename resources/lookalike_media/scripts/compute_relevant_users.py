# Determines the relevant publisher users from the segments and, when the
# embeddings database exists, the embeddings.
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
    embeddings_path = "/input/ingest_embeddings/embeddings.db"
    zv.compute_relevant_users(
        output_path="/output/relevant_users.db",
        segments_path="/input/ingest_segments/segments.db",
        embeddings_path=embeddings_path if os.path.exists(embeddings_path) else None,
    )
