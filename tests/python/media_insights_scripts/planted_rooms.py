"""What the media insights room runs and switch runs share: the uploads
(made once per test process: planted rows and rows generated from the seed
of enclave/generated.py), the reference of what a room publishes on them
(enclave/reference/media_insights.py), the tables a node wrote, and the
checks of what a room activates.

The planted publisher users u0..u449 have segments, embeddings and
demographics, and carry the sports pattern (the segment "s_sport" and
embeddings around 1.0); every tenth user also has a row with an empty
segment, and so do u0..u139, whose first demographics row holds no age and
no gender (UNDESCRIBED: as many as a value needs to be shown, so that a
missing value kept shows). The publisher's users w0..w49 have embeddings
(around -1.0, the garden pattern) and demographics but no segments:
relevant users, scored by every model, outside the insights. The
publisher's users p0..p299 are matched only: no segments or embeddings, and
p0..p99 a demographics row (users that are not relevant). Some users have
two matching ids: every fourth of u0..u299 two ids of "sports", u301 two
of "at149", u1, u8, .., u64 (of "sports", "tu<i>") and p0..p9 a second id that no
audience holds; the others one. Every other user of u0..u299 has a second
demographics row (age "35-44", which no first row has, and the gender
"m"): the first row of a user counts.

The generated users (GENERATED: their numbers fixed, their ids' forms,
values and rows' order drawn from the seed) make every set a figure is
taken over unlike the others, each by more users than the noise of a
count hides (check_sets_apart: of "sports" and of the base, every two of
POPULATIONS differ in size by figures.SET_GAP or more, 63 in every room). In
"sports": "gb" users with segments and embeddings and no demographics (so
that a share over the users with demographics shows); "gc" with
embeddings and demographics and no segments (seeds of the lookalike
models, not in the insights), "gd" matched only (in the overlap, no
seeds: the seed sizes of the versions' rules differ by them), "ge" whose
only segments row holds none (users with segments, without a value),
"gx" two users of one matching id, and the first id of every pair of
generated.IDS_APART (user id and matching id alike; the second is matched
outside "sports"). Outside every audience, with the garden pattern: "gu"
relevant users without a matching row (most with segments and no
demographics: as many as keep the users with segments, those with a value
and the matched ones among them apart; the others 25 to 34 years old men)
and
"gn" whose matching row holds no id (in the base and scored, in no
exclusion list). The ids of IDS_APART are segments too, each held as a
noise segment is (values a comparison tells apart, and noised figures).
The leaves are written in every form the leaf rule reads alike
(enclave/generated.leaf_text), with repeated rows.

The advertiser's audiences:

- "sports": u0..u299 (by 375 ids), the generated users above and 90 ids the
  publisher does not have (its size over the ids the publisher has, or
  their users, 90 or more away: a share of about 0.8 moves by more than
  its noise allows);
- "at150" (u300..u449, the users with the pattern outside "sports") and
  "at149" (all but the last of them): one exactly at the minimum overlap
  of the statistics, one just below it, in the overlap and in the insights
  alike; "at149" has as many ids as the minimum (one of its users two of
  them), so that an overlap counted by ids instead of users shows it;
- "few9": nine relevant users, a seed short of a lookalike model (its
  fewest seeds, and one more, test_media_insights_work.py), and 141 of
  p100..p299 (none with demographics): at the minimum in the overlap, far below it in the insights
  (which count the users with segments), seed sizes of the two rules far
  apart;
- "mix300": u150..u449, half of "sports" and all of "at150": a third
  audience of the insights, modelled;
- "o00".."o58": 150 to 299 of the users p0..p299 each (from p100 on)
  and 80 to 83 ids nobody has (OVERLAP_ONLY_UNMATCHED: a size counted over
  their users shows in their share). They show in the overlap statistics, two noised sizes each,
  and nowhere else: no seeds for a model, no users with segments for the
  insights. With them the upload has 64 audience types, the most that the
  Spark rooms count in the overlap's own write (and, in the uploads of the
  runs that ask which audiences are offered and nothing else, "gnone" of
  ids nobody has).

The segments put every value of the insights on the side of each minimum
value size (100 before version 4, 50 from it) that it is meant for:

- "n00".."n146", the noise figures: 259 to 274 users of "sports", 130 to 137
  of "at150", far above both minimums and far enough below the audiences'
  sizes that the noise decides neither their publication nor a share
  capped at 1; the first of them are texts of blanks (BLANKS: spaces, a
  tab, a mix), values as any other, which a value trimmed or dropped for
  its blanks shows;
- "e<c>_<k>", the edges: c users of "sports" and c // 2 of "at150" (fifteen
  values each of 45 and 55 around 50, seven each of 90 and 110 around 100),
  so that a minimum moved by a fifth shows or hides most of them;
- "x100_<k>" and "x50_<k>": exactly as many users of "at150" as each
  minimum, 30 values each (AT_MINIMUM), and the same share of "sports";
- "s_rare": 10 users of "sports", below every minimum and the least
  frequent of more segments than the models take (MAX_SEGMENT_FEATURES).

The demographics (by each user's first row a tenth of the users 25 to 34
years old, one in fifteen men) are as far from both minimums in every
audience; the second rows' age would be shown in "sports" by every minimum.
The ages of the users outside the insights are more than the models take
(reference.MAX_DEMOGRAPHIC_LEVELS): p0..p99 two each of "a00".."a49", and
w0..w49 ten each of "b0".."b4", which sort after them and are the more
frequent, so that the features taken by count, of the relevant users'
values or all of them, differ from the first values in order.
Fewer than 800 users have segments, so that the shares in the base, to
their digits, tell their noised number. The users of "sports" are scored on
the 360 other relevant users, so that its lookalike audience of reach 55
holds exactly 198 of them (the binary product 360 * 0.55 is
198.00000000000003; 55 is the one whole reach of 360 users so). Each kind of
segment is held by the first users of a drawn order of each audience's
users, and the other figures are the same share of every audience: nothing
but the pattern tells the lookalike models the users of "at150" from those
of "sports", whose model is to find them.

Forms the rooms cannot meet: the audiences' leaf holds no blank line, no
byte-order mark, no row without its matching id or audience type and no
line ended by "\\r" alone, which the audiences' validation, before any
computation, refuses or reads otherwise than the leaf rule.
"""
import contextlib
import functools
import itertools
import json
import math
import random
import sqlite3

import pandas as pd

from enclave import figures, generated, strict_json
from enclave.planted import parquet_embeddings, planted_rows, sqlite_embeddings
from enclave.reference import media_insights as reference
from enclave.reference import publication

VERSIONS = ["v0", "v1", "v2", "v3", "v4", "v5"]
# The versions that keep their tables in SQLite databases (the others in
# Parquet files of the Spark session).
SQLITE = {v for v, traits in reference.VERSIONS.items() if traits.tables == "sqlite"}

USERS = 450
SPORTS, AT150, AT149 = range(0, 300), range(300, 450), range(300, 449)
SIGNAL = AT150  # outside "sports", with its pattern
PATTERN = range(0, USERS)
UNMATCHED = 90
PLAIN_USERS = 300
OVERLAP_ONLY = [f"o{k:02d}" for k in range(59)]
NOISE_SEGMENTS = 147  # with the values of IDS_APART and AT_MINIMUM[100] and "s_sport", exactly MAX_SEGMENT_FEATURES segments above the rest
# An audience of the planted users across "sports" and "at150" (u150..u449):
# a third audience whose insights show the noise segments, so that the
# insights of a run hold enough groups and draws for the noise checks.
MIXED, MIXED_USERS = "mix300", range(150, 450)
# The users with embeddings and no segments, and the plain users with a
# demographics row.
EMBEDDED_ONLY = 50
PLAIN_DESCRIBED = range(0, 100)
# The users with a second matching id in their audience, and those with
# one that no audience holds (u..., and p...).
TWO_IDS = {"sports": range(0, SPORTS.stop, 4), "at149": [AT149.start + 1]}
SECOND_ID_UNUSED, PLAIN_SECOND_ID_UNUSED = range(1, 70, 7), range(0, 10)
# The users with a second demographics row, and its values.
SECOND_DEMOGRAPHICS = range(0, SPORTS.stop, 2)
SECOND_ROW = ("35-44", "m")
# The users of "sports" whose first demographics row holds no age and no
# gender and who have an empty segment too: as many as a value needs to be
# shown, so that a missing value kept shows.
UNDESCRIBED = range(0, 140)
# The noise segments that are texts of blanks (a value each, as its table
# holds it), by their number.
BLANKS = {0: "  ", 1: "\t", 2: " \t "}


def noise_segment(j):
    return BLANKS.get(j, f"n{j:02d}")


# The ages outside the insights (past the features' first values).
def plain_age(i):
    return f"a{i // 2:02d}"


def embedded_age(i):
    return f"b{i // 10}"
# The reach of an activated lookalike audience of "sports": exactly 198 of
# its 360 scored users, where the binary product is above 198 (the other
# reaches are drawn, test_media_insights_room_runs.py).
REACH = 55
SCORED_OF_SPORTS = 360
# The generated users: their groups and numbers ("gu": the first
# GU_SEGMENTS with segments, the others with embeddings only).
GENERATED = {"gb": 65, "gc": 196, "gd": 65, "ge": 66, "gx": 2, "gu": 137, "gn": 3, "gf": 9}
GU_SEGMENTS = 126
FEW = "few9"  # of the "gf" users: a seed fewer than a lookalike model needs
APART_HOLDERS = range(130, 138)  # the users of "at150" holding a segment of IDS_APART


def noise_holders(j):
    """How many users of "sports" and "at150" hold the noise segment j: the
    same share of each."""
    in_at150 = 130 + 3 * j % 8
    return 2 * in_at150 - j % 2, in_at150


# The edges' true counts in "sports", and how many values of each.
EDGES = {45: 15, 55: 15, 90: 7, 110: 7}
# Values held by exactly as many users of "at150" as each minimum value
# size: enough that some are shown at exactly it, in the two runs of the
# insights of a version (each is with chance 0.22: all 60 not, with a chance
# of 3e-7).
AT_MINIMUM = {100: 30, 50: 30}
RARE = range(0, 10)
# The rooms' minimums: the overlap (true count) and the value size (noised
# count) of the insights, by version, and the digits of their shares.
MIN_OVERLAP = reference.MIN_OVERLAP
MIN_VALUE = {v: traits.min_value for v, traits in reference.VERSIONS.items()}
DIGITS = reference.DIGITS


# The ids that no user has of each overlap-only audience, at the least:
# enough that its size counted over its users (or the ids they hold) in
# place of its ids moves its hidden share, capped at 1, beyond the noise.
OVERLAP_ONLY_UNMATCHED = 80


def overlap_only_users(k):
    """The users of the overlap-only audience k (from p100 on: those
    without demographics first), and its number of ids no user has."""
    return [(100 + 5 * k + t) % PLAIN_USERS for t in range(150 + 37 * k % 150)], OVERLAP_ONLY_UNMATCHED + k % 4


def _features(rng, user, pattern, segments=True, embeddings=True):
    """Segment and embeddings rows of a generated user with the sports or
    the garden pattern."""
    rows = {"segments": [], "embeddings": []}
    if segments:
        rows["segments"] = [(user, "s_sport" if pattern else "s_garden")]
        rows["segments"] += [(user, f"s_{k}") for k in rng.sample(range(5), 2)]
    if embeddings:
        centre = 1.0 if pattern else -1.0
        rows["embeddings"] = [(user, "web", f"{centre + rng.gauss(0, 0.5):.4f}", f"{rng.gauss(0, 1):.4f}")]
    return rows


def _generated(rng):
    """The generated users' rows ({table: rows}), audience rows and users
    of "sports"."""
    tables = {"matching": [], "segments": [], "embeddings": [], "demographics": []}
    audiences = []

    def add(rows):
        for name, found in rows.items():
            tables[name] += found

    def user(group, i, sports=False, **kinds):
        name = f"{group}{i}"
        add(_features(rng, name, sports, **kinds))
        return name

    for i in range(GENERATED["gb"]):
        user("gb", i, sports=True)
    for i in range(GENERATED["gc"]):
        name = user("gc", i, sports=True, segments=False)
        tables["demographics"].append((name, "18-24", "f"))
    for i in range(GENERATED["ge"]):
        tables["segments"].append((f"ge{i}", None))
    for i in range(GENERATED["gx"]):
        user("gx", i, sports=True)
        tables["demographics"].append((f"gx{i}", "18-24", "f"))
        tables["matching"].append((f"gx{i}", "gxm"))
    in_sports = [f"{g}{i}" for g in ("gb", "gc", "gd", "ge") for i in range(GENERATED[g])]
    tables["matching"] += [(u, u + "m") for u in in_sports]
    audiences += [(u + "m", "sports") for u in in_sports] + [("gxm", "sports")]
    # Ids a comparison tells apart: the first of each pair in "sports", the
    # second matched outside it; each its own matching id too.
    for first, second in generated.IDS_APART:
        for name, sports in ((first, True), (second, False)):
            add(_features(rng, name, sports))
            tables["demographics"].append((name, "18-24", "f"))
            tables["matching"].append((name, name))
        audiences.append((first, "sports"))
    for i in range(GENERATED["gu"]):
        user("gu", i, segments=i < GU_SEGMENTS)
        if i >= GU_SEGMENTS:
            tables["demographics"].append((f"gu{i}", "25-34", "m"))
    for i in range(GENERATED["gn"]):
        user("gn", i)
        tables["matching"].append((f"gn{i}", None))
    for i in range(GENERATED["gf"]):
        user("gf", i)
        tables["matching"].append((f"gf{i}", f"gfm{i}"))
    audiences += [(f"gfm{i}", FEW) for i in range(GENERATED["gf"])]
    audiences += [(f"q{i}", FEW) for i in range(100, 100 + MIN_OVERLAP - GENERATED["gf"])]
    return tables, audiences, in_sports


@functools.lru_cache(maxsize=None)
def _upload():
    rng = generated.rng("media_insights")
    planted = planted_rows(USERS, PATTERN.stop, seed=7, missing_segments=True)
    segments = [(u, s or None) for u, s in planted["segments"] if s in ("s_sport", "s_garden", "")]
    segments += [(f"u{i}", "s_rare") for i in RARE] + [(f"u{i}", None) for i in UNDESCRIBED]
    order = random.Random(11)
    noise_order = [order.sample(group, len(group)) for group in (SPORTS, AT150)]
    edge_order = [order.sample(group, len(group)) for group in (SPORTS, AT150)]
    for j in range(NOISE_SEGMENTS):
        holders = sorted(i for users, count in zip(noise_order, noise_holders(j)) for i in users[:count])
        segments += [(f"u{i}", noise_segment(j)) for i in holders]
    for count, values in EDGES.items():
        users = sorted([*edge_order[0][:count], *edge_order[1][:count // 2]])
        for k in range(values):
            segments += [(f"u{i}", f"e{count}_{k}") for i in users]
    demographics = [(f"u{i}", None, None) if i in UNDESCRIBED else
                    (f"u{i}", "18-24" if i % 10 < 9 else "25-34",
                     None if i in AT149 and i % 25 == 0 else ("f" if i % 15 < 14 else "m")) for i in range(USERS)]
    # Rows of users that have no segments: no user of the insights.
    demographics += [(f"w{i}", embedded_age(i), "f") for i in range(EMBEDDED_ONLY)]
    demographics += [(f"p{i}", plain_age(i), "f") for i in PLAIN_DESCRIBED]
    embeddings = planted["embeddings"] + [(f"w{i}", "web", f"{order.gauss(-1.0, 0.5):.4f}", f"{order.gauss(0, 1):.4f}")
                                          for i in range(EMBEDDED_ONLY)]
    matching = planted["matching"] + [(f"w{i}", f"v{i}") for i in range(EMBEDDED_ONLY)]
    matching += [(f"p{i}", f"q{i}") for i in range(PLAIN_USERS)]
    matching += [(f"u{i}", f"t{i}") for users in TWO_IDS.values() for i in users]
    matching += [(f"u{i}", f"tu{i}") for i in SECOND_ID_UNUSED] + [(f"p{i}", f"r{i}") for i in PLAIN_SECOND_ID_UNUSED]
    audiences = [(f"m{i}", "sports") for i in SPORTS] + [(f"x{i}", "sports") for i in range(UNMATCHED)]
    audiences += [(f"m{i}", "at150") for i in AT150] + [(f"m{i}", "at149") for i in AT149]
    audiences += [(f"m{i}", MIXED) for i in MIXED_USERS]
    audiences += [(f"t{i}", audience_type) for audience_type, users in TWO_IDS.items() for i in users]
    for k, audience_type in enumerate(OVERLAP_ONLY):
        users, unmatched = overlap_only_users(k)
        audiences += [(f"q{i}", audience_type) for i in users]
        audiences += [(f"y{k}_{t}", audience_type) for t in range(unmatched)]
    extra, extra_audiences, in_sports = _generated(rng)
    audiences += extra_audiences
    # The values of AT_MINIMUM and those of IDS_APART, held as the noise
    # segments are: of each audience the same share, by users with
    # demographics (so that a count over them is the count over all; in
    # "sports" the values of the lower minimum are then above the higher).
    pool = [f"u{i}" for i in SPORTS] + [u for u in in_sports if u.startswith("gx")]
    pool += [first for first, _ in generated.IDS_APART]

    def held(value, in_sports, in_at150):
        holders = rng.sample(pool, in_sports) + [f"u{i}" for i in rng.sample(AT150, in_at150)]
        return [(u, value) for u in sorted(holders)]

    for count, values in AT_MINIMUM.items():
        for k in range(values):
            segments += held(f"x{count}_{k}", round(count * len(pool) / len(AT150)), count)
    for value in (v for pair in generated.IDS_APART for v in pair):
        in_at150 = rng.choice(APART_HOLDERS)
        segments += held(value, round(in_at150 * len(pool) / len(AT150)), in_at150)
    rows = {"matching": matching + extra["matching"], "segments": segments + extra["segments"],
            "embeddings": embeddings + extra["embeddings"], "demographics": demographics + extra["demographics"]}
    # Every other user of u0..u299 has a second demographics row, after
    # every first one; some users a second row of a scope (the first counts)
    # or of another scope (averaged), some rows repeated.
    rows["demographics"] += [(f"u{i}", *SECOND_ROW) for i in SECOND_DEMOGRAPHICS]
    rows["embeddings"] += [(f"u{i}", "web", "0.5", None) for i in rng.sample(range(USERS), 20)]
    rows["embeddings"] += [(f"u{i}", "app", f"{rng.gauss(0, 1):.4f}", None) for i in rng.sample(range(USERS), 30)]
    for name, repeated in (("matching", 40), ("segments", 300)):
        rows[name] += rng.sample(rows[name], repeated)
        rng.shuffle(rows[name])
    audiences += rng.sample(audiences, 40)
    rng.shuffle(audiences)
    return rows, audiences


def upload_rows():
    """The publisher's tables "matching", "segments", "embeddings" and
    "demographics" as rows of text (a missing value None)."""
    return _upload()[0]


def audience_rows():
    """The advertiser's audiences: (matching id, audience type) rows."""
    return _upload()[1]


@functools.lru_cache(maxsize=None)
def leaves():
    """The uploads as the enclave's leaves hold them: the publisher's in
    every form the leaf rule reads alike, the advertiser's in those its
    validation passes on unchanged."""
    rng = generated.rng("media_insights/leaves")
    data = {name: generated.leaf_text(rows, rng, bom=name == "segments", short_rows=True)
            for name, rows in upload_rows().items()}
    data["audiences"] = generated.leaf_text(audience_rows(), rng, blank_lines=False, line_ends=False)
    return data


# An audience of ids nobody has (no overlap: offered for nothing), in the
# uploads of the runs that offer audiences without the insights' 64 types.
NO_OVERLAP = "gnone"


@functools.lru_cache(maxsize=None)
def leaves_with_no_overlap():
    """The uploads with the audience NO_OVERLAP added."""
    data = dict(leaves())
    data["audiences"] += "".join(f"gz{k},{NO_OVERLAP}\n" for k in range(3)).encode()
    return data


@functools.lru_cache(maxsize=None)
def room_reference(version, no_overlap=False):
    """The reference of a room of `version` over the uploads (with
    NO_OVERLAP's audience)."""
    if version != "v5":
        return room_reference("v5", no_overlap).of_version(version)
    return reference.Room(leaves_with_no_overlap() if no_overlap else leaves(), version)


def sizes_hold():
    """The planted boundaries hold, whatever the seed drew."""
    room = room_reference("v5")
    overlaps = room.overlap_statistics()
    base_size, _, per_audience = room.insights()
    assert overlaps["at150"][1] == per_audience["at150"][0] == MIN_OVERLAP
    assert overlaps["at149"] == (MIN_OVERLAP, MIN_OVERLAP - 1) == (MIN_OVERLAP, per_audience["at149"][0])
    assert len(room.seeds[FEW]) == reference.MIN_SEEDS - 1 and overlaps[FEW][1] == MIN_OVERLAP
    assert len(room.scored["sports"]) == SCORED_OF_SPORTS
    # The most audience types the Spark rooms count in the overlap's own
    # write, one of them too small.
    assert len(room.audiences) == 64 and [t for t, (_, n) in overlaps.items() if n < MIN_OVERLAP] == ["at149"]
    # Few enough users with segments that the shares in the base, to their
    # digits, tell their noised number (figures.decode_shares: one more user
    # moves a share by 1 / 850 at least, more than a rounding's 0.001).
    assert base_size + figures.NOISE_BOUND < 850
    # Every set a figure could be counted over apart from the others, in
    # every room by figures.SET_GAP or more.
    for version in VERSIONS:
        assert check_sets_apart(room_reference(version), ROOM_BOUND[version]) >= figures.SET_GAP, version


# The sets a figure of the overlap or the insights could be counted over:
# of an audience (its ids, those a user holds, its overlap users, and of
# these the relevant ones, those with segments, with a segment value, with
# demographics, with embeddings, with segments and demographics) and of
# the base (the users with segments, with a value, the relevant, the
# matched ones with segments, those with segments and demographics, with
# demographics, with embeddings, the matched users).
POPULATIONS = {
    "audience": ("ids", "matched ids", "overlap", "relevant", "with segments", "with a value", "with demographics",
                 "with embeddings", "with segments and demographics"),
    "base": ("with segments", "with a value", "relevant", "matched with segments", "with segments and demographics",
             "with demographics", "with embeddings", "matched"),
}
# The largest difference of two sets' sizes, or of a value's counts over
# them, that each version's rooms could hide (every one noises its counts
# alike): below figures.SET_GAP, so that a figure counted over the wrong
# set fails with a chance above 0.999.
ROOM_BOUND = {v: figures.SET_GAP - 1 for v in VERSIONS}


def populations(room, audience_type):
    """{name: set} of POPULATIONS, of an audience's ("audience") and of the
    whole room's ("base"), over the reference's tables."""
    demographics, embeddings = set(room.demographics), {u for u, _ in room.embeddings}
    valued = {u for u, s in room.segments if s is not None}
    ids, users = room.audiences[audience_type], room.overlap[audience_type]
    audience = dict(zip(POPULATIONS["audience"], (
        ids, {m for m in ids if m in room.users_of}, users, users & room.relevant, users & room.with_segments,
        users & valued, users & demographics, users & embeddings, users & room.with_segments & demographics)))
    base = dict(zip(POPULATIONS["base"], (
        room.with_segments, valued, room.relevant, room.with_segments & room.matched,
        room.with_segments & demographics, demographics, embeddings, room.matched)))
    return {"audience": audience, "base": base}


def hidden_share_sets(room, audience_type):
    """The sets an audience's overlap share (its overlap of its ids) could
    be counted over in place of its own, by their sizes: {"size": ...} the
    ids the publisher has, the users they match and the pairs of the two
    (an id of two users twice); {"overlap": ...} every other set of
    POPULATIONS["audience"] and those pairs."""
    counts = {name: len(members) for name, members in populations(room, audience_type)["audience"].items()}
    counts["matched pairs"] = sum(len(room.users_of.get(m, ())) for m in room.audiences[audience_type])
    return {"size": {n: counts[n] for n in ("matched ids", "overlap", "matched pairs")},
            "overlap": {n: c for n, c in counts.items() if n != "overlap"}}


def hidden_share_chances(room, min_overlap):
    """{(audience type, "size" or "overlap", set): the chance} with which an
    overlap file of hidden sizes fails where that count of that audience is
    counted over that set (hidden_share_sets) instead: 1 where the overlap
    falls below `min_overlap` (the audience then too small), else that with
    which check_hidden_share fails its share (figures.hidden_share_failing),
    of every audience shown and every set of another size than its own."""
    chances = {}
    for audience_type, (size, overlap) in sorted(room.overlap_statistics().items()):
        if overlap < min_overlap:
            continue
        for which, sets in hidden_share_sets(room, audience_type).items():
            for name, count in sets.items():
                true_size, true_overlap = (count, overlap) if which == "size" else (size, count)
                if (true_size, true_overlap) == (size, overlap):
                    continue
                chances[(audience_type, which, name)] = 1.0 if true_overlap < min_overlap else (
                    figures.hidden_share_failing(size, overlap, true_size, true_overlap, reference.OVERLAP_DIGITS))
    return chances


def check_sets_apart(room, bound):
    """Of "sports", whose users carry every distinction, and of the base:
    every two sets a figure could be counted over differ in size by more
    than `bound` (ROOM_BOUND), and the count of every value the insights
    show (in "sports" or "at150") over any two of them is the same or
    differs by more than that bound too, so that a figure counted over the
    wrong set either does not change or shows. ("at150" and "at149" stand
    at the minimum overlap, their sets alike by design.) Returns the
    smallest difference of the sets' sizes."""
    found = populations(room, "sports")
    closest = []
    for kind, sets in found.items():
        assert not figures.close_sets(sets, bound), (kind, figures.close_sets(sets, bound))
        closest += [abs(len(first) - len(second)) for first, second in itertools.combinations(sets.values(), 2)]
    # A value's holders among any users: a segment's, a first demographics
    # row's value.
    holders = {}
    for user, segment in room.segments:
        if segment is not None:
            holders.setdefault(("segment", segment), set()).add(user)
    for user, (age, gender) in room.demographics.items():
        for dimension, value in (("age", age), ("gender", gender)):
            if value is not None:
                holders.setdefault((dimension, value), set()).add(user)
    _, _, per_audience = room.insights()
    shown = {key for t in ("sports", "at150") for key, n in per_audience[t][1].items()
             if n >= room.traits.min_value}
    for kind, sets in found.items():
        for key in sorted(shown):
            counts = {name: len(holders[key] & users) for name, users in sets.items()
                      if name not in ("ids", "matched ids")}
            for (a, first), (b, second) in itertools.combinations(counts.items(), 2):
                assert first == second or abs(first - second) > bound, (kind, key, a, first, b, second)
    return min(closest)


@functools.lru_cache(maxsize=None)
def true_figures():
    """The true counts of the insights and the true overlaps of the uploads
    (figures.exact_figures' form), from the reference."""
    room = room_reference("v5")
    return room.insights(), room.overlap_statistics()


def check_published_insights(enclave, hidden, runs=("compute_insights",)):
    """The insights that each run of compute_insights (the node's, or a run
    of `runs`) published against the true counts of the uploads
    (figures.check_insights, sizes and counts read back from the shares
    where they are hidden); the noise of the audiences' figures and that of
    the base's each there and of both signs, and all of it of the rooms'
    scale."""
    insights, _ = true_figures()
    draws = {"audience": [], "base": []}
    for run in runs:
        found = figures.check_insights(enclave.json(run, "insights.json"), insights, hidden=hidden,
                                       min_overlap=MIN_OVERLAP, min_value=MIN_VALUE[enclave.version], digits=DIGITS)
        for kind in draws:
            draws[kind] += found[kind]
    for kind, found in draws.items():
        figures.check_noised(found, f"insights, {kind}")
        figures.check_noise_signs(found, f"insights, {kind}")
    figures.check_noise_scale(draws["audience"] + draws["base"], "insights")


def audience_users(audience_type):
    """The publisher users an audience matches, in id order."""
    return sorted(room_reference("v5").overlap.get(audience_type, ()))


def relevant_users():
    """The publisher users with segments or embeddings."""
    return set(room_reference("v5").relevant)


def matched_users():
    """Every publisher user with a matching id, in id order."""
    return sorted(room_reference("v5").matched)


def trained_audiences():
    """The audiences that the lookalike models score (enough seeds among the
    relevant users), with the users each scores: every other relevant
    user."""
    return dict(sorted(room_reference("v5").scored.items()))


def lookalike_size(audience_type, reach):
    """The users of a lookalike audience of `reach` percent: that share of
    its audience's scored users, rounded up, in exact arithmetic (the reach
    as written)."""
    return publication.at_least_percent(len(room_reference("v5").scored.get(audience_type, ())), reach)


# The requests of the user lists, by the node each runs.
LIST_REQUESTS = {"get_audience_user_list": "getAudienceUserList",
                 "get_audience_user_list_for_advertiser": "getAudienceUserListForAdvertiser"}


def request_text(kvl, messages, node, audience):
    """The requested audience file of a user-list request ({"audience_type",
    "activation_type", "reach"}) to `node`, as the library compiles the
    request: the one parameter of a run of that node alone, whose values
    are the request's (a reach written as the library writes it)."""
    from compiled_rooms import unframe

    body = {"dataRoomIdHex": "00", "scopeIdHex": "00", "requestedAudience": audience}
    compute = messages["gcg.GcgRequest"].FromString(unframe(kvl.compile_media_insights_request_serialized(
        json.dumps({LIST_REQUESTS[node]: body}), b"\x00"))).execute_compute
    assert list(compute.compute_node_ids) == [node], (node, list(compute.compute_node_ids))
    parameters = dict(compute.parameters)
    assert set(parameters) == {"requested_audience.json"}, parameters
    text = parameters["requested_audience.json"]
    assert json.loads(text) == dict(audience, reach=audience.get("reach")), (audience, text)
    return text


def table(enclave, node, name):
    """A table that a node wrote: name.parquet, or the table of the SQLite
    database name.db; the embeddings as user_id, scope, e0, e1, ..."""
    folder = enclave.outputs[node]
    if enclave.version not in SQLITE:
        if name == "embeddings":
            return parquet_embeddings(folder / "embeddings.parquet")
        return pd.read_parquet(folder / f"{name}.parquet")
    if name == "embeddings":
        return sqlite_embeddings(folder / "embeddings.db")
    with contextlib.closing(sqlite3.connect(folder / f"{name}.db")) as connection:
        return pd.read_sql_query(f'SELECT * FROM "{name}"', connection)


def user_lines(path):
    """The user ids of a file of one id a line, read as bytes: each id
    ended by "\n", the last too, nothing else ("\r" stays in its id)."""
    data = path.read_bytes()
    ids = data.decode("utf-8").split("\n")
    assert ids[-1] == "", (path.name, "a last line without its end", data[-40:])
    return ids[:-1]


def listed(enclave, name):
    """The user ids of a user list that a node (or a run `name`) wrote."""
    return user_lines(enclave.outputs[name] / "audience_users.csv")


def check_lookalike_lists(enclave, activated):
    """The users of every activated lookalike audience (`activated`, the
    entries of the activated audiences file) as
    persist_lookalike_audience_users writes them: one file each, exactly
    the share of its audience's scored users that its reach gives (the
    reference's lists), the best scored of them. Returns {(audience type,
    reach): its users}."""
    wanted = room_reference(enclave.version).lookalike_lists(activated)
    folder = enclave.outputs["persist_lookalike_audience_users"]
    persisted = strict_json.loads((folder / "activated_audience_users.json").read_text())
    assert set(persisted) == {"activated_audiences"}, persisted
    persisted = persisted["activated_audiences"]
    assert [(p["audience_type"], p["reach"]) for p in persisted] == [(w.audience_type, w.reach) for w in wanted]
    assert all(set(p) == {"audience_type", "reach", "users_file", "size"} for p in persisted), persisted
    assert len({p["users_file"] for p in persisted}) == len(persisted), persisted
    scored = table(enclave, "score_users", "scored_users")
    lists = {}
    for entry, made in zip(persisted, wanted):
        path = folder / entry["users_file"]
        assert path.parent == folder, entry
        if enclave.version in SQLITE:
            users = user_lines(path)
            assert users == sorted(users), entry  # in id order
        else:
            users = pd.read_parquet(path).user_id.tolist()
        assert entry["size"] == len(users) == len(set(users)) == made.size, (entry, len(users), made.size)
        scores = scored[scored.audience_type == entry["audience_type"]].set_index("user_id").score
        assert set(scores.index) == made.scored, entry
        assert set(users) <= made.scored, entry
        if users and len(users) < len(scores):
            assert scores[users].min() >= scores.drop(users).max(), entry  # the best scored
        lists[(entry["audience_type"], entry["reach"])] = sorted(users)
    return lists


def training_rows(enclave, named):
    """{user: {source: value}} of the training table prepare_training_data
    wrote, its features read by the names training_data.json gives them
    (`named`, {name: source}): the Parquet table's columns (the embedding
    values one array), the SQLite table's one blob of 32-bit floats a user,
    in the file's order of the features."""
    import numpy as np

    frame = table(enclave, "prepare_training_data", "training_data")
    assert frame.user_id.is_unique
    names = list(named)
    found = {}
    for row in frame.to_dict("records"):
        if enclave.version in SQLITE:
            values = dict(zip(names, np.frombuffer(row["features"], dtype="<f4").tolist()))
            assert len(row["features"]) == 4 * len(names), row["user_id"]
        else:
            averages = list(row["embedding_averages"]) if "embedding_averages" in row else []
            values = {n: averages[s[1]] if s[0] == "embedding" else row[n] for n, s in named.items()}
        found[row["user_id"]] = {named[n]: float(v) for n, v in values.items()}
    return found
