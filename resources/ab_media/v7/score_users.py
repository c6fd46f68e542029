"""Scores the publisher's users against the seed audience."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

TRAINING_DATA_DIR = "/input/prepare_user_data"
CONFIG_PATH = "/input/config.json"
SEED_AUDIENCE_PATH = "/input/create_audience_user_list/users.parquet"

with catch_safe_error():
    config = zv.load_config(CONFIG_PATH)
    with zv.spark_session() as ss:
        zv.score_users(
            output_dir="/output",
            ss=ss,
            seed_audience_path=SEED_AUDIENCE_PATH,
            training_data_dir_path=TRAINING_DATA_DIR,
            model_evaluation_config=config.model_evaluation,
            model_types=[zv.ModelType.XGB],
            store_scored_users=True,
        )
