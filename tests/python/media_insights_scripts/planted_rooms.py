"""What the media insights room runs and switch runs share: the planted
uploads (made once per test process), their true figures, the tables a node
wrote, and the checks of what a room activates.

The publisher's users u0..u599 have segments, embeddings and demographics;
u0..u449 carry the sports pattern (the segment "s_sport" and embeddings
around 1.0), the others "s_garden" and embeddings around -1.0; every tenth
user also has a row with an empty segment. The publisher's users w0..w49
have embeddings (around -1.0) and demographics but no segments: relevant
users, scored by every model, outside the insights. The publisher's users
p0..p299 are matched only: no segments or embeddings, and p0..p29 a
demographics row (users that are not relevant). Some users have two
matching ids: every seventh of u0..u299 two ids of "sports", u451 two of
"at149", u1, u8, .., u64 (of "sports") and p0..p9 a second id that no
audience holds; the others one. Every other user of u0..u299 has a second
demographics row (age "35-44", which no first row has, and the gender
"m"): the first row of a user counts. The advertiser's audiences:

- "sports": u0..u299 (by 343 ids) and 50 ids the publisher does not have;
- "at150" (u300..u449, the users with the pattern outside "sports") and
  "at149" (u450..u598): one exactly at the minimum overlap of the
  statistics, one just below it, in the overlap and in the insights alike;
  "at149" has as many ids as the minimum (one of its users two of them),
  so that an overlap counted by ids instead of users shows it;
- "o00".."o60": 150 to 299 of the users p0..p299 each and up to 3 ids nobody
  has. They show in the overlap statistics, two noised sizes each, and
  nowhere else: no seeds for a model, no users with segments for the
  insights. With them the upload has 64 audience types, the most that the
  Spark rooms count in the overlap's own write.

The segments put every value of the insights on the side of each minimum
value size (100 before version 4, 50 from it) that it is meant for:

- "n00".."n89", the noise figures: 259 to 274 users of "sports", 130 to 137
  of "at150" (one fewer of "at149"), far above both minimums and far enough
  below the audiences' sizes that the noise decides neither their
  publication nor a share capped at 1;
- "e<c>_<k>", the edges: c users of "sports" and c // 2 of "at150" (fifteen
  values each of 45 and 55 around 50, seven each of 90 and 110 around 100),
  so that a minimum moved by a fifth shows or hides most of them;
- "s_rare": 10 users of "sports", below every minimum.

The demographics (by each user's first row a tenth of the users 25 to 34
years old, one in fifteen men) are as far from both minimums in every
audience; the second rows' age would be shown in "sports" by every minimum.
The users of "sports" are scored on the 350 other relevant users, so that
its lookalike audience of reach 28 holds exactly 98 of them (the binary
product 350 * 0.28 is 98.00000000000001). Each kind of segment
is held by the first users of a drawn order of each audience's users, and
the other figures are the same share of every audience: nothing but the
pattern tells the lookalike models the users of "at150" from those of
"sports", whose model is to find them.
"""
import contextlib
import functools
import json
import math
import random
import sqlite3
from fractions import Fraction

import pandas as pd

from enclave import figures
from enclave.figures import exact_figures
from enclave.planted import csv_text, parquet_embeddings, planted_rows, sqlite_embeddings

VERSIONS = ["v0", "v1", "v2", "v3", "v4", "v5"]
# The versions that keep their tables in SQLite databases (the others in
# Parquet files of the Spark session).
SQLITE = {"v0", "v1", "v2", "v3"}

USERS = 600
SPORTS, AT150, AT149 = range(0, 300), range(300, 450), range(450, 599)
SIGNAL = AT150  # outside "sports", with its pattern
PATTERN = range(0, 450)
UNMATCHED = 50
PLAIN_USERS = 300
OVERLAP_ONLY = [f"o{k:02d}" for k in range(61)]
NOISE_SEGMENTS = 90
# The users with embeddings and no segments, and the plain users with a
# demographics row.
EMBEDDED_ONLY = 50
PLAIN_DESCRIBED = range(0, 30)
# The users with a second matching id in their audience, and those with
# one that no audience holds (u..., and p...).
TWO_IDS = {"sports": range(0, SPORTS.stop, 7), "at149": [AT149.start + 1]}
SECOND_ID_UNUSED, PLAIN_SECOND_ID_UNUSED = range(1, 70, 7), range(0, 10)
# The users with a second demographics row, and its values.
SECOND_DEMOGRAPHICS = range(0, SPORTS.stop, 2)
SECOND_ROW = ("35-44", "m")
# The reach of the activated lookalike audiences: exactly 98 of the 350
# scored users of "sports", where the binary product is above 98.
REACH = 28


def noise_holders(j):
    """How many users of "sports", "at150" and "at149" hold the noise
    segment j: the same share of each."""
    in_at150 = 130 + 3 * j % 8
    return 2 * in_at150 - j % 2, in_at150, in_at150 - 1

# The edges' true counts in "sports", and how many values of each.
EDGES = {45: 15, 55: 15, 90: 7, 110: 7}
RARE = range(0, 10)
# The rooms' minimums: the overlap (true count) and the value size (noised
# count) of the insights, by version, and the digits of their shares.
MIN_OVERLAP = 150
MIN_VALUE = {"v0": 100, "v1": 100, "v2": 100, "v3": 100, "v4": 50, "v5": 50}
DIGITS = 3


def overlap_only_users(k):
    """The users of the overlap-only audience k, and its number of ids no
    user has."""
    return [(5 * k + t) % PLAIN_USERS for t in range(150 + 37 * k % 150)], k % 4


@functools.lru_cache(maxsize=None)
def _upload():
    planted = planted_rows(USERS, PATTERN.stop, seed=7, missing_segments=True)
    segments = [(u, s) for u, s in planted["segments"] if s in ("s_sport", "s_garden", "")]
    segments += [(f"u{i}", "s_rare") for i in RARE]
    rng = random.Random(11)
    noise_order = [rng.sample(group, len(group)) for group in (SPORTS, AT150, AT149)]
    edge_order = [rng.sample(group, len(group)) for group in (SPORTS, AT150)]
    for j in range(NOISE_SEGMENTS):
        holders = sorted(i for order, count in zip(noise_order, noise_holders(j)) for i in order[:count])
        segments += [(f"u{i}", f"n{j:02d}") for i in holders]
    for count, values in EDGES.items():
        users = sorted([*edge_order[0][:count], *edge_order[1][:count // 2]])
        for k in range(values):
            segments += [(f"u{i}", f"e{count}_{k}") for i in users]
    demographics = [(f"u{i}", "18-24" if i % 10 < 9 else "25-34",
                     None if i in AT149 and i % 25 == 0 else ("f" if i % 15 < 14 else "m")) for i in range(USERS)]
    # Rows of users that have no segments: no user of the insights.
    demographics += [(f"w{i}", "18-24", "f") for i in range(EMBEDDED_ONLY)]
    demographics += [(f"p{i}", "18-24", "f") for i in PLAIN_DESCRIBED]
    demographics += [(f"u{i}", *SECOND_ROW) for i in SECOND_DEMOGRAPHICS]
    embeddings = planted["embeddings"] + [(f"w{i}", "web", f"{rng.gauss(-1.0, 0.5):.4f}", f"{rng.gauss(0, 1):.4f}")
                                          for i in range(EMBEDDED_ONLY)]
    matching = planted["matching"] + [(f"w{i}", f"v{i}") for i in range(EMBEDDED_ONLY)]
    matching += [(f"p{i}", f"q{i}") for i in range(PLAIN_USERS)]
    matching += [(f"u{i}", f"d{i}") for users in TWO_IDS.values() for i in users]
    matching += [(f"u{i}", f"d{i}") for i in SECOND_ID_UNUSED] + [(f"p{i}", f"r{i}") for i in PLAIN_SECOND_ID_UNUSED]
    audiences = [(f"m{i}", "sports") for i in SPORTS] + [(f"x{i}", "sports") for i in range(UNMATCHED)]
    audiences += [(f"m{i}", "at150") for i in AT150] + [(f"m{i}", "at149") for i in AT149]
    audiences += [(f"d{i}", audience_type) for audience_type, users in TWO_IDS.items() for i in users]
    for k, audience_type in enumerate(OVERLAP_ONLY):
        users, unmatched = overlap_only_users(k)
        audiences += [(f"q{i}", audience_type) for i in users]
        audiences += [(f"y{k}_{t}", audience_type) for t in range(unmatched)]
    rows = {"matching": matching, "segments": segments, "embeddings": embeddings, "demographics": demographics}
    return rows, audiences


def upload_rows():
    """The publisher's tables "matching", "segments", "embeddings" and
    "demographics" as rows of text (a missing gender None)."""
    return _upload()[0]


def audience_rows():
    """The advertiser's audiences: (matching id, audience type) rows."""
    return _upload()[1]


@functools.lru_cache(maxsize=None)
def leaves():
    """The uploads as the enclave's leaves hold them."""
    data = {name: csv_text(rows) for name, rows in upload_rows().items()}
    data["audiences"] = csv_text(audience_rows())
    return data


@functools.lru_cache(maxsize=None)
def true_figures():
    """The true counts of the insights and the true overlaps of the uploads
    (figures.exact_figures)."""
    return exact_figures(upload_rows(), audience_rows())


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
    users_of = {m: u for u, m in upload_rows()["matching"]}
    return sorted({users_of[m] for m, t in audience_rows() if t == audience_type and m in users_of})


def relevant_users():
    """The publisher users with segments or embeddings."""
    rows = upload_rows()
    return {row[0] for name in ("segments", "embeddings") for row in rows[name]}


def matched_users():
    """Every publisher user with a matching id, in id order."""
    return sorted({u for u, m in upload_rows()["matching"] if m})


def trained_audiences():
    """The audiences that the lookalike models train on (those with seeds
    among the relevant users), with the users each scores: every other
    relevant user."""
    relevant = relevant_users()
    seeds = {t: set(audience_users(t)) & relevant for t in {t for _, t in audience_rows()}}
    return {t: relevant - s for t, s in sorted(seeds.items()) if s}


def lookalike_size(audience_type, reach):
    """The users of a lookalike audience of `reach` percent: that share of
    its audience's scored users, rounded up, in exact arithmetic (the reach
    as written)."""
    return math.ceil(len(trained_audiences()[audience_type]) * Fraction(str(reach)) / 100)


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


def listed(enclave, name):
    """The user ids of a user list that a node (or a run `name`) wrote."""
    return (enclave.outputs[name] / "audience_users.csv").read_text().splitlines()


def check_lookalike_lists(enclave, activated):
    """The users of every activated lookalike audience (`activated`, the
    entries of the activated audiences file) as
    persist_lookalike_audience_users writes them: one file each, exactly
    the share of its audience's scored users that its reach gives, the best
    scored of them. Returns {audience type: its users}."""
    wanted = [(a["audience_type"], a["reach"]) for a in activated if a["activation_type"] == "lookalike"]
    folder = enclave.outputs["persist_lookalike_audience_users"]
    persisted = json.loads((folder / "activated_audience_users.json").read_text())["activated_audiences"]
    assert [(p["audience_type"], p["reach"]) for p in persisted] == wanted, persisted
    scored = table(enclave, "score_users", "scored_users")
    lists = {}
    for entry in persisted:
        size = lookalike_size(entry["audience_type"], entry["reach"])
        path = folder / entry["users_file"]
        if enclave.version in SQLITE:
            users = path.read_text().splitlines()
            assert users == sorted(users), entry  # in id order
        else:
            users = pd.read_parquet(path).user_id.tolist()
        assert entry["size"] == len(users) == len(set(users)) == size, (entry, len(users), size)
        scores = scored[scored.audience_type == entry["audience_type"]].set_index("user_id").score
        assert set(users) <= set(scores.index), entry
        assert scores[users].min() >= scores.drop(users).max(), entry  # the best scored
        lists[entry["audience_type"]] = sorted(users)
    return lists
