"""Worker code of audience builder rooms.

The enclave scripts of these rooms call it as ``zv.<name>`` after
``import zv_media_vud as zv``; the names are made visible at the package
level by the release module that each room version's archive carries
(``ab_media_release``), so this module declares no ``__all__`` of its own
and other families' archives, which hold it too, never pick its names up.

The reading of the room's files (configuration, requested audience) and the
rounding rules are built here. The data work itself (ingestion, overlap,
insights, scoring, audience lists) is not built yet: each of those entry
points raises ``NotImplementedError`` naming itself, and none writes made-up
results.
"""
import enum
import json
import math
import re
from dataclasses import dataclass, field

from .error import MediaVudError

# The version of the audiences.json layout the listings write.
AUDIENCES_JSON_SUPPORTED_VERSION = 1
# Decimal places that insights keep of their floating-point values.
ROUND_FLOATS_TO = 4
# Audience sizes are given as multiples of this number (rounded down).
AUDIENCE_SIZE_ROUNDING = 100

NAMES = [
    "AUDIENCES_JSON_SUPPORTED_VERSION",
    "ROUND_FLOATS_TO",
    "ModelType",
    "ModelEvaluationConfig",
    "ModelEvaluationRocCurve",
    "RoomConfig",
    "RequestedAudience",
    "load_config",
    "load_requested_audience",
    "round_audience_size",
    "ingest_embeddings",
    "compute_relevant_users",
    "overlap_basic",
    "overlap_statistics",
    "get_data_attributes",
    "compute_data_insights",
    "create_audience_user_list",
    "estimate_audience_size",
    "get_lookalike_audience_statistics",
    "get_activated_audience",
    "prepare_training_data",
    "score_users",
    "score_users_for_model_evaluation",
    "retrieve_model_quality_report",
]


class ModelType(enum.Enum):
    XGB = "XGB"
    LOGIT = "LOGIT"
    KNN = "KNN"
    HOWSO = "HOWSO"


@dataclass(frozen=True)
class ModelEvaluationRocCurve:
    """The ROC curve of the lookalike model."""


@dataclass
class ModelEvaluationConfig:
    """What to evaluate of the lookalike model before and after the scope merge."""
    pre_scope_merge: list = field(default_factory=list)
    post_scope_merge: list = field(default_factory=list)


def _snake_case(key):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", key).lower()


class RoomConfig:
    """The room configuration file "config.json": each camelCase key is an
    attribute of its snake_case name ("enableRemarketing" ->
    ``enable_remarketing``)."""

    # Shorter names the scripts use for some keys.
    ALIASES = {"enable_rulebased": "enable_rule_based_audiences"}

    def __init__(self, values):
        self._values = {_snake_case(key): value for key, value in values.items()}

    def __getattr__(self, name):
        try:
            return self.__dict__["_values"][self.ALIASES.get(name, name)]
        except KeyError:
            raise AttributeError(f"the room configuration has no key for {name!r}") from None


def load_config(path):
    """Reads the room configuration file at ``path`` (a JSON object)."""
    try:
        with open(path, encoding="utf-8") as f:
            values = json.load(f)
    except (OSError, ValueError) as error:
        raise MediaVudError.from_safe("Cannot read the room configuration") from error
    if not isinstance(values, dict):
        raise MediaVudError.from_safe("The room configuration is not a JSON object")
    return RoomConfig(values)


class RequestedAudience:
    """The audience payload of an execution request (the parameter files
    "generate_audience.json" and "lal_audience.json"): the id of the audience
    asked for ("target_ref") and the definitions of every audience it is
    built from ("audiences", each with its "id" and "kind")."""

    def __init__(self, payload):
        self.target_ref = payload.get("target_ref")
        audiences = payload.get("audiences")
        self.audiences = {a.get("id"): a for a in audiences if isinstance(a, dict)} \
            if isinstance(audiences, list) else {}

    @property
    def target(self):
        return self.audiences.get(self.target_ref)

    def _kind(self, audience):
        return audience.get("kind") if isinstance(audience, dict) else None

    @property
    def is_target_audience_rule_based(self):
        return self._kind(self.target) == "rulebased"

    @property
    def is_target_audience_advertiser(self):
        """Whether the audience asked for is an advertiser audience, or a
        lookalike audience whose seed is one."""
        audience = self.target
        if self._kind(audience) == "lookalike":
            audience = self.audiences.get(audience.get("source_ref"))
        return self._kind(audience) == "advertiser"


def load_requested_audience(path):
    """Reads a requested-audience parameter file."""
    try:
        with open(path, encoding="utf-8") as f:
            payload = json.load(f)
    except (OSError, ValueError) as error:
        raise MediaVudError.from_safe("Cannot read the requested audience") from error
    if not isinstance(payload, dict):
        raise MediaVudError.from_safe("The requested audience is not a JSON object")
    return RequestedAudience(payload)


def round_audience_size(count):
    """An audience size as shown to the room's users: rounded down to a
    multiple of AUDIENCE_SIZE_ROUNDING, never negative."""
    if count is None or count < 0:
        return 0
    return int(math.floor(count / AUDIENCE_SIZE_ROUNDING) * AUDIENCE_SIZE_ROUNDING)


def _not_built(name):
    raise NotImplementedError(f"zv_media_vud.ab_media.{name} is not built yet in this worker package")


def ingest_embeddings(*, output_dir, csv_path, ss, temp_dir):
    """Writes the embeddings table as "embeddings.parquet" under output_dir."""
    _not_built("ingest_embeddings")


def compute_relevant_users(*, temp_dir, output_dir, matching_path, segments_path, embeddings_path, ss):
    """Writes "relevant_users.parquet" under output_dir."""
    _not_built("compute_relevant_users")


def overlap_basic(*, audiences_path, matching_path, output_dir, temp_dir, add_noise, ss):
    """Writes "overlap.parquet" and "overlap.metadata.json" under output_dir."""
    _not_built("overlap_basic")


def overlap_statistics(*, output_dir, overlap_dir, hide_absolute_values_from_insights):
    _not_built("overlap_statistics")


def get_data_attributes(*, ss, demographics_path, segments_path, output_dir):
    _not_built("get_data_attributes")


def compute_data_insights(*, output_dir, ss, overlap_path, matching_path, segments_path, relevant_users_path,
                          demographics_path, round_floats_to, audience_rounding_factor, segment_rounding_factor,
                          add_noise, drop_na_segments, store_results_as_csv, hide_absolute_values_from_insights):
    _not_built("compute_data_insights")


def create_audience_user_list(*, requested_audience, overlap_path, demographics_path, segments_path,
                              relevant_users_path, output_dir, temp_dir, ss, scored_users_dir=None):
    """Writes "users.parquet" and "users.metadata.json" under output_dir."""
    _not_built("create_audience_user_list")


def estimate_audience_size(*, requested_audience, audience_user_list_metadata_path, audiences_json_path, output_dir,
                           require_is_published, hide_absolute_values):
    _not_built("estimate_audience_size")


def get_lookalike_audience_statistics(*, scored_users_dir, output_dir):
    _not_built("get_lookalike_audience_statistics")


def get_activated_audience(*, requested_audience, audience_user_list_path, audiences_json_path, temp_dir, output_dir,
                           require_is_published, ss):
    _not_built("get_activated_audience")


def prepare_training_data(*, temp_dir, output_dir, ss, relevant_users_path, segments_file, matching_file,
                          embeddings_file, demographics_file, overlap_dir):
    """Writes "training_data.parquet" under output_dir."""
    _not_built("prepare_training_data")


def score_users(*, output_dir, ss, seed_audience_path, training_data_dir_path, model_evaluation_config, model_types,
                store_scored_users):
    _not_built("score_users")


def score_users_for_model_evaluation(*, output_dir, ss, overlap_dir, training_data_dir_path, model_evaluation_config,
                                     model_types):
    _not_built("score_users_for_model_evaluation")


def retrieve_model_quality_report(*, output_dir, eval_dir):
    _not_built("retrieve_model_quality_report")
