"""What the audience builder room runs (test_ab_media_room_runs.py) and the
guarded rooms (test_ab_media_switches.py) share: their uploads, the
requested-audience payloads they are run with, what the uploads must give,
the running of a whole room and the checks of what it writes.

The publisher has USERS relevant users: u0..u612 with segments, embeddings
and demographics (`planted_rows`, seed 7) and the users of EMBEDDED
(u613..u619) with embeddings and demographics but no segments, which are
relevant (scored, counted among the publisher's users, members of
ALL_PUBLISHER_USERS) but feed no insights; and UNDESCRIBED users n0, n1, ...
that are matched but have neither segments nor embeddings: they are in the
overlap, but not among the relevant users, so they feed no insights, no
training and no evaluation. The advertiser's "sports" audience matches
u0..u316 (317: no multiple of 10 or 100, so that every rounding shows); the
users of SIGNAL, outside it, carry its segment and embedding pattern too,
and a working lookalike model scores them above the rest. "tiny" is too
small for statistics; "cut149" and "cut150" overlap the publisher's users
in 149 and 150 of them, on both sides of the minimum overlap; and the
audiences "o000".."o127" of 150 to 159 undescribed users each give the
overlap's noise 256 draws per room without adding to any model's work.
Some users have a second matching id (SECOND_IDS): u3 and n0 with both ids
in one audience ("sports", "cut149": counted once, cut149 stays too small),
u600 with only its second id in one ("tiny"), u5 with its second id in none.
The rule-based audience RULE_BASED takes the users with one of two segments
("or") less those of "sports" that have both ("and"): the two operators
give different users, and its size, 393, lies more than half a step past a
multiple of 100, so that its estimates tell rounding down from rounding to
the nearest or to a finer step.

Versions 0 and 1 ingest the raw tables themselves, and their uploads carry
what only their own ingestion meets (`legacy_rows`; the validation of the
later versions holds a user's demographics, and an audience's matching id,
unique): every row of "cut150" and some of "sports" twice, and a second
(some a third) demographics row of u0..u59 that differs from the first, of
an age no first row has; a user's first row is the one that counts.

The guarded rooms add what only a room that leaves the model evaluation
unrun can carry cheaply (`guarded_rows`): the audiences "seg149" and
"seg150", whose users with segments lie on both sides of the minimum
overlap of the insights (seg149 holds the users of EMBEDDED too: relevant,
but without segments); 20 segments held by 45 and 20 by 55 users of
"sports", on both sides of the minimum value size, each held by as many
users outside it; and 130 segments held by a third to three fifths of the
users, which give the insights' noise hundreds of draws.
"""
import json
import random

import pandas as pd

from ab_compile import LEGACY, compile_room, stored_room
from enclave import figures
from enclave.figures import check_overlap, round_down
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import audience_rows, csv_text, held_values, planted_rows, sized_audiences
from enclave.validation import PYTHONPATH, STAND_IN, validation_program

RUN = ["v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"]

# The users with segments and embeddings, those with embeddings only, and
# the number of relevant users (of both).
DESCRIBED = 613
EMBEDDED = range(DESCRIBED, 620)
USERS = EMBEDDED.stop
SPORTS, SIGNAL = range(0, 317), range(317, 470)
TINY = range(470, 510)  # an audience below the minimum overlap size
RARE = range(0, 20)  # a segment too rare in the audience to be shown
UNDESCRIBED = [f"n{i}" for i in range(160)]
# Audiences of undescribed users: on both sides of the minimum overlap,
# and many for the overlap's noise.
OVERLAP_CUTS = {"cut149": 149, "cut150": 150}
OVERLAP_DRAWS = {f"o{j:03}": 150 + j % 10 for j in range(128)}
# Users with a second matching id ("<first id>-2"), and the audience it is
# in (None: none): both of a user's ids in "sports" and in "cut149", only
# the second in "tiny", the second in no audience.
SECOND_IDS = {"u3": "sports", "n0": "cut149", "u600": "tiny", "u5": None}
# The minimum sizes of the audience builder: of the true overlap (users
# with segments, for the insights), and of the noised value count rounded
# down to VALUE_STEP; the steps to which sizes and counts are rounded down;
# the digits of the insights' shares and affinities.
MIN_OVERLAP, MIN_VALUE = 150, 50
AUDIENCE_STEP, VALUE_STEP, DIGITS = 100, 10, 4

SPORTS_AUDIENCE = {"kind": "advertiser", "id": "sports", "audience_type": "sports", "audience_size": None,
                   "mutable": None}
REACH = 25
LOOKALIKE = {"kind": "lookalike", "id": "lal", "source_ref": "sports", "reach": REACH,
             "exclude_seed_audience": True, "mutable": None}
# The payloads as the front end makes them for the lookalike audience: the
# seed with what it needs, and the lookalike audience alone.
GENERATE = {"target_ref": "sports", "audiences": [SPORTS_AUDIENCE]}
LAL = {"target_ref": "lal", "audiences": [LOOKALIKE]}
# A lookalike payload crafted to carry its advertiser seed.
CRAFTED_LAL = {"target_ref": "lal", "audiences": [LOOKALIKE, SPORTS_AUDIENCE]}
# A rule-based audience: the users with the sports segment or s_0, less
# those of the advertiser's audience that have both. The filters joined
# by "and" and by "or" give different users (`rule_based_users`).
RULE_SEGMENTS = ("s_sport", "s_0")
HOLDS = [{"operator": "contains_any_of", "attribute": "segments", "values": [s]} for s in RULE_SEGMENTS]
RULE = {"kind": "rulebased", "id": "rb", "source_ref": "ALL_PUBLISHER_USERS",
        "filters": {"boolean_op": "or", "filters": HOLDS},
        "combine": [{"operator": "diff", "source_ref": "sports", "filters": {"boolean_op": "and", "filters": HOLDS}}],
        "mutable": None}
RULE_BASED = {"target_ref": "rb", "audiences": [RULE, SPORTS_AUDIENCE]}
# A request for another audience than the one the user list was made for.
OTHER = {"target_ref": "other", "audiences": [dict(SPORTS_AUDIENCE, id="other", audience_type="tiny")]}

REMARKETING = "Target audience is of type advertiser, but remarketing is not allowed in this VUD"
RULES_OFF = "Target audience is rule-based, but rule-based audiences are not allowed in this VUD"
NOT_PUBLISHED = "The requested audience has not been published"


def users(numbers):
    return {f"u{i}" for i in numbers}


def lookalike_size():
    """The users of the lookalike audience: REACH percent of the relevant
    users, rounded down."""
    return USERS * REACH // 100


def patterned_demographics(i):
    """The (patterned) demographics row of the user numbered i: every
    second of age 18-24, every seventh without gender."""
    return f"u{i}", "18-24" if i % 2 else "25-34", None if i % 7 == 0 else ("f" if i % 3 else "m")


def upload_rows(legacy=False):
    """The rows of the room runs' uploads (the tables, and the advertiser's
    audiences); `legacy`, those of versions 0 and 1 (`legacy_rows`)."""
    rows = planted_rows(DESCRIBED, SIGNAL.stop, seed=7, demographics="patterned")
    rows["segments"] += [(f"u{i}", "s_rare") for i in RARE]
    rng = random.Random(17)
    for i in EMBEDDED:  # embeddings of the garden's pattern, no segments
        rows["matching"].append((f"u{i}", f"m{i}"))
        rows["embeddings"].append((f"u{i}", "web", f"{rng.gauss(-1.0, 0.5):.4f}", f"{rng.gauss(0, 1):.4f}"))
        rows["demographics"].append(patterned_demographics(i))
    rows["matching"] += [(n, "m" + n) for n in UNDESCRIBED]
    undescribed = ["m" + n for n in UNDESCRIBED]
    rows["audiences"] = audience_rows(SPORTS, TINY) + sized_audiences(
        dict(OVERLAP_CUTS, **OVERLAP_DRAWS), undescribed,
        unmatched={t: k % 4 for k, t in enumerate(dict(OVERLAP_CUTS, **OVERLAP_DRAWS))})
    first = {u: m for u, m in rows["matching"]}
    for user, audience_type in SECOND_IDS.items():
        rows["matching"].append((user, first[user] + "-2"))
        if audience_type:
            rows["audiences"].append((first[user] + "-2", audience_type))
    return legacy_rows(rows) if legacy else rows


def legacy_rows(rows):
    """The rows with what versions 0 and 1 meet in the raw tables: every row
    of "cut150" and two of "sports" (one unmatched) twice, and further
    demographics rows of u0..u59 (a second of the age 35-44, which no first
    row has, and a gender; of u0..u9 a third), of which only a user's first
    counts."""
    rows["audiences"] += [r for r in rows["audiences"] if r[1] == "cut150"] + [("m3", "sports"), ("x0", "sports")]
    rows["demographics"] += [(f"u{i}", "35-44", "m" if i % 2 else "f") for i in range(60)]
    rows["demographics"] += [(f"u{i}", "18-24", None) for i in range(10)]
    return rows


def rule_based_users(rows):
    """The users of RULE_BASED: the relevant users with either segment of
    RULE_SEGMENTS, but those of "sports" that have both."""
    holders = [{u for u, s in rows["segments"] if s == segment} for segment in RULE_SEGMENTS]
    users_of = {m: u for u, m in rows["matching"]}
    sports = {users_of[m] for m, t in rows["audiences"] if t == "sports" and m in users_of}
    return (holders[0] | holders[1]) - (sports & holders[0] & holders[1])


def defined(value):
    """An audience definition as a user list's metadata states it: without
    "mutable" and without members that are null."""
    if isinstance(value, dict):
        return {k: defined(v) for k, v in value.items() if k != "mutable" and v is not None}
    if isinstance(value, list):
        return [defined(v) for v in value]
    return value


EDGE_VALUES = dict({f"v45_{k:02}": 45 for k in range(20)}, **{f"v55_{k:02}": 55 for k in range(20)})
WIDE_VALUES = {f"w{k:03}": 205 + (k * 37) % 166 for k in range(130)}


def guarded_rows(legacy=False):
    """The rows of the guarded rooms' uploads: the room runs' (of versions 0
    and 1 with `legacy`) and the guarded rooms' own audiences and
    segments."""
    rows = upload_rows(legacy)
    inside, outside = [f"u{i}" for i in SPORTS], [f"u{i}" for i in range(SPORTS.stop, DESCRIBED)]
    rows["segments"] += held_values(inside, EDGE_VALUES, seed=11) + held_values(outside, EDGE_VALUES, seed=12)
    rows["segments"] += held_values(inside + outside, WIDE_VALUES, seed=13)
    rows["audiences"] += [(f"m{i}", "seg149") for i in range(149)] + [("m" + n, "seg149") for n in UNDESCRIBED[:10]]
    rows["audiences"] += [(f"m{i}", "seg149") for i in EMBEDDED]
    rows["audiences"] += [(f"m{i}", "seg150") for i in range(150)] + [("x-seg150", "seg150")]
    return rows


def uploads(rows, legacy=False):
    """The leaves of a room with these rows, as the parties upload them (a
    missing value as an empty field). Versions 0 and 1 ingest the
    publisher's tables themselves: their matching ids come with blanks
    around the user ids and a row without a user id, which the ingestion
    drops."""
    data = {name: csv_text(table) for name, table in rows.items()}
    if legacy:
        data["matching"] = csv_text([(f" {u} ", m) for u, m in rows["matching"]] + [("  ", "m_none")])
    return data


def listed(lookalike_status):
    """The room's audience list: the advertiser audience published, the
    lookalike audience with the given status, one more published as an
    intermediate step and one only ready."""
    intermediate = {"kind": "advertiser", "id": "tiny", "audience_type": "tiny", "audience_size": None,
                    "mutable": {"name": "Tiny", "status": "published_as_intermediate"}}
    return {"version": 1, "audiences": [
        dict(SPORTS_AUDIENCE, mutable={"name": "Sports", "status": "published"}),
        dict(LOOKALIKE, mutable={"name": "Like sports", "status": lookalike_status, "created_at": "2026-01-01"}),
        intermediate, dict(intermediate, id="tiny-ready", mutable={"name": "Tiny too", "status": "ready"})]}


def parameters(listing):
    return {"audiences.json": json.dumps(listing), "generate_audience.json": json.dumps(GENERATE),
            "lal_audience.json": json.dumps(LAL)}


def estimate(audience_id, count, hidden):
    """The estimate of an audience of `count` users: its size rounded down,
    or, hidden, the share of that size in the relevant users."""
    size = round_down(count, AUDIENCE_STEP)
    return {"audience_id": audience_id, **({"audience_share": round(size / USERS, DIGITS)} if hidden
                                            else {"audience_size": size})}


def expected_config(stored, version, features):
    """The room configuration file the scripts read, as the room's stored
    compute and features give it (compact, keys in their fixed order)."""
    f = set(features)
    return json.dumps({
        "modelEvaluation": stored["v0"]["compute"][version].get("modelEvaluation"),
        "enableDebugMode": "ENABLE_DEBUG_MODE" in f, "enableRemarketing": "ENABLE_REMARKETING" in f,
        "enableInsights": "ENABLE_INSIGHTS" in f, "enableLookalikeAudiences": "ENABLE_LOOKALIKE_AUDIENCES" in f,
        "enableHideAbsoluteAudienceSizes": "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES" in f,
        "enableRuleBasedAudiences": "ENABLE_RULE_BASED_AUDIENCES" in f}, separators=(",", ":")).encode()


# ---- running a room and reading what it wrote

# What the stand-in pip installs: the validation package from the test's
# stand-in; the worker environment's pin is the interpreter's own.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "howso-engine": None}
TIMER = "timer_report.csv"


def run_room(kvl, messages, root, version, features, rows, parameter_files, leave=()):
    """The enclave of a compiled room of `version` with `features` on the
    uploads of `rows` and the parameter files, every container node run
    but those of `leave`; it keeps the rows (`rows`)."""
    stored = stored_room(version, features)
    room = compile_room(kvl, messages, stored)
    data = dict(uploads(rows, legacy=version in LEGACY), **parameter_files)
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all([n for n in room.containers() if n not in leave])
    e.version, e.features, e.stored, e.whole, e.rows = version, features, stored, list(e.ran), rows
    return e


def run_reading(e, node, data, name, reads):
    """Runs `node` as `name` with the parameters `data`, its mounts of the
    nodes of `reads` ({node: name of a run}) taken from those runs' outputs
    (a retrieval or estimate of another user list)."""
    kept = {n: e.outputs[n] for n in reads}
    e.outputs.update({n: e.outputs[run] for n, run in reads.items()})
    try:
        return e.run(node, data, name=name)
    finally:
        e.outputs.update(kept)



def exact_figures(rows):
    """The true counts of the insights and overlaps of the uploads."""
    return figures.exact_figures(rows, rows["audiences"])


def written(output):
    """The files a node wrote, by path below its output (the platform's
    own files apart)."""
    return {p.relative_to(output): p.read_bytes() for p in output.rglob("*") if p.is_file()
            and p.name not in PLATFORM_FILES}


def listed_users(e, node):
    """The users of the user list that the node (a creation) wrote."""
    return list(pd.read_parquet(e.outputs[node] / "users.parquet").user_id)


def check_refused(e, name, done, error):
    """The node run as `name` ended with its safe error (the guard's line
    ends the output: Spark may warn before it) and wrote nothing but, in
    debug mode, its timer report."""
    assert done.returncode == 3, (name, done.returncode, done.stderr[-2000:])
    assert done.stderr.strip().splitlines()[-1] == "safe error: " + error, (name, done.stderr[-2000:])
    debug = "ENABLE_DEBUG_MODE" in e.features
    assert {p.name for p in e.outputs[name].iterdir()} <= ({TIMER} if debug else set()), name



def check_overlap_outputs(e, rows, hidden):
    """The overlap, its metadata and its statistics against the uploads'
    true overlaps; returns the noise the sizes drew."""
    _, overlaps = exact_figures(rows)
    users_of = {m: u for u, m in rows["matching"]}
    overlap = pd.read_parquet(e.outputs["compute_overlap"] / "overlap.parquet")
    assert sorted(zip(overlap.user_id, overlap.audience_type)) == sorted(
        {(users_of[m], t) for m, t in rows["audiences"] if m in users_of})
    metadata = e.json("compute_overlap", "overlap.metadata.json")
    assert set(metadata) == {"audiences", "statistics", "min_overlap_size", "noise"}
    # The metadata keeps the absolute figures, for the statistics to hide.
    draws = check_overlap(dict(metadata, audiences=metadata["statistics"], absolute_values_hidden=False), overlaps,
                          hidden=False, min_overlap=MIN_OVERLAP)
    assert [s["audience_type"] for s in metadata["statistics"]] == sorted(overlaps)
    # What the advertiser's listing reads: the reported overlap of each
    # type, none of one too small.
    assert metadata["audiences"] == {s["audience_type"]: {"overlap_count": s.get("overlap_size", 0),
                                                          "too_small": s["too_small"]} for s in metadata["statistics"]}
    statistics = e.json("compute_overlap_statistics", "overlap_statistics.json")
    check_overlap(statistics, overlaps, hidden=hidden, min_overlap=MIN_OVERLAP)
    assert statistics["audiences"] == [{k: v for k, v in s.items() if not hidden or k not in ("audience_size",
                                                                                            "overlap_size")}
                                       for s in metadata["statistics"]]
    return draws, metadata


def check_default_listing(e, metadata, hidden):
    """The advertiser's listing of a room whose audience list was never
    uploaded: one default audience per overlap audience type, in type
    order, of the reported overlap rounded down."""
    done = e.run("get_audiences_for_advertiser", name="default_listing", without=("audiences.json",))
    assert done.returncode == 0, done.stderr
    counts = {t: a["overlap_count"] for t, a in metadata["audiences"].items()}
    assert e.json("default_listing", "audiences.json") == {
        "version": 1, **{f"{k}_manifest_hash": None for k in ("advertiser", "segments", "embeddings", "demographics",
                                                              "matching")},
        "audiences": [{"id": f"overlap-{t}", "kind": "advertiser", "audience_type": t,
                       "mutable": {"name": f"All publisher users in {t}", "status": "ready"},
                       **({} if hidden else {"audience_size": round_down(counts[t], AUDIENCE_STEP)})}
                      for t in sorted(counts)]}


def check_lookalike_lists(e):
    """The lookalike list of reach REACH: exactly `lookalike_size` users, the
    best-scored of the users outside the seed audience (ties by id), in the
    creation node's list and its metadata."""
    scored = pd.read_parquet(e.outputs["score_users"] / "scored_users.parquet")
    seeds = set(pd.read_parquet(e.outputs["score_users"] / "seed_users.parquet").user_id)
    assert seeds == users(SPORTS) and sorted(scored.user_id) == sorted(users(range(USERS)))
    candidates = scored[~scored.user_id.isin(seeds)].sort_values(["score", "user_id"], ascending=[False, True])
    best = sorted(candidates.user_id[:lookalike_size()])
    made = listed_users(e, "create_audience_user_list_lal")
    assert len(made) == lookalike_size() and sorted(made) == best
    assert e.json("create_audience_user_list_lal", "users.metadata.json") == {
        "target_ref": "lal", "target": {k: v for k, v in LOOKALIKE.items() if k != "mutable"},
        "count": lookalike_size(), "publisher_users": USERS}
    return made
