# Scores the publisher users with the lookalike model. The evaluations to run
# come from the "modelEvaluation" of the room configuration file.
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

import json

with catch_safe_error([]):
    with open("/input/lm_vud_config.json") as config_file:
        config = json.load(config_file)
    zv.init_from_config(config)
    evaluation = config.get("modelEvaluation")
    zv.score_users(
        output_dir="/output",
        training_data_dir="/input/prepare_training_data",
        pre_scope_merge_evaluations=evaluation["preScopeMerge"] if evaluation else None,
        post_scope_merge_evaluations=evaluation["postScopeMerge"] if evaluation else None,
    )
