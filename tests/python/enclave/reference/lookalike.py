"""What a lookalike room (compute versions 0 to 3 of the "v3" rooms, the
flat rooms "v0" to "v2") publishes, from the rules its documents give
(resources/lookalike_media/README.md, the worker package's README, the
rooms' descriptions of their scripts and files), over the rows of the
uploads read by the rule of a leaf (`leaf.read_leaf`).

The rules, as the reference applies them:

- Tables: a leaf's rows by the leaf rule; a row without its first id
  dropped; repeated rows kept once; a user's first demographics row is
  the one that counts (a value it lacks is missing, whatever later rows
  hold); a matching row pairs a user with a matching id only where both
  are there.
- The relevant users (the addressable audience): the users of the
  segments table and of the embeddings table. Whether a user whose every
  segments row lacks its segment counts as one "with segments" the rules
  leave open (the uploads plant none without embeddings).
- An audience's matched users: the users that hold one of its matching ids
  (a matching id that two users hold matches both, a user with two of its
  ids counts once); its seeds (its overlap): the matched users that are
  relevant.
- Insights (consentless: the advertiser's audiences, reach null; modelled:
  the activated lists that hold users, under their reach as written): per
  audience, when its true overlap reaches the minimum overlap, the
  aggregations "segment" and, with demographics, "age" and "gender": each
  value held by users of its overlap, with the count of those users and of
  the relevant users that hold it (the addressable audience size), shown
  when its published count in the overlap reaches MIN_VALUE; each count
  published once (rounded down to the version's step, or noised);
  shares of the published counts, affinities the ratio of the unrounded
  shares, both written to DIGITS places; missing values left out; an
  aggregation without a shown value not listed. The audiences listed are
  those with users in the overlap (whether an audience of the advertiser
  without any is listed, as too small, the rules leave open; the uploads
  hold none); they are listed by type, then reach (the advertiser's own
  first), an aggregation's values in their text order (`audience_order`,
  `insights_files`).
- The training data (training_data.json): the model's features, each
  named once and made of one source: a segment as 0/1 for each of the
  MODEL_SEGMENTS segments held by the most users (of the segments fewer
  users hold than the last one taken, none; of those held by as many as it,
  the rules leave open which), an embedding value (averaged over the
  scopes) for each value of a row, and one-hot demographics: a feature for
  each age and each gender that a demographics row that counts holds, of
  each column the first COLUMN_LEVELS values in their characters' order. In
  which order the features come and what they are called the rules leave
  open. With them the embeddings' scopes and each audience's seeds. Their
  values (training_data.parquet, a row per relevant user, the features'
  columns in the order the file names them, `feature_values`): a segment
  1 where the user holds it, an embedding value the average over the
  user's scopes (one scope: its value; none: 0), a demographics value 1
  where the row that counts holds it; else 0.
- The lookalike model: per audience with at least MIN_SEEDS seeds (and as
  many other relevant users) its relevant users that are not seeds are
  scored, each once. The activated list of (type, reach): the best-scored
  reach percent of the audience's scored users, rounded up exactly from the
  reach as written (`publication.at_least_percent`); a repeated pair gets one
  list; an audience without scores an empty one. Which of users with equal
  scores a list takes the rules leave open (the uploads' scores are
  continuous); the order in a file is the package's (best first, ties by
  id). The audience sizes: the same count at the reach levels 1 to 30 of
  every scored audience, rounded down to SIZE_STEP. A reach outside
  (0, 100] refuses the lists; a reach that is no number refuses them,
  naming its audience, before any reach outside (0, 100], wherever the
  entries stand.
- The model evaluation: a ROC curve's AUC is its area, where the curve is
  whole (`check_roc`).
- The retrieval: the users file of the requested (type, reach), whole,
  only for a pair of a published entry (is_published true; missing is
  false; a reach compared as the number it is, 31.0 that of 31), else
  refused (a request without a reach too).

Versions differ by the switches of VERSIONS only.
"""
import dataclasses
from typing import Optional

from . import leaf, publication

MIN_VALUE = 100
DIGITS = 3
MIN_SEEDS = 10
# The segments the model takes as features: this many of the most frequent.
MODEL_SEGMENTS = 200
# The values of a demographics column that are features at most.
COLUMN_LEVELS = 50
SIZE_STEP = publication.AUDIENCE_STEP
REACH_LEVELS = range(1, 31)
DIMENSIONS = ("segment", "age", "gender")
STATISTICS = ("affinity_ratio", "share_in_overlap", "share_in_addressable_audience", "addressable_audience_size",
              "count_users_overlap")
NOT_PUBLISHED = "The requested (audience, reach) is not in the list of published audiences"


def reach_refused(audience_type):
    return f"The reach of the activated lookalike audience {audience_type!r} is not a number"


@dataclasses.dataclass(frozen=True)
class Version:
    """What tells a lookalike room's version from the others."""

    # The insights' counts: noised (compute version 3) or rounded down to a step.
    noised: bool
    round_counts_to: Optional[int]
    # The true overlap an audience needs for its insights (the flat rooms v0 ask none).
    min_overlap: int
    # The overlap node's counts: rounded down to this step (flat room v0), of
    # the form {"audience_types": ...} (the flat rooms' entry point) or
    # {"audiences": ...} (compute versions 2 and 3).
    overlap_step: Optional[int]
    flat_overlap: bool
    # The validation refuses repeated rows of the audiences (flat rooms v0, v1).
    unique_audience_rows: bool
    # Debug mode and the model evaluation (compute version 1 on).
    switches: bool


def _rounded(min_overlap=150, overlap_step=None, flat_overlap=True, unique=False, switches=False):
    return Version(False, 100, min_overlap, overlap_step, flat_overlap, unique, switches)


VERSIONS = {
    "flat-v0": _rounded(min_overlap=0, overlap_step=100, unique=True),
    "flat-v1": _rounded(unique=True),
    "flat-v2": _rounded(),
    "compute-v0": _rounded(),
    "compute-v1": _rounded(switches=True),
    "compute-v2": _rounded(flat_overlap=False, switches=True),
    "compute-v3": Version(True, None, 150, None, False, False, True),
}


# ---- the tables


@dataclasses.dataclass
class Tables:
    matching: list
    segments: list
    demographics: dict
    embeddings: dict
    audiences: list
    audience_rows_read: int
    # The sets and value holders of the tables, made once (truth, value_holders).
    made: dict = dataclasses.field(default_factory=dict, repr=False, compare=False)


def _distinct(rows):
    return list(dict.fromkeys(rows))


def rows_of(data, width=None, keyed=True):
    """The rows of a leaf's bytes (text: its UTF-8 bytes), which the rule
    must accept."""
    rows = leaf.read_leaf(data.encode() if isinstance(data, str) else data, width, keyed)
    assert not isinstance(rows, leaf.Refused), rows
    return rows


def read_tables(leaves):
    """The tables of the uploads ({leaf name: bytes or text})."""
    demographics = {}
    for user, age, gender in rows_of(leaves.get("demographics", b""), 3):
        demographics.setdefault(user, (age, gender))
    embeddings = {}
    for row in rows_of(leaves.get("embeddings", b"")):
        embeddings.setdefault(row[:2], row[2:])
    audiences = rows_of(leaves["audiences"], 2)
    return Tables(matching=_distinct(r for r in rows_of(leaves["matching"], 2) if r[1] is not None),
                  segments=_distinct(rows_of(leaves["segments"], 2)), demographics=demographics,
                  embeddings=embeddings, audiences=_distinct(audiences), audience_rows_read=len(audiences))


@dataclasses.dataclass
class Truth:
    """The sets the figures are counted over."""

    relevant: frozenset
    ids: dict        # audience type -> its distinct matching ids
    matched: dict    # audience type -> its matched users
    overlap: dict    # audience type -> its seeds (matched and relevant)
    scored: dict     # audience type with a model -> its scored users


def truth(tables):
    if "truth" not in tables.made:
        tables.made["truth"] = _truth(tables)
    return tables.made["truth"]


def _truth(tables):
    relevant = frozenset(u for u, _ in tables.segments) | frozenset(u for u, _ in tables.embeddings)
    users_of = {}
    for user, matching_id in tables.matching:
        users_of.setdefault(matching_id, set()).add(user)
    ids, matched = {}, {}
    for matching_id, audience_type in tables.audiences:
        ids.setdefault(audience_type, set()).add(matching_id)
        matched.setdefault(audience_type, set()).update(users_of.get(matching_id, ()))
    overlap = {t: frozenset(users & relevant) for t, users in matched.items()}
    scored = {t: relevant - seeds for t, seeds in overlap.items()
              if len(seeds) >= MIN_SEEDS and len(relevant - seeds) >= MIN_SEEDS}
    return Truth(relevant, ids, matched, overlap, scored)


# ---- the overlap node, the ingestion report, the training data


def overlap_file(tables, version):
    """The overlap node's overlap.json (true counts, or the flat room v0's
    rounded down)."""
    t = truth(tables)
    if version.flat_overlap:
        step = version.overlap_step
        return {"audience_types": [
            {"audience_type": a, "advertiser_size": publication.to_step(len(t.ids[a]), step),
             "overlap_size": publication.to_step(len(t.overlap[a]), step)} for a in sorted(t.ids)]}
    return {"audiences": [{"audience_type": a, "audience_size": len(t.ids[a]), "matched_users": len(t.matched[a]),
                           "overlap_size": len(t.overlap[a])} for a in sorted(t.ids)]}


def ingestion_report(tables):
    """The audiences ingestion's report.json: the rows read, ingested and
    dropped (no matching id: none get past the validation; repeated rows)
    and the distinct matching ids of every audience type."""
    t = truth(tables)
    dropped = tables.audience_rows_read - len(tables.audiences)
    return {"num_rows_read": tables.audience_rows_read, "num_rows_ingested": len(tables.audiences),
            "num_rows_dropped": dropped,
            "dropped": [{"reason": "no matching id", "num_rows": 0}, {"reason": "duplicate row", "num_rows": dropped}],
            "audiences": [{"audience_type": a, "num_matching_ids": len(t.ids[a])}
                          for a in sorted(t.ids, key=publication.by_type)]}


def seed_sizes(tables):
    return {a: len(s) for a, s in sorted(truth(tables).overlap.items()) if s}


@dataclasses.dataclass
class Features:
    """What the model's features are made of. `segments`: those that are
    features whatever the order among equally frequent ones, `cut`: those
    of which the rest of the MODEL_SEGMENTS are taken (`taken` of them);
    `embedding_values`: the values of an embeddings row; `levels`: the
    demographics values one-hot, by column."""

    segments: frozenset
    cut: frozenset
    taken: int
    embedding_values: int
    levels: dict


def model_features(tables):
    """The sources of the model's features, by the rules: the MODEL_SEGMENTS
    most frequent segments (a segment's frequency the users that hold it;
    a missing segment is none), every embedding value, every age and every
    gender of the demographics that count."""
    holders = {}
    for user, segment in tables.segments:
        if segment is not None:
            holders.setdefault(segment, set()).add(user)
    frequency = {segment: len(users) for segment, users in holders.items()}
    if len(frequency) <= MODEL_SEGMENTS:
        surely, cut, taken = frozenset(frequency), frozenset(), 0
    else:
        last = sorted(frequency.values(), reverse=True)[MODEL_SEGMENTS - 1]
        surely = frozenset(s for s, n in frequency.items() if n > last)
        cut = frozenset(s for s, n in frequency.items() if n == last)
        taken = MODEL_SEGMENTS - len(surely)
    widths = {len(values) for values in tables.embeddings.values()}
    assert len(widths) <= 1, widths
    # Of a column's values (those of the rows that count, of every user of
    # the table), the first COLUMN_LEVELS in their characters' order.
    levels = {column: set(sorted({values[k] for values in tables.demographics.values()} - {None})[:COLUMN_LEVELS])
              for k, column in enumerate(("age", "gender"))}
    return Features(surely, cut, taken, next(iter(widths), 0), levels)


def training_data(tables):
    """What training_data.json states besides its features: the scopes the
    embeddings are averaged over and every audience's seeds."""
    return {"scopes": {scope for _, scope in tables.embeddings} - {None}, "seed_sizes": seed_sizes(tables)}


def check_training_data(published, tables):
    """A room's training_data.json against the rules: its keys, every
    feature named once and made of one source, the sources those of
    `model_features` (the segments among the most frequent, each embedding
    value, each demographics value), the scopes and the seeds."""
    assert set(published) == {"features", "scopes", "seed_sizes"}, sorted(published)
    expected = training_data(tables)
    assert set(published["scopes"]) == expected["scopes"] and len(published["scopes"]) == len(expected["scopes"])
    assert published["seed_sizes"] == expected["seed_sizes"], published["seed_sizes"]
    names = [feature["feature"] for feature in published["features"]]
    assert all(isinstance(n, str) for n in names) and len(set(names)) == len(names), names
    sources = {}
    for feature in published["features"]:
        (source,) = set(feature) - {"feature"}
        sources.setdefault(source, []).append(feature[source])
    features = model_features(tables)
    segments = sources.pop("segment", [])
    assert len(set(segments)) == len(segments), segments
    assert features.segments <= set(segments) and set(segments) - features.segments <= features.cut and \
        len(set(segments) - features.segments) == features.taken, sorted(segments)
    embedding = sources.pop("embedding", [])
    assert sorted(embedding) == list(range(features.embedding_values)), embedding
    for column, levels in features.levels.items():
        shown = sources.pop(column, [])
        assert len(set(shown)) == len(shown) and set(shown) == levels, (column, shown, sorted(levels))
    assert not sources, sorted(sources)


def feature_values(tables, features):
    """The training data's rows by the rules, for the features as
    training_data.json names them (`features`): {feature name: [its value
    for each relevant user, in user id order]}. A segment's feature is 1
    where the user holds it, else 0; an embedding value's the average over
    the user's scopes of that value (a user with one scope: its own; a user
    without embeddings: 0); an age's or a gender's 1 where the demographics
    row that counts holds it, else 0."""
    users = sorted(truth(tables).relevant)
    held = set(tables.segments)
    scopes = {}
    for (user, _), values in tables.embeddings.items():
        scopes.setdefault(user, []).append([float(v) for v in values])
    averages = {u: [sum(column) / len(rows) for column in zip(*rows)] for u, rows in scopes.items()}
    demographics = {u: dict(zip(("age", "gender"), values)) for u, values in tables.demographics.items()}
    columns = {}
    for feature in features:
        (source,) = set(feature) - {"feature"}
        value = feature[source]
        if source == "segment":
            column = [float((u, value) in held) for u in users]
        elif source == "embedding":
            column = [averages[u][value] if u in averages else 0.0 for u in users]
        else:
            column = [float(demographics.get(u, {}).get(source) == value) for u in users]
        columns[feature["feature"]] = column
    return users, columns


# The points a published ROC curve keeps at most.
ROC_POINTS = 101


def check_roc(entry, what):
    """A "ROC_CURVE" evaluation, whole, against what its own figures fix:
    {"auc", "roc_curve"}, the curve's points (false positive rate, true
    positive rate) pairs of floats from (0, 0) to (1, 1), rising in both,
    at most ROC_POINTS; the AUC a float to 6 places, the curve's area
    where the curve is whole (fewer points than the most), and within what
    the points left out can move it where it was thinned (between two kept
    points the curve stays in their rectangle: half its area either way)."""
    assert set(entry) == {"auc", "roc_curve"}, (what, sorted(entry))
    curve, auc = entry["roc_curve"], entry["auc"]
    assert isinstance(auc, float) and auc == round(auc, 6), (what, auc)
    assert all(type(p) is list and len(p) == 2 and all(isinstance(v, float) for v in p) for p in curve), what
    assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0] and 2 <= len(curve) <= ROC_POINTS, (what, len(curve))
    assert all(a[0] <= b[0] and a[1] <= b[1] for a, b in zip(curve, curve[1:])), what
    area = sum((b[0] - a[0]) * (a[1] + b[1]) / 2 for a, b in zip(curve, curve[1:]))
    slack = 0.0 if len(curve) < ROC_POINTS else sum((b[0] - a[0]) * (b[1] - a[1]) / 2 for a, b in zip(curve, curve[1:]))
    assert abs(auc - area) <= slack + 5e-7 + 1e-12, (what, auc, area, slack)


# ---- insights


@dataclasses.dataclass
class Counts:
    """The true counts of one insights step: the relevant users, each
    value's relevant users, and per audience (type, reach) its overlap and
    the users of its overlap per value."""

    total: int
    base: dict
    audiences: dict
    demographics: bool


def value_holders(tables):
    """{(dimension, value): its relevant users}; missing values left out."""
    if "holders" in tables.made:
        return tables.made["holders"]
    relevant = truth(tables).relevant
    holders = tables.made["holders"] = {}
    for user, segment in tables.segments:
        if segment is not None and user in relevant:
            holders.setdefault(("segment", segment), set()).add(user)
    for user, (age, gender) in tables.demographics.items():
        if user not in relevant:
            continue
        for dimension, value in (("age", age), ("gender", gender)):
            if value is not None:
                holders.setdefault((dimension, value), set()).add(user)
    return holders


def insight_counts(tables, audiences):
    """The true counts of the insights of `audiences` ({(type, reach): its
    users}): an audience is listed with users in its overlap."""
    relevant = truth(tables).relevant
    holders = value_holders(tables)
    listed = {}
    for key, users in audiences.items():
        inside = frozenset(users) & relevant
        if inside:
            listed[key] = (len(inside), {v: len(h & inside) for v, h in holders.items() if h & inside})
    return Counts(len(relevant), {v: len(h) for v, h in holders.items()}, listed, bool(tables.demographics))


def consentless_audiences(tables):
    return {(a, None): users for a, users in truth(tables).matched.items()}


def audience_order(key):
    """Where an audience (type, reach) stands in both insights files, by
    the rooms' description: "by type (by name, an audience without a type
    after the named ones), then by reach (the advertiser's own, reach null,
    first, then by number)"."""
    audience_type, reach = key
    return (audience_type is None, audience_type or "", reach is not None, reach or 0)


def figure_keys(counts, version):
    """Every count the insights of `counts` may publish, with its true count:
    {key: count}, key ("total",), ("size", type, reach), ("base", dimension,
    value) or ("overlap", type, reach, dimension, value)."""
    keys = {("total",): counts.total}
    for (audience_type, reach), (size, values) in counts.audiences.items():
        keys[("size", audience_type, reach)] = size
        if size < version.min_overlap:
            continue
        for (dimension, value), n in values.items():
            keys[("overlap", audience_type, reach, dimension, value)] = n
            keys[("base", dimension, value)] = counts.base[(dimension, value)]
    return keys


def insights_files(counts, version, published):
    """(segments.json, overlap.json) of an insights step whose counts are
    published as `published` ({figure key: published count}, figure_keys'
    keys; a value's count absent: not shown), each sentence of the rooms'
    description in turn:

    - "An audience whose true overlap is below `min_overlap_size_in_statistics`
      gets no aggregation": the large audiences are those at the minimum;
    - "a value is shown when its published count in the overlap is at least
      `min_postmatch_postround_segment_size`" (MIN_VALUE), and "an
      aggregation without a value shown is not listed";
    - "shares and affinity come from the published counts, rounded to
      `round_floats_to` digits": the share in the overlap of the audience's
      published size, in the addressable audience of its published size,
      the affinity the ratio of the two before they are written;
    - the layout: per audience {"audience_type", "reach", "aggregations"},
      an aggregation {"id", "aggregation": [{"column", "possible_values"}],
      "audience_type", "columns", "rows"}, its values shown in their text
      order, a row the columns' figures; overlap.json per audience
      {"audience_type", "reach", "too_small"} and, when large, its
      published "overlap_size", then the published addressable size and the
      minimum; the audiences in `audience_order`."""
    addressable = published[("total",)]
    large = {audience for audience, (size, _) in counts.audiences.items() if size >= version.min_overlap}

    shown = {}  # (audience, dimension) -> the values shown
    for figure, count in published.items():
        if figure[0] == "overlap" and figure[1:3] in large and count >= MIN_VALUE:
            shown.setdefault((figure[1:3], figure[3]), []).append(figure[4])

    def shown_values(audience, dimension):
        return sorted(shown.get((audience, dimension), ()), key=str)

    def row(audience, dimension, value):
        in_overlap = published[("overlap", *audience, dimension, value)]
        in_addressable = published[("base", dimension, value)]
        of_overlap = publication.share_of(in_overlap, published[("size", *audience)])
        of_addressable = publication.share_of(in_addressable, addressable)
        figures = {"affinity_ratio": publication.written(publication.ratio_of_shares(of_overlap, of_addressable),
                                                         DIGITS),
                   "share_in_overlap": publication.written(of_overlap, DIGITS),
                   "share_in_addressable_audience": publication.written(of_addressable, DIGITS),
                   "addressable_audience_size": in_addressable, "count_users_overlap": in_overlap}
        return [value, *(figures[name] for name in STATISTICS)]

    def aggregation(audience, dimension, values):
        return {"id": dimension, "aggregation": [{"column": dimension, "possible_values": values}],
                "audience_type": audience[0], "columns": [dimension, *STATISTICS],
                "rows": [row(audience, dimension, value) for value in values]}

    listed = sorted(counts.audiences, key=audience_order)
    segments = {"audiences": [
        {"audience_type": audience[0], "reach": audience[1], "aggregations": [
            aggregation(audience, dimension, values) for dimension in DIMENSIONS
            for values in [shown_values(audience, dimension)] if values]}
        for audience in listed]}
    overlap = {"audiences": [
        {"audience_type": audience[0], "reach": audience[1], "too_small": audience not in large,
         **({"overlap_size": published[("size", *audience)]} if audience in large else {})} for audience in listed],
        "addressable_audience_size": addressable, "min_overlap_size": version.min_overlap}
    return segments, overlap


def rounded_counts(counts, version):
    """The published counts of a room that rounds them down."""
    return {k: publication.to_step(n, version.round_counts_to) for k, n in figure_keys(counts, version).items()}


def shown_counts(segments, overlap):
    """The counts the files show, by figure key (for a room that noises
    them: their draws are these less the true counts)."""
    shown = {("total",): overlap["addressable_audience_size"]}
    for entry in overlap["audiences"]:
        if "overlap_size" in entry:
            shown[("size", entry["audience_type"], entry["reach"])] = entry["overlap_size"]
    for audience in segments["audiences"]:
        for aggregation in audience["aggregations"]:
            for value, _, _, _, in_base, count in aggregation["rows"]:
                shown[("overlap", audience["audience_type"], audience["reach"], aggregation["id"], value)] = count
                shown[("base", aggregation["id"], value)] = in_base
    return shown


# ---- the activated audiences


def activated_pairs(activated):
    """The distinct (type, reach) of the activation file's entries, in order."""
    return list(dict.fromkeys((a["audience_type"], a["reach"]) for a in activated["activated_audiences"]))


def published_pairs(activated):
    return {(a["audience_type"], a["reach"]) for a in activated["activated_audiences"] if a.get("is_published") is True}


def created_lists(tables, activated):
    """activated_audience_users.json of create_activated_audiences."""
    scored = truth(tables).scored
    return {"activated_audiences": [
        {"audience_type": t, "reach": r, "users_file": f"users_{k:03d}.csv",
         "size": publication.at_least_percent(len(scored.get(t, ())), r)}
        for k, (t, r) in enumerate(activated_pairs(activated), 1)]}


def audience_sizes(tables):
    scored = truth(tables).scored
    return {"audience_sizes": [
        {"audience_type": t, "audience_sizes": [
            {"reach": r, "size": publication.to_step(publication.at_least_percent(len(scored[t]), r), SIZE_STEP)}
            for r in REACH_LEVELS]} for t in sorted(scored)]}


def activated_view(activated, published_only):
    entries = activated.get("activated_audiences") or []
    if published_only:
        entries = [a for a in entries if a.get("is_published") is True]
    return {"advertiser_manifest_hash": activated.get("advertiser_manifest_hash"), "activated_audiences": entries}


def modelled_view(insights, activated):
    published = published_pairs(activated)
    return {"audiences": [a for a in insights["audiences"] if (a["audience_type"], a["reach"]) in published]}


def retrieval(requested, activated, lists):
    """The users file the retrieval of `requested` ({"audienceType",
    "reach"}) copies, or NOT_PUBLISHED."""
    pair = (requested["audienceType"], requested["reach"])
    if pair not in published_pairs(activated):
        return NOT_PUBLISHED
    return next(e["users_file"] for e in lists["activated_audiences"] if (e["audience_type"], e["reach"]) == pair)

