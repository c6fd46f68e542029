"""Entry points of the flat lookalike rooms' enclave scripts (package
releases 0.1.0, 0.2.0 and 0.3.0).

The flat rooms' scripts name their inputs differently from those of the
lookalike computes (``lookalike``), but the work is the same: this module
maps their arguments onto the ``lookalike`` functions, which hold the
statistics and the model. The names are put at the package level by the
release module that each of these archives carries
(``legacy_lookalike_release``), so this module declares no ``__all__``.

The databases between the nodes (``lookalike_db``):
- releases 0.1.0 and 0.2.0: "matching.db" of ``ingest_matching_info`` holds
  two tables, the advertiser's validated "audiences" (matching_id,
  audience_type) and the publisher's "matching" (user_id, matching_id);
- release 0.3.0: "audiences.db" and "matching.db" of ``ingest_audiences`` and
  ``ingest_matching``, one table each;
- "segments.db", "demographics.db", "embeddings.db", "relevant_users.db" and
  "overlap.db" as in the lookalike computes.
The insights count with the rounding of the lookalike compute of version 2
(``round_counts_to``), which these archives carry as their
``lookalike_version``.
"""
from __future__ import annotations

import os
import tempfile
from typing import TYPE_CHECKING, Any, Callable, Optional

from . import lookalike as _lookalike
from . import lookalike_db as _db

if TYPE_CHECKING:
    import pandas as pd

OVERLAP_FILE = "overlap.json"
CREATED_AUDIENCES_FILE = "activated_audience_users.json"

# The same work under the same names and arguments.
ingest_demographics = _lookalike.ingest_demographics
ingest_segments = _lookalike.ingest_segments
ingest_embeddings = _lookalike.ingest_embeddings
ingest_audiences = _lookalike.ingest_audiences
ingest_matching = _lookalike.ingest_matching
prepare_advertiser_data_for_created_audiences = _lookalike.prepare_advertiser_data_for_created_audiences
compute_audience_sizes = _lookalike.compute_audience_sizes


def ingest_matching_info(*, output_dir: str, audiences_csv_path: str, matching_csv_path: str) -> None:
    """matching.db: the validated audiences (distinct (matching_id,
    audience_type) pairs) and the matching table (distinct (user_id,
    matching_id) pairs) of the room."""
    audiences = _lookalike._read_csv(audiences_csv_path, ["matching_id", "audience_type"], "audiences")
    audiences = audiences[audiences["audience_type"].notna()].drop_duplicates()
    matching = _lookalike._read_csv(matching_csv_path, ["user_id", "matching_id"], "matching")
    matching = matching[matching["matching_id"].notna()].drop_duplicates()
    path = _lookalike._db(output_dir, "matching.db")
    _db.write_table(path, "audiences", audiences)
    _db.write_table(path, "matching", matching)


def compute_relevant_users(*, db_path: str, output_dir: str, segments_path: Optional[str],
                           embeddings_path: Optional[str]) -> None:
    """relevant_users.db (at db_path, in output_dir): the publisher's users
    with segments or, when the embeddings database is given, embeddings."""
    os.makedirs(output_dir, exist_ok=True)
    _lookalike.compute_relevant_users(output_path=db_path, segments_path=segments_path,
                                      embeddings_path=embeddings_path)


def _audiences(audiences_path: Optional[str], matching_path: Optional[str]) -> pd.DataFrame:
    """The advertiser's audiences: audiences.db when given, else the
    audiences table that matching.db holds with the matching."""
    return _db.read_table(audiences_path or matching_path, "audiences", "ingested audiences")


def _matched(audiences: pd.DataFrame, matching_path: str) -> pd.DataFrame:
    """(user_id, audience_type) of the publisher users whose matching id is in
    an advertiser audience."""
    matching = _db.read_table(matching_path, "matching", "ingested matching")
    return matching.merge(audiences, on="matching_id")[["user_id", "audience_type"]].drop_duplicates()


class overlap:  # noqa: N801 - the scripts call zv.overlap.compute_overlap
    """The overlap of the relevant publisher users with the audiences."""

    @staticmethod
    def compute_overlap(db_path: str, round_counts_to: Optional[int] = None, *, relevant_users_path: str,
                        matching_path: str, output_dir: str, audiences_path: Optional[str] = None) -> None:
        """overlap.db (db_path): (user_id, audience_type) of the relevant
        matched users of every audience; overlap.json: per audience type its
        "audience_type", "advertiser_size" (matching ids) and "overlap_size",
        the counts rounded to a multiple of round_counts_to when given."""
        audiences = _audiences(audiences_path, matching_path)
        relevant = _db.read_table(relevant_users_path, "relevant_users", "relevant users")
        result = _matched(audiences, matching_path).merge(relevant, on="user_id")
        os.makedirs(output_dir, exist_ok=True)
        _db.write_table(db_path, "overlap", result.sort_values(["audience_type", "user_id"]))
        report: Callable[[int], Any] = _lookalike._count_reporter({"round_counts_to": round_counts_to}) if round_counts_to else int
        sizes = audiences.groupby("audience_type")["matching_id"].nunique()
        overlap_sizes = result.groupby("audience_type").size()
        _lookalike._mi()._write_json(os.path.join(output_dir, OVERLAP_FILE), {"audience_types": [
            {"audience_type": t, "advertiser_size": report(int(sizes[t])),
             "overlap_size": report(int(overlap_sizes.get(t, 0)))} for t in sorted(sizes.index)]})


def prepare_advertiser_data(*, db_path: str, output_dir: str, matching_path: Optional[str] = None,
                            audiences_path: Optional[str] = None) -> None:
    """The working database's audiences: the advertiser's (matching_id,
    audience_type) pairs, from audiences.db or from matching.db."""
    os.makedirs(output_dir, exist_ok=True)
    _db.write_table(db_path, "audiences", _audiences(audiences_path, matching_path))


def compute_data_insights(*, db_path: str, output_dir: str, segments_path: str, relevant_users_path: str,
                          demographics_path: Optional[str], round_counts_to: Optional[int], round_floats_to: int,
                          min_postmatch_postround_segment_size: int, drop_na_segments: bool,
                          store_results_as_csv: bool, matching_path: Optional[str] = None,
                          min_overlap_size_in_statistics: int = 0) -> None:
    """segments.json and overlap.json of the working database's audiences.

    With matching_path, the audiences are the advertiser's, which
    prepare_advertiser_data put into the working database: their matching
    ids are mapped to the publisher's users here. Without it, the working
    database holds the users of the created audiences already
    (prepare_advertiser_data_for_created_audiences). Without a minimum
    overlap size every audience gets its aggregations."""
    if matching_path:
        audiences = _db.read_table(db_path, "audiences", "advertiser audiences")
        users = _matched(audiences, matching_path).assign(reach=None)
        _db.write_table(db_path, "advertiser_users", users)
    _lookalike.compute_data_insights(
        db_path=db_path, output_dir=output_dir, segments_path=segments_path,
        relevant_users_path=relevant_users_path, demographics_path=demographics_path,
        round_floats_to=round_floats_to, min_postmatch_postround_segment_size=min_postmatch_postround_segment_size,
        min_overlap_size_in_statistics=min_overlap_size_in_statistics, drop_na_segments=drop_na_segments,
        store_results_as_csv=store_results_as_csv, round_counts_to=round_counts_to)


def score_users(db_path: str, *, output_dir: str, relevant_users_path: str, segments_path: Optional[str],
                matching_db_path: str, embeddings_path: Optional[str], demographics_path: Optional[str],
                merged_db_path: str) -> None:
    """Trains the lookalike model of every audience on its relevant matched
    users (merged_db_path, the overlap) and scores the other relevant users:
    the scores in output_dir, as "create_activated_audiences" and
    "compute_audience_sizes" read them. The training data are kept in a
    temporary directory for the run only."""
    with tempfile.TemporaryDirectory(prefix="lookalike-training-") as training_dir:
        _lookalike.prepare_training_data(
            db_path=db_path, output_dir=training_dir, demographics_path=demographics_path,
            embeddings_path=embeddings_path, segments_path=segments_path, matching_path=matching_db_path,
            relevant_users_path=relevant_users_path, overlap_path=merged_db_path)
        # These rooms ask for no model evaluation.
        _lookalike.score_users(output_dir=output_dir, training_data_dir=training_dir,
                               pre_scope_merge_evaluations=[], post_scope_merge_evaluations=[])


def create_activated_audiences(*, output_dir: str, scored_users_dir: str, activated_audiences_path: str) -> None:
    """activated_audience_users.json in output_dir: per activated (audience
    type, reach) its "audience_type", "reach", "users_file" and "size", and
    the users files beside it (one user id per line)."""
    os.makedirs(output_dir, exist_ok=True)
    _lookalike.create_activated_audiences(
        output_dir=output_dir, scored_users_dir=scored_users_dir, activated_audiences_path=activated_audiences_path,
        config_output_path=os.path.join(output_dir, CREATED_AUDIENCES_FILE))


# The entry points of each release: 0.3.0 ingests the audiences and the
# matching apart, the two older releases together.
_SHARED_NAMES = (
    "ingest_demographics", "ingest_segments", "ingest_embeddings", "compute_relevant_users", "overlap",
    "prepare_advertiser_data", "prepare_advertiser_data_for_created_audiences", "compute_data_insights",
    "score_users", "create_activated_audiences", "compute_audience_sizes",
)
RELEASE_NAMES = {
    "0.1.0": _SHARED_NAMES + ("ingest_matching_info",),
    "0.2.0": _SHARED_NAMES + ("ingest_matching_info",),
    "0.3.0": _SHARED_NAMES + ("ingest_audiences", "ingest_matching"),
}


def entry_points(release: str) -> dict[str, Any]:
    """{name: entry point} of the release, for its module to export."""
    return {name: globals()[name] for name in RELEASE_NAMES[release]}
