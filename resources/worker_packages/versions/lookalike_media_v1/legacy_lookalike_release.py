"""The worker package of compute version 1 of the "v3" lookalike rooms.

Its scripts call the entry points of the flat rooms' release 0.3.0
(``legacy_lookalike``) with the same arguments, and three of their own: the
room configuration file (``init_from_path``, ``init_from_config``), the
training data prepared by a node of its own (``prepare_training_data``) and
the scoring with the room's model evaluation (``score_users`` with a
``ModelEvaluationConfig``). This module puts them all at the package level;
the insights count with the rounding of release 0.3.0 (``round_counts_to``).
"""
import os

from . import legacy_lookalike as _legacy
from . import lookalike as _lookalike

RELEASE = "0.3.0"

init_from_path = _lookalike.init_from_path
init_from_config = _lookalike.init_from_config
retrieve_model_quality_report = _lookalike.retrieve_model_quality_report


def prepare_training_data(*, db_path, output_dir, relevant_users_path, segments_file, matching_db_path,
                          embeddings_file, demographics_file, merged_db_path):
    """The lookalike training data in output_dir: the relevant users'
    features and the seeds of every audience, the matched relevant users
    that the overlap (merged_db_path) holds. Embeddings and demographics are
    None when the publisher gave none."""
    os.makedirs(output_dir, exist_ok=True)
    _lookalike.prepare_training_data(
        db_path=db_path, output_dir=output_dir, demographics_path=demographics_file,
        embeddings_path=embeddings_file, segments_path=segments_file, matching_path=matching_db_path,
        relevant_users_path=relevant_users_path, overlap_path=merged_db_path)


class ModelEvaluationConfig:
    """The evaluations of the lookalike model that the room asks for, before
    ("preScopeMerge") and after ("postScopeMerge") the merge of the
    embedding scopes, by the names of the room configuration file."""

    def __init__(self, pre_scope_merge, post_scope_merge):
        self.pre_scope_merge = list(pre_scope_merge)
        self.post_scope_merge = list(post_scope_merge)

    @classmethod
    def with_stringified_types(cls, *, pre_scope_merge, post_scope_merge):
        """The configuration from two lists of evaluation names; an unknown
        name is a safe error."""
        for name in [*pre_scope_merge, *post_scope_merge]:
            if name not in _lookalike.MODEL_EVALUATION_TYPES:
                raise _lookalike._error(f"Unknown model evaluation type {name!r}")
        return cls(pre_scope_merge, post_scope_merge)


def score_users(*, output_dir, training_data_dir_path, model_evaluation_config):
    """Trains the model of every audience on the training data of
    "prepare_training_data" and scores the other relevant users
    (scored_users.parquet, scored_audiences.json, model_evaluation.json in
    output_dir), with the evaluations of model_evaluation_config; None: the
    room asks for none, and the ROC curve after the merge is computed."""
    config = model_evaluation_config
    _lookalike.score_users(
        output_dir=output_dir, training_data_dir=training_data_dir_path,
        pre_scope_merge_evaluations=config.pre_scope_merge if config else None,
        post_scope_merge_evaluations=config.post_scope_merge if config else None)


_OWN = {"init_from_path": init_from_path, "init_from_config": init_from_config,
        "retrieve_model_quality_report": retrieve_model_quality_report,
        "prepare_training_data": prepare_training_data, "ModelEvaluationConfig": ModelEvaluationConfig,
        "score_users": score_users}
_EXPORTS = {**_legacy.entry_points(RELEASE), **_OWN}
globals().update({name: value for name, value in _EXPORTS.items() if name not in _OWN})
__all__ = list(_EXPORTS)
