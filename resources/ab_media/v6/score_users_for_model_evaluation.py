"""Scores the users for the evaluation of the lookalike model."""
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
OVERLAP_DIR = "/input/compute_overlap"

with catch_safe_error():
    with zv.spark_session(input_files=[os.path.join(TRAINING_DATA_DIR, "training_data.parquet")]) as ss:
        zv.score_users_for_model_evaluation(
            output_dir="/output",
            ss=ss,
            overlap_dir=OVERLAP_DIR,
            training_data_dir_path=TRAINING_DATA_DIR,
            model_evaluation_config=zv.ModelEvaluationConfig(post_scope_merge=[zv.ModelEvaluationRocCurve()]),
            model_types=[zv.ModelType.XGB, zv.ModelType.LOGIT, zv.ModelType.KNN, zv.ModelType.HOWSO],
        )
