"""The entry points of compute version 1 of the "v3" lookalike rooms: the
scripts of its own (``resources/lookalike_media/compute_v1/``, and its
branch of the computes' retrieval of an audience) call them as
``zv.<name>`` after ``import zv_media_vud.families.lookalike_media_v1 as
zv``; its other scripts are those of the later computes
(``lookalike_media``).

Its scripts call the flat rooms' entry points (release 0.3.0,
``lookalike_media_flat``) with the same arguments, and three of their own:
the room configuration file (`init_from_path`, `init_from_config`), the
training data prepared by a node of its own (`prepare_training_data`) and
the scoring with the room's model evaluation (`score_users` with a
`ModelEvaluationConfig`). The insights count with the rounding of the flat
rooms (``round_counts_to``).
"""
from __future__ import annotations

import os
from typing import Optional

from ..error import MediaVudError
from ..steps.evaluation import ModelEvaluationConfig
from . import lookalike_media
from .lookalike_media_flat import (compute_audience_sizes, compute_data_insights, compute_relevant_users,
                                   create_activated_audiences, ingest_audiences, ingest_demographics,
                                   ingest_embeddings, ingest_matching, ingest_segments, overlap,
                                   prepare_advertiser_data, prepare_advertiser_data_for_created_audiences)

__all__ = [
    "MediaVudError", "ModelEvaluationConfig", "init_from_path", "init_from_config", "retrieve_model_quality_report",
    "prepare_training_data", "score_users", "ingest_demographics", "ingest_segments", "ingest_embeddings",
    "ingest_audiences", "ingest_matching", "compute_relevant_users", "overlap", "prepare_advertiser_data",
    "prepare_advertiser_data_for_created_audiences", "compute_data_insights", "create_activated_audiences",
    "compute_audience_sizes", "get_lookalike_audience",
]

init_from_path = lookalike_media.init_from_path
init_from_config = lookalike_media.init_from_config
retrieve_model_quality_report = lookalike_media.retrieve_model_quality_report
get_lookalike_audience = lookalike_media.get_lookalike_audience


def prepare_training_data(*, db_path: str, output_dir: str, relevant_users_path: str, segments_file: Optional[str],
                          matching_db_path: str, embeddings_file: Optional[str], demographics_file: Optional[str],
                          merged_db_path: str) -> None:
    """Reads the relevant users, the overlap (merged_db_path) and the feature
    tables (embeddings and demographics None when the publisher gave none)
    and writes the lookalike training data in output_dir: the relevant
    users' features and the seeds of every audience, the matched relevant
    users that the overlap holds (``lookalike_media.prepare_training_data``)."""
    os.makedirs(output_dir, exist_ok=True)
    lookalike_media.prepare_training_data(
        db_path=db_path, output_dir=output_dir, demographics_path=demographics_file,
        embeddings_path=embeddings_file, segments_path=segments_file, matching_path=matching_db_path,
        relevant_users_path=relevant_users_path, overlap_path=merged_db_path)


def score_users(*, output_dir: str, training_data_dir_path: str,
                model_evaluation_config: Optional[ModelEvaluationConfig]) -> None:
    """Reads the training data of "prepare_training_data", trains the model
    of every audience and scores the other relevant users
    (scored_users.parquet, scored_audiences.json, model_evaluation.json in
    output_dir), with the evaluations of model_evaluation_config; None: the
    room asks for none, and the ROC curve after the merge is computed."""
    config = model_evaluation_config
    lookalike_media.score_users(
        output_dir=output_dir, training_data_dir=training_data_dir_path,
        pre_scope_merge_evaluations=config.pre_scope_merge if config else None,
        post_scope_merge_evaluations=config.post_scope_merge if config else None)
