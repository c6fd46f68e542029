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
        """A lookalike audience grows from its seed (the audience its
        "source_ref" names) to its reach: of the relevant users, ranked by
        the scores of the seed's model (the scoring node's, so a lookalike
        of another seed has none), the best-scored `reach` percent of the
        publisher's relevant users, rounded down, without the seed
        audience's users where "exclude_seed_audience" is true. "reach" is
        a percentage from 0 to 100; any other value is refused."""
        scored = self.scoring
        if scored is None or scored.seed.get("target_ref") != audience.get("source_ref"):
            raise Refused("no scores of the audience's seed")
        reach = audience.get("reach")
        if isinstance(reach, bool) or not isinstance(reach, (int, float)) or not 0 <= reach <= 100:
            raise Refused(f"reach {reach!r} is no percentage")
        size = at_most_percent(len(self.relevant), reach)
        seed = Audiences(self.tables).users(scored.seed) if audience.get("exclude_seed_audience") is True \
            else set()
        candidates = self.relevant - seed
        return first_by_score({user: score for user, score in scored.scores.items() if user in candidates}, size)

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
    """Whether the publisher's audience list publishes `audience`: it holds
    an audience of the same definition (both compared without "mutable"
    and without null members) whose "mutable"."status" is "published" (an
    audience published as an intermediate step is not)."""
    wanted = definition(audience)
    for entry in (listing or {}).get("audiences") or []:
        if not isinstance(entry, dict) or definition(entry) != wanted:
            continue
        mutable = entry.get("mutable")
        if isinstance(mutable, dict) and mutable.get("status") == "published":
            return True
    return False


def refuse_unanswerable(payload, metadata, listing, publisher):
    """An estimate or a retrieval answers of the user list its creation
    made: it refuses a request whose audience that list was not made for
    (the list's metadata holds the definition it was made for), and the
    publisher's (`publisher`) one whose audience is not published."""
    audience = asked_for(payload)
    if metadata.get("target") != definition(audience):
        raise Refused("the user list was made for another audience")
    if publisher and not is_published(listing, audience):
        raise Refused("not published")


def estimate(payload, metadata, listing, require_is_published, hidden):
    """audience_size.json of an estimate node."""
    refuse_unanswerable(payload, metadata, listing, require_is_published)
    size = to_step(metadata["count"], AUDIENCE_STEP)
    if hidden:
        return {"audience_id": payload["target_ref"],
                "audience_share": round(share_of(size, metadata["publisher_users"]), DIGITS)}
    return {"audience_id": payload["target_ref"], "audience_size": size}


def retrieval(payload, metadata, users, listing, require_is_published):
    """audience_users.csv of a retrieval node: the ids one a line, in id
    order."""
    refuse_unanswerable(payload, metadata, listing, require_is_published)
    return "".join(u + "\n" for u in sorted(users))


def asks_for_advertiser_users(payload):
    """Whether a request's users would be an advertiser audience's, which a
    room without remarketing refuses: its audience is an advertiser one,
    or a lookalike one whose payload lists the audience it is grown from
    as an advertiser audience (a crafted lookalike payload that names a
    remarketing audience)."""
    audience = named(payload, payload.get("target_ref"))
    if audience is not None and audience.get("kind") == "lookalike":
        audience = named(payload, audience.get("source_ref"))
    return audience is not None and audience.get("kind") == "advertiser"


def asks_for_rule_based(payload):
    """Whether a request asks for a rule-based audience, which a room
    without rule-based audiences refuses."""
    audience = named(payload, payload.get("target_ref"))
    return audience is not None and audience.get("kind") == "rulebased"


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


def quality_report(evaluations):
    """model_quality_report.json of a model evaluation file's entries: each
    evaluated audience type once, in type order, with its seed size and, in
    the file's order, each model type's AUC and ROC curve, or why it was not
    evaluated ("error")."""
    types = sorted({e["audience_type"] for e in evaluations}, key=by_type)
    audiences = []
    for audience_type in types:
        entries = [e for e in evaluations if e["audience_type"] == audience_type]
        (seed_size,) = {e["seed_size"] for e in entries}
        audiences.append({"audience_type": audience_type, "seed_size": seed_size, "models": [
            {key: e[key] for key in ("model_type", "auc", "roc_curve", "error") if key in e} for e in entries]})
    return {"audiences": audiences}


SEGMENT_FEATURES = 200  # "the 200 most frequent segments as 0/1"


@dataclasses.dataclass
class Features:
    """What the rules fix of the features of the training data ("one feature
    row per relevant user": the 200 most frequent segments as 0/1,
    embeddings averaged over scopes, demographics one-hot), in that order,
    from the tables as the room reads them, every user of a table counted,
    relevant or not: of each segment, how many users hold it; how many
    segments are features; how many values an embeddings row holds past the
    user and scope; every value of age and of gender (one one-hot column
    each). The rules leave to the rooms which of the segments held by as
    many users as the last one a cut of 200 takes, in what order segments
    of one frequency and the values of a column follow one another, and
    the features' names (documented for the embeddings only: "emb_0,
    emb_1, ... in order"); `check_training_description` checks what they
    fix and takes the rest as the file gives it."""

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
    levels = {column: {row[at] for row in (tables.demographics or {}).values() if row[at] is not None}
              for column, at in SINGLE_VALUED.items()}
    return Features(holders={s: len(users) for s, users in holders.items()},
                    segment_count=min(SEGMENT_FEATURES, len(holders)), embedding_width=widths.pop() if widths else 0,
                    levels=levels)


def check_training_description(published, tables):
    """training_data.json of the training data, whole, against the rules:
    {"features": [...]}, of the most frequent segments as many as are
    features, in falling frequency ({"feature": "seg_<i>", "segment": s}),
    then each embedding value ({"feature": "emb_<i>", "embedding": i}),
    then every value of age, then of gender, each once ({"feature":
    "<column>_<i>", "<column>": value}); i counts the entries of a kind
    from 0."""
    rules = training_features(tables)
    assert list(published) == ["features"], list(published)
    entries = list(published["features"])
    kinds = [("segment", rules.segment_count), ("embedding", rules.embedding_width)] + [
        (column, len(rules.levels[column])) for column in SINGLE_VALUED]
    at = 0
    for kind, count in kinds:
        of_kind, at = entries[at:at + count], at + count
        prefix = {"segment": "seg", "embedding": "emb"}.get(kind, kind)
        for i, entry in enumerate(of_kind):
            assert set(entry) == {"feature", kind} and entry["feature"] == f"{prefix}_{i}", (kind, i, entry)
        values = [entry[kind] for entry in of_kind]
        if kind == "embedding":
            assert values == list(range(count)), values
        elif kind == "segment":
            assert len(set(values)) == count and set(values) <= set(rules.holders), values
            frequencies = [rules.holders[segment] for segment in values]
            assert frequencies == sorted(frequencies, reverse=True), list(zip(values, frequencies))
            # The cut: no segment left out is held by more users than one taken.
            left_out = [n for segment, n in rules.holders.items() if segment not in set(values)]
            assert not left_out or max(left_out) <= min(frequencies), (max(left_out), min(frequencies))
        else:
            assert len(values) == count and set(values) == rules.levels[kind], (kind, values)
    assert at == len(entries), entries[at:]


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


def lookalike_statistics(info):
    """lookalike_audience_statistics.json of the scoring's description."""
    return {"seed_ref": info["seed_ref"], "seed_size": to_step(info["seed_size"], AUDIENCE_STEP),
            "model_type": info["model_type"], "auc": info["auc"],
            "reach_levels": [{"reach": r["reach"], "audience_size": to_step(r["users"], AUDIENCE_STEP),
                              "min_score": round(r["min_score"], DIGITS)} for r in info["reach_levels"]]}


def min_score_rank_tolerance(scored):
    """How far from its reach's size the rank of a reach level's lowest
    score may lie: the rooms find it by an approximate quantile (relative
    rank error 0.001), so within a thousandth of the scored users and one."""
    return math.ceil(0.001 * scored) + 1
