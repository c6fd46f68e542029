"""The entry points of the lookalike media computes' enclave scripts
(compute versions 2 and 3, and the scripts compute version 1 shares with
them): the scripts call them as ``zv.<name>`` after
``import zv_media_vud.families.lookalike_media as zv``, with keyword
arguments and the enclave's fixed paths. The room's configuration
("lm_vud_config.json": "modelEvaluation" and "enableDebugMode") is loaded
here (`init_from_path`).

These scripts open no Spark session: the tables are kept between the
nodes as SQLite databases (``io.frames``) and, for the wide numeric
training data and the scores, as Parquet files, and every step reads them
a chunk at a time (pandas frames, SQL in the files, Parquet row groups):
its memory stays bounded whatever the number of users. The models train on
a bounded sample of the users (``steps.models.sample_sizes``). The tables of a
room, as its leaves hold them (CSV without a header line): matching
(user_id, matching_id), segments (user_id, segment), demographics
(user_id, age, gender), embeddings (user_id, scope, one number per
column), audiences (validated: matching_id, audience_type).

The statistics and models are those of the media insights rooms: the same
noise, minimum sizes, features, training samples, estimators and ROC
curve. The archive's release says how the insights publish their counts
(``Release.count_handling``): rounded down to a multiple of
round_counts_to (versions 1 and 2) or with noise, add_noise (version 3).
"""
from __future__ import annotations

import json
from typing import Any, Optional, Sequence

from .. import releases
from ..config import checked_lookalike_config
from ..error import MediaVudError
from ..io import ingestion
from ..rules.features import RELEVANT_USERS_NEED_FEATURES
from ..rules.publication import Publish, count_publisher
from ..steps import audiences, evaluation, insights, overlap, scoring, training
from ..steps.evaluation import EVALUATION_TYPES, MODEL_QUALITY_EVALUATION

__all__ = [
    "MediaVudError", "MODEL_TYPE", "init_from_path", "init_from_config", "current_config",
    "ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences", "ingest_matching",
    "compute_relevant_users", "compute_overlap_basic", "prepare_advertiser_data",
    "prepare_advertiser_data_for_created_audiences", "compute_data_insights", "prepare_training_data",
    "score_users", "create_activated_audiences", "get_lookalike_audience", "retrieve_model_quality_report",
    "compute_audience_sizes",
]

# The one model type of lookalike rooms: their configuration names none.
MODEL_TYPE = "XGB"

_config: Optional[dict[str, Any]] = None


def init_from_config(config: Any) -> dict[str, Any]:
    """Checks and keeps the room configuration (the content of
    "lm_vud_config.json": "modelEvaluation" and "enableDebugMode")."""
    global _config
    _config = checked_lookalike_config(config, EVALUATION_TYPES)
    return _config


def init_from_path(config_path: str) -> dict[str, Any]:
    """Reads, checks and keeps the room configuration file at config_path."""
    with open(config_path) as f:
        return init_from_config(json.load(f))


def current_config() -> Optional[dict[str, Any]]:
    """The room configuration that init_from_config kept, or None."""
    return _config


def count_handling_publisher(count_handling: dict[str, Any]) -> Publish:
    """The published value of a true count, by the release's count
    handling: rounded down to a multiple of round_counts_to, or with Laplace
    noise when add_noise is set; `count_handling` must hold exactly the
    release's option."""
    release = releases.current("lookalike_media")
    option, kind = ("round_counts_to", int) if release.count_handling == "round" else ("add_noise", bool)
    if set(count_handling) != {option} or not isinstance(count_handling[option], kind):
        raise TypeError(f"compute_data_insights of version {release.version} takes {option} only, "
                        f"got {sorted(count_handling)}")
    return count_publisher(**count_handling)


# ---- ingestion


def ingest_demographics(*, output_dir: str, csv_path: str) -> None:
    """Reads the demographics leaf and writes demographics.db: user_id, age,
    gender (one row per user)."""
    ingestion.pandas_ingest_demographics(output_dir, csv_path)


def ingest_segments(*, output_dir: str, csv_path: str) -> None:
    """Reads the segments leaf and writes segments.db: user_id, segment
    (distinct pairs; a missing segment is kept as NULL, for the insights to
    drop or show)."""
    ingestion.pandas_ingest_segments(output_dir, csv_path)


def ingest_embeddings(*, output_dir: str, csv_path: str) -> None:
    """Reads the embeddings leaf and writes embeddings.db: user_id, scope and
    the numbers as e0, e1, ... (one row per user and scope)."""
    ingestion.pandas_ingest_embeddings(output_dir, csv_path)


def ingest_audiences(*, output_dir: str, csv_path: str) -> None:
    """Reads the validated audiences table and writes audiences.db
    (matching_id, audience_type: distinct pairs, both present) and the
    advertiser's ingestion report report.json."""
    ingestion.pandas_ingest_audiences(output_dir, csv_path)


def ingest_matching(*, output_dir: str, audiences_db_path: str, matching_csv_path: str) -> None:
    """Reads the matching leaf and writes matching.db: user_id, matching_id
    (distinct pairs); the ingested audiences must be there, since the
    matching is only of use against them."""
    ingestion.pandas_ingest_matching(output_dir, audiences_db_path, matching_csv_path)


# ---- relevant users and overlap


def compute_relevant_users(*, output_path: str, segments_path: Optional[str],
                           embeddings_path: Optional[str]) -> None:
    """Reads segments.db and, when given, embeddings.db, and writes
    relevant_users.db at output_path: the publisher's users with segments
    or embeddings."""
    if not segments_path and not embeddings_path:
        raise MediaVudError.from_safe(RELEVANT_USERS_NEED_FEATURES)
    overlap.pandas_relevant_users(output_path, segments_path, embeddings_path)


def compute_overlap_basic(*, output_dir: str, overlap_db_path: str, relevant_users_path: str, audiences_path: str,
                          matching_path: str) -> None:
    """Reads the relevant users, audiences and matching and writes overlap.db
    (overlap_db_path: user_id, audience_type of the relevant publisher
    users in every advertiser audience) and overlap.json: per audience the
    number of its matching ids, of its matched users and of those that are
    relevant (true counts: the node's output stays in the room)."""
    overlap.write_lookalike_overlap(output_dir, overlap_db_path, relevant_users_path, audiences_path, matching_path)


# ---- insights


def prepare_advertiser_data(*, db_path: str, audiences_path: str, matching_path: str) -> None:
    """Reads the audiences and matching and writes the working database's
    advertiser_users: the matched publisher users of every advertiser
    audience (reach NULL)."""
    insights.prepare_advertiser_data(db_path, audiences_path, matching_path)


def prepare_advertiser_data_for_created_audiences(*, db_path: str, output_dir: str, created_audiences_dir: str,
                                                  created_audiences_config_path: str) -> None:
    """Reads the user lists of create_activated_audiences and writes the
    working database's advertiser_users: the users of every created
    (activated) audience, with its type and reach."""
    insights.prepare_advertiser_data_for_created_audiences(db_path, output_dir, created_audiences_dir,
                                                           created_audiences_config_path)


def compute_data_insights(*, db_path: str, output_dir: str, segments_path: Optional[str], relevant_users_path: str,
                          demographics_path: Optional[str], round_floats_to: int,
                          min_postmatch_postround_segment_size: int, min_overlap_size_in_statistics: int,
                          drop_na_segments: bool, store_results_as_csv: bool, **count_handling: Any) -> None:
    """Reads the working database's advertiser_users, the segments, the
    relevant users and the demographics when given, and writes the segment
    (and age and gender) insights of every audience: segments.json and
    overlap.json (and segments.csv with store_results_as_csv).

    The addressable audience is the publisher's relevant users; the overlap
    of an audience its relevant users. An audience whose true overlap is
    below min_overlap_size_in_statistics gets no aggregations. A value is
    shown when its published count in the overlap is at least
    min_postmatch_postround_segment_size; every published count is rounded
    (round_counts_to) or noised (add_noise), as the release handles counts,
    and the shares and affinities are computed from the published counts
    and rounded to round_floats_to digits. With drop_na_segments missing
    values are left out."""
    report = count_handling_publisher(count_handling)
    insights.write_lookalike_insights(
        db_path=db_path, output_dir=output_dir, segments_path=segments_path, relevant_users_path=relevant_users_path,
        demographics_path=demographics_path, round_floats_to=round_floats_to,
        min_postmatch_postround_segment_size=min_postmatch_postround_segment_size,
        min_overlap_size_in_statistics=min_overlap_size_in_statistics, drop_na_segments=drop_na_segments,
        store_results_as_csv=store_results_as_csv, report=report)


# ---- lookalike model


def prepare_training_data(*, db_path: Optional[str], output_dir: str, demographics_path: Optional[str],
                          embeddings_path: Optional[str], segments_path: Optional[str], matching_path: Optional[str],
                          relevant_users_path: str, overlap_path: str) -> None:
    """Reads the relevant users, the overlap and the feature tables and
    writes the lookalike training data, as the media insights rooms build
    it: training_data.parquet (one row per relevant user: user_id and the
    features), seeds.parquet (the relevant users of each audience),
    scope_embeddings.parquet (the embeddings per scope) and
    training_data.json (the features, scopes and seed sizes). The working
    database db_path and the matching are not needed: the overlap holds the
    matched users already."""
    training.pandas_training_data(output_dir, demographics_path, embeddings_path, segments_path, relevant_users_path,
                                  overlap_path)


def score_users(*, output_dir: str, training_data_dir: str, pre_scope_merge_evaluations: Optional[Sequence[str]],
                post_scope_merge_evaluations: Optional[Sequence[str]]) -> None:
    """Reads the training data, trains the lookalike model of every audience
    with enough seeds and scores the other relevant users:
    scored_users.parquet (user_id, audience_type, score of every relevant
    user that is not a seed of the audience), scored_audiences.json and
    model_evaluation.json with the evaluations asked for ("ROC_CURVE": AUC
    and ROC curve; "DISTANCE_TO_EMBEDDING": distance of the best-scored
    candidates to the seeds' embedding centroid; "JACCARD": segment-set
    similarity of the best-scored candidates to the seeds), after the merge
    of the embedding scopes and, per scope, before it. Without evaluation
    settings the ROC curve after the merge is computed."""
    if pre_scope_merge_evaluations is None and post_scope_merge_evaluations is None:
        pre_scope_merge_evaluations = MODEL_QUALITY_EVALUATION["preScopeMerge"]
        post_scope_merge_evaluations = MODEL_QUALITY_EVALUATION["postScopeMerge"]
    scoring.pandas_score_audiences(output_dir, training_data_dir, list(pre_scope_merge_evaluations or []),
                                   list(post_scope_merge_evaluations or []), MODEL_TYPE)


# ---- audiences


def create_activated_audiences(*, output_dir: str, scored_users_dir: str, activated_audiences_path: str,
                               config_output_path: str) -> None:
    """Reads the scores and the activated audiences and writes one user list
    per activated (audience type, reach): the best-scored reach percent of
    the audience's scored users, one id per line, in users_001.csv,
    users_002.csv, ...; config_output_path lists them ("activated_audiences":
    audience_type, reach, users_file, size). An audience that was not scored
    gets an empty list."""
    audiences.pandas_activated_audiences(output_dir, scored_users_dir, activated_audiences_path, config_output_path)


def get_lookalike_audience(*, activated_audiences_path: str, requested_audience_path: str,
                           created_audiences_dir: str, output_path: str) -> None:
    """The publisher's download of one published activated audience: reads
    the request ("audienceType", "reach"), the activated audiences and the
    user lists of create_activated_audiences in created_audiences_dir, and
    copies the requested audience's users file to output_path. Refused, with
    a safe error, when the pair is not published ("The requested (audience,
    reach) is not in the list of published audiences") or its users file is
    missing ("No file '...' containing the requested audience users")."""
    audiences.copy_published_audience_users(activated_audiences_path, requested_audience_path,
                                            created_audiences_dir, output_path)


def compute_audience_sizes(*, scored_users_dir: str, output_dir: str) -> None:
    """Reads the scores and writes audience_sizes.json: for every scored
    audience type the number of users at each reach level (1 to 30 percent
    of its scored users), rounded down to a multiple of 100."""
    audiences.pandas_audience_sizes(scored_users_dir, output_dir)


def retrieve_model_quality_report(*, output_dir: str, scored_users_dir: str) -> None:
    """Reads the model evaluation of the scoring and writes
    model_quality_report.json: per scored audience its seed size and the
    model's evaluations (before and after the merge of the scopes)."""
    evaluation.write_lookalike_quality_report(output_dir, scored_users_dir)
