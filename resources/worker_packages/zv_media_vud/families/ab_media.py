"""The entry points of the audience builder rooms' enclave scripts,
versions 0 to 7: the scripts call them as ``zv.<name>`` after
``import zv_media_vud.families.ab_media as zv``.

Every entry point that works on tables does so in the Spark session the
script opens (``zv.spark_session``) and hands over (``ss``); the ones
whose scripts open no session read only the small JSON files the others
write. The overlap, noise and minimum sizes, insights, training data,
lookalike models with their AUC and ROC curve and the model-quality report
are the computations of the media insights rooms (``zv_media_vud.steps``).
The archive's release says whether ``spark_session`` takes the files a job
reads and sizes the session by them (versions 0 to 6) or takes none
(version 7); versions 0 and 1 run the ingestions of every dataset
themselves (``ingest_*``), the later ones only that of the embeddings.

The tables of a room (the validated Parquet tables of the datasets):
matching (user_id, matching_id), segments (user_id, segment), demographics
(user_id, age, gender), audiences (matching_id, audience_type), embeddings
(the data lab's validated file: user_id, scope, one number per column).
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, ContextManager, Optional, Sequence

from .. import releases
from ..config import RoomConfig, load_room_config
from ..error import MediaVudError
from ..io import ingestion
from ..io import spark as _spark
from ..io.files import exists
from ..rules import rounding
from ..rules.publication import MIN_OVERLAP_SIZE_IN_STATISTICS, MIN_SEGMENT_SIZE_IN_INSIGHTS
from ..rules.rounding import round_audience_size, round_down
from ..steps import audience_definitions, evaluation, insights, overlap, scoring, training
from ..steps.audience_definitions import USERS_METADATA, AudienceRequest
from ..steps.evaluation import ModelEvaluationConfig, ModelEvaluationRocCurve
from ..steps.models import ModelType

if TYPE_CHECKING:
    from pyspark.sql import SparkSession

__all__ = [
    "AUDIENCES_JSON_SUPPORTED_VERSION", "ROUND_FLOATS_TO", "MediaVudError", "ModelType", "ModelEvaluationConfig",
    "ModelEvaluationRocCurve", "RoomConfig", "RequestedAudience", "rounding", "spark_session", "load_config",
    "load_requested_audience", "round_audience_size",
    "ingest_embeddings", "ingest_demographics", "ingest_segments", "ingest_audiences", "ingest_matching",
    "compute_relevant_users", "overlap_basic", "overlap_statistics", "get_data_attributes", "compute_data_insights",
    "create_audience_user_list", "estimate_audience_size", "get_activated_audience", "prepare_training_data",
    "score_users", "score_users_for_model_evaluation", "retrieve_model_quality_report",
    "get_lookalike_audience_statistics",
]

# The version of the audiences.json layout the listings write.
AUDIENCES_JSON_SUPPORTED_VERSION = 1
# Decimal places that insights keep of their floating-point values.
ROUND_FLOATS_TO = 4

RequestedAudience = AudienceRequest
load_config: Callable[[str], RoomConfig] = load_room_config
load_requested_audience: Callable[[str], AudienceRequest] = audience_definitions.load_audience_request

# The package's Spark session of the scripts: sized by the files a job
# reads (``spark_session(input_files=[...])``) in the releases of versions
# 0 to 6, ``spark_session()`` in version 7's.
spark_session: Callable[..., ContextManager[Optional[SparkSession]]] = (
    _spark.session_sized_by if releases.current("ab_media").session_input_files else _spark.spark_session)


# ---- ingestion, relevant users, overlap


def ingest_embeddings(*, output_dir: str, csv_path: str, ss: SparkSession, temp_dir: str) -> None:
    """Reads the embeddings file at csv_path and writes embeddings.parquet in
    output_dir: user_id, scope and the numbers as e0, e1, ..."""
    ingestion.spark_ingest_embeddings(ss, output_dir, csv_path)


def ingest_demographics(*, output_dir: str, csv_path: str, ss: SparkSession, temp_dir: str) -> None:
    """Versions 0 and 1: reads the demographics file and writes
    demographics.parquet (user_id, age, gender; one row per user)."""
    ingestion.spark_ingest_demographics(ss, output_dir, csv_path)


def ingest_segments(*, output_dir: str, csv_path: str, ss: SparkSession, temp_dir: str) -> None:
    """Versions 0 and 1: reads the segments file and writes segments.parquet
    (user_id, segment)."""
    ingestion.spark_ingest_segments(ss, output_dir, csv_path)


def ingest_audiences(*, output_dir: str, path: str, ss: SparkSession, temp_dir: str) -> None:
    """Versions 0 and 1: reads the validated audiences table and writes
    audiences.parquet (matching_id, audience_type) with the ingestion's
    report.json."""
    ingestion.spark_ingest_audiences(ss, output_dir, path)


def ingest_matching(*, output_dir: str, csv_path: str, ss: SparkSession, temp_dir: str) -> None:
    """Versions 0 and 1: reads the matching file and writes matching.parquet
    (user_id, matching_id)."""
    ingestion.spark_ingest_matching(ss, output_dir, csv_path)


def compute_relevant_users(*, temp_dir: str, output_dir: str, matching_path: str, segments_path: Optional[str],
                           embeddings_path: Optional[str], ss: SparkSession) -> None:
    """Reads the matching, segments and embeddings tables and writes
    relevant_users.parquet in output_dir: the publisher's matched users that
    have segments or embeddings (all matched users when the publisher gave
    neither)."""
    overlap.spark_matched_relevant_users(ss, output_dir, matching_path, segments_path, embeddings_path)


def overlap_basic(*, audiences_path: str, matching_path: str, output_dir: str, temp_dir: str, add_noise: bool,
                  ss: SparkSession) -> None:
    """Reads the audiences and the matching and writes overlap.parquet
    (user_id, audience_type: the publisher's users in each advertiser
    audience) and overlap.metadata.json in output_dir: per audience type its
    statistics (audience and overlap size and share, noised when add_noise
    is set; an audience whose true overlap is below
    MIN_OVERLAP_SIZE_IN_STATISTICS is "too_small" and carries no figures)
    and its "overlap_count", the reported overlap size (0 for an audience
    that is too small)."""
    audiences = ss.read.parquet(audiences_path).where("matching_id IS NOT NULL")
    sizes, overlaps = overlap.spark_overlap(ss, audiences, ss.read.parquet(matching_path), output_dir)
    overlap.write_overlap_metadata(output_dir, sizes, overlaps, MIN_OVERLAP_SIZE_IN_STATISTICS, add_noise)


def overlap_statistics(*, output_dir: str, overlap_dir: str, hide_absolute_values_from_insights: bool) -> None:
    """Reads overlap.metadata.json and writes overlap_statistics.json: the
    overlap statistics of every audience type; with
    hide_absolute_values_from_insights only the shares."""
    overlap.write_overlap_statistics_view(output_dir, overlap_dir, hide_absolute_values_from_insights)


def get_data_attributes(*, ss: SparkSession, demographics_path: Optional[str], segments_path: Optional[str],
                        output_dir: str) -> None:
    """Reads the demographics and segments and writes attributes.json: the
    attributes rule-based audiences can filter on, with their values (every
    text but the empty one, a text of spaces too, sorted): "age" and
    "gender" (one value per user) and "segments" (a list per user), each
    when the publisher gave that table."""
    audience_definitions.write_data_attributes(ss, demographics_path, segments_path, output_dir)


def compute_data_insights(*, output_dir: str, ss: SparkSession, overlap_path: str, matching_path: str,
                          segments_path: str, relevant_users_path: str, demographics_path: Optional[str],
                          round_floats_to: int, audience_rounding_factor: Optional[int],
                          segment_rounding_factor: Optional[int], add_noise: bool, drop_na_segments: bool,
                          store_results_as_csv: bool, hide_absolute_values_from_insights: bool) -> None:
    """Reads the segments, the demographics when present and the overlap and
    writes insights.json: for every audience whose overlap with the users
    that have segments is at least MIN_OVERLAP_SIZE_IN_STATISTICS, and every
    segment (and age and gender value) that at least
    MIN_SEGMENT_SIZE_IN_INSIGHTS of its users have once noise is added and
    the count is rounded down to a multiple of segment_rounding_factor: the
    share of the audience that has it, its share among all users with
    segments and their ratio (the affinity), rounded to round_floats_to
    digits. Audience sizes are rounded down to multiples of
    audience_rounding_factor; with hide_absolute_values_from_insights no
    count is given; with drop_na_segments empty values are left out."""
    def rounder(factor: Optional[int]) -> Optional[Callable[[int], int]]:
        return (lambda n: round_down(n, factor)) if factor and factor > 1 else None

    counts = insights.spark_insight_counts(ss, segments_path, demographics_path if exists(demographics_path) else None,
                                           overlap_path, drop_na_segments)
    insights.write_insights(output_dir, counts, round_floats_to=round_floats_to,
                            min_postmatch_postround_segment_size=MIN_SEGMENT_SIZE_IN_INSIGHTS,
                            min_overlap_size_in_statistics=MIN_OVERLAP_SIZE_IN_STATISTICS, add_noise=add_noise,
                            store_results_as_csv=store_results_as_csv,
                            hide_absolute_values_from_insights=hide_absolute_values_from_insights,
                            round_audience=rounder(audience_rounding_factor),
                            round_segment=rounder(segment_rounding_factor))


# ---- audiences and their user lists


def create_audience_user_list(*, requested_audience: AudienceRequest, overlap_path: Optional[str],
                              demographics_path: Optional[str], segments_path: Optional[str],
                              relevant_users_path: str, output_dir: str, temp_dir: str, ss: SparkSession,
                              scored_users_dir: Optional[str] = None) -> None:
    """Evaluates the requested audience's definition (advertiser, lookalike
    or rule-based, over the overlap, the demographics, the segments, the
    relevant users and, for a lookalike audience, the scores in
    scored_users_dir) and writes its users as users.parquet (user_id) and
    users.metadata.json (the audience's id and definition, its user count
    and the number of the publisher's relevant users) in output_dir."""
    audience_definitions.write_audience_user_list(ss, requested_audience, overlap_path, demographics_path,
                                                  segments_path, relevant_users_path, output_dir, temp_dir,
                                                  scored_users_dir)


def estimate_audience_size(*, requested_audience: AudienceRequest, audience_user_list_metadata_path: str,
                           audiences_json_path: Optional[str], output_dir: str, require_is_published: bool,
                           hide_absolute_values: bool) -> None:
    """Reads the audience user list's metadata and writes audience_size.json:
    the size of the requested audience, rounded down to a multiple of 100;
    with hide_absolute_values only the share of that rounded size in the
    publisher's relevant users. With require_is_published the audience must
    be listed as published in the room's audience list."""
    audience_definitions.write_audience_size_estimate(requested_audience, audience_user_list_metadata_path,
                                                      audiences_json_path, output_dir, require_is_published,
                                                      hide_absolute_values, ROUND_FLOATS_TO)


def get_activated_audience(*, requested_audience: AudienceRequest, audience_user_list_path: str,
                           audiences_json_path: Optional[str], temp_dir: str, output_dir: str,
                           require_is_published: bool, ss: SparkSession) -> None:
    """Reads the user list its creation node made and writes
    audience_users.csv: the user ids of the requested audience, one a line,
    in id order (sorted and written by Spark under temp_dir, then appended
    to the file). With require_is_published the audience must be listed as
    published in the room's audience list."""
    audience_definitions.write_audience_users(ss, requested_audience, audience_user_list_path, audiences_json_path,
                                              output_dir, require_is_published, temp_dir)


# ---- lookalike models


def prepare_training_data(*, temp_dir: str, output_dir: str, ss: SparkSession, relevant_users_path: str,
                          segments_file: Optional[str], matching_file: Optional[str], embeddings_file: Optional[str],
                          demographics_file: Optional[str], overlap_dir: Optional[str]) -> None:
    """Reads the relevant users and the feature tables that are present and
    writes training_data.parquet in output_dir: one row per relevant user,
    user_id and numeric features (the most frequent segments as 0/1, the
    embedding values averaged over the scopes, the demographics one-hot),
    and training_data.json, the features. The seeds of the models come
    later, from the audience user list or the overlap."""
    training.write_spark_features(ss, output_dir, relevant_users_path,
                                  segments_file if exists(segments_file) else None,
                                  embeddings_file if exists(embeddings_file) else None,
                                  demographics_file if exists(demographics_file) else None)


def score_users(*, output_dir: str, ss: SparkSession, seed_audience_path: str, training_data_dir_path: str,
                model_evaluation_config: Any, model_types: Sequence[ModelType], store_scored_users: bool) -> None:
    """Reads the seed audience (the user list of the audience creation node)
    and the training data, trains the lookalike model of the seed audience
    with each model type and evaluates it on held-out users
    (model_evaluation.json: AUC, and the ROC curve when the evaluation
    settings ask for it). With store_scored_users the first model type
    scores every relevant user (scored_users.parquet: user_id,
    audience_type = the seed's id, score), the seeds are kept as
    seed_users.parquet and scored_users.json describes the scoring and the
    audience size at each reach level."""
    if not model_types:
        raise MediaVudError.from_safe("No model type to train")
    scoring.spark_score_seed_audience(ss, output_dir, seed_audience_path, training_data_dir_path, model_types,
                                      evaluation.wants_roc_curve(model_evaluation_config), store_scored_users,
                                      USERS_METADATA)


def score_users_for_model_evaluation(*, output_dir: str, ss: SparkSession, overlap_dir: str,
                                     training_data_dir_path: str, model_evaluation_config: Any,
                                     model_types: Sequence[Any]) -> None:
    """Reads the overlap and the training data and writes
    model_evaluation.json: the lookalike model of every advertiser audience
    of the overlap that has at least MIN_OVERLAP_SIZE_IN_STATISTICS relevant
    users, with each model type, evaluated on held-out users (per audience
    and model type the seed size rounded down to a multiple of 100, the AUC
    and, when asked, the ROC curve). A model type that cannot be trained
    here is listed with the reason ("error") and the others are evaluated;
    when none can be, the node fails with that reason."""
    evaluation.spark_evaluate_audiences(ss, output_dir, overlap_dir, training_data_dir_path,
                                        model_evaluation_config, model_types, MIN_OVERLAP_SIZE_IN_STATISTICS)


def retrieve_model_quality_report(*, output_dir: str, eval_dir: str) -> None:
    """Reads the model evaluation and writes model_quality_report.json: per
    evaluated audience its seed size and each model type's AUC and ROC curve
    (or why it was not evaluated)."""
    evaluation.write_evaluated_quality_report(output_dir, eval_dir)


def get_lookalike_audience_statistics(*, scored_users_dir: str, output_dir: str) -> None:
    """Reads scored_users.json of the scoring and writes
    lookalike_audience_statistics.json: the seed audience, the model's AUC,
    and for each reach level the size of the lookalike audience (rounded
    down to a multiple of 100) and the lowest score it holds."""
    audience_definitions.write_lookalike_statistics(scored_users_dir, output_dir, ROUND_FLOATS_TO)
