"""The entry points of the flat lookalike rooms' enclave scripts (rooms
"v0" to "v2", with the package releases 0.1.0 to 0.3.0; compute version 0
of the "v3" rooms places release 0.3.0 and its scripts): the scripts call
them as ``zv.<name>`` after
``import zv_media_vud.families.lookalike_media_flat as zv``.

The flat rooms' scripts name their inputs differently from those of the
lookalike computes (``lookalike_media``), but the work is the same steps:
the same statistics, model and audiences, with the insights' counts
rounded down to a multiple of round_counts_to. The model's training data
live in a temporary directory for the scoring run only, and these rooms
ask for no model evaluation.

The databases between the nodes (``io.frames``):
- rooms "v0" and "v1": "matching.db" of `ingest_matching_info` holds two
  tables, the advertiser's validated "audiences" (matching_id,
  audience_type) and the publisher's "matching" (user_id, matching_id);
- room "v2": "audiences.db" and "matching.db" of `ingest_audiences` and
  `ingest_matching`, one table each;
- "segments.db", "demographics.db", "embeddings.db", "relevant_users.db" and
  "overlap.db" as in the lookalike computes.
"""
from __future__ import annotations

import os
import tempfile
from typing import Any, Callable, Optional

from ..error import MediaVudError
from ..io import ingestion
from ..rules.publication import Publish, count_publisher
from ..steps import insights, scoring, training
from ..steps import overlap as overlap_steps
from ..steps.audiences import ACTIVATED_AUDIENCE_USERS
from . import lookalike_media

__all__ = [
    "MediaVudError", "ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_matching_info",
    "ingest_audiences", "ingest_matching", "compute_relevant_users", "overlap", "prepare_advertiser_data",
    "prepare_advertiser_data_for_created_audiences", "compute_data_insights", "score_users",
    "create_activated_audiences", "get_lookalike_audience", "compute_audience_sizes",
]

# The same work under the same names and arguments as the computes'.
ingest_demographics = lookalike_media.ingest_demographics
ingest_segments = lookalike_media.ingest_segments
ingest_embeddings = lookalike_media.ingest_embeddings
ingest_audiences = lookalike_media.ingest_audiences
ingest_matching = lookalike_media.ingest_matching
prepare_advertiser_data_for_created_audiences = lookalike_media.prepare_advertiser_data_for_created_audiences
compute_audience_sizes = lookalike_media.compute_audience_sizes
get_lookalike_audience = lookalike_media.get_lookalike_audience


def _rounded(round_counts_to: Any) -> Publish:
    """The published value of a count: rounded down to a multiple of
    round_counts_to, which these rooms always give."""
    if not isinstance(round_counts_to, int):
        raise TypeError(f"compute_data_insights of the flat rooms takes round_counts_to only, got {round_counts_to!r}")
    return count_publisher(round_counts_to=round_counts_to)


def ingest_matching_info(*, output_dir: str, audiences_csv_path: str, matching_csv_path: str) -> None:
    """Rooms "v0" and "v1": reads the validated audiences and the matching
    leaf and writes matching.db with both tables: the audiences (distinct
    (matching_id, audience_type) pairs) and the matching (distinct (user_id,
    matching_id) pairs)."""
    ingestion.pandas_ingest_matching_info(output_dir, audiences_csv_path, matching_csv_path)


def compute_relevant_users(*, db_path: str, output_dir: str, segments_path: Optional[str],
                           embeddings_path: Optional[str]) -> None:
    """Reads segments.db and, when given, embeddings.db, and writes
    relevant_users.db (at db_path, in output_dir): the publisher's users
    with segments or embeddings."""
    os.makedirs(output_dir, exist_ok=True)
    lookalike_media.compute_relevant_users(output_path=db_path, segments_path=segments_path,
                                           embeddings_path=embeddings_path)


class overlap:  # noqa: N801 - the scripts call zv.overlap.compute_overlap
    """The overlap of the relevant publisher users with the audiences."""

    @staticmethod
    def compute_overlap(db_path: str, round_counts_to: Optional[int] = None, *, relevant_users_path: str,
                        matching_path: str, output_dir: str, audiences_path: Optional[str] = None) -> None:
        """Reads the audiences (audiences.db, or the table of matching.db),
        the matching and the relevant users and writes overlap.db (db_path:
        user_id, audience_type of the relevant matched users of every
        audience) and overlap.json: per audience type its "audience_type",
        "advertiser_size" (matching ids) and "overlap_size", the counts
        rounded down to a multiple of round_counts_to when given."""
        report: Callable[[int], Any] = count_publisher(round_counts_to=round_counts_to) if round_counts_to else int
        overlap_steps.write_flat_overlap(db_path, report, relevant_users_path=relevant_users_path,
                                         matching_path=matching_path, output_dir=output_dir,
                                         audiences_path=audiences_path)


def prepare_advertiser_data(*, db_path: str, output_dir: str, matching_path: Optional[str] = None,
                            audiences_path: Optional[str] = None) -> None:
    """Reads the advertiser's audiences (audiences.db, or the table of
    matching.db) and writes them as the working database's "audiences"."""
    insights.prepare_flat_advertiser_data(db_path, output_dir, matching_path, audiences_path)


def compute_data_insights(*, db_path: str, output_dir: str, segments_path: Optional[str], relevant_users_path: str,
                          demographics_path: Optional[str], round_counts_to: Optional[int], round_floats_to: int,
                          min_postmatch_postround_segment_size: int, drop_na_segments: bool,
                          store_results_as_csv: bool, matching_path: Optional[str] = None,
                          min_overlap_size_in_statistics: int = 0) -> None:
    """Reads the working database, the segments, the relevant users and the
    demographics when given, and writes segments.json and overlap.json of
    the working database's audiences (the insights of
    ``lookalike_media.compute_data_insights``, counts rounded down to a
    multiple of round_counts_to).

    With matching_path, the audiences are the advertiser's, which
    prepare_advertiser_data put into the working database: their matching
    ids are mapped to the publisher's users here. Without it, the working
    database holds the users of the created audiences already
    (prepare_advertiser_data_for_created_audiences). Without a minimum
    overlap size every audience gets its aggregations."""
    if matching_path:
        insights.advertiser_users_of_audiences(db_path, matching_path)
    insights.write_lookalike_insights(
        db_path=db_path, output_dir=output_dir, segments_path=segments_path, relevant_users_path=relevant_users_path,
        demographics_path=demographics_path, round_floats_to=round_floats_to,
        min_postmatch_postround_segment_size=min_postmatch_postround_segment_size,
        min_overlap_size_in_statistics=min_overlap_size_in_statistics, drop_na_segments=drop_na_segments,
        store_results_as_csv=store_results_as_csv, report=_rounded(round_counts_to))


def score_users(db_path: str, *, output_dir: str, relevant_users_path: str, segments_path: Optional[str],
                matching_db_path: str, embeddings_path: Optional[str], demographics_path: Optional[str],
                merged_db_path: str) -> None:
    """Reads the relevant users, the overlap (merged_db_path) and the feature
    tables, trains the lookalike model of every audience on its relevant
    matched users and scores the other relevant users: the scores in
    output_dir, as "create_activated_audiences" and "compute_audience_sizes"
    read them. The training data are kept in a temporary directory for the
    run only; no model evaluation is asked for."""
    with tempfile.TemporaryDirectory(prefix="lookalike-training-") as training_dir:
        training.pandas_training_data(training_dir, demographics_path, embeddings_path, segments_path,
                                      relevant_users_path, merged_db_path)
        scoring.pandas_score_audiences(output_dir, training_dir, [], [], lookalike_media.MODEL_TYPE)


def create_activated_audiences(*, output_dir: str, scored_users_dir: str, activated_audiences_path: str) -> None:
    """Reads the scores and the activated audiences and writes
    activated_audience_users.json in output_dir: per activated (audience
    type, reach) its "audience_type", "reach", "users_file" and "size", and
    the users files beside it (one user id per line)."""
    os.makedirs(output_dir, exist_ok=True)
    lookalike_media.create_activated_audiences(
        output_dir=output_dir, scored_users_dir=scored_users_dir, activated_audiences_path=activated_audiences_path,
        config_output_path=os.path.join(output_dir, ACTIVATED_AUDIENCE_USERS))
