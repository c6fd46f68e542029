"""What a media insights room (compute versions 0 to 5) publishes, from the
rules its README and the worker package's README state, over the rows of
the uploads: plain Python, read through the one rule of a CSV leaf
(`leaf.read_leaf`).

The versions differ only as VERSIONS says (one `Traits` each). Everything
else is shared:

- Ingestion. Every leaf is read by the leaf rule; a row without its first
  field (the user id, the audiences' matching id) holds no row; repeated
  rows are kept once: the distinct rows of "matching" (a row without a
  matching id matches nothing and is not kept), "segments" (a missing
  segment kept as a missing one) and "audiences"; the first row of each
  user of "demographics" and of each user and scope of "embeddings", by
  its place in the leaf (a missing value in it stays missing). The
  advertiser's report counts the validated table's rows, those dropped for
  want of a matching id and as repeats, and each audience's distinct
  matching ids.
- The users: the matched users are those of the matching table; the
  relevant users those of the segments or the embeddings table; the users
  with segments (the insights' base) those of the segments table, whose
  rows may hold no segment (a user whose only row holds none is one of
  them, with no value); the overlap of an audience the users of its
  matching ids (an id two users hold gives both).
- The overlap statistics: per audience type (in type order) too small below
  MIN_OVERLAP users of the overlap (the true count), else its number of
  matching ids and of overlap users, each noised, and the share of those
  two published counts to OVERLAP_DIGITS places.
- The insights: per audience with users with segments, too small below
  MIN_OVERLAP of them (the audience the insights describe is its users with
  segments), else per segment, age and gender value (a missing one left
  out) that its users hold, the noised count and the noised audience size,
  shown where the noised count reaches the version's minimum, with the
  share in the audience, the share in the base (the noised count of all
  users with segments holding it over their noised number, each published
  once whichever audiences show it) and their ratio, to DIGITS places.
  Ages and genders are those of a user's first demographics row, and a
  share of either is over the users with segments, with demographics or
  not. Which order the rows of an audience take is the implementer's.
  Every room's script leaves missing values out and asks for no
  "insights.csv": no room shows a missing value or writes that file.
- The lookalike models: the seeds of an audience are its relevant overlap
  users; an audience with MIN_SEEDS seeds or more (and as many other
  relevant users) is scored, its scored users every other relevant user;
  the others are skipped, with a reason. The seed size the files carry is
  the version's rule. A model's sample holds at most MAX_SEEDS seeds and
  NEGATIVES_PER_SEED other users per seed (MAX_NEGATIVES at most), and it is
  evaluated on a held-out quarter of it. The features: the
  MAX_SEGMENT_FEATURES most frequent segments as 0/1 (which of a tie at
  the cut the implementer's), the embedding values (as many as the leaf's
  first row holds past the user and scope) each averaged over the scopes
  of the user that hold it (0 where none does), and of age and gender
  one-hot the first MAX_DEMOGRAPHIC_LEVELS of the column's distinct values
  of first rows (every user's, relevant or not), in code-point order, by
  no count; a user without a feature's source has 0 there
  (`feature_values`). Their names and order are the implementer's.
  training_data.json describes each once, each audience's seeds and its
  seed size (`training_data`).
- The audiences: available for retargeting and exclusion targeting those
  with overlap users, for lookalike targeting the scored ones. An activated
  lookalike audience of reach r holds the best-scored r percent of its
  scored users, rounded up exactly (`publication.at_least_percent`); which
  of users with equal scores at its end is the implementer's. A user list
  is the matched users of the audience (retarget), the matched users
  outside it (exclusion targeting) or the activated list of that audience
  at that reach (lookalike), each id once, in id order; an audience that
  is not activated, or not published where publication is required, is
  refused, in this order: not activated, not published, then what the
  list needs (`retrieval`). A request without a reach takes the first
  activated lookalike audience of its type, whatever its reach; one of a
  reach that is no percentage names none. A reach is a percentage: above
  0 and at most 100; an activated lookalike audience of any other refuses
  the lists' step whole, before any list is made (`activation_refusal`).
"""
import copy
import dataclasses
import functools
import math
from typing import Optional

from . import leaf, publication

MIN_OVERLAP = 150
DIGITS = 3
OVERLAP_DIGITS = 6
MIN_SEEDS = 10
MAX_SEEDS = 50_000
NEGATIVES_PER_SEED = 4
MAX_NEGATIVES = 200_000
HELD_OUT = 4  # a quarter of the sample
MAX_SEGMENT_FEATURES = 200
MAX_DEMOGRAPHIC_LEVELS = 50
MODEL_TYPES = ("XGB", "LOGIT", "KNN")
ACTIVATION_TYPES = ("retarget", "lookalike", "exclusion_targeting")

# The refusals of a user list.
NOT_ACTIVATED = "The requested audience has not been activated: "
NOT_PUBLISHED = "The requested audience has not been published"
# An activated lookalike audience whose reach is no percentage above 0 and
# at most 100.
REACH_REFUSED = "The reach of a lookalike audience must be a percentage above 0 and at most 100"
# Before exclusion targeting (version 3) a room's lists mount no matching table.
NO_EXCLUSION = "The requested audience needs the publisher's matching table"
# The reasons of the advertiser's ingestion report, in its order.
DROPPED_WITHOUT_ID = "no matching id"
DROPPED_REPEATED = "duplicate row"


@dataclasses.dataclass(frozen=True)
class Traits:
    """What a version's rooms do their own way."""

    tables: str                 # "sqlite" databases (no Spark session) or "parquet" files
    min_value: int              # the smallest noised count of a value shown in the insights
    seed_size: str              # "in_overlap": every overlap user; "with_features": the seeds
    exclusion_targeting: bool   # the configuration's switch, the audiences offered and listed
    hidden_switch: bool         # the configuration's "hideAbsoluteValuesFromInsights"
    publication_required: bool  # the publisher's user list needs a published audience
    advertiser_download: bool   # the advertiser's own user list
    quality_models: tuple       # the model types of the model-quality report, in its order
    quality_settings: str       # the report's evaluation: the room's ("configuration") or its own ROC curve


VERSIONS = {
    "v0": Traits("sqlite", 100, "in_overlap", False, False, True, False, ("XGB",), "configuration"),
    "v1": Traits("sqlite", 100, "in_overlap", False, True, False, False, ("XGB",), "configuration"),
    "v2": Traits("sqlite", 100, "in_overlap", False, True, True, True, ("XGB",), "configuration"),
    "v3": Traits("sqlite", 100, "in_overlap", True, True, True, True, MODEL_TYPES, "roc_curve"),
    "v4": Traits("parquet", 50, "in_overlap", True, True, True, True, MODEL_TYPES, "roc_curve"),
    "v5": Traits("parquet", 50, "with_features", True, True, True, True, MODEL_TYPES, "roc_curve"),
}

WIDTHS = {"matching": 2, "segments": 2, "demographics": 3, "audiences": 2}


@dataclasses.dataclass(frozen=True)
class Refused:
    """A user list the room refuses: the safe error's text, or its start
    (`prefix`) where the rules fix only that."""

    text: str
    prefix: bool = False

    def matches(self, message):
        return message.startswith(self.text) if self.prefix else message == self.text


@dataclasses.dataclass(frozen=True)
class LookalikeList:
    """The users of an activated lookalike audience: `size` of the best
    scored of `scored` (which of a tie at the end, the implementer's)."""

    audience_type: str
    reach: object
    size: int
    scored: frozenset


def read(data, name):
    """The rows of an upload's leaf (bytes or text) by the leaf rule; a leaf
    the rule refuses is no upload of a room run."""
    rows = leaf.read_leaf(data.encode() if isinstance(data, str) else data, WIDTHS.get(name), keyed=True)
    assert not isinstance(rows, leaf.Refused), (name, rows.texts())
    return rows


def first_of(rows, width):
    """The first row of each key (its first `width` fields) by its place."""
    kept = {}
    for row in rows:
        kept.setdefault(row[:width], row)
    return kept


class Room:
    """The reference of one room over its uploads: `leaves` maps "matching",
    "segments", "demographics", "embeddings" (any may be left out) and
    "audiences" (the advertiser's table, as its validation passes it on) to
    their bytes."""

    def __init__(self, leaves, version):
        self.version, self.traits = version, VERSIONS[version]
        tables = {name: read(data, name) for name, data in leaves.items()}
        self.read(tables)

    def of_version(self, version):
        """The reference of the same uploads in a room of another version
        (what the uploads give, read once, shared)."""
        for shared in ("overlap", "seeds", "scored", "_insights"):
            getattr(self, shared)  # made once, for every version
        other = copy.copy(self)
        other.version, other.traits = version, VERSIONS[version]
        return other

    def read(self, tables):
        self.matching = {(u, m) for u, m in tables.get("matching", ()) if m is not None}
        self.segments = set(tables.get("segments", ()))
        self.demographics = {key[0]: row[1:] for key, row in first_of(tables.get("demographics", ()), 1).items()}
        embeddings = tables.get("embeddings", [])
        self.embedding_width = max(0, len(embeddings[0]) - 2) if embeddings else 0
        self.embeddings = {key: row[2:] for key, row in first_of(embeddings, 2).items()}
        self.audience_rows = tables["audiences"]

    # ---- ingestion

    @functools.cached_property
    def audiences(self):
        """The ingested audiences: {audience type: its distinct matching ids}."""
        ids = {}
        for matching_id, audience_type in set(self.audience_rows):
            if matching_id is not None:
                ids.setdefault(audience_type, set()).add(matching_id)
        return ids

    def report(self):
        """The advertiser's ingestion report ("report.json")."""
        read_rows = len(self.audience_rows)
        without_id = sum(1 for m, _ in self.audience_rows if m is None)
        kept = len({row for row in self.audience_rows if row[0] is not None})
        dropped = [(DROPPED_WITHOUT_ID, without_id), (DROPPED_REPEATED, read_rows - without_id - kept)]
        return {"num_rows_read": read_rows, "num_rows_ingested": kept, "num_rows_dropped": read_rows - kept,
                "dropped": [{"reason": r, "num_rows": n} for r, n in dropped],
                "audiences": [{"audience_type": t, "num_matching_ids": len(self.audiences[t])}
                              for t in sorted(self.audiences, key=publication.by_type)]}

    # ---- the users

    @functools.cached_property
    def users_of(self):
        """{matching id: the users that hold it}."""
        found = {}
        for user, matching_id in self.matching:
            found.setdefault(matching_id, set()).add(user)
        return found

    @functools.cached_property
    def matched(self):
        return frozenset(u for u, _ in self.matching)

    @functools.cached_property
    def with_segments(self):
        return frozenset(u for u, _ in self.segments)

    @functools.cached_property
    def relevant(self):
        return self.with_segments | {u for u, _ in self.embeddings}

    @functools.cached_property
    def overlap(self):
        """{audience type: its overlap users} of every audience with some."""
        found = {}
        for audience_type, ids in self.audiences.items():
            users = set().union(*(self.users_of.get(m, ()) for m in ids))
            if users:
                found[audience_type] = frozenset(users)
        return found

    # ---- the overlap statistics

    def overlap_statistics(self):
        """{audience type: (its matching ids, its overlap users)}: the true
        counts of every audience, too small below MIN_OVERLAP users."""
        return {t: (len(ids), len(self.overlap.get(t, ()))) for t, ids in self.audiences.items()}

    # ---- the insights

    @functools.cached_property
    def values(self):
        """{(dimension, value): the users with segments that hold it}."""
        found = {}
        for user, segment in self.segments:
            if segment is not None:
                found.setdefault(("segment", segment), set()).add(user)
        for user, (age, gender) in self.demographics.items():
            if user in self.with_segments:
                for dimension, value in (("age", age), ("gender", gender)):
                    if value is not None:
                        found.setdefault((dimension, value), set()).add(user)
        return found

    def insights(self):
        """(users with segments, their count per (dimension, value),
        {audience type: (its users with segments, their count per value)})
        of every audience with users with segments: the true counts
        (figures.exact_insights' form)."""
        return self._insights

    @functools.cached_property
    def _insights(self):
        per_audience = {}
        for audience_type, users in self.overlap.items():
            inside = users & self.with_segments
            if inside:
                per_audience[audience_type] = (len(inside), {
                    key: len(holders & inside) for key, holders in self.values.items() if holders & inside})
        return len(self.with_segments), {key: len(u) for key, u in self.values.items()}, per_audience

    # ---- the lookalike models

    @functools.cached_property
    def seeds(self):
        """{audience type: its seeds} of every audience with some."""
        found = {t: users & self.relevant for t, users in self.overlap.items()}
        return {t: s for t, s in found.items() if s}

    def seed_sizes(self):
        if self.traits.seed_size == "with_features":
            return {t: len(s) for t, s in self.seeds.items()}
        return {t: len(self.overlap[t]) for t in self.seeds}

    @functools.cached_property
    def scored(self):
        """{audience type: its scored users} of every audience with a model."""
        return {t: self.relevant - s for t, s in self.seeds.items()
                if len(s) >= MIN_SEEDS and len(self.relevant) - len(s) >= MIN_SEEDS}

    def skipped(self):
        return sorted(set(self.seeds) - set(self.scored), key=publication.by_type)

    def sample(self, audience_type):
        """(seeds, other users) of an audience's training sample."""
        seeds = min(len(self.seeds[audience_type]), MAX_SEEDS)
        return seeds, min(NEGATIVES_PER_SEED * seeds, MAX_NEGATIVES, len(self.relevant) - len(self.seeds[audience_type]))

    def segment_counts(self):
        counts = {}
        for _, segment in self.segments:
            if segment is not None:
                counts[segment] = counts.get(segment, 0) + 1
        return counts

    def segment_features(self):
        """(the segments that must be features, those that may be): all of
        them up to MAX_SEGMENT_FEATURES, else the most frequent, a tie at
        the cut either way."""
        counts = self.segment_counts()
        if len(counts) <= MAX_SEGMENT_FEATURES:
            return set(counts), set(counts)
        cut = sorted(counts.values(), reverse=True)[MAX_SEGMENT_FEATURES - 1]
        return {s for s, n in counts.items() if n > cut}, {s for s, n in counts.items() if n >= cut}

    def demographic_values(self, column):
        """The values of a demographics column that are features: of the
        distinct values of first rows (every user's), the first
        MAX_DEMOGRAPHIC_LEVELS in code-point order."""
        index = ("age", "gender").index(column)
        every = {row[index] for row in self.demographics.values() if row[index] is not None}
        return sorted(every)[:MAX_DEMOGRAPHIC_LEVELS]

    def sources(self):
        """The sources of the features, (kind, what it is), where the
        uploads leave no choice open (no tie at the segments' cut)."""
        counts = self.segment_counts()
        _, may = self.segment_features()
        assert len(counts) <= MAX_SEGMENT_FEATURES or len(may) == MAX_SEGMENT_FEATURES, "a tie at the cut"
        found = [("segment", s) for s in may] + [("embedding", i) for i in range(self.embedding_width)]
        return found + [(column, v) for column in ("age", "gender") for v in self.demographic_values(column)]

    def training_data(self):
        """training_data.json but for the features' names and order (the
        implementer's): the sources of the features, sorted, the seeds of
        every audience with some and its seed size."""
        return {"sources": sorted(self.sources(), key=repr), "seed_sizes": self.seed_sizes(),
                "training_seeds": {t: len(s) for t, s in self.seeds.items()}}

    def feature_values(self):
        """{relevant user: {source: its feature's value}}: 1.0 where the
        user holds the segment, or its first demographics row the value,
        else 0.0; an embedding value the mean of those of the user's scopes
        (a scope's first row) that hold it, 0.0 where none does."""
        segments = {}
        for user, segment in self.segments:
            segments.setdefault(user, set()).add(segment)
        scopes = {}
        for (user, _), values in self.embeddings.items():
            scopes.setdefault(user, []).append(values)
        sources = self.sources()
        found = {}
        for user in self.relevant:
            row = self.demographics.get(user, (None, None))
            values = {}
            for kind, what in sources:
                if kind == "segment":
                    values[(kind, what)] = float(what in segments.get(user, ()))
                elif kind == "embedding":
                    held = [float(v[what]) for v in scopes.get(user, ()) if what < len(v) and v[what] is not None]
                    values[(kind, what)] = sum(held) / len(held) if held else 0.0
                else:
                    values[(kind, what)] = float(row[("age", "gender").index(kind)] == what)
            found[user] = values
        return found

    def model_types(self, node):
        """The model types a scoring node trains, in order."""
        return ("XGB",) if node == "score_users" else MODEL_TYPES

    def roc_wanted(self, node, model_evaluation):
        """Whether the evaluation of `node` gives ROC curves: the room's
        settings for "score_users", the node's own (a ROC curve) for the
        model-quality report's scoring."""
        if node == "score_users_for_model_evaluation":
            return True
        settings = model_evaluation or {}
        return "ROC_CURVE" in (settings.get("preScopeMerge") or []) + (settings.get("postScopeMerge") or [])

    # ---- the audiences

    def available(self, retargeting, lookalike, exclusion_targeting=True):
        """"available_audiences.json" of a room with these switches (exclusion
        targeting where the version has it)."""
        overlapping = sorted(self.overlap, key=publication.by_type)
        return {"retarget": overlapping if retargeting else [],
                "exclusion_targeting": overlapping if self.traits.exclusion_targeting and exclusion_targeting else [],
                "lookalike": sorted(self.scored, key=publication.by_type) if lookalike else []}

    def lookalike_lists(self, activated):
        """The activated lookalike audiences' lists, in the order of the
        activated audiences file's entries."""
        lists = []
        for entry in activated:
            if entry.get("activation_type") == "lookalike":
                scored = self.scored.get(entry["audience_type"], frozenset())
                lists.append(LookalikeList(entry["audience_type"], entry["reach"],
                                           publication.at_least_percent(len(scored), entry["reach"]), scored))
        return lists

    @staticmethod
    def activation_refusal(activated):
        """The refusal of the lists' step of an activated audiences file's
        entries (their reaches numbers or missing), if any lookalike
        audience's reach is missing or no percentage above 0 and at most
        100; None where every one is."""
        for entry in activated:
            reach = entry.get("reach")
            if entry.get("activation_type") == "lookalike" and (reach is None or not 0 < reach <= 100):
                return Refused(REACH_REFUSED)
        return None

    def retrieval(self, requested, entries, require_published, activated=None):
        """The user list of a request ({"audience_type", "activation_type",
        "reach"}) over the activated audiences `entries` (the file the
        node reads): the users in id order, a LookalikeList, or Refused.
        `activated` is the advertiser's published file, whose lookalike
        entries the lists were made of (by default `entries`).

        The audience asked for is activated when an entry activates that
        type for that kind and, for a lookalike audience, at that reach (a
        percentage: a request for another one names no activated audience);
        a request without a reach asks for the first of its type. Where
        several refusals apply, the first of this order is given: not
        activated, not published (where publication is required), then
        what the list needs (before version 3 the matching table of an
        exclusion list)."""
        audience_type, kind, reach = requested["audience_type"], requested["activation_type"], requested.get("reach")
        of_kind = [e for e in entries if e.get("audience_type") == audience_type and e.get("activation_type") == kind]
        if kind == "lookalike" and reach is not None:
            of_kind = [e for e in of_kind if float(e["reach"]) == float(reach)]
        # An audience activated twice at one reach leaves open which entry
        # counts: the uploads hold none.
        assert len(of_kind) <= 1 or (kind == "lookalike" and reach is None), of_kind
        if not of_kind:
            at = f" at reach {reach:g}" if kind == "lookalike" and reach is not None else ""
            return Refused(f"{NOT_ACTIVATED}the {kind} audience '{audience_type}'{at} is not among the activated "
                           "audiences")
        entry = of_kind[0]
        if require_published and not entry.get("is_published"):
            return Refused(NOT_PUBLISHED)
        members = self.overlap.get(audience_type, frozenset())
        if kind == "retarget":
            return sorted(members)
        if kind == "exclusion_targeting":
            return sorted(self.matched - members) if self.traits.exclusion_targeting else Refused(NO_EXCLUSION)
        made = [m for m in self.lookalike_lists(activated if activated is not None else entries)
                if m.audience_type == audience_type and float(m.reach) == float(entry["reach"])]
        assert made, f"no list was made for {entry}"
        return made[0]


def advertiser_view(activated, available):
    """The advertiser's activated audiences ("get_audiences_for_advertiser"):
    the published file's hash and entries, then an unpublished entry for
    every audience available for retargeting (and exclusion targeting) that
    no entry of its kind activates; without a file a null hash."""
    entries = list((activated or {}).get("activated_audiences", []))
    added = [{"audience_type": t, "activation_type": kind, "is_published": False}
             for kind in ("retarget", "exclusion_targeting") for t in available[kind]
             if not any(e.get("audience_type") == t and e.get("activation_type") == kind for e in entries)]
    return {"advertiser_manifest_hash": (activated or {}).get("advertiser_manifest_hash"),
            "activated_audiences": entries + added}


def publisher_view(activated):
    """The publisher's activated audiences ("get_audiences_for_publisher"):
    the published entries only."""
    return {"advertiser_manifest_hash": (activated or {}).get("advertiser_manifest_hash"),
            "activated_audiences": [e for e in (activated or {}).get("activated_audiences", []) if e["is_published"]]}


def held_out(seeds, others):
    """The sizes a held-out quarter of a sample of `seeds` and `others` may
    have (rounded down or up: the implementer's)."""
    total = seeds + others
    return {total // HELD_OUT, math.ceil(total / HELD_OUT)}


def roc_counts(curve, held):
    """(positives, negatives) of a held-out share of one of the sizes `held`
    whose points a ROC curve can be: every point (false positives over the
    negatives, true positives over the positives); None if none."""
    for total in sorted(held):
        for positives in range(1, total):
            negatives = total - positives
            if all(_whole(x * negatives) and _whole(y * positives) for x, y in curve):
                return positives, negatives
    return None


def _whole(value):
    return abs(value - round(value)) < 1e-6


def curve_bounds(curve):
    """The least and the most area under a ROC curve of which `curve` holds
    some points (in order; a curve may be drawn with fewer than all its
    points): between two points the curve rises and moves right, so it
    lies in the box they span."""
    steps = list(zip(curve, curve[1:]))
    return sum((x1 - x0) * y0 for (x0, y0), (x1, _) in steps), sum((x1 - x0) * y1 for (x0, _), (x1, y1) in steps)


def requested(audience_type, activation_type, reach=None):
    return {"audience_type": audience_type, "activation_type": activation_type, "reach": reach}


def refusal_of(result) -> Optional[Refused]:
    return result if isinstance(result, Refused) else None
