"""Trains the lookalike model and scores the publisher's users into /output."""
import os
import sys
import tarfile

PACKAGE_DIR = "/tmp/zv-media-vud"
os.makedirs(PACKAGE_DIR, exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall(PACKAGE_DIR, filter="data")
sys.path.append(PACKAGE_DIR)

import zv_media_vud.utils  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402
from velmora_util.spark import spark_session  # noqa: E402
from zv_media_vud.config import load_config  # noqa: E402
from zv_media_vud.media_insights import ModelType, score_users  # noqa: E402


def main():
    config = load_config("/input/lm_vud_config.json")
    training_data_dir_path = "/input/prepare_training_data"
    spark_config = zv_media_vud.utils.get_spark_config(["/input/prepare_training_data/training_data.parquet"])
    with spark_session("/scratch", "MDCR", config=spark_config) as spark:
        score_users(
            output_dir="/output",
            training_data_dir_path=training_data_dir_path,
            model_evaluation_config=config.model_evaluation,
            model_types=[ModelType.XGB],
            store_scored_users=True,
            spark=spark,
        )


with catch_safe_error():
    main()
