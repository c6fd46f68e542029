"""Writes the model-quality report of the lookalike model evaluation."""
import os
import sys
import tarfile

os.makedirs("/tmp/zv-media-vud", exist_ok=True)
with tarfile.open("/input/zv_media_vud.tar.gz") as archive:
    archive.extractall("/tmp/zv-media-vud", filter="data")
sys.path.append("/tmp/zv-media-vud")

import zv_media_vud as zv  # noqa: E402
from velmora_util.error import catch_safe_error  # noqa: E402

with catch_safe_error():
    zv.retrieve_model_quality_report(output_dir="/output", eval_dir="/input/score_users_for_model_evaluation")
