# Ingests the optional embeddings table of the publisher into
# "/output/embeddings.db". The room cannot know how many embedding columns the
# table has, so the table is not validated here: the data lab validated it.
# Without a table nothing is done, not even the initialisation.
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
    csv_path = "/input/embeddings"
    if os.path.exists(csv_path) and os.path.getsize(csv_path) > 0:
        zv.init_from_path(config_path="/input/lm_vud_config.json")
        zv.ingest_embeddings(output_dir="/output", csv_path=csv_path)
