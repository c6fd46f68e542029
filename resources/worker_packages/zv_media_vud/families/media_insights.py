"""The entry points of the media insights rooms' enclave scripts, compute
versions 0 to 5: one function per script, called with keyword arguments
and the enclave's fixed paths.

The tables of a room, as the validated leaves hold them (CSV without a
header line, or the validated Parquet table of the advertiser): matching
(user_id, matching_id), segments (user_id, segment), demographics
(user_id, age, gender), embeddings (user_id, scope, one number per
column), audiences (matching_id, audience_type).

The archive's release says where the tables are kept between the
containers (``Release.intermediate_format``). Versions 4 and 5 keep
Parquet files and do all table work in the Spark session their scripts
open and hand over (``spark``). Versions 0 to 3 keep one SQLite database
file per table (".db") and open no session: the same entry points then
work with pandas and sqlite3. Both ways apply the same rules: the
statistics with their minimum sizes and noise, the features, the models
and their evaluation, the activation of audiences.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, Sequence

from .. import releases
from ..error import MediaVudError
from ..io import ingestion
from ..io.spark import require_session
from ..rules.features import RELEVANT_USERS_NEED_FEATURES
from ..steps import audiences, evaluation, insights, overlap, scoring, training
from ..steps.audiences import RequestedAudience
from ..steps.evaluation import MODEL_QUALITY_EVALUATION
from ..steps.models import ModelType

if TYPE_CHECKING:
    from pyspark.sql import SparkSession

__all__ = [
    "ModelType", "RequestedAudience", "MODEL_QUALITY_EVALUATION",
    "ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences", "ingest_matching",
    "compute_relevant_users", "overlap_basic", "compute_data_insights", "prepare_training_data", "score_users",
    "retrieve_model_quality_report", "compute_available_audiences", "create_activated_audiences",
    "get_activated_audience",
]


def _release() -> releases.Release:
    return releases.current("media_insights")


def _on_sqlite(spark: Optional[SparkSession]) -> bool:
    """Whether a call works on the SQLite tables: a version that keeps
    SQLite databases, called without a session."""
    return spark is None and _release().intermediate_format == "sqlite"


def _seed_rule() -> releases.SeedAudienceSize:
    """How the release counts the seed audience size of a lookalike audience."""
    rule = _release().seed_audience_size
    assert rule is not None
    return rule


def _session(entry_point: str, spark: Optional[SparkSession]) -> SparkSession:
    """The session to work in, for the versions that keep Parquet tables."""
    return require_session(f"zv_media_vud.families.media_insights.{entry_point}", spark)


def ingest_demographics(*, output_dir: str, csv_path: str, spark: Optional[SparkSession] = None,
                        temp_dir: Optional[str] = None) -> None:
    """Reads the demographics leaf at csv_path and writes demographics.parquet
    (or demographics.db) in output_dir: user_id, age, gender, the first row
    of each user."""
    if _on_sqlite(spark):
        return ingestion.sqlite_ingest_demographics(output_dir, csv_path)
    ingestion.spark_ingest_demographics(_session("ingest_demographics", spark), output_dir, csv_path)


def ingest_segments(*, output_dir: str, csv_path: str, spark: Optional[SparkSession] = None,
                    temp_dir: Optional[str] = None) -> None:
    """Reads the segments leaf at csv_path and writes segments.parquet (or
    segments.db) in output_dir: the distinct (user_id, segment) rows."""
    if _on_sqlite(spark):
        return ingestion.sqlite_ingest_segments(output_dir, csv_path)
    ingestion.spark_ingest_segments(_session("ingest_segments", spark), output_dir, csv_path)


def ingest_embeddings(*, output_dir: str, csv_path: str, spark: Optional[SparkSession] = None,
                      temp_dir: Optional[str] = None) -> None:
    """Reads the embeddings leaf at csv_path and writes embeddings.parquet (or
    embeddings.db) in output_dir: user_id, scope and the numbers as e0, e1,
    ..., one row per user and scope."""
    if _on_sqlite(spark):
        return ingestion.sqlite_ingest_embeddings(output_dir, csv_path)
    ingestion.spark_ingest_embeddings(_session("ingest_embeddings", spark), output_dir, csv_path)


def ingest_audiences(*, output_dir: str, path: str, spark: Optional[SparkSession] = None,
                     temp_dir: Optional[str] = None) -> None:
    """Reads the validated audiences table at path (Parquet; the CSV file of
    the validation for the versions that keep SQLite tables) and writes
    audiences.parquet (or audiences.db: matching_id, audience_type) and the
    advertiser's ingestion report report.json in output_dir."""
    if _on_sqlite(spark):
        return ingestion.sqlite_ingest_audiences(output_dir, path)
    ingestion.spark_ingest_audiences(_session("ingest_audiences", spark), output_dir, path)


def ingest_matching(*, output_dir: str, csv_path: Optional[str] = None, spark: Optional[SparkSession] = None,
                    temp_dir: Optional[str] = None, audiences_db_path: Optional[str] = None,
                    matching_csv_path: Optional[str] = None) -> None:
    """Reads the matching leaf (csv_path, or matching_csv_path once the
    audiences database audiences_db_path is there) and writes
    matching.parquet (or matching.db) in output_dir: the distinct (user_id,
    matching_id) rows with a matching id."""
    if _on_sqlite(spark):
        leaf = matching_csv_path or csv_path
        assert leaf is not None
        return ingestion.sqlite_ingest_matching(output_dir, audiences_db_path, leaf)
    spark = _session("ingest_matching", spark)
    assert csv_path is not None
    ingestion.spark_ingest_matching(spark, output_dir, csv_path)


def compute_relevant_users(*, output_dir: str, segments_path: Optional[str], embeddings_path: Optional[str],
                           temp_dir: Optional[str] = None, spark: Optional[SparkSession] = None,
                           db_path: Optional[str] = None) -> None:
    """Reads the ingested segments and embeddings (either may be None) and
    writes relevant_users.parquet (or relevant_users.db, or db_path): the
    users with segments or embeddings."""
    if not (segments_path or embeddings_path):
        raise MediaVudError.from_safe(RELEVANT_USERS_NEED_FEATURES)
    if _on_sqlite(spark):
        return overlap.sqlite_relevant_users(output_dir, db_path, segments_path, embeddings_path)
    overlap.spark_relevant_users(_session("compute_relevant_users", spark), output_dir, segments_path,
                                 embeddings_path)


def overlap_basic(*, audiences_path: str, matching_path: str, output_dir: str, min_overlap_size_in_statistics: int,
                  add_noise: bool, hide_absolute_values_from_insights: bool, temp_dir: Optional[str] = None,
                  spark: Optional[SparkSession] = None) -> None:
    """Reads the ingested audiences and matching and writes the overlap
    (overlap.parquet or overlap.db: user_id, audience_type of every
    publisher user whose matching id is in an advertiser audience) and its
    statistics overlap.json: per audience type the advertiser's audience
    size, the overlap size and the overlap's share of the audience; an
    audience whose true overlap is smaller than
    min_overlap_size_in_statistics is listed as too small, without figures;
    with add_noise the sizes get Laplace noise; with
    hide_absolute_values_from_insights only the share is given."""
    if _on_sqlite(spark):
        sizes, overlaps = overlap.sqlite_overlap(audiences_path, matching_path, output_dir)
    else:
        session = _session("overlap_basic", spark)
        sizes, overlaps = overlap.spark_overlap(session, session.read.parquet(audiences_path),
                                                session.read.parquet(matching_path), output_dir)
    overlap.write_overlap_statistics(output_dir, sizes, overlaps, min_overlap_size_in_statistics, add_noise,
                                     hide_absolute_values_from_insights)


def compute_data_insights(*, output_dir: str, segments_path: str, demographics_path: Optional[str],
                          overlap_path: str, audiences_path: str, matching_path: str, relevant_users_path: str,
                          round_floats_to: int, min_postmatch_postround_segment_size: int,
                          min_overlap_size_in_statistics: int, add_noise: bool, drop_na_segments: bool,
                          store_results_as_csv: bool, hide_absolute_values_from_insights: bool,
                          temp_dir: Optional[str] = None, spark: Optional[SparkSession] = None,
                          db_path: Optional[str] = None) -> None:
    """Reads the segments, the demographics when given and the overlap, and
    writes the segment insights of the overlapping audiences, insights.json
    (and insights.csv with store_results_as_csv): for every audience whose
    overlap with the users that have segments is at least
    min_overlap_size_in_statistics, and every segment (and age and gender
    value) that at least min_postmatch_postround_segment_size of its users
    have once noise is added (add_noise): the share of the audience that has
    it, the share of all users with segments that have it, and their ratio
    (the affinity), rounded to round_floats_to digits; with
    hide_absolute_values_from_insights the user counts are left out; with
    drop_na_segments empty or missing values are left out."""
    if _on_sqlite(spark):
        counts = insights.sqlite_insight_counts(db_path, segments_path, demographics_path, overlap_path,
                                                drop_na_segments)
    else:
        counts = insights.spark_insight_counts(_session("compute_data_insights", spark), segments_path,
                                               demographics_path, overlap_path, drop_na_segments)
    insights.write_insights(output_dir, counts, round_floats_to=round_floats_to,
                            min_postmatch_postround_segment_size=min_postmatch_postround_segment_size,
                            min_overlap_size_in_statistics=min_overlap_size_in_statistics, add_noise=add_noise,
                            store_results_as_csv=store_results_as_csv,
                            hide_absolute_values_from_insights=hide_absolute_values_from_insights)


def prepare_training_data(*, output_dir: str, relevant_users_path: str, overlap_path: str,
                          matching_path: Optional[str], embeddings_path: Optional[str],
                          demographics_path: Optional[str], segments_path: Optional[str],
                          overlap_statistics_path: Optional[str] = None, temp_dir: Optional[str] = None,
                          spark: Optional[SparkSession] = None, db_path: Optional[str] = None) -> None:
    """Reads the relevant users, the overlap and the feature tables (any may
    be None) and writes the lookalike training data in output_dir:
    training_data.parquet (or the table training_data of training_data.db):
    one row per relevant user with the numeric features (the most frequent
    segments as 0/1, the embedding values averaged over the scopes, the
    demographics one-hot); seeds.parquet (or the table seeds): the relevant
    users of each audience; training_data.json: the features and the
    audiences' seed sizes, counted by the release's rule."""
    if _on_sqlite(spark):
        return training.sqlite_training_data(output_dir, db_path, relevant_users_path, overlap_path,
                                             embeddings_path, demographics_path, segments_path, _seed_rule())
    training.spark_training_data(_session("prepare_training_data", spark), output_dir, relevant_users_path,
                                 overlap_path, segments_path, embeddings_path, demographics_path, _seed_rule())


def score_users(*, output_dir: str, training_data_dir_path: str, model_evaluation_config: Any,
                model_types: Sequence[Any], store_scored_users: bool,
                spark: Optional[SparkSession] = None) -> None:
    """Reads the training data and trains the models of model_types: for
    every audience with enough seed users each model type is trained on a
    bounded sample and evaluated on held-out users (model_evaluation.json:
    AUC and, when the evaluation settings ask for "ROC_CURVE", the ROC
    curve). With store_scored_users the first model type scores every
    relevant user that is not a seed of the audience (scored_users.parquet,
    or the table scored_users of scored_users.db: user_id, audience_type,
    score) and scored_audiences.json lists the audiences; an audience with
    too few seeds is listed as skipped, with the reason."""
    info = scoring.training_info(training_data_dir_path, model_types)
    with_curve = evaluation.wants_roc_curve(model_evaluation_config)
    if _on_sqlite(spark):
        return scoring.sqlite_score_audiences(output_dir, training_data_dir_path, info, model_types, with_curve,
                                              store_scored_users)
    scoring.spark_score_audiences(_session("score_users", spark), output_dir, training_data_dir_path, info,
                                  model_types, with_curve, store_scored_users)


def retrieve_model_quality_report(*, output_dir: str, scored_users_dir: str) -> None:
    """Reads the model evaluation of the scoring and writes
    model_quality_report.json: per audience and model type, its seed size,
    AUC and ROC curve (or why the model was not trained)."""
    evaluation.write_quality_report(output_dir, scored_users_dir)


def compute_available_audiences(*, scored_users_dir: Optional[str], overlap_path: Optional[str],
                                matching_path: Optional[str], enable_lookalike: bool, enable_retargeting: bool,
                                enable_exclusion_targeting: bool, output_dir: str, temp_dir: Optional[str] = None,
                                spark: Optional[SparkSession] = None) -> None:
    """Reads the overlap and the scored audiences and writes
    available_audiences.json: the audiences the advertiser can activate,
    for retargeting and exclusion targeting those that overlap the
    publisher's users, for lookalike targeting those that were scored."""
    audiences.write_available_audiences(output_dir, scored_users_dir, overlap_path, enable_lookalike,
                                        enable_retargeting, enable_exclusion_targeting, spark, _on_sqlite(spark))


def create_activated_audiences(*, output_dir: str, scored_users_dir: str, activated_audiences_path: str,
                               spark: Optional[SparkSession] = None) -> None:
    """Reads the scores and the activated audiences and writes the users of
    every activated lookalike audience: the best-scored `reach` percent of
    the scored users of its audience, one user file per audience
    (users_001.parquet, ... written by Spark, or users_001.csv, one id a
    line, from the SQLite tables), listed in activated_audience_users.json
    (audience type, reach, users file and its number of users)."""
    audiences.write_activated_audiences(output_dir, scored_users_dir, activated_audiences_path, spark,
                                        _on_sqlite(spark))


def get_activated_audience(*, requested_audience: RequestedAudience, activated_audiences_path: str,
                           lookalike_audiences_dir: str, lookalike_audience_users_file: str, output_csv_path: str,
                           output_dir: str, require_is_published: bool, overlap_path: Optional[str] = None,
                           matching_path: Optional[str] = None, overlap_db_path: Optional[str] = None,
                           matching_db_path: Optional[str] = None, temp_dir: Optional[str] = None,
                           spark: Optional[SparkSession] = None) -> None:
    """Writes the users of the requested audience, one id per line, to
    output_csv_path: for retargeting the matched users of the audience (from
    the overlap), for exclusion targeting the publisher's other users (from
    the matching), for a lookalike audience its activated users; streamed in
    id order, no user list held on the driver. An audience that is not
    activated, or not published when require_is_published, is refused.
    Spark sorts and writes the lists of the Parquet tables under temp_dir
    (beside output_csv_path without one)."""
    on_sqlite = _on_sqlite(spark)
    audiences.write_requested_audience_users(
        requested_audience, activated_audiences_path, lookalike_audiences_dir, lookalike_audience_users_file,
        output_csv_path, require_is_published, overlap_db_path if on_sqlite else overlap_path,
        matching_db_path if on_sqlite else matching_path, spark, on_sqlite, temp_dir)
