"""Entry points of the lookalike media rooms' enclave scripts.

The scripts call these with keyword arguments and the enclave's fixed paths.
The configuration of the room ("lm_vud_config.json": "modelEvaluation" and
"enableDebugMode") is loaded here; the computations themselves (ingestion,
matching, scoring, insights) are not part of this build of the package and
raise NotImplementedError, so that a room never reports made-up results.
"""
import json

__all__ = [
    "init_from_path",
    "init_from_config",
    "current_config",
    "ingest_demographics",
    "ingest_segments",
    "ingest_embeddings",
    "ingest_audiences",
    "ingest_matching",
    "compute_relevant_users",
    "compute_overlap_basic",
    "prepare_advertiser_data",
    "prepare_advertiser_data_for_created_audiences",
    "compute_data_insights",
    "prepare_training_data",
    "score_users",
    "create_activated_audiences",
    "retrieve_model_quality_report",
    "compute_audience_sizes",
]

MODEL_EVALUATION_TYPES = ("ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD")

_config = None


def init_from_config(config):
    """Checks and keeps the room configuration."""
    from .error import MediaVudError

    if not isinstance(config, dict) or set(config) != {"modelEvaluation", "enableDebugMode"}:
        raise MediaVudError("The room configuration must hold modelEvaluation and enableDebugMode")
    evaluation = config["modelEvaluation"]
    if evaluation is not None:
        for key in ("preScopeMerge", "postScopeMerge"):
            values = evaluation.get(key) if isinstance(evaluation, dict) else None
            if not isinstance(values, list) or any(v not in MODEL_EVALUATION_TYPES for v in values):
                raise MediaVudError(f"Invalid model evaluation list {key}")
    if config["enableDebugMode"] not in (True, False, None):
        raise MediaVudError("enableDebugMode must be a boolean")
    global _config
    _config = dict(config)
    return _config


def init_from_path(config_path):
    with open(config_path) as f:
        return init_from_config(json.load(f))


def current_config():
    return _config


def _not_built(name):
    raise NotImplementedError(f"zv_media_vud.{name} is not implemented in this build of the worker package")


def ingest_demographics(*, output_dir, csv_path):
    _not_built("ingest_demographics")


def ingest_segments(*, output_dir, csv_path):
    _not_built("ingest_segments")


def ingest_embeddings(*, output_dir, csv_path):
    _not_built("ingest_embeddings")


def ingest_audiences(*, output_dir, csv_path):
    _not_built("ingest_audiences")


def ingest_matching(*, output_dir, audiences_db_path, matching_csv_path):
    _not_built("ingest_matching")


def compute_relevant_users(*, output_path, segments_path, embeddings_path):
    _not_built("compute_relevant_users")


def compute_overlap_basic(*, output_dir, overlap_db_path, relevant_users_path, audiences_path, matching_path):
    _not_built("compute_overlap_basic")


def prepare_advertiser_data(*, db_path, audiences_path, matching_path):
    _not_built("prepare_advertiser_data")


def prepare_advertiser_data_for_created_audiences(*, db_path, output_dir, created_audiences_dir,
                                                  created_audiences_config_path):
    _not_built("prepare_advertiser_data_for_created_audiences")


def compute_data_insights(*, db_path, output_dir, segments_path, relevant_users_path, demographics_path,
                          round_floats_to, min_postmatch_postround_segment_size, min_overlap_size_in_statistics,
                          drop_na_segments, store_results_as_csv, **count_handling):
    # The counts of the results are either rounded (round_counts_to) or
    # noised (add_noise), as the version part of this archive says.
    from . import lookalike_version

    lookalike_version.check_count_handling(count_handling)
    _not_built("compute_data_insights")


def prepare_training_data(*, db_path, output_dir, demographics_path, embeddings_path, segments_path, matching_path,
                          relevant_users_path, overlap_path):
    _not_built("prepare_training_data")


def score_users(*, output_dir, training_data_dir, pre_scope_merge_evaluations, post_scope_merge_evaluations):
    _not_built("score_users")


def create_activated_audiences(*, output_dir, scored_users_dir, activated_audiences_path, config_output_path):
    _not_built("create_activated_audiences")


def retrieve_model_quality_report(*, output_dir, scored_users_dir):
    _not_built("retrieve_model_quality_report")


def compute_audience_sizes(*, scored_users_dir, output_dir):
    _not_built("compute_audience_sizes")
