"""The audience builder's audiences: the audience definitions of a
request evaluated into user lists in the script's Spark session, the
audience-size estimates and user-list retrievals made from those lists,
the attributes rule-based audiences filter on, and the lookalike
statistics.

An audience definition ("kind"): "advertiser" (the publisher's users in
the overlap with its audience type), "lookalike" (the best-scored `reach`
percent of the publisher's relevant users, scored for its seed audience)
or "rulebased" (a source audience, or all relevant users, filtered on the
demographics and segments and combined with other audiences by
intersection, union or difference). Files one node writes for the next:
"users.parquet" (user_id) and "users.metadata.json" (the audience's
definition, its user count and the publisher's) of the creation nodes.
"""
from __future__ import annotations

import json
import os
from typing import TYPE_CHECKING, Any, Mapping, Optional

from ..error import MediaVudError
from ..io.files import exists, read_json_file, write_json
from ..io.spark import best_scored, write_parquet, write_sorted_lines
from ..rules.publication import reach_of_users, share
from ..rules.rounding import round_audience_size
from .scoring import SCORED_USERS, SCORED_USERS_INFO, SEED_USERS

if TYPE_CHECKING:
    from pyspark.sql import DataFrame, SparkSession

__all__ = [
    "ALL_PUBLISHER_USERS", "SINGLE_VALUED_ATTRIBUTES", "SEGMENTS_ATTRIBUTE", "USERS", "USERS_METADATA",
    "AudienceRequest", "load_audience_request", "definition", "AudienceUsers", "write_audience_user_list",
    "write_audience_size_estimate", "write_audience_users", "write_data_attributes", "write_lookalike_statistics",
]

# Audience definitions may name all of the publisher's users by this name.
ALL_PUBLISHER_USERS = "ALL_PUBLISHER_USERS"
# Attributes of the rule-based filters: one value per user, from the
# demographics, and the list of segments of each user.
SINGLE_VALUED_ATTRIBUTES = ("age", "gender")
SEGMENTS_ATTRIBUTE = "segments"

USERS = "users.parquet"
USERS_METADATA = "users.metadata.json"


class AudienceRequest:
    """The audience payload of an execution request (the parameter files
    "generate_audience.json" and "lal_audience.json"): the id of the audience
    asked for ("target_ref") and the definitions of every audience it is
    built from ("audiences", each with its "id" and "kind")."""

    def __init__(self, payload: Mapping[str, Any]) -> None:
        self.target_ref = payload.get("target_ref")
        audiences = payload.get("audiences")
        self.audiences: dict[Any, Any] = {a.get("id"): a for a in audiences if isinstance(a, dict)} \
            if isinstance(audiences, list) else {}

    @property
    def target(self) -> Any:
        """The definition of the audience asked for (None when the request
        does not define it)."""
        return self.audiences.get(self.target_ref)

    def _kind(self, audience: Any) -> Any:
        return audience.get("kind") if isinstance(audience, dict) else None

    @property
    def is_target_audience_rule_based(self) -> bool:
        """Whether the audience asked for is a rule-based audience."""
        return bool(self._kind(self.target) == "rulebased")

    @property
    def is_target_audience_advertiser(self) -> bool:
        """Whether the audience asked for is an advertiser audience, or a
        lookalike audience whose seed is one."""
        audience = self.target
        if self._kind(audience) == "lookalike":
            audience = self.audiences.get(audience.get("source_ref"))
        return bool(self._kind(audience) == "advertiser")


def load_audience_request(path: str) -> AudienceRequest:
    """Reads a requested-audience parameter file."""
    try:
        with open(path, encoding="utf-8") as f:
            payload = json.load(f)
    except (OSError, ValueError) as error:
        raise MediaVudError.from_safe("Cannot read the requested audience") from error
    if not isinstance(payload, dict):
        raise MediaVudError.from_safe("The requested audience is not a JSON object")
    return AudienceRequest(payload)


def definition(value: Any) -> Any:
    """An audience definition as it is compared: without "mutable" and
    without members that are null, at every level."""
    if isinstance(value, dict):
        return {k: definition(v) for k, v in value.items() if k != "mutable" and v is not None}
    if isinstance(value, list):
        return [definition(v) for v in value]
    return value


def _target(requested_audience: AudienceRequest) -> dict[str, Any]:
    target = requested_audience.target
    if not isinstance(target, dict):
        raise MediaVudError.from_safe("The requested audience names no audience of its list")
    return target


def _listed_entries(audiences_json_path: Optional[str], target: Mapping[str, Any]) -> list[dict[str, Any]]:
    """The entries of the room's audience list that have the definition of
    `target`, in their order (none when no list was uploaded): the list may
    hold one definition more than once."""
    if not audiences_json_path or not exists(audiences_json_path) or os.path.getsize(audiences_json_path) == 0:
        return []
    listed = read_json_file(audiences_json_path, "audience list")
    wanted = definition(target)
    return [audience for audience in ((listed.get("audiences") or []) if isinstance(listed, dict) else [])
            if isinstance(audience, dict) and definition(audience) == wanted]


def _check_published(audiences_json_path: Optional[str], target: Mapping[str, Any],
                     require_is_published: bool) -> None:
    """With require_is_published, refuses an audience that no entry of its
    definition lists with the status "published" (wherever the entry stands
    among the entries of that definition; "published_as_intermediate" does
    not publish it)."""
    if not require_is_published:
        return
    statuses = [(entry.get("mutable") or {}).get("status") if isinstance(entry.get("mutable"), dict) else None
                for entry in _listed_entries(audiences_json_path, target)]
    if "published" not in statuses:
        raise MediaVudError.from_safe("The requested audience has not been published")


def _user_list_metadata(path: str, target: Mapping[str, Any]) -> dict[str, Any]:
    metadata: dict[str, Any] = read_json_file(path, "audience user list")
    if metadata.get("target") != definition(target):
        raise MediaVudError.from_safe("The audience user list was made for another audience")
    return metadata


class AudienceUsers:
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

    def __init__(self, ss: SparkSession, requested_audience: AudienceRequest, overlap_path: Optional[str],
                 demographics_path: Optional[str], segments_path: Optional[str], relevant_users_path: str,
                 scored_users_dir: Optional[str], temp_dir: str) -> None:
        self.ss = ss
        self.requested = requested_audience
        self.overlap_path = overlap_path
        self.demographics_path = demographics_path if exists(demographics_path) else None
        self.segments_path = segments_path if exists(segments_path) else None
        self.scored_users_dir = scored_users_dir
        self.temp_dir = temp_dir
        self.relevant = ss.read.parquet(relevant_users_path).select("user_id")

    def _audience(self, ref: Any) -> dict[str, Any]:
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
    def _named(audience: Mapping[str, Any]) -> list[Any]:
        """The audiences that a rule-based audience is made from: its source,
        then its combinators' sources."""
        if audience.get("kind") != "rulebased":
            return []
        return [audience.get("source_ref")] + [c.get("source_ref") for c in audience.get("combine") or []]

    def _walk(self, target: Any) -> list[Any]:
        """The audiences that `target` needs, each after those it names;
        refuses a cycle."""
        order: list[Any] = []
        state: dict[Any, int] = {}  # 1 while its audiences are walked, 2 once done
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

    def users(self, target: Any) -> DataFrame:
        """The frame of the users of the audience `target`."""
        if target == ALL_PUBLISHER_USERS:
            return self.relevant
        order = self._walk(target)
        # ref: (frame, rule-based audiences in its plan, reads of inputs in its plan)
        frames: dict[Any, tuple[DataFrame, int, int]] = {ALL_PUBLISHER_USERS: (self.relevant, 0, 1)}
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
                write_parquet(frame, path)
                frame, depth, reads = self.ss.read.parquet(path), 0, 1
            frames[ref] = (frame, depth, reads)
        return frames[target][0]

    def _advertiser(self, audience: Mapping[str, Any]) -> DataFrame:
        from pyspark.sql import functions as F

        if not exists(self.overlap_path):
            raise MediaVudError.from_safe("An advertiser audience needs the overlap of the audiences")
        return self.ss.read.parquet(self.overlap_path) \
            .where(F.col("audience_type") == audience.get("audience_type")).select("user_id").distinct()

    def _lookalike(self, audience: Mapping[str, Any]) -> DataFrame:
        reach = audience.get("reach")
        if isinstance(reach, bool) or not isinstance(reach, (int, float)) or not 0 <= reach <= 100:
            raise MediaVudError.from_safe("The reach of a lookalike audience must be a percentage from 0 to 100")
        scored_path = os.path.join(self.scored_users_dir or "", SCORED_USERS)
        if not self.scored_users_dir or not os.path.exists(scored_path):
            raise MediaVudError.from_safe("A lookalike audience needs the users scored for its seed audience")
        info = read_json_file(os.path.join(self.scored_users_dir, SCORED_USERS_INFO), "scoring of the users")
        if info.get("seed_ref") != audience.get("source_ref"):
            raise MediaVudError.from_safe("The users were scored for another seed audience than the lookalike's")
        candidates = self.ss.read.parquet(scored_path)
        if audience.get("exclude_seed_audience"):
            seeds = self.ss.read.parquet(os.path.join(self.scored_users_dir, SEED_USERS))
            candidates = candidates.join(seeds, "user_id", "left_anti")
        wanted = reach_of_users(info["publisher_users"], reach)
        return best_scored(candidates, wanted)

    def _rule_based(self, audience: Mapping[str, Any],
                    frames: Mapping[Any, tuple[DataFrame, int, int]]) -> tuple[DataFrame, int, int]:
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
    def _filter_reads(filters: Optional[Mapping[str, Any]]) -> int:
        """How many times _filtered uses the frame it filters (at most)."""
        return len(filters["filters"]) + 1 if filters and filters.get("filters") else 1

    def _filtered(self, users: DataFrame, filters: Optional[Mapping[str, Any]]) -> DataFrame:
        """The users that pass the filters: with "and" every condition (so,
        of no conditions, every user), with "or" at least one (of no
        conditions, none)."""
        if not filters:
            return users
        if filters.get("boolean_op") not in ("and", "or"):
            raise MediaVudError.from_safe(f"Unknown boolean operator {filters.get('boolean_op')!r}")
        if not filters.get("filters"):
            return users if filters["boolean_op"] == "and" else users.limit(0)
        passing = [self._condition(users, f) for f in filters["filters"]]
        if filters["boolean_op"] == "or":
            result = passing[0]
            for part in passing[1:]:
                result = result.unionByName(part)
            return result.distinct()
        result = users
        for part in passing:
            result = result.join(part, "user_id", "left_semi")
        return result

    def _condition(self, users: DataFrame, condition: Mapping[str, Any]) -> DataFrame:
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
            # No value, or the empty text: a text of spaces is a value.
            empty = value.isNull() | (value == "")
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
        # A segment is any text but the empty one (a text of spaces too).
        segments = self.ss.read.parquet(self.segments_path).where("segment IS NOT NULL AND segment != ''")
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


def write_audience_user_list(ss: SparkSession, requested_audience: AudienceRequest, overlap_path: Optional[str],
                             demographics_path: Optional[str], segments_path: Optional[str],
                             relevant_users_path: str, output_dir: str, temp_dir: str,
                             scored_users_dir: Optional[str] = None) -> None:
    """users.parquet (user_id): the users of the requested audience, and
    users.metadata.json (the audience's id and definition, its user count
    and the number of the publisher's relevant users). A lookalike audience
    needs scored_users_dir, the output of the scoring node."""
    target = _target(requested_audience)
    evaluator = AudienceUsers(ss, requested_audience, overlap_path, demographics_path, segments_path,
                              relevant_users_path, scored_users_dir, temp_dir)
    path = os.path.join(output_dir, USERS)
    write_parquet(evaluator.users(requested_audience.target_ref).distinct(), path)
    count = ss.read.parquet(path).count()
    write_json(os.path.join(output_dir, USERS_METADATA), {
        "target_ref": requested_audience.target_ref, "target": definition(target), "count": count,
        "publisher_users": evaluator.relevant.count()})


def write_audience_size_estimate(requested_audience: AudienceRequest, audience_user_list_metadata_path: str,
                                 audiences_json_path: Optional[str], output_dir: str, require_is_published: bool,
                                 hide_absolute_values: bool, round_floats_to: int) -> None:
    """audience_size.json: the size of the requested audience, rounded down
    to a multiple of the audience rounding; with hide_absolute_values only
    the share of that rounded size in the publisher's relevant users. With
    require_is_published the audience must be listed as published in the
    room's audience list."""
    target = _target(requested_audience)
    _check_published(audiences_json_path, target, require_is_published)
    metadata = _user_list_metadata(audience_user_list_metadata_path, target)
    result: dict[str, Any] = {"audience_id": requested_audience.target_ref}
    if hide_absolute_values:
        # The share is that of the size as it would be shown: with the base
        # size, a share of the exact count would give the hidden count away.
        total = metadata["publisher_users"]
        result["audience_share"] = round(share(round_audience_size(metadata["count"]), total), round_floats_to)
    else:
        result["audience_size"] = round_audience_size(metadata["count"])
    write_json(os.path.join(output_dir, "audience_size.json"), result)


def write_audience_users(ss: SparkSession, requested_audience: AudienceRequest, audience_user_list_path: str,
                         audiences_json_path: Optional[str], output_dir: str, require_is_published: bool,
                         temp_dir: Optional[str] = None) -> None:
    """audience_users.csv: the user ids of the requested audience, one a
    line, in id order, from the user list its creation node made (sorted
    and written by Spark under temp_dir, never held on the driver). With
    require_is_published the audience must be listed as published in the
    room's audience list."""
    target = _target(requested_audience)
    _check_published(audiences_json_path, target, require_is_published)
    _user_list_metadata(os.path.join(os.path.dirname(audience_user_list_path), USERS_METADATA), target)
    write_sorted_lines(ss.read.parquet(audience_user_list_path).select("user_id").distinct(), "user_id",
                       os.path.join(output_dir, "audience_users.csv"), temp_dir)


def write_data_attributes(ss: SparkSession, demographics_path: Optional[str], segments_path: Optional[str],
                          output_dir: str) -> None:
    """attributes.json: the attributes rule-based audiences can filter on,
    with their values as the filters match them (every text but the empty
    one, a text of spaces too, sorted): "age" and "gender" of the
    demographics (one value per user) and "segments" (a list per user),
    each when the publisher gave that table."""
    from pyspark.sql import functions as F

    def values(path: str, column: str) -> list[str]:
        frame = ss.read.parquet(path).select(F.col(column).cast("string").alias("v"))
        return sorted(r["v"] for r in frame.where("v IS NOT NULL AND v != ''").distinct().collect())

    attributes: list[dict[str, Any]] = []
    if demographics_path and exists(demographics_path):
        attributes += [{"attribute": c, "multiple": False, "values": values(demographics_path, c)}
                       for c in SINGLE_VALUED_ATTRIBUTES]
    if segments_path and exists(segments_path):
        attributes.append({"attribute": SEGMENTS_ATTRIBUTE, "multiple": True, "values": values(segments_path,
                                                                                                "segment")})
    write_json(os.path.join(output_dir, "attributes.json"), {"attributes": attributes})


def write_lookalike_statistics(scored_users_dir: str, output_dir: str, round_floats_to: int) -> None:
    """lookalike_audience_statistics.json: the seed audience, the model's
    AUC, and for each reach level the size of the lookalike audience
    (rounded down to a multiple of the audience rounding) and the lowest
    score it holds (that of the level's last user, best-scored first; null
    for a level without users)."""
    info = read_json_file(os.path.join(scored_users_dir, SCORED_USERS_INFO), "scoring of the users")
    write_json(os.path.join(output_dir, "lookalike_audience_statistics.json"), {
        "seed_ref": info["seed_ref"], "seed_size": round_audience_size(info["seed_size"]),
        "model_type": info["model_type"], "auc": info["auc"],
        "reach_levels": [{"reach": r["reach"], "audience_size": round_audience_size(r["users"]),
                          "min_score": None if r["min_score"] is None else round(r["min_score"], round_floats_to)}
                         for r in info["reach_levels"]]})
