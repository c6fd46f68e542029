"""What the audience builder room runs (test_ab_media_room_runs.py) and the
guarded rooms (test_ab_media_switches.py) share: their uploads, the
requested-audience payloads they are run with, what the uploads must give,
the running of a whole room and the checks of what it writes.

The publisher has USERS relevant users u0, u1, ... (segments, embeddings
and demographics of `planted_rows`, seed 7) and UNDESCRIBED users n0, n1,
... that are matched but have neither segments nor embeddings: they are in
the overlap, but not among the relevant users, so they feed no insights, no
training and no evaluation. The advertiser's "sports" audience matches
u0..u316 (317: no multiple of 10 or 100, so that every rounding shows); the
users of SIGNAL, outside it, carry its segment and embedding pattern too,
and a working lookalike model scores them above the rest. "tiny" is too
small for statistics; "cut149" and "cut150" overlap the publisher's users
in 149 and 150 of them, on both sides of the minimum overlap; and the
audiences "o000".."o127" of 150 to 159 undescribed users each give the
overlap's noise 256 draws per room without adding to any model's work.

The guarded rooms add what only a room that leaves the model evaluation
unrun can carry cheaply (`guarded_rows`): the audiences "seg149" and
"seg150", whose users with segments lie on both sides of the minimum
overlap of the insights; 20 segments held by 45 and 20 by 55 users of
"sports", on both sides of the minimum value size, each held by as many
users outside it; and 130 segments held by a third to three fifths of the
users, which give the insights' noise hundreds of draws.
"""
import json

import pandas as pd

from ab_compile import compile_room, stored_room
from enclave import figures
from enclave.figures import check_overlap, round_down
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import audience_rows, csv_text, held_values, planted_rows, sized_audiences
from enclave.validation import PYTHONPATH, STAND_IN, validation_program

RUN = ["v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"]

USERS = 613
SPORTS, SIGNAL = range(0, 317), range(317, 470)
TINY = range(470, 510)  # an audience below the minimum overlap size
RARE = range(0, 20)  # a segment too rare in the audience to be shown
UNDESCRIBED = [f"n{i}" for i in range(160)]
# Audiences of undescribed users: on both sides of the minimum overlap,
# and many for the overlap's noise.
OVERLAP_CUTS = {"cut149": 149, "cut150": 150}
OVERLAP_DRAWS = {f"o{j:03}": 150 + j % 10 for j in range(128)}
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
# A rule-based audience: the users with the sports segment outside the
# advertiser's audience (the planted signal).
RULE_BASED = {"target_ref": "rb", "audiences": [
    {"kind": "rulebased", "id": "rb", "source_ref": "ALL_PUBLISHER_USERS",
     "filters": {"boolean_op": "and", "filters": [
         {"operator": "contains_any_of", "attribute": "segments", "values": ["s_sport"]}]},
     "combine": [{"operator": "diff", "source_ref": "sports", "filters": None}], "mutable": None},
    SPORTS_AUDIENCE]}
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


def upload_rows():
    """The rows of the room runs' uploads (the tables, and the advertiser's
    audiences)."""
    rows = planted_rows(USERS, SIGNAL.stop, seed=7, demographics="patterned")
    rows["segments"] += [(f"u{i}", "s_rare") for i in RARE]
    rows["matching"] += [(n, "m" + n) for n in UNDESCRIBED]
    undescribed = ["m" + n for n in UNDESCRIBED]
    rows["audiences"] = audience_rows(SPORTS, TINY) + sized_audiences(
        dict(OVERLAP_CUTS, **OVERLAP_DRAWS), undescribed,
        unmatched={t: k % 4 for k, t in enumerate(dict(OVERLAP_CUTS, **OVERLAP_DRAWS))})
    return rows


EDGE_VALUES = dict({f"v45_{k:02}": 45 for k in range(20)}, **{f"v55_{k:02}": 55 for k in range(20)})
WIDE_VALUES = {f"w{k:03}": 205 + (k * 37) % 166 for k in range(130)}


def guarded_rows():
    """The rows of the guarded rooms' uploads: the room runs' and the
    guarded rooms' own audiences and segments."""
    rows = upload_rows()
    inside, outside = [f"u{i}" for i in SPORTS], [f"u{i}" for i in range(SPORTS.stop, USERS)]
    rows["segments"] += held_values(inside, EDGE_VALUES, seed=11) + held_values(outside, EDGE_VALUES, seed=12)
    rows["segments"] += held_values(inside + outside, WIDE_VALUES, seed=13)
    rows["audiences"] += [(f"m{i}", "seg149") for i in range(149)] + [("m" + n, "seg149") for n in UNDESCRIBED[:10]]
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


def run_room(kvl, messages, root, version, features, data, leave=()):
    """The enclave of a compiled room of `version` with `features` on the
    uploads `data`, every container node run but those of `leave`."""
    stored = stored_room(version, features)
    room = compile_room(kvl, messages, stored)
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all([n for n in room.containers() if n not in leave])
    e.version, e.features, e.stored, e.whole = version, features, stored, list(e.ran)
    return e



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


