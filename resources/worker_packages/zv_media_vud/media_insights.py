"""The computations of media insights rooms, one function per enclave script.

What is built: the room's request records (RequestedAudience), the model
types and the fixed evaluation settings of the model-quality report.

What is not built yet: the table work itself (ingestion, overlap, insights,
training and scoring, audience activation). Those functions take the
arguments that the scripts pass and raise NotImplementedError; none of them
writes any output. Which intermediate format a compute version keeps its
tables in (Parquet files in a Spark session, or SQLite databases) is stated
by media_insights_release, the one module that differs between the archives
of the versions.
"""
import dataclasses
import enum
import json
from typing import Optional

from .error import MediaVudError


class ModelType(enum.Enum):
    XGB = "XGB"
    LOGIT = "LOGIT"
    KNN = "KNN"


# The evaluation of the model-quality report: the ROC curve after the merge
# of the scopes only. Same shape as "modelEvaluation" of the room
# configuration.
MODEL_QUALITY_EVALUATION = {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}


@dataclasses.dataclass(frozen=True)
class RequestedAudience:
    """The audience that a user-list request names (requested_audience.json)."""

    audience_type: str
    activation_type: str
    reach: Optional[float] = None

    @classmethod
    def from_dict(cls, values):
        if not isinstance(values, dict):
            raise MediaVudError.from_safe("The requested audience is not a JSON object")
        for key in ("audience_type", "activation_type"):
            if not isinstance(values.get(key), str):
                raise MediaVudError.from_safe(f"The requested audience has no text {key!r}")
        reach = values.get("reach")
        if reach is not None and (isinstance(reach, bool) or not isinstance(reach, (int, float))):
            raise MediaVudError.from_safe("The requested audience's 'reach' is not a number")
        return cls(values["audience_type"], values["activation_type"], None if reach is None else float(reach))

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as f:
            try:
                values = json.load(f)
            except ValueError as error:
                raise MediaVudError.from_safe(f"The requested audience is not valid JSON: {error}") from error
        return cls.from_dict(values)


def _not_built(name):
    # The release part is in the media insights archives only: the package
    # tree is shared with the other media families' archives.
    from . import media_insights_release as release

    raise NotImplementedError(
        f"zv_media_vud.media_insights.{name} is not built yet in this worker package "
        f"(media insights compute {release.COMPUTE_VERSION}, tables kept as {release.INTERMEDIATE_FORMAT}); "
        "it does no work and writes no output"
    )


def ingest_demographics(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the demographics table at csv_path into output_dir."""
    _not_built("ingest_demographics")


def ingest_segments(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the segments table at csv_path into output_dir."""
    _not_built("ingest_segments")


def ingest_embeddings(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the embeddings table at csv_path into output_dir."""
    _not_built("ingest_embeddings")


def ingest_audiences(*, output_dir, path, spark=None, temp_dir=None):
    """Reads the validated audiences table at path into output_dir."""
    _not_built("ingest_audiences")


def ingest_matching(*, output_dir, csv_path=None, spark=None, temp_dir=None,
                    audiences_db_path=None, matching_csv_path=None):
    """Reads the matching table (csv_path, or matching_csv_path next to the
    audiences database audiences_db_path) into output_dir."""
    _not_built("ingest_matching")


def compute_relevant_users(*, output_dir, segments_path, embeddings_path, temp_dir=None, spark=None,
                           db_path=None):
    """The users with segments or embeddings (either path may be None)."""
    _not_built("compute_relevant_users")


def overlap_basic(*, audiences_path, matching_path, output_dir, min_overlap_size_in_statistics, add_noise,
                  hide_absolute_values_from_insights, temp_dir=None, spark=None):
    """The overlap of the audiences with the matching table and its
    statistics (overlap.json)."""
    _not_built("overlap_basic")


def prepare_training_data(*, output_dir, relevant_users_path, overlap_path, matching_path, embeddings_path,
                          demographics_path, segments_path, overlap_statistics_path=None, temp_dir=None,
                          spark=None, db_path=None):
    """The lookalike training data (the feature tables may be None)."""
    _not_built("prepare_training_data")


def score_users(*, output_dir, training_data_dir_path, model_evaluation_config, model_types, store_scored_users,
                spark=None):
    """Trains the models of model_types and scores the users."""
    _not_built("score_users")


def compute_data_insights(*, output_dir, segments_path, demographics_path, overlap_path, audiences_path,
                          matching_path, relevant_users_path, round_floats_to, min_postmatch_postround_segment_size,
                          min_overlap_size_in_statistics, add_noise, drop_na_segments, store_results_as_csv,
                          hide_absolute_values_from_insights, temp_dir=None, spark=None, db_path=None):
    """The segment insights of the overlapping audiences."""
    _not_built("compute_data_insights")


def compute_available_audiences(*, scored_users_dir, overlap_path, matching_path, enable_lookalike,
                                enable_retargeting, enable_exclusion_targeting, output_dir, temp_dir=None,
                                spark=None):
    """available_audiences.json: the audiences the advertiser can activate."""
    _not_built("compute_available_audiences")


def create_activated_audiences(*, output_dir, scored_users_dir, activated_audiences_path, spark=None):
    """The users of every activated lookalike audience."""
    _not_built("create_activated_audiences")


def retrieve_model_quality_report(*, output_dir, scored_users_dir):
    """The model-quality report of the evaluated models."""
    _not_built("retrieve_model_quality_report")


def get_activated_audience(*, requested_audience, activated_audiences_path, lookalike_audiences_dir,
                           lookalike_audience_users_file, output_csv_path, output_dir, require_is_published,
                           overlap_path=None, matching_path=None, overlap_db_path=None, matching_db_path=None,
                           temp_dir=None, spark=None):
    """The users of the requested audience, one id per line, in output_csv_path."""
    _not_built("get_activated_audience")
