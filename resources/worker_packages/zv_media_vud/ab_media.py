"""Worker code of audience builder rooms.

The enclave scripts of these rooms call it as ``zv.<name>`` after
``import zv_media_vud as zv``; the names are made visible at the package
level by the release module that each room version's archive carries
(``ab_media_release``), so this module declares no ``__all__`` of its own
and other families' archives, which hold it too, never pick its names up.

Every entry point that works on tables does so in the Spark session the
script hands over (``ss``); the ones whose scripts open no session read only
the small JSON files the others write. Where a computation is the one media
insights rooms make (overlap, noise and minimum sizes, insights, training
data, lookalike models with their AUC and ROC curve, the model-quality
report) it is the media insights code, called through its helpers.

The tables of a room (the validated Parquet tables of the datasets):
- matching: user_id, matching_id (the publisher's users)
- segments: user_id, segment
- demographics: user_id, age, gender
- audiences: matching_id, audience_type (the advertiser's audience members)
- embeddings: the embeddings file as the data lab validated it, one row per
  user and scope: user_id, scope, then one number per column.

Files one node writes for the next (under "/output"):
- ingest_embeddings: "embeddings.parquet" (user_id, scope, e0, e1, ...)
- compute_relevant_users: "relevant_users.parquet" (user_id)
- compute_overlap: "overlap.parquet" (user_id, audience_type) and
  "overlap.metadata.json" (per audience type its "overlap_count", the
  statistics and the minimum size)
- compute_overlap_statistics: "overlap_statistics.json"
- get_data_attributes: "attributes.json"
- compute_insights: "insights.json"
- the creation nodes: "users.parquet" (user_id) and "users.metadata.json"
  (the audience's definition, its user count and the publisher's)
- the estimates: "audience_size.json"; the user-list retrievals:
  "audience_users.csv" (one user id per line)
- prepare_user_data: "training_data.parquet" and "training_data.json"
- score_users: "scored_users.parquet" (user_id, audience_type, score),
  "seed_users.parquet", "scored_users.json" and "model_evaluation.json"
- score_users_for_model_evaluation: "model_evaluation.json"
- get_lookalike_audience_statistics_id: "lookalike_audience_statistics.json"
- retrieve_model_quality_report: "model_quality_report.json"
"""
import enum
import json
import math
import os
import re
from dataclasses import dataclass, field

from . import media_insights as _mi
from .error import MediaVudError

# The version of the audiences.json layout the listings write.
AUDIENCES_JSON_SUPPORTED_VERSION = 1
# Decimal places that insights keep of their floating-point values.
ROUND_FLOATS_TO = 4
# Audience sizes are given as multiples of this number (rounded down).
AUDIENCE_SIZE_ROUNDING = 100
# Statistics of an audience are given only when its overlap with the
# publisher's users has at least this many users (true count, before noise).
MIN_OVERLAP_SIZE_IN_STATISTICS = 150
# An insight on a segment or demographic value is given only when at least
# this many users of the audience have it (after noise and rounding).
MIN_SEGMENT_SIZE_IN_INSIGHTS = 50
# The reach levels (percent of the publisher's users) the lookalike
# statistics describe.
REACH_LEVELS = (1, 2, 5, 10, 15, 20, 25, 30, 40, 50)
# Audience definitions may name all of the publisher's users by this name.
ALL_PUBLISHER_USERS = "ALL_PUBLISHER_USERS"
# Attributes of the rule-based filters: one value per user, from the
# demographics, and the list of segments of each user.
SINGLE_VALUED_ATTRIBUTES = ("age", "gender")
SEGMENTS_ATTRIBUTE = "segments"

OVERLAP = "overlap.parquet"
OVERLAP_METADATA = "overlap.metadata.json"
USERS = "users.parquet"
USERS_METADATA = "users.metadata.json"
SEED_USERS = "seed_users.parquet"
SCORED_USERS_INFO = "scored_users.json"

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

# The ingestions of the versions that validate only the advertiser's table
# (0 and 1): each dataset is read by a script of its own, and the other
# scripts read "<dataset>.parquet" of its output instead of the validated
# table.
INGESTION_NAMES = ["ingest_demographics", "ingest_segments", "ingest_audiences", "ingest_matching"]


def spark_session_for(input_files=()):
    """The package's Spark session, configured for a job reading
    ``input_files`` (a list of paths; missing ones count as empty): the
    ``spark_session`` of the releases whose scripts name those files
    (versions 0 to 6)."""
    from . import spark as _spark
    from . import utils as _utils

    return _spark.spark_session(config=_utils.get_spark_config(list(input_files)))


def release_names(*, input_files, ingestions=False):
    """The names a release module shows at the package level: NAMES, the
    ingestions of versions 0 and 1 when ``ingestions`` is set, and the
    ``spark_session`` that takes ``input_files`` when that is set (else the
    package's own)."""
    names = {name: globals()[name] for name in NAMES + (INGESTION_NAMES if ingestions else [])}
    if input_files:
        names["spark_session"] = spark_session_for
    return names


class ModelType(enum.Enum):
    XGB = "XGB"
    LOGIT = "LOGIT"
    KNN = "KNN"
    HOWSO = "HOWSO"


@dataclass(frozen=True)
class ModelEvaluationRocCurve:
    """The ROC curve of the lookalike model."""
    name = "ROC_CURVE"


@dataclass
class ModelEvaluationConfig:
    """What to evaluate of the lookalike model before and after the scope merge."""
    pre_scope_merge: list = field(default_factory=list)
    post_scope_merge: list = field(default_factory=list)

    def as_dict(self):
        """The settings as "modelEvaluation" of the room configuration has them."""
        def names(items):
            return [getattr(item, "name", item) for item in items]
        return {"preScopeMerge": names(self.pre_scope_merge), "postScopeMerge": names(self.post_scope_merge)}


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
    from .rounding import round_down

    return round_down(count, AUDIENCE_SIZE_ROUNDING)


# ---- shared helpers


def _exists(path):
    return bool(path) and os.path.exists(path)


def _read_json_file(path, what):
    if not _exists(path):
        raise MediaVudError.from_safe(f"The {what} has not been computed")
    try:
        return _mi._read_json(path)
    except ValueError as error:
        raise MediaVudError.from_safe(f"The {what} is not valid JSON") from error


def _write(frame, path):
    frame.write.mode("overwrite").parquet(path)


def _definition(value):
    """An audience definition as it is compared: without "mutable" and
    without members that are null, at every level."""
    if isinstance(value, dict):
        return {k: _definition(v) for k, v in value.items() if k != "mutable" and v is not None}
    if isinstance(value, list):
        return [_definition(v) for v in value]
    return value


def _target(requested_audience):
    target = requested_audience.target
    if not isinstance(target, dict):
        raise MediaVudError.from_safe("The requested audience names no audience of its list")
    return target


def _listed_audience(audiences_json_path, target):
    """The entry of the room's audience list that has the definition of
    `target`, or None (also when no list was uploaded)."""
    if not _exists(audiences_json_path) or os.path.getsize(audiences_json_path) == 0:
        return None
    listed = _read_json_file(audiences_json_path, "audience list")
    wanted = _definition(target)
    for audience in (listed.get("audiences") or []) if isinstance(listed, dict) else []:
        if isinstance(audience, dict) and _definition(audience) == wanted:
            return audience
    return None


def _check_published(audiences_json_path, target, require_is_published):
    if not require_is_published:
        return
    listed = _listed_audience(audiences_json_path, target)
    if listed is None or (listed.get("mutable") or {}).get("status") != "published":
        raise MediaVudError.from_safe("The requested audience has not been published")


def _user_list_metadata(path, target):
    metadata = _read_json_file(path, "audience user list")
    if metadata.get("target") != _definition(target):
        raise MediaVudError.from_safe("The audience user list was made for another audience")
    return metadata


def _model_type_error(model_type):
    """Why a model type cannot be trained here, or None."""
    from . import _models

    name = _mi._model_name(model_type)
    if name == ModelType.HOWSO.value:
        return _models.howso_missing()
    if name not in (ModelType.XGB.value, ModelType.LOGIT.value, ModelType.KNN.value):
        return f"Unknown model type {name}"
    return None


# ---- ingestion, relevant users, overlap


def ingest_embeddings(*, output_dir, csv_path, ss, temp_dir):
    """Writes the embeddings table as "embeddings.parquet" under output_dir:
    user_id, scope and the numbers as e0, e1, ..."""
    _write(_mi._read_embeddings(ss, csv_path), os.path.join(output_dir, "embeddings.parquet"))


def ingest_demographics(*, output_dir, csv_path, ss, temp_dir):
    """Writes the demographics file as "demographics.parquet" (user_id, age,
    gender; one row per user)."""
    _mi.ingest_demographics(output_dir=output_dir, csv_path=csv_path, spark=ss, temp_dir=temp_dir)


def ingest_segments(*, output_dir, csv_path, ss, temp_dir):
    """Writes the segments file as "segments.parquet" (user_id, segment)."""
    _mi.ingest_segments(output_dir=output_dir, csv_path=csv_path, spark=ss, temp_dir=temp_dir)


def ingest_audiences(*, output_dir, path, ss, temp_dir):
    """Writes the validated audiences table as "audiences.parquet"
    (matching_id, audience_type) with the ingestion's "report.json"."""
    _mi.ingest_audiences(output_dir=output_dir, path=path, spark=ss, temp_dir=temp_dir)


def ingest_matching(*, output_dir, csv_path, ss, temp_dir):
    """Writes the matching file as "matching.parquet" (user_id, matching_id)."""
    _mi.ingest_matching(output_dir=output_dir, csv_path=csv_path, spark=ss, temp_dir=temp_dir)


def compute_relevant_users(*, temp_dir, output_dir, matching_path, segments_path, embeddings_path, ss):
    """Writes "relevant_users.parquet" under output_dir: the publisher's
    matched users that have segments or embeddings (all matched users when
    the publisher gave neither)."""
    users = ss.read.parquet(matching_path).select("user_id").where("user_id IS NOT NULL").distinct()
    parts = [ss.read.parquet(p).select("user_id") for p in (segments_path, embeddings_path) if _exists(p)]
    if parts:
        described = parts[0]
        for part in parts[1:]:
            described = described.unionByName(part)
        users = users.join(described.distinct(), "user_id", "left_semi")
    _write(users, os.path.join(output_dir, "relevant_users.parquet"))


def overlap_basic(*, audiences_path, matching_path, output_dir, temp_dir, add_noise, ss):
    """Writes "overlap.parquet" (user_id, audience_type: the publisher's users
    in each advertiser audience) and "overlap.metadata.json" under
    output_dir. The metadata holds, per audience type, its statistics
    (audience and overlap size and share, noised when add_noise is set; an
    audience whose true overlap is below MIN_OVERLAP_SIZE_IN_STATISTICS is
    "too_small" and carries no figures) and its "overlap_count", the
    reported overlap size (0 for an audience that is too small)."""
    audiences = ss.read.parquet(audiences_path).where("matching_id IS NOT NULL")
    sizes, overlaps = _mi._overlap(ss, audiences, ss.read.parquet(matching_path), output_dir)
    entries = _mi._overlap_entries(sizes, overlaps, MIN_OVERLAP_SIZE_IN_STATISTICS,
                                   _mi._noise() if add_noise else None, False)
    _mi._write_json(os.path.join(output_dir, OVERLAP_METADATA), {
        "audiences": {e["audience_type"]: {"overlap_count": e.get("overlap_size", 0), "too_small": e["too_small"]}
                      for e in entries if e["audience_type"] is not None},
        "statistics": entries, "min_overlap_size": MIN_OVERLAP_SIZE_IN_STATISTICS, "noise": bool(add_noise)})


def overlap_statistics(*, output_dir, overlap_dir, hide_absolute_values_from_insights):
    """Writes "overlap_statistics.json": the overlap statistics of every
    audience type; with hide_absolute_values_from_insights only the shares."""
    metadata = _read_json_file(os.path.join(overlap_dir, OVERLAP_METADATA), "overlap")
    entries = metadata["statistics"]
    if hide_absolute_values_from_insights:
        entries = [{k: v for k, v in e.items() if k not in ("audience_size", "overlap_size")} for e in entries]
    _mi._write_json(os.path.join(output_dir, "overlap_statistics.json"), {
        "audiences": entries, "min_overlap_size": metadata["min_overlap_size"], "noise": metadata["noise"],
        "absolute_values_hidden": bool(hide_absolute_values_from_insights)})


def get_data_attributes(*, ss, demographics_path, segments_path, output_dir):
    """Writes "attributes.json": the attributes rule-based audiences can
    filter on, with their values (non-empty, sorted): "age" and "gender" of
    the demographics (one value per user) and "segments" (a list per user),
    each when the publisher gave that table."""
    from pyspark.sql import functions as F

    def values(path, column):
        frame = ss.read.parquet(path).select(F.trim(F.col(column).cast("string")).alias("v"))
        return sorted(r["v"] for r in frame.where("v IS NOT NULL AND v != ''").distinct().collect())

    attributes = []
    if _exists(demographics_path):
        attributes += [{"attribute": c, "multiple": False, "values": values(demographics_path, c)}
                       for c in SINGLE_VALUED_ATTRIBUTES]
    if _exists(segments_path):
        attributes.append({"attribute": SEGMENTS_ATTRIBUTE, "multiple": True, "values": values(segments_path,
                                                                                                "segment")})
    _mi._write_json(os.path.join(output_dir, "attributes.json"), {"attributes": attributes})


def compute_data_insights(*, output_dir, ss, overlap_path, matching_path, segments_path, relevant_users_path,
                          demographics_path, round_floats_to, audience_rounding_factor, segment_rounding_factor,
                          add_noise, drop_na_segments, store_results_as_csv, hide_absolute_values_from_insights):
    """Writes "insights.json": for every audience whose overlap with the users
    that have segments is at least MIN_OVERLAP_SIZE_IN_STATISTICS, and every
    segment (and age and gender value, with demographics) that at least
    MIN_SEGMENT_SIZE_IN_INSIGHTS of its users have once noise is added and
    the count is rounded down to a multiple of segment_rounding_factor: the
    share of the audience that has it, its share among all users with
    segments and their ratio (the affinity), rounded to round_floats_to
    digits. Audience sizes are rounded down to multiples of
    audience_rounding_factor; with hide_absolute_values_from_insights no
    count is given; with drop_na_segments empty values are left out."""
    from .rounding import round_down

    def rounder(factor):
        return (lambda n: round_down(n, factor)) if factor and factor > 1 else None

    counts = _mi._spark_insight_counts(ss, segments_path, demographics_path if _exists(demographics_path) else None,
                                       overlap_path, drop_na_segments)
    _mi._write_insights(output_dir, *counts, round_floats_to=round_floats_to,
                        min_postmatch_postround_segment_size=MIN_SEGMENT_SIZE_IN_INSIGHTS,
                        min_overlap_size_in_statistics=MIN_OVERLAP_SIZE_IN_STATISTICS, add_noise=add_noise,
                        store_results_as_csv=store_results_as_csv,
                        hide_absolute_values_from_insights=hide_absolute_values_from_insights,
                        round_audience=rounder(audience_rounding_factor),
                        round_segment=rounder(segment_rounding_factor))


# ---- audiences and their user lists


class _AudienceUsers:
    """Evaluates audience definitions into Spark frames of user ids.

    An advertiser audience holds the publisher's users in the overlap with
    its audience type; a lookalike audience the best-scored `reach` percent
    of the publisher's relevant users (its seed left out when
    "exclude_seed_audience" is set); a rule-based audience starts from its
    source audience (or all relevant users), keeps the users that pass its
    filters and is combined with the audiences of its "combine" list.

    The audiences of a request form a graph in which several audiences may
    name the same one, so each audience is evaluated once, after the ones
    it names. A frame's plan holds the plans of the frames it was made
    from, each as often as it is used: an audience whose plan reads its
    inputs more than MAX_PLAN_READS times, or has grown MAX_PLAN_DEPTH
    rule-based audiences deep, is written under temp_dir and read back, so
    that no plan grows with the graph."""

    MAX_PLAN_READS = 8
    MAX_PLAN_DEPTH = 32

    def __init__(self, ss, requested_audience, overlap_path, demographics_path, segments_path, relevant_users_path,
                 scored_users_dir, temp_dir):
        self.ss = ss
        self.requested = requested_audience
        self.overlap_path = overlap_path
        self.demographics_path = demographics_path if _exists(demographics_path) else None
        self.segments_path = segments_path if _exists(segments_path) else None
        self.scored_users_dir = scored_users_dir
        self.temp_dir = temp_dir
        self.relevant = ss.read.parquet(relevant_users_path).select("user_id")

    def _audience(self, ref):
        audience = self.requested.audiences.get(ref)
        if not isinstance(audience, dict):
            raise MediaVudError.from_safe(f"The requested audience needs the audience {ref!r}, which it does not define")
        kind = audience.get("kind")
        if kind not in ("advertiser", "lookalike", "rulebased"):
            raise MediaVudError.from_safe(f"Unknown audience kind {kind!r}")
        if kind == "rulebased":
            operators = [c.get("operator") for c in audience.get("combine") or []]
            if operators and (len(set(operators)) > 1 or ("diff" in operators and len(operators) > 1)):
                raise MediaVudError.from_safe(
                    "The audiences of a rule-based audience are combined with one operator, and a difference with "
                    "one audience only")
        return audience

    @staticmethod
    def _named(audience):
        """The audiences that a rule-based audience is made from: its source,
        then its combinators' sources."""
        if audience.get("kind") != "rulebased":
            return []
        return [audience.get("source_ref")] + [c.get("source_ref") for c in audience.get("combine") or []]

    def _walk(self, target):
        """The audiences that `target` needs, each after those it names;
        refuses a cycle."""
        order, state = [], {}  # state: 1 while its audiences are walked, 2 once done
        stack = [(target, False)]
        while stack:
            ref, done = stack.pop()
            if done:
                state[ref] = 2
                order.append(ref)
                continue
            if ref == ALL_PUBLISHER_USERS:
                continue
            if state.get(ref) == 1:
                raise MediaVudError.from_safe("The audience definitions refer to each other in a cycle")
            if state.get(ref) == 2:
                continue
            state[ref] = 1
            named = self._named(self._audience(ref))
            stack.append((ref, True))
            stack.extend((other, False) for other in reversed(named))
        return order

    def users(self, target):
        """The frame of the users of the audience `target`."""
        if target == ALL_PUBLISHER_USERS:
            return self.relevant
        order = self._walk(target)
        # ref: (frame, rule-based audiences in its plan, reads of inputs in its plan)
        frames = {ALL_PUBLISHER_USERS: (self.relevant, 0, 1)}
        for ref in order:
            audience = self._audience(ref)
            kind = audience.get("kind")
            if kind == "advertiser":
                frame, depth, reads = self._advertiser(audience), 0, 1
            elif kind == "lookalike":
                frame, depth, reads = self._lookalike(audience), 0, 2
            else:
                frame, depth, reads = self._rule_based(audience, frames)
            if ref != target and (reads > self.MAX_PLAN_READS or depth >= self.MAX_PLAN_DEPTH):
                path = os.path.join(self.temp_dir, "audience_users", str(len(frames)))
                _write(frame, path)
                frame, depth, reads = self.ss.read.parquet(path), 0, 1
            frames[ref] = (frame, depth, reads)
        return frames[target][0]

    def _advertiser(self, audience):
        from pyspark.sql import functions as F

        if not _exists(self.overlap_path):
            raise MediaVudError.from_safe("An advertiser audience needs the overlap of the audiences")
        return self.ss.read.parquet(self.overlap_path) \
            .where(F.col("audience_type") == audience.get("audience_type")).select("user_id").distinct()

    def _lookalike(self, audience):
        from pyspark.sql import functions as F

        reach = audience.get("reach")
        if isinstance(reach, bool) or not isinstance(reach, (int, float)) or not 0 <= reach <= 100:
            raise MediaVudError.from_safe("The reach of a lookalike audience must be a percentage from 0 to 100")
        scored_path = os.path.join(self.scored_users_dir or "", _mi.SCORED_USERS)
        if not self.scored_users_dir or not os.path.exists(scored_path):
            raise MediaVudError.from_safe("A lookalike audience needs the users scored for its seed audience")
        info = _read_json_file(os.path.join(self.scored_users_dir, SCORED_USERS_INFO), "scoring of the users")
        if info.get("seed_ref") != audience.get("source_ref"):
            raise MediaVudError.from_safe("The users were scored for another seed audience than the lookalike's")
        candidates = self.ss.read.parquet(scored_path)
        if audience.get("exclude_seed_audience"):
            seeds = self.ss.read.parquet(os.path.join(self.scored_users_dir, SEED_USERS))
            candidates = candidates.join(seeds, "user_id", "left_anti")
        wanted = int(math.floor(info["publisher_users"] * reach / 100))
        return candidates.orderBy(F.desc("score"), "user_id").limit(wanted).select("user_id")

    def _rule_based(self, audience, frames):
        """The frame of a rule-based audience whose named audiences are in
        `frames`, the number of rule-based audiences in its plan and how
        many times its plan reads its inputs."""
        source, depth, reads = frames[audience.get("source_ref")]
        users = self._filtered(source, audience.get("filters"))
        reads *= self._filter_reads(audience.get("filters"))
        for combinator in audience.get("combine") or []:
            other, other_depth, other_reads = frames[combinator.get("source_ref")]
            other = self._filtered(other, combinator.get("filters"))
            depth = max(depth, other_depth)
            reads += other_reads * self._filter_reads(combinator.get("filters"))
            operator = combinator.get("operator")
            if operator == "intersect":
                users = users.join(other, "user_id", "left_semi")
            elif operator == "union":
                users = users.unionByName(other).distinct()
            elif operator == "diff":
                users = users.join(other, "user_id", "left_anti")
            else:
                raise MediaVudError.from_safe(f"Unknown combination operator {operator!r}")
        return users, depth + 1, reads

    @staticmethod
    def _filter_reads(filters):
        """How many times _filtered uses the frame it filters (at most)."""
        return len(filters["filters"]) + 1 if filters and filters.get("filters") else 1

    def _filtered(self, users, filters):
        if not filters or not filters.get("filters"):
            return users
        passing = [self._condition(users, f) for f in filters["filters"]]
        if filters.get("boolean_op") == "or":
            result = passing[0]
            for part in passing[1:]:
                result = result.unionByName(part)
            return result.distinct()
        if filters.get("boolean_op") != "and":
            raise MediaVudError.from_safe(f"Unknown boolean operator {filters.get('boolean_op')!r}")
        result = users
        for part in passing:
            result = result.join(part, "user_id", "left_semi")
        return result

    def _condition(self, users, condition):
        from pyspark.sql import functions as F

        attribute, operator = condition.get("attribute"), condition.get("operator")
        values = [v for v in condition.get("values") or []]
        if attribute in SINGLE_VALUED_ATTRIBUTES:
            if self.demographics_path is None:
                raise MediaVudError.from_safe(f"The audience filters on {attribute}, but there are no demographics")
            demographics = self.ss.read.parquet(self.demographics_path) \
                .select("user_id", F.col(attribute).cast("string").alias("v"))
            frame = users.join(demographics, "user_id", "left")
            value = F.col("v")
            empty = value.isNull() | (F.trim(value) == "")
            if operator == "contains_any_of":
                keep = value.isin(values) if values else F.lit(False)
            elif operator == "contains_none_of":
                keep = value.isNull() | ~value.isin(values) if values else F.lit(True)
            elif operator == "contains_all_of":
                if len(values) != 1:
                    raise MediaVudError.from_safe(f"The filter contains_all_of on {attribute} needs exactly one value")
                keep = value == values[0]
            elif operator == "empty":
                keep = empty
            elif operator == "not_empty":
                keep = ~empty
            else:
                raise MediaVudError.from_safe(f"Unknown filter operator {operator!r}")
            return frame.where(keep).select("user_id").distinct()
        if attribute != SEGMENTS_ATTRIBUTE:
            raise MediaVudError.from_safe(f"Unknown audience attribute {attribute!r}")
        if self.segments_path is None:
            raise MediaVudError.from_safe("The audience filters on segments, but there are no segments")
        segments = self.ss.read.parquet(self.segments_path).where("segment IS NOT NULL AND trim(segment) != ''")
        chosen = segments.where(F.col("segment").isin(values)).select("user_id", "segment")
        if operator == "contains_any_of":
            return users.join(chosen, "user_id", "left_semi")
        if operator == "contains_none_of":
            return users.join(chosen, "user_id", "left_anti")
        if operator == "contains_all_of":
            wanted = len(set(values))
            if not wanted:
                return users
            holders = chosen.groupBy("user_id").agg(F.countDistinct("segment").alias("n")).where(F.col("n") == wanted)
            return users.join(holders, "user_id", "left_semi")
        if operator == "empty":
            return users.join(segments, "user_id", "left_anti")
        if operator == "not_empty":
            return users.join(segments, "user_id", "left_semi")
        raise MediaVudError.from_safe(f"Unknown filter operator {operator!r}")


def create_audience_user_list(*, requested_audience, overlap_path, demographics_path, segments_path,
                              relevant_users_path, output_dir, temp_dir, ss, scored_users_dir=None):
    """Writes the users of the requested audience as "users.parquet"
    (user_id) and "users.metadata.json" (the audience's id and definition,
    its user count and the number of the publisher's relevant users) under
    output_dir. A lookalike audience needs scored_users_dir, the output of
    the scoring node."""
    target = _target(requested_audience)
    evaluator = _AudienceUsers(ss, requested_audience, overlap_path, demographics_path, segments_path,
                               relevant_users_path, scored_users_dir, temp_dir)
    path = os.path.join(output_dir, USERS)
    _write(evaluator.users(requested_audience.target_ref).distinct(), path)
    count = ss.read.parquet(path).count()
    _mi._write_json(os.path.join(output_dir, USERS_METADATA), {
        "target_ref": requested_audience.target_ref, "target": _definition(target), "count": count,
        "publisher_users": evaluator.relevant.count()})


def estimate_audience_size(*, requested_audience, audience_user_list_metadata_path, audiences_json_path, output_dir,
                           require_is_published, hide_absolute_values):
    """Writes "audience_size.json": the size of the requested audience,
    rounded down to a multiple of AUDIENCE_SIZE_ROUNDING; with
    hide_absolute_values only the share of that rounded size in the
    publisher's relevant users.
    With require_is_published the audience must be listed as published in
    the room's audience list."""
    target = _target(requested_audience)
    _check_published(audiences_json_path, target, require_is_published)
    metadata = _user_list_metadata(audience_user_list_metadata_path, target)
    result = {"audience_id": requested_audience.target_ref}
    if hide_absolute_values:
        # The share is that of the size as it would be shown: with the base
        # size, a share of the exact count would give the hidden count away.
        total = metadata["publisher_users"]
        result["audience_share"] = round(_mi._share(round_audience_size(metadata["count"]), total), ROUND_FLOATS_TO)
    else:
        result["audience_size"] = round_audience_size(metadata["count"])
    _mi._write_json(os.path.join(output_dir, "audience_size.json"), result)


def get_activated_audience(*, requested_audience, audience_user_list_path, audiences_json_path, temp_dir, output_dir,
                           require_is_published, ss):
    """Writes "audience_users.csv": the user ids of the requested audience,
    one a line, in id order, from the user list its creation node made.
    With require_is_published the audience must be listed as published in
    the room's audience list."""
    target = _target(requested_audience)
    _check_published(audiences_json_path, target, require_is_published)
    _user_list_metadata(os.path.join(os.path.dirname(audience_user_list_path), USERS_METADATA), target)
    users = ss.read.parquet(audience_user_list_path).select("user_id").distinct().orderBy("user_id")
    with open(os.path.join(output_dir, "audience_users.csv"), "w", encoding="utf-8") as f:
        for row in users.toLocalIterator():
            f.write(f"{row['user_id']}\n")


# ---- lookalike models


def prepare_training_data(*, temp_dir, output_dir, ss, relevant_users_path, segments_file, matching_file,
                          embeddings_file, demographics_file, overlap_dir):
    """Writes "training_data.parquet" under output_dir: one row per relevant
    user, user_id and numeric features (the most frequent segments as 0/1,
    the embedding values averaged over the scopes, the demographics one-hot),
    and "training_data.json", the features. The seeds of the models come
    later, from the audience user list or the overlap."""
    users = ss.read.parquet(relevant_users_path).select("user_id")
    frame, described = _mi._feature_table(ss, users, segments_file if _exists(segments_file) else None,
                                          embeddings_file if _exists(embeddings_file) else None,
                                          demographics_file if _exists(demographics_file) else None)
    _write(frame, os.path.join(output_dir, _mi.TRAINING_DATA))
    _mi._write_json(os.path.join(output_dir, _mi.TRAINING_DATA_INFO), {"features": described})


def _training_data(ss, training_data_dir_path):
    info = _read_json_file(os.path.join(training_data_dir_path, _mi.TRAINING_DATA_INFO), "training data")
    features = [d["feature"] for d in info["features"]]
    return ss.read.parquet(os.path.join(training_data_dir_path, _mi.TRAINING_DATA)), features


def score_users(*, output_dir, ss, seed_audience_path, training_data_dir_path, model_evaluation_config, model_types,
                store_scored_users):
    """Trains the lookalike model of the seed audience (the user list of
    the audience creation node) with each model type and evaluates it on
    held-out users ("model_evaluation.json": AUC, and the ROC curve when the
    evaluation settings ask for it). With store_scored_users the first model
    type scores every relevant user ("scored_users.parquet": user_id,
    audience_type = the seed's id, score), the seeds are kept as
    "seed_users.parquet" and "scored_users.json" describes the scoring and
    the audience size at each of REACH_LEVELS."""
    if not model_types:
        raise MediaVudError.from_safe("No model type to train")
    for model_type in model_types:
        error = _model_type_error(model_type)
        if error:
            raise MediaVudError.from_safe(error)
    seed_info = _read_json_file(os.path.join(os.path.dirname(seed_audience_path), USERS_METADATA),
                                "seed audience")
    seed_ref = seed_info["target_ref"]
    data, features = _training_data(ss, training_data_dir_path)
    seeds_path = os.path.join(output_dir, SEED_USERS)
    _write(ss.read.parquet(seed_audience_path).select("user_id").distinct()
           .join(data.select("user_id"), "user_id", "left_semi"), seeds_path)
    seeds = ss.read.parquet(seeds_path)
    seed_size, total = seeds.count(), data.count()
    plan = _mi._scoring_plan({seed_ref: seed_size}, total)
    if not plan:
        raise MediaVudError.from_safe("The seed audience is too small to train a lookalike model")
    number, _, _, wanted_positives, wanted_negatives = plan[0]
    positives, negatives, _others, sample_ids = _mi._training_sample(data, features, seeds, seed_size, total, number,
                                                                     wanted_positives, wanted_negatives)
    models, evaluations = _mi._train_audience(seed_ref, seed_size, positives, negatives, model_types,
                                              _mi._wants_roc_curve(model_evaluation_config),
                                              out_of_fold=store_scored_users)
    _mi._write_json(os.path.join(output_dir, _mi.MODEL_EVALUATION), {"evaluations": evaluations})
    if not store_scored_users:
        return
    scored_path = os.path.join(output_dir, _mi.SCORED_USERS)
    # The sampled users (seeds included) are scored out of fold.
    _write(_mi._scores(data, features, models[0], seed_ref, sample_ids), scored_path)
    scored = ss.read.parquet(scored_path)
    cuts = scored.approxQuantile("score", [1 - level / 100 for level in REACH_LEVELS], 0.001)
    _mi._write_json(os.path.join(output_dir, SCORED_USERS_INFO), {
        "seed_ref": seed_ref, "seed_size": seed_size, "publisher_users": total,
        "model_type": model_types[0].value, "auc": evaluations[0]["auc"],
        "reach_levels": [{"reach": level, "users": int(math.floor(total * level / 100)), "min_score": cut}
                         for level, cut in zip(REACH_LEVELS, cuts)]})


def score_users_for_model_evaluation(*, output_dir, ss, overlap_dir, training_data_dir_path, model_evaluation_config,
                                     model_types):
    """Evaluates the lookalike model of every advertiser audience of the
    overlap that has at least MIN_OVERLAP_SIZE_IN_STATISTICS relevant users,
    with each model type, on held-out users ("model_evaluation.json": per
    audience and model type the seed size rounded down to a multiple of
    AUDIENCE_SIZE_ROUNDING, the AUC and, when asked, the ROC curve). A model
    type that cannot be trained here is listed with the reason ("error")
    and the others are evaluated; when none can be, the node fails with that
    reason."""
    from pyspark.sql import functions as F

    if not model_types:
        raise MediaVudError.from_safe("No model type to evaluate")
    errors = {model_type: _model_type_error(model_type) for model_type in model_types}
    if all(errors.values()):
        raise MediaVudError.from_safe("; ".join(dict.fromkeys(errors.values())))
    data, features = _training_data(ss, training_data_dir_path)
    seeds = ss.read.parquet(os.path.join(overlap_dir, OVERLAP)).join(data.select("user_id"), "user_id", "left_semi") \
        .select("user_id", "audience_type").distinct()
    seed_sizes = {r["audience_type"]: r["count"] for r in seeds.groupBy("audience_type").count().collect()
                  if r["audience_type"] is not None}
    total = data.count()
    with_curve = _mi._wants_roc_curve(model_evaluation_config)
    evaluations = []
    for number, audience_type, seed_size, wanted_positives, wanted_negatives in _mi._scoring_plan(seed_sizes, total):
        if seed_size < MIN_OVERLAP_SIZE_IN_STATISTICS:
            continue
        audience_seeds = seeds.where(F.col("audience_type") == audience_type).select("user_id")
        positives, negatives, _others, _ids = _mi._training_sample(data, features, audience_seeds, seed_size, total,
                                                                   number, wanted_positives, wanted_negatives)
        x, y = _mi._labelled(positives, negatives)
        for model_type in model_types:
            entry = {"audience_type": audience_type, "model_type": _mi._model_name(model_type),
                     "seed_size": round_audience_size(seed_size)}
            if errors[model_type]:
                entry["error"] = errors[model_type]
            else:
                entry.update(_mi._train(model_type, x, y, with_curve)[1])
            evaluations.append(entry)
    _mi._write_json(os.path.join(output_dir, _mi.MODEL_EVALUATION), {"evaluations": evaluations})


def retrieve_model_quality_report(*, output_dir, eval_dir):
    """Writes "model_quality_report.json": per evaluated audience its seed
    size and each model type's AUC and ROC curve (or why it was not
    evaluated)."""
    evaluation = _read_json_file(os.path.join(eval_dir, _mi.MODEL_EVALUATION), "model evaluation")
    _mi._write_json(os.path.join(output_dir, "model_quality_report.json"),
                    _mi._quality_report(evaluation["evaluations"]))


def get_lookalike_audience_statistics(*, scored_users_dir, output_dir):
    """Writes "lookalike_audience_statistics.json": the seed audience, the
    model's AUC, and for each reach level the size of the lookalike
    audience (rounded down to a multiple of AUDIENCE_SIZE_ROUNDING) and the
    lowest score it holds."""
    info = _read_json_file(os.path.join(scored_users_dir, SCORED_USERS_INFO), "scoring of the users")
    _mi._write_json(os.path.join(output_dir, "lookalike_audience_statistics.json"), {
        "seed_ref": info["seed_ref"], "seed_size": round_audience_size(info["seed_size"]),
        "model_type": info["model_type"], "auc": info["auc"],
        "reach_levels": [{"reach": r["reach"], "audience_size": round_audience_size(r["users"]),
                          "min_score": round(r["min_score"], ROUND_FLOATS_TO)} for r in info["reach_levels"]]})
