"""What an audience builder room (compute versions 0 to 7) publishes to its
parties, from the rows of its uploads, by the rules its documents state:
the audience records and their filters and combinators, the node graph
and its scripts' steps, the room configuration file, and the package's
README (resources/ab_media/README.md, resources/worker_packages/README.md,
resources/media_insights/README.md). Plain Python over the leaves' rows,
read by `leaf.read_leaf`; nothing of the worker package, no Spark, no
bytes of a compiled room.

The rules as the reference applies them:

- Tables. Versions 0 and 1 ingest the publisher's raw leaves themselves:
  by the leaf rule, a row without a user id dropped, matching rows
  without a matching id dropped, repeated matching and segment rows kept
  once, the first demographics row of a user the one that counts, the
  first embeddings row of a (user, scope). Their advertiser's audiences
  are validated first and then ingested (repeated rows once, the report).
  Later versions read every table as its validation passes it, which
  refuses missing ids and repeated keys (so their uploads hold none).
- Relevant users: the matched users (a row of the matching table) with
  segments or embeddings. A user with segments is one with a row of the
  segments table, a row whose segment is missing too (only versions 0 and
  1 can hold one: the later validation refuses it): the rules do not say
  otherwise, and every family counts the users of the table's rows so; a
  missing segment is no value of the insights, the attributes or the
  filters.
- Overlap: per audience type, its distinct uploaded matching ids and the
  matched users whose matching id it holds (every user of a matching id
  that several users share); statistics only where the true overlap
  reaches MIN_OVERLAP, sizes noised, the share of the published sizes to
  OVERLAP_DIGITS places, sizes left out where absolute values are hidden.
- Values: a value is any text the tables hold but the empty one. The
  leaf rule makes an empty field, quoted or not, and an unquoted field of
  blanks a missing value; a quoted field of spaces or tabs (`"  "`) keeps
  them, and such a text of blanks is a value like any other: a filter's
  "empty" keeps the users with no value or the empty text only, so not
  those of blanks, whom "not_empty" keeps; of segments, a list whose
  segments are texts of blanks is not empty.
- Attributes: "age" and "gender" (one value a user) and "segments" (a
  list a user), the values of the whole tables as they hold them, sorted.
- Insights: the base is the users with segments; an audience is its
  overlap users with segments, described where at least MIN_OVERLAP (true
  count); its rows are the segment, age and gender values of its users,
  shown where the noised count rounded down to VALUE_STEP reaches
  MIN_VALUE; shares of noised counts in the audience and in the base
  (each base count noised once), their ratio, DIGITS places; the audience
  size rounded down to AUDIENCE_STEP; no counts where hidden.
- Audiences: an advertiser audience is the overlap users of its type;
  ALL_PUBLISHER_USERS the relevant users; a rule-based audience its
  source narrowed by its filters (single-valued "age" and "gender", the
  list "segments"; "contains_none_of" keeps a user who has no value),
  then combined in order ("intersect", "union", "diff"; one operator for
  all, a difference with one audience only); a lookalike audience the
  best-scored `reach` percent of the relevant users, rounded down, its
  seed left out when asked (ties: see `first_by_score`). Filters joined by
  "and" keep the users that pass every condition, by "or" those that pass
  at least one: of a list without conditions every user and none.
- Estimates: the user list's size rounded down to AUDIENCE_STEP, or,
  hidden, only that size's share of the relevant users to DIGITS places;
  the publisher's only of a published audience; either only of the
  audience the user list was made for. Retrievals: the list's user ids,
  one a line, in id order.
- Listings: the advertiser's the uploaded list, or one default audience
  per overlap type (in type order) of its published overlap rounded down
  (no size where hidden); the publisher's the uploaded audiences whose
  status is "published" or "published_as_intermediate".
- Lookalike statistics and the model evaluation: the seed sizes and reach
  sizes rounded down to AUDIENCE_STEP; which audiences and models are
  evaluated. The scores, AUCs and curves come from models the reference
  cannot train: it checks their shape and that every file agrees with the
  one it is made from.

Where versions differ, TRAITS says so.
"""
import dataclasses
import json
import math
from typing import Optional

from . import leaf
from ..strict_json import kind as json_kind
from .publication import at_most_percent, by_type, share_of, to_step

MIN_OVERLAP = 150
MIN_VALUE = 50
AUDIENCE_STEP = 100
VALUE_STEP = 10
DIGITS = 4
OVERLAP_DIGITS = 6
LISTING_VERSION = 1
ALL_PUBLISHER_USERS = "ALL_PUBLISHER_USERS"
PUBLISHED = ("published", "published_as_intermediate")
MANIFEST_HASHES = ("advertiser", "segments", "embeddings", "demographics")
SINGLE_VALUED = {"age": 0, "gender": 1}
SEGMENTS = "segments"


@dataclasses.dataclass(frozen=True)
class Traits:
    """What one compute version does its own way."""

    own_ingestion: bool  # ingests the publisher's raw leaves (versions 0 and 1)
    model_types: tuple  # the models its model evaluation trains, in order
    listing_needs_status: bool  # the publisher's listing fails on an entry without a status (version 4)


_LEGACY = Traits(own_ingestion=True, model_types=("XGB", "LOGIT", "KNN"), listing_needs_status=False)
_LATER = Traits(own_ingestion=False, model_types=("XGB", "LOGIT", "KNN", "HOWSO"), listing_needs_status=False)
TRAITS = {"v0": _LEGACY, "v1": _LEGACY, "v2": _LATER, "v3": _LATER,
          "v4": dataclasses.replace(_LATER, listing_needs_status=True), "v5": _LATER, "v6": _LATER, "v7": _LATER}


class Refused(Exception):
    """What a room refuses with a safe error (the reason, in the reference's
    words; the rooms' texts are their own)."""


# ---- the tables


def _text(data):
    return data.encode() if isinstance(data, str) else data


def _rows(leaves, name, width=None):
    data = leaves.get(name)
    if data is None:
        return None
    rows = leaf.read_leaf(_text(data), width, keyed=True)
    if isinstance(rows, leaf.Refused):
        raise Refused(f"the {name} leaf breaks the leaf rule: {sorted(rows.texts())}")
    return rows


@dataclasses.dataclass
class Tables:
    """The tables a room computes on: matching (user, matching id) rows,
    segments (user, segment or None) rows, the demographics row that counts
    of each user {user: (age, gender)}, the embeddings rows that count
    {(user, scope): values}, the advertiser's audiences (matching id, type)
    rows, and the audience rows as validated (versions 0 and 1 report on
    them)."""

    matching: list
    segments: Optional[list]
    demographics: Optional[dict]
    embeddings: Optional[dict]
    audiences: list
    validated_audiences: list
    memo: dict = dataclasses.field(default_factory=dict, init=False, compare=False, repr=False)


def memoised(function):
    """A function of the tables computed once per tables."""
    def of(tables):
        if function.__name__ not in tables.memo:
            tables.memo[function.__name__] = function(tables)
        return tables.memo[function.__name__]

    of.__name__, of.__doc__ = function.__name__, function.__doc__
    return of


def first_of(rows, width):
    first = {}
    for row in rows:
        first.setdefault(tuple(row[:width]), row)
    return first


def read_tables(leaves, version):
    """The tables of the uploaded leaves ({name: text or bytes}) as the
    version's room reads them."""
    matching = [r for r in _rows(leaves, "matching", 2) if r[1] is not None]
    segments = _rows(leaves, "segments", 2)
    demographics = _rows(leaves, "demographics", 3)
    embeddings = _rows(leaves, "embeddings")
    audiences = _rows(leaves, "audiences", 2)
    return Tables(
        matching=list(dict.fromkeys(matching)),
        segments=None if segments is None else list(dict.fromkeys(segments)),
        demographics=None if demographics is None else {u: (a, g) for (u,), (_, a, g) in
                                                         first_of(demographics, 1).items()},
        embeddings=None if embeddings is None else {k: row[2:] for k, row in first_of(embeddings, 2).items()},
        audiences=list(dict.fromkeys(r for r in audiences if r[0] is not None)),
        validated_audiences=audiences)


@memoised
def segments_of(tables):
    """{user: the set of its segments} of the users with segments (a missing
    segment is none)."""
    held = {}
    for user, segment in tables.segments or ():
        if segment is not None:
            held.setdefault(user, set()).add(segment)
    return held


@memoised
def relevant_users(tables):
    matched = {u for u, _ in tables.matching}
    if tables.segments is None and tables.embeddings is None:
        return matched
    described = {u for u, _ in tables.segments or ()} | {u for u, _ in (tables.embeddings or ())}
    return matched & described


def users_of_matching_ids(tables):
    users = {}
    for user, matching_id in tables.matching:
        users.setdefault(matching_id, set()).add(user)
    return users


@memoised
def overlap(tables):
    """{audience type: (its distinct matching ids, the set of its matched
    users)}."""
    users = users_of_matching_ids(tables)
    ids, members = {}, {}
    for matching_id, audience_type in tables.audiences:
        ids.setdefault(audience_type, set()).add(matching_id)
        members.setdefault(audience_type, set()).update(users.get(matching_id, ()))
    return {t: (len(ids[t]), members[t]) for t in sorted(ids, key=by_type)}


def overlap_pairs(tables):
    return {(u, t) for t, (_, members) in overlap(tables).items() for u in members}


def overlap_sizes(tables):
    """{audience type: (audience size, true overlap size)}, as
    enclave.figures.check_overlap takes them."""
    return {t: (n, len(members)) for t, (n, members) in overlap(tables).items()}


def attributes(tables):
    found = []
    if tables.demographics is not None:
        for name, i in SINGLE_VALUED.items():
            found.append({"attribute": name, "multiple": False,
                          "values": sorted({v[i] for v in tables.demographics.values() if v[i] not in (None, "")})})
    if tables.segments is not None:
        found.append({"attribute": SEGMENTS, "multiple": True,
                      "values": sorted({s for _, s in tables.segments if s not in (None, "")})})
    return {"attributes": found}


def insight_counts(tables):
    """The true counts of the insights, as enclave.figures.check_insights
    takes them: (the users with segments, their number per (dimension,
    value), {audience type: (its users with segments, their number per
    (dimension, value))} of every audience that has users with segments)."""
    held = {u: set() for u, _ in tables.segments or ()}
    for user, segments in segments_of(tables).items():
        held[user] = segments
    values = {}
    for user, segments in held.items():
        for segment in segments:
            values.setdefault(("segment", segment), set()).add(user)
        age, gender = (tables.demographics or {}).get(user, (None, None))
        for dimension, value in (("age", age), ("gender", gender)):
            if value is not None:
                values.setdefault((dimension, value), set()).add(user)
    base = {key: len(members) for key, members in values.items()}
    per_audience = {}
    for audience_type, (_, members) in overlap(tables).items():
        inside = members & set(held)
        if inside:
            per_audience[audience_type] = (len(inside), {k: len(m & inside) for k, m in values.items() if m & inside})
    return len(held), base, per_audience


def insight_order(per_audience):
    """The audience types of the insights in their published order."""
    return sorted(per_audience, key=by_type)


# ---- audiences


def definition(value):
    """An audience definition as the rooms compare it: the JSON value with
    no "mutable" member and no member that is null, in every object of it
    (read back from its text, so that every object is pruned alike)."""
    def pruned(members):
        return {key: member for key, member in members if key != "mutable" and member is not None}

    return json.loads(json.dumps(value), object_pairs_hook=pruned)


def first_by_score(scores, wanted):
    """The `wanted` best-scored users of {user: score}: the users ranked
    best score first, and the first `wanted` of that ranking (none for
    none wanted, every user where fewer are scored). The rules say only
    that the list is the best-scored users; which of several users of one
    score the list ends with is the rooms' choice: like the lookalike
    rooms' lists ("best first, ties by user id"), they rank users of one
    score by id, which the room runs hold them to as they always have. A
    user without a number for a score ranks after every scored one."""
    def rank(user):
        score = scores[user]
        scored = score is not None and not math.isnan(score)
        return (not scored, -score if scored else 0, user)

    return set(sorted(scores, key=rank)[:max(wanted, 0)])


@dataclasses.dataclass
class Scoring:
    """What the scoring node scored a lookalike audience's candidates for:
    the payload of the seed audience it was asked for (generate_audience.json)
    and {user: score} of the relevant users (the scores of a model the
    reference cannot train)."""

    seed: dict
    scores: dict


def percentage(value):
    """Whether a JSON value is a percentage from 0 to 100: a number, not a
    truth value, within both ends."""
    if type(value) not in (int, float):
        return False
    return 0 <= value <= 100


# The filter operators on one value a user ("age", "gender"): does a user of
# value `v` (None: none) pass, for the condition's values? "empty": no value
# or the empty text, nothing else (a text of blanks is a text).
ONE_VALUE = {
    "contains_any_of": lambda v, values: v in values,
    "contains_none_of": lambda v, values: v not in values,
    "contains_all_of": lambda v, values: v == values[0],
    "empty": lambda v, values: v is None or v == "",
    "not_empty": lambda v, values: not (v is None or v == ""),
}
# ... and on a list a user (its set of segments, empty: none; a segment of
# blanks is one of them).
A_LIST = {
    "contains_any_of": lambda held, values: not held.isdisjoint(values),
    "contains_none_of": lambda held, values: held.isdisjoint(values),
    "contains_all_of": lambda held, values: held.issuperset(values),
    "empty": lambda held, values: not held,
    "not_empty": lambda held, values: bool(held),
}
# How the conditions of a filter list are joined: a user passes "and" when
# it passes every condition (so every user passes no conditions), "or" when
# it passes at least one (so none passes no conditions).
JOINED = {"and": all, "or": any}
COMBINED = {"intersect": set.intersection, "union": set.union, "diff": set.difference}


class Audiences:
    """The users of requested audiences over the tables: every audience a
    set of users, evaluated from the users' attributes ({user: value} of
    "age" and "gender", {user: its segments}) by the rules' words."""

    def __init__(self, tables, scoring=None):
        self.tables = tables
        self.relevant = relevant_users(tables)
        self.overlap = overlap(tables)
        self.held = segments_of(tables)
        self.values = None if tables.demographics is None else {
            name: {user: row[i] for user, row in tables.demographics.items()} for name, i in SINGLE_VALUED.items()}
        self.scoring = scoring

    def users(self, payload):
        """The users of the payload's target audience, or Refused."""
        audiences = {a.get("id"): a for a in payload.get("audiences") or [] if isinstance(a, dict)}
        target = payload.get("target_ref")
        if target not in audiences:
            raise Refused("the requested audience names no audience of its list")
        return self._users(target, audiences, {}, ())

    def _users(self, ref, audiences, done, path):
        if ref == ALL_PUBLISHER_USERS:
            return set(self.relevant)
        if ref in done:
            return done[ref]
        if ref in path:
            raise Refused("cycle")
        audience = audiences.get(ref)
        if audience is None:
            raise Refused(f"undefined audience {ref!r}")
        kind = audience.get("kind")
        if kind == "advertiser":
            found = set(self.overlap.get(audience.get("audience_type"), (0, set()))[1])
        elif kind == "lookalike":
            found = self._lookalike(audience)
        elif kind == "rulebased":
            found = self._rule_based(audience, audiences, done, path + (ref,))
        else:
            raise Refused(f"unknown kind {kind!r}")
        done[ref] = found
        return found

    def _lookalike(self, audience):
        """A lookalike audience: "the best-scored `reach` percent of the
        publisher's relevant users, rounded down", its seed audience's users
        left out where "exclude_seed_audience" is true. The scores are the
        scoring node's, of the seed it was asked for: a lookalike audience
        of another seed (its "source_ref" naming another audience) has none.
        A reach is "a percentage from 0 to 100": a number (true and false
        are none) from 0 to 100, both ends in."""
        scored = self.scoring
        if scored is None or scored.seed.get("target_ref") != audience.get("source_ref"):
            raise Refused("no scores of the audience's seed")
        reach = audience.get("reach")
        if not percentage(reach):
            raise Refused(f"reach {reach!r} is no percentage")
        seed = Audiences(self.tables).users(scored.seed) if audience.get("exclude_seed_audience") is True \
            else set()
        candidates = self.relevant - seed
        return first_by_score({user: score for user, score in scored.scores.items() if user in candidates},
                              reach_users(len(self.relevant), reach))

    def _rule_based(self, audience, audiences, done, path):
        combine = audience.get("combine") or []
        operators = {c.get("operator") for c in combine}
        if len(operators) > 1 or ("diff" in operators and len(combine) > 1):
            raise Refused("combined with several operators")
        if not operators <= set(COMBINED):
            raise Refused(f"operators {sorted(operators, key=repr)!r}")
        found = self._filtered(self._users(audience.get("source_ref"), audiences, done, path),
                               audience.get("filters"))
        for combinator in combine:
            other = self._filtered(self._users(combinator.get("source_ref"), audiences, done, path),
                                   combinator.get("filters"))
            found = COMBINED[combinator["operator"]](found, other)
        return found

    def _filtered(self, users, filters):
        """The users of `users` that the filters keep (None: no filters)."""
        if filters is None:
            return set(users)
        joined = JOINED.get(filters.get("boolean_op"))
        if joined is None:
            raise Refused("boolean operator")
        tests = [self.condition(c) for c in filters.get("filters") or []]
        return {u for u in users if joined(test(u) for test in tests)}

    def passing(self, users, condition):
        """The users of `users` that pass one filter condition."""
        test = self.condition(condition)
        return {u for u in users if test(u)}

    def condition(self, condition):
        """One filter condition as a test of a user."""
        attribute, operator = condition.get("attribute"), condition.get("operator")
        values = list(condition.get("values") or [])
        if attribute in SINGLE_VALUED:
            if self.values is None:
                raise Refused("no demographics")
            if operator == "contains_all_of" and len(values) != 1:
                raise Refused("contains_all_of on a single-valued attribute needs one value")
            of, keep = self.values[attribute], ONE_VALUE.get(operator)
            if keep is None:
                raise Refused(f"unknown operator {operator!r}")
            return lambda user: keep(of.get(user), values)
        if attribute != SEGMENTS:
            raise Refused(f"unknown attribute {attribute!r}")
        if self.tables.segments is None:
            raise Refused("no segments")
        keep, wanted = A_LIST.get(operator), set(values)
        if keep is None:
            raise Refused(f"unknown operator {operator!r}")
        return lambda user: keep(self.held.get(user, set()), wanted)


def user_list_metadata(payload, users, publisher_users):
    """users.metadata.json of a creation node."""
    target = {a.get("id"): a for a in payload["audiences"]}[payload["target_ref"]]
    return {"target_ref": payload["target_ref"], "target": definition(target), "count": len(users),
            "publisher_users": publisher_users}


def named(payload, ref):
    """The audience of a request's list whose "id" is `ref`, or None (an
    item of the list that is no audience names nothing; of several with
    one id, the last, as a lookup by id keeps it)."""
    found = None
    for audience in payload.get("audiences") or []:
        if isinstance(audience, dict) and audience.get("id") == ref:
            found = audience
    return found


def asked_for(payload):
    """The audience a request asks for: the audience of its list that its
    "target_ref" names; a request naming none is refused."""
    audience = named(payload, payload.get("target_ref"))
    if audience is None:
        raise Refused("the requested audience names no audience of its list")
    return audience


def is_published(listing, audience):
    """Whether the room's audience list publishes `audience`: "a listed
    audience counts as published only when its status is 'published'",
    the listed audience being one of the same definition (both compared
    without "mutable" and without null members). The list may hold a
    definition more than once: it is published when one of its entries has
    that status, wherever it stands among them ("published_as_intermediate"
    publishes nothing, nor an entry without a status)."""
    wanted = definition(audience)
    statuses = [(entry.get("mutable") if isinstance(entry.get("mutable"), dict) else {}).get("status")
                for entry in (listing or {}).get("audiences") or []
                if isinstance(entry, dict) and definition(entry) == wanted]
    return "published" in statuses


NOT_PUBLISHED = "the audience is not published"
ANOTHER_LIST = "the user list was made for another audience"


def refuse_unanswerable(payload, metadata, listing, publisher):
    """An estimate or a retrieval answers of the user list its creation
    made, for the party that asks: the publisher only of a published
    audience, either party only of the audience the list was made for (the
    list's metadata names the definition it was made for). A publisher's
    request to which both refusals apply is refused as not published: the
    room says no more of a list it does not publish."""
    audience = asked_for(payload)
    if publisher and not is_published(listing, audience):
        raise Refused(NOT_PUBLISHED)
    if metadata.get("target") != definition(audience):
        raise Refused(ANOTHER_LIST)


def estimate(payload, metadata, listing, require_is_published, hidden):
    """audience_size.json of an estimate node."""
    refuse_unanswerable(payload, metadata, listing, require_is_published)
    size = to_step(metadata["count"], AUDIENCE_STEP)
    if hidden:
        return {"audience_id": payload["target_ref"],
                "audience_share": round(share_of(size, metadata["publisher_users"]), DIGITS)}
    return {"audience_id": payload["target_ref"], "audience_size": size}


def retrieval(payload, metadata, users, listing, require_is_published):
    """audience_users.csv of a retrieval node, its bytes: the ids in id
    order, each in UTF-8 and ended by a line feed (the last too), nothing
    else (no header; no list, no bytes)."""
    refuse_unanswerable(payload, metadata, listing, require_is_published)
    return b"".join(u.encode() + b"\n" for u in sorted(users))


def kind_of(payload, ref):
    """The kind of the audience of a request's list that `ref` names (None:
    it names none)."""
    audience = named(payload, ref)
    return None if audience is None else audience.get("kind")


def asks_for_advertiser_users(payload):
    """Whether a room without remarketing refuses a request as one for an
    advertiser audience's users: "the target audience is of type
    advertiser", or it is a lookalike audience whose source the request's
    list defines as an advertiser audience ("a lookalike payload can name
    an advertiser audience as its source")."""
    target = named(payload, payload.get("target_ref"))
    if target is None:
        return False
    if target.get("kind") == "lookalike":
        return kind_of(payload, target.get("source_ref")) == "advertiser"
    return target.get("kind") == "advertiser"


def asks_for_rule_based(payload):
    """Whether a room without rule-based audiences refuses a request as one
    for a rule-based audience: "the target audience is rule-based" (an
    audience it is made of may be one: the target decides)."""
    return kind_of(payload, payload.get("target_ref")) == "rulebased"


# ---- listings


def advertiser_listing(listing, overlap_counts, hidden):
    """audiences.json of the advertiser's listing: the uploaded list (None:
    none uploaded), else the default audiences of the published overlap
    counts ({type: count})."""
    if listing is not None:
        return listing
    return {"version": LISTING_VERSION, **{f"{k}_manifest_hash": None for k in MANIFEST_HASHES},
            "matching_manifest_hash": None,
            "audiences": [{"id": "overlap-" + t, "kind": "advertiser", "audience_type": t,
                           "mutable": {"name": "All publisher users in " + t, "status": "ready"},
                           **({} if hidden else {"audience_size": to_step(overlap_counts[t], AUDIENCE_STEP)})}
                          for t in sorted(overlap_counts)]}


def publisher_listing(listing, traits):
    """audiences.json of the publisher's listing (None: none uploaded);
    Refused where the version fails on an entry without a status."""
    if listing is None:
        return {"version": LISTING_VERSION, **{f"{k}_manifest_hash": None for k in MANIFEST_HASHES},
                "audiences": []}
    kept = []
    for audience in listing.get("audiences", []):
        mutable = audience.get("mutable")
        if traits.listing_needs_status and not (isinstance(mutable, dict) and "status" in mutable):
            raise Refused("an entry without a status")
        if (mutable or {}).get("status") in PUBLISHED:
            kept.append(audience)
    return dict(listing, audiences=kept)


# ---- the ingestion of versions 0 and 1


def ingestion_report(tables):
    """report.json of the audiences ingestion of versions 0 and 1."""
    read = len(tables.validated_audiences)
    without = sum(1 for r in tables.validated_audiences if r[0] is None)
    ingested = len(tables.audiences)
    sizes = {}
    for matching_id, audience_type in tables.audiences:
        sizes.setdefault(audience_type, set()).add(matching_id)
    return {"num_rows_read": read, "num_rows_ingested": ingested, "num_rows_dropped": read - ingested,
            "dropped": [{"reason": "no matching id", "num_rows": without},
                        {"reason": "duplicate row", "num_rows": read - without - ingested}],
            "audiences": [{"audience_type": t, "num_matching_ids": len(sizes[t])} for t in sorted(sizes, key=by_type)]}


# ---- models


def evaluated_audiences(tables):
    """{audience type: its seed size as published} of the audiences the model
    evaluation trains: those whose relevant users in the overlap reach
    MIN_OVERLAP."""
    relevant = relevant_users(tables)
    return {t: to_step(len(members & relevant), AUDIENCE_STEP) for t, (_, members) in overlap(tables).items()
            if len(members & relevant) >= MIN_OVERLAP}


def quality_report(evaluations, types):
    """model_quality_report.json, of the model evaluation's entries (each an
    audience type's evaluation by one model type): "for each evaluated
    audience its seed size and each model type's AUC and ROC curve", the
    audiences in type order, the models in the order of the version's
    model types `types`; a model not evaluated gives its "error" in place
    of the AUC and curve. The report repeats the evaluation's figures: it
    is the evaluation, regrouped by audience."""
    audiences = {}
    for entry in evaluations:
        audiences.setdefault(entry["audience_type"], {})[entry["model_type"]] = entry
    report = []
    for audience_type in sorted(audiences, key=by_type):
        models = audiences[audience_type]
        seed_sizes = {entry["seed_size"] for entry in models.values()}
        assert len(seed_sizes) == 1, (audience_type, seed_sizes)  # one seed an audience
        report.append({"audience_type": audience_type, "seed_size": seed_sizes.pop(), "models": [
            {"model_type": model, **({"error": models[model]["error"]} if "error" in models[model] else
                                     {"auc": models[model]["auc"], "roc_curve": models[model]["roc_curve"]})}
            for model in types if model in models]})
    return {"audiences": report}


SEGMENT_FEATURES = 200  # "the 200 most frequent segments as 0/1"
DEMOGRAPHIC_LEVELS = 50  # of a demographics column, the first 50 values (code point order) are features


@dataclasses.dataclass
class Features:
    """What the rules fix of the features of the training data ("one feature
    row per relevant user": the 200 most frequent segments as 0/1,
    embeddings averaged over scopes, demographics one-hot), in that order,
    from the tables as the room reads them, every user of a table counted,
    relevant or not: of each segment, how many users hold it; how many
    segments are features; how many values an embeddings row holds past the
    user and scope; of age and of gender, the values that are features (of
    the column's distinct values, a missing one left out, the first
    DEMOGRAPHIC_LEVELS in code point order). The rules leave to the rooms
    which of the segments held by as many users as the last one a cut of
    200 takes, in what order the segments and the values of the
    demographics follow one another, and the names of the features but the
    embeddings' ("emb_0, emb_1, ... in order"): the checks take these as
    the file gives them."""

    holders: dict
    segment_count: int
    embedding_width: int
    levels: dict


def training_features(tables):
    holders = {}
    for user, segment in tables.segments or ():
        if segment is not None:
            holders.setdefault(segment, set()).add(user)
    widths = {len(values) for values in (tables.embeddings or {}).values()}
    assert len(widths) <= 1, widths  # the table is as wide as its first row
    levels = {column: set(sorted({row[at] for row in (tables.demographics or {}).values()
                                  if row[at] is not None})[:DEMOGRAPHIC_LEVELS])
              for column, at in SINGLE_VALUED.items()}
    return Features(holders={s: len(users) for s, users in holders.items()},
                    segment_count=min(SEGMENT_FEATURES, len(holders)), embedding_width=widths.pop() if widths else 0,
                    levels=levels)


def check_training_description(published, tables):
    """training_data.json of the training data, whole, against the rules:
    {"features": [...]}, each entry a feature's name ("feature", each
    once) and its source, one member of its kind: first the most frequent
    segments, as many as are features ({"segment": s}), then each embedding
    value in order ({"feature": "emb_<i>", "embedding": i}), then each
    value of age and of gender that is a feature ({"age": v}, {"gender":
    v}), each once. Names but the embeddings', and the order of the
    segments and of the demographics' values, are the file's."""
    rules = training_features(tables)
    assert list(published) == ["features"], list(published)
    entries = list(published["features"])
    names = [entry.get("feature") for entry in entries]
    assert all(isinstance(n, str) for n in names) and len(set(names)) == len(names), names
    kinds = [("segment", rules.segment_count), ("embedding", rules.embedding_width),
             ("demographics", sum(len(values) for values in rules.levels.values()))]
    at = 0
    for kind, count in kinds:
        of_kind, at = entries[at:at + count], at + count
        if kind == "embedding":
            assert of_kind == [{"feature": f"emb_{i}", "embedding": i} for i in range(count)], of_kind
        elif kind == "segment":
            assert all(list(entry) == ["feature", "segment"] for entry in of_kind), of_kind
            values = [entry["segment"] for entry in of_kind]
            assert len(set(values)) == count and set(values) <= set(rules.holders), values
            # The cut: no segment left out is held by more users than one taken.
            left_out = [n for segment, n in rules.holders.items() if segment not in set(values)]
            assert not left_out or max(left_out) <= min(rules.holders[v] for v in values), left_out
        else:
            assert all(len(entry) == 2 and len(set(entry) & set(SINGLE_VALUED)) == 1 for entry in of_kind), of_kind
            for column in SINGLE_VALUED:
                values = [entry[column] for entry in of_kind if column in entry]
                assert len(values) == len(set(values)) and set(values) == rules.levels[column], (column, values)
    assert at == len(entries), entries[at:]


@memoised
def embeddings_of(tables):
    """{user: the embeddings rows that count of its scopes}."""
    held = {}
    for (user, _), values in (tables.embeddings or {}).items():
        held.setdefault(user, []).append(values)
    return held


def feature_values(tables, user, feature):
    """The value of a feature of training_data.json (one entry) for a user,
    by the rules: 1 or 0 of a segment (the user holds it or not), of an
    embedding value the mean over the user's scopes of that value (the
    first row of a scope counts; 0 without embeddings), 1 or 0 of a value
    of age or gender (the user's value is it or not; no row, 0)."""
    if "segment" in feature:
        return float(feature["segment"] in segments_of(tables).get(user, ()))
    if "embedding" in feature:
        held = [float(values[feature["embedding"]]) for values in embeddings_of(tables).get(user, ())
                if values[feature["embedding"]] is not None]
        return sum(held) / len(held) if held else 0.0
    (column,) = set(feature) & set(SINGLE_VALUED)
    row = (tables.demographics or {}).get(user)
    return float(row is not None and row[SINGLE_VALUED[column]] == feature[column])


def check_training_values(frame, described, tables):
    """training_data.parquet (a pandas frame of it) against the rules: one
    row per relevant user, every feature that training_data.json
    (`described`) lists its value of `feature_values` (to 1e-9). A feature
    is the column of its name, or, of the embeddings, the one list column
    of the file, whose values are the embedding features in their order."""
    assert sorted(frame.user_id) == sorted(relevant_users(tables))
    features = described["features"]
    embedded = [f for f in features if "embedding" in f]
    listed = [c for c in frame.columns if c != "user_id" and frame[c].map(lambda v: hasattr(v, "__len__")).all()]
    by_name = {f["feature"] for f in features if f["feature"] in frame.columns}
    if embedded and not {f["feature"] for f in embedded} <= by_name:
        (array,) = listed
    else:
        array = None
    assert set(frame.columns) == {"user_id"} | by_name | ({array} if array else set()), list(frame.columns)
    wrong = []
    for row in frame.to_dict("records"):
        user = row["user_id"]
        for feature in features:
            if feature["feature"] in by_name:
                got = row[feature["feature"]]
            else:
                values = list(row[array])
                assert len(values) == len(embedded), (user, values)
                got = values[embedded.index(feature)]
            if not abs(float(got) - feature_values(tables, user, feature)) <= 1e-9:
                wrong.append((user, feature, got, feature_values(tables, user, feature)))
    assert not wrong, (len(wrong), wrong[:5])


def curve_area(curve):
    return sum((b[0] - a[0]) * (a[1] + b[1]) / 2 for a, b in zip(curve, curve[1:]))


def check_evaluation(entry):
    """The shape of one model's evaluation: a ROC curve from (0, 0) to (1, 1)
    that rises in both rates, and an AUC that is its area (to 6 places)."""
    curve = entry["roc_curve"]
    assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0], entry["model_type"]
    assert all(0 <= x <= 1 and 0 <= y <= 1 for x, y in curve), entry["model_type"]
    assert all(a[0] <= b[0] and a[1] <= b[1] for a, b in zip(curve, curve[1:])), entry["model_type"]
    assert abs(entry["auc"] - round(curve_area(curve), 6)) <= 1e-6, (entry["model_type"], entry["auc"],
                                                                      curve_area(curve))


def reach_users(publisher_users, reach):
    """The users of a lookalike audience of `reach` percent of the
    publisher's `publisher_users` relevant users."""
    return at_most_percent(publisher_users, reach)


SEED_MODEL = "XGB"  # "the scoring for the seed audience uses the single model kind XGB"


def check_lookalike_statistics(published, seed, seed_users, relevant, scores, auc):
    """lookalike_audience_statistics.json, whole, value and type, against
    what the rules fix: the seed audience the scoring was asked for (the id
    `seed` of its request, its relevant users `seed_users`, their number
    rounded down to AUDIENCE_STEP), the seed's model type and its AUC
    (`auc`, that of the scoring's evaluation: a figure of a model the
    reference cannot train), and per reach level, in rising reach, "the
    size of the lookalike audience (rounded down to a multiple of the
    audience rounding) and the lowest score it holds" (to DIGITS places),
    the audience being the best-scored `reach` percent of the `relevant`
    users rounded down, of the scoring's {user: score} `scores`. Which
    reaches are levels is the rooms' choice (the rooms' front end shows
    them): each a whole percentage from 1 to 100. The lowest score is that
    of the level's last user, exactly; a level of no users has none (null)."""
    assert set(published) == {"seed_ref", "seed_size", "model_type", "auc", "reach_levels"}, list(published)
    assert published["seed_ref"] == seed
    # (Published files are read with their JSON types kept apart: a whole
    # number equals only whole numbers, a fraction only fractions.)
    assert published["seed_size"] == to_step(len(seed_users), AUDIENCE_STEP)
    assert published["model_type"] == SEED_MODEL
    assert published["auc"] == float(auc)
    levels = published["reach_levels"]
    reaches = [level["reach"] for level in levels]
    assert levels and reaches == sorted(set(reaches)), reaches
    ranked = sorted(scores.values(), reverse=True)
    for level in levels:
        assert set(level) == {"reach", "audience_size", "min_score"}, level
        reach = level["reach"]
        assert not isinstance(reach, bool) and reach in range(1, 101), level
        size = reach_users(relevant, reach)
        assert level["audience_size"] == to_step(size, AUDIENCE_STEP), level
        # The lowest of the `size` best scores.
        lowest = round(ranked[size - 1], DIGITS) if size else None
        assert json_kind(level["min_score"]) == json_kind(lowest) and level["min_score"] == lowest, (level, lowest)
