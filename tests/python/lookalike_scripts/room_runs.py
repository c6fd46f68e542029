"""What the lookalike room runs share (test_lookalike_room_runs.py and
test_lookalike_switches.py): the planted tables, the rooms, their whole
runs, the true figures the rooms must publish of those tables, and the
tests that both files run on each of their rooms.

The tables (USERS users with segments and embeddings, and EMBEDDED users
with embeddings and no segments: all of them relevant) plant:
- a signal: the advertiser's "sports" audience matches the users SEEDS, and
  the users SIGNAL, outside it, carry its segment and embedding pattern
  too; a working lookalike model scores them above the rest;
- the minimum overlap of the insights: the audiences "level" and "short"
  overlap the publisher's relevant users in exactly MIN_OVERLAP users and
  one fewer ("level" counts its users EMBEDDED_LEVEL, who have embeddings
  only: the addressable audience and the overlaps are the relevant users,
  values or not); the activated lists of reach 43 and 44 of "sports" hold
  147 and 150;
- the rows the overlap, the relevant users and the ingestion treat apart:
  the seeds TWO_IDS have a second matching id ("n<i>") in "sports" too
  (each counts once); the users EMBEDDED, with embeddings and no segments
  (every other with demographics), are relevant, seeds of "sports"
  (EMBEDDED_SPORTS) and "level" and scored in the others; the user LONE is
  matched in "sports" and has demographics only (matched, not relevant);
  every fifth user has a second demographics row of other values (an age
  "35-44" that no first row has) after the first rows: a user's first row
  counts;
- the scored counts: 340 users of "sports", 496 of "level" and 497 of
  "short", so that the audience size of reach 20 of "level" and "short"
  (99.2 and 99.4 users: 100 rounded up) is 100, where the share rounded
  down (99) would give 0, and the list of reach 55 of "sports" holds
  exactly 187, where the binary product 340 * 0.55 is above 187;
- the minimum value: the segments "eNN" are held by EDGES[k] users of the
  seeds and by as many of the other users, values just below the minimum
  and just above it, so that a minimum moved by a fifth shows or hides
  most of them whether the counts are noised or rounded;
- the noise: the segments "bNN" are held by more than half of the users,
  counts far above the minimum in the large audiences, whose publication
  the noise does not decide: each run of a noised insights step gives
  a draw of noise for each of them;
- missing values: every user of "level" with segments, and every tenth
  user, has a row without a segment, values the insights leave out (in
  the lists of the other audiences' scored users, more of them than the
  minimum).
The true counts are, but for a few, no multiples of the rounding (ROUNDING),
so that a rounding to another step changes them.
"""
import concurrent.futures
import contextlib
import functools
import json
import random

import lm_rooms as lm
from compiled_rooms import Room
from enclave.figures import (NOISE_BOUND, check_exact, check_minimum_edges, check_noise_fresh, check_noise_scale,
                             check_noised, exact_insights, round_down, share)
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import audience_rows, csv_text, first_rows, planted_rows
from enclave.validation import PYTHONPATH, validation_program
from test_lookalike_media_legacy import room_text

USERS = 613
SEEDS = range(0, 303)
SIGNAL = range(303, 450)
UNMATCHED = 50  # ids of the sports audience that no user has
# Users with embeddings and no segments: seeds of "sports" and of "level",
# and users of no audience.
EMBEDDED = range(USERS, USERS + 33)
EMBEDDED_SPORTS, EMBEDDED_LEVEL = EMBEDDED[:3], EMBEDDED[3:8]
LEVEL, SHORT = [*range(458, 603), *EMBEDDED_LEVEL], range(303, 452)
TWO_IDS = SEEDS[::30]  # seeds with a second matching id in "sports"
LONE = EMBEDDED.stop  # a user of "sports" with demographics only: matched, not relevant
BULK = 40
EDGES = (82, 84, 86, 88, 90, 92, 108, 110, 112, 114, 116, 118)
# The rules by which every lookalike room publishes its insights.
MIN_OVERLAP, MIN_VALUE, ROUNDING, DIGITS = 150, 100, 100, 3
# The rounding of the audience sizes at each reach level.
SIZE_ROUNDING, SIZE_LEVELS = 100, range(1, 31)
ACTIVATED = {"advertiser_manifest_hash": "ab12", "activated_audiences": [
    {"audience_type": "sports", "reach": 30, "is_published": True},
    {"audience_type": "sports", "reach": 55, "is_published": False},
    {"audience_type": "sports", "reach": 31, "is_published": True},
    {"audience_type": "sports", "reach": 43, "is_published": True},
    {"audience_type": "sports", "reach": 44, "is_published": True},
    {"audience_type": "sports", "reach": 100, "is_published": True},
    {"audience_type": "level", "reach": 100},
    {"audience_type": "level", "reach": 33, "is_published": True},
    {"audience_type": "short", "reach": 100, "is_published": True},
    {"audience_type": "short", "reach": 50}]}
PAIRS = [(a["audience_type"], a["reach"]) for a in ACTIVATED["activated_audiences"]]
PUBLISHED = [(a["audience_type"], a["reach"]) for a in ACTIVATED["activated_audiences"] if a.get("is_published")]
REQUESTED, UNPUBLISHED = PUBLISHED[0], PAIRS[1]


def user(i):
    return f"u{i}"


@functools.lru_cache(maxsize=None)
def planted():
    """The rows of the tables (see the module's text), made once."""
    rows = planted_rows(USERS, SIGNAL.stop, seed=11, missing_segments=True, app_scope=True)
    rng = random.Random(29)
    seeds, others = [user(i) for i in SEEDS], [user(i) for i in range(SEEDS.stop, USERS)]
    for k in range(BULK):
        held = 0.55 + 0.25 * k / BULK
        rows["segments"] += [(user(i), f"b{k:02d}") for i in range(USERS) if rng.random() < held]
    for k, (in_seeds, in_others) in enumerate(zip(EDGES, EDGES[6:] + EDGES[:6])):
        rows["segments"] += [(u, f"e{k:02d}") for u in rng.sample(seeds, in_seeds) + rng.sample(others, in_others)]
    # Every user of "level" with segments has a row without a segment: a
    # missing value that would reach the minimum where the insights kept it.
    rows["segments"] += [(user(i), "") for i in LEVEL if i % 10 and i < USERS]
    rng = random.Random(31)
    for i in EMBEDDED:
        centre = 1.0 if i in EMBEDDED_SPORTS else -1.5
        rows["embeddings"] += [(user(i), scope, f"{centre + rng.gauss(0, 0.3):.4f}", f"{rng.gauss(0, 1):.4f}")
                               for scope in ("web", "app")[:1 + i % 2]]
    rows["matching"] += [(user(i), f"m{i}") for i in (*EMBEDDED, LONE)] + [(user(i), f"n{i}") for i in TWO_IDS]
    # Demographics of every other user with embeddings only, and of the user
    # who has nothing else; then a second row of other values of every fifth
    # user (the first row counts).
    rows["demographics"] += [(user(i), "25-34", "f") for i in (*EMBEDDED[::2], LONE)]
    other_age, other_gender = {"18-24": "35-44", "25-34": "35-44"}, {"f": "m", "m": "f"}
    rows["demographics"] += [(u, other_age[age], other_gender[gender])
                             for u, age, gender in rows["demographics"][:USERS:5]]
    rows["audiences"] = audience_rows(SEEDS, (), unmatched=UNMATCHED) + \
        [(f"m{i}", "sports") for i in (*EMBEDDED_SPORTS, LONE)] + [(f"n{i}", "sports") for i in TWO_IDS] + \
        [(f"m{i}", "level") for i in LEVEL] + [(f"m{i}", "short") for i in SHORT]
    return rows


@functools.lru_cache(maxsize=None)
def leaves():
    data = {name: csv_text(table) for name, table in planted().items()}
    data["activated_audiences.json"] = json.dumps(ACTIVATED)
    data["requested_audience.json"] = json.dumps({"audienceType": REQUESTED[0], "reach": REQUESTED[1]})
    return data


# ---- the rooms

EVALUATIONS = ["ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD"]


class RoomSetup:
    """A room of the runs: compute `version` of the "v3" rooms as creation
    makes it with debug mode and the model evaluation `evaluation`, or the
    flat room of `version`."""

    def __init__(self, version, flat=False, debug=False, evaluation=None):
        self.version, self.flat, self.debug, self.evaluation = version, flat, debug, evaluation
        # Compute version 3 publishes its insights noised, the others rounded down.
        self.noised = not flat and version == "v3"
        self.step = None if self.noised else ROUNDING
        # The flat rooms of version 0 know no minimum overlap.
        self.min_overlap = 0 if flat and version == "v0" else MIN_OVERLAP
        # Debug mode and the model evaluation are switches from compute version 1 on.
        self.switches = not flat and version != "v0"

    def text(self, kvl):
        if self.flat:
            return room_text(self.version)
        changes = {"enableDebugMode": self.debug, "modelEvaluation": self.evaluation} if self.switches else {}
        return lm.create(kvl, self.version, **changes)


ROOMS = {
    "compute-v0": RoomSetup("v0"),
    "compute-v1": RoomSetup("v1", debug=True, evaluation={"preScopeMerge": ["ROC_CURVE"],
                                                          "postScopeMerge": ["ROC_CURVE", "JACCARD"]}),
    "compute-v2": RoomSetup("v2", debug=True, evaluation={"preScopeMerge": [], "postScopeMerge": EVALUATIONS}),
    "compute-v3": RoomSetup("v3", debug=True, evaluation={"preScopeMerge": EVALUATIONS, "postScopeMerge": EVALUATIONS}),
    # Every switch the other way.
    "compute-v1-off": RoomSetup("v1"), "compute-v2-off": RoomSetup("v2"), "compute-v3-off": RoomSetup("v3"),
    "flat-v0": RoomSetup("v0", flat=True), "flat-v1": RoomSetup("v1", flat=True), "flat-v2": RoomSetup("v2", flat=True),
}
NOISY_STEPS = ("consentless_overlap_insights", "modelled_audience_insights")
# The runs of the noisy steps in a room that noises its insights: enough
# draws of noise to tell its scale (SCALE_DRAWS) in each step, and noise
# from none (PRESENCE_DRAWS) in the few audience sizes of its overlap.json.
RUNS = {"consentless_overlap_insights": 5, "modelled_audience_insights": 2}


def compile_room(kvl, messages, name):
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(ROOMS[name].text(kvl)))


def run_room(kvl, messages, name, root, runs=RUNS):
    """Runs every container node of the room `name` on the planted tables,
    upstream first; then a retrieval of an unpublished audience and, in a
    room that noises its insights, its noisy steps again on the same inputs
    until each has run `runs[step]` times."""
    setup = ROOMS[name]
    room = compile_room(kvl, messages, name)
    e = RoomEnclave(room, root / "nodes", leaves(), pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all(room.containers())
    e.whole = list(e.ran)  # each node once; what follows runs some again under other names
    e.name, e.setup = name, setup
    again = [("get_lookalike_audience", {"requested_audience.json": json.dumps(
        {"audienceType": UNPUBLISHED[0], "reach": UNPUBLISHED[1]})}, "unpublished")]
    e.runs = {step: [step] for step in NOISY_STEPS}
    for step, count in runs.items() if setup.noised else ():
        e.runs[step] += [f"{step}-{k}" for k in range(1, count)]
        again += [(step, None, f"{step}-{k}") for k in range(1, count)]
    with concurrent.futures.ThreadPoolExecutor(len(again)) as pool:
        e.again = dict(zip([name for _, _, name in again], pool.map(lambda a: e.run(*a), again)))
    for run, result in e.again.items():
        assert run == "unpublished" or result.returncode == 0, f"{run}: {result.stderr}"
    return e


# ---- the true figures


@functools.lru_cache(maxsize=None)
def truth():
    """What the planted tables give: the relevant users, each audience
    type's matched users (its seeds, the overlap of the consentless
    insights) and uploaded ids, and the users each type's model scores."""
    rows = planted()
    relevant = frozenset(u for u, _ in rows["segments"]) | frozenset(u for u, *_ in rows["embeddings"])
    user_of = {m: u for u, m in rows["matching"]}
    uploaded, seeds = {}, {}
    for matching_id, audience_type in rows["audiences"]:
        uploaded.setdefault(audience_type, set()).add(matching_id)
        if user_of.get(matching_id) in relevant:
            seeds.setdefault(audience_type, set()).add(user_of[matching_id])
    scored = {t: relevant - s for t, s in seeds.items()}
    return relevant, uploaded, seeds, scored


def list_size(scored_count, reach):
    """The users of a lookalike list of `reach` percent of `scored_count`
    scored users: the share rounded up (integer arithmetic, no float error)."""
    return -(-scored_count * reach // 100)


def exact_counts(audiences):
    """The true counts of the insights of `audiences` ({(type, reach): set
    of users}): (relevant users, count per (dimension, value), {(type,
    reach): (size, count per (dimension, value))}). The addressable
    audience and the overlaps are of the relevant users: a user with
    embeddings and no segments counts as one without a segment value."""
    rows = planted()
    relevant = truth()[0]
    without_segments = sorted(relevant - {u for u, _ in rows["segments"]})
    return exact_insights(rows["segments"] + [(u, None) for u in without_segments], rows["demographics"], audiences)


def consentless_truth():
    _, _, seeds, _ = truth()
    return exact_counts({(t, None): users for t, users in seeds.items()})


# ---- the published insights


STATISTICS = ["affinity_ratio", "share_in_overlap", "share_in_addressable_audience", "addressable_audience_size",
              "count_users_overlap"]
DIMENSIONS = ["segment", "age", "gender"]


def check_insights(segments, overlap, exact, setup, edges=(), what=""):
    """The segments.json and overlap.json of a lookalike insights step
    against the true counts of `exact_counts`, by the room's rules: an
    audience too small below its minimum overlap (true count); of the others
    every count published once (noised, or rounded down to ROUNDING), a
    value shown where its published count reaches MIN_VALUE (of the
    audiences `edges`, the values planted just below and above it on the
    side the minimum puts them, see check_minimum_edges), shares of the
    published counts and affinities of the unrounded shares, written to
    DIGITS places. Returns the noise drawn of every count whose publication
    the noise did not decide (none where the room rounds): {"sizes": of the
    audiences' sizes overlap.json shows, "total": of the addressable
    audience's, "values": of the values' counts and their base counts},
    and "figures": every count the files publish ({figure: count}), for
    check_noise_fresh to compare runs by."""
    base_size, base, per_audience = exact
    noised, step = setup.noised, setup.step
    order = sorted(per_audience, key=lambda k: (k[0], -1 if k[1] is None else k[1]))
    assert [(a["audience_type"], a["reach"]) for a in segments["audiences"]] == order, what
    assert [(a["audience_type"], a["reach"]) for a in overlap["audiences"]] == order, what
    assert set(overlap) == {"audiences", "addressable_audience_size", "min_overlap_size"}, overlap.keys()
    assert overlap["min_overlap_size"] == setup.min_overlap, (what, overlap["min_overlap_size"])
    total = overlap["addressable_audience_size"]
    sizes, of_values, expected = [], [], [(total, round_down(base_size, step))]
    figures = {("addressable audience",): total}
    in_base, far_in_some = {}, set()
    for key, audience, entry in zip(order, segments["audiences"], overlap["audiences"]):
        size, counts = per_audience[key]
        label = (what, key)
        assert set(audience) == {"audience_type", "reach", "aggregations"}, (label, audience.keys())
        if size < setup.min_overlap:
            assert entry == {"audience_type": key[0], "reach": key[1], "too_small": True}, (label, entry)
            assert audience["aggregations"] == [], label
            continue
        assert set(entry) == {"audience_type", "reach", "too_small", "overlap_size"} and not entry["too_small"], entry
        published_size = entry["overlap_size"]
        figures[("overlap", key)] = published_size
        sizes.append(published_size - size)
        expected.append((published_size, round_down(size, step)))
        shown = {}
        aggregations = audience["aggregations"]
        assert [a["id"] for a in aggregations] == [d for d in DIMENSIONS if d in {a["id"] for a in aggregations}], label
        for aggregation in aggregations:
            column = aggregation["id"]
            values = [row[0] for row in aggregation["rows"]]
            assert aggregation["columns"] == [column, *STATISTICS] and aggregation["audience_type"] == key[0], label
            assert aggregation["aggregation"] == [{"column": column, "possible_values": values}], label
            assert values == sorted(values, key=str) and None not in values, (label, values)
            assert set(aggregation) == {"id", "aggregation", "audience_type", "columns", "rows"}, label
            for value, affinity, share_overlap, share_base, count_in_base, count in aggregation["rows"]:
                value_key = (column, value)
                assert value_key in counts and count >= MIN_VALUE, (label, value_key, count)
                shown[value_key] = count
                # A base count is published once, whichever audiences show it.
                assert in_base.setdefault(value_key, count_in_base) == count_in_base, (label, value_key)
                if counts[value_key] >= MIN_VALUE + NOISE_BOUND:
                    far_in_some.add(value_key)
                    of_values.append(count - counts[value_key])
                figures[("in overlap", key, value_key)], figures[("in base", value_key)] = count, count_in_base
                expected += [(count, round_down(counts[value_key], step)),
                             (count_in_base, round_down(base[value_key], step))]
                in_audience, of_base = share(count, published_size), share(count_in_base, total)
                assert (share_overlap, share_base) == (round(in_audience, DIGITS), round(of_base, DIGITS)), \
                    (label, value_key, share_overlap, share_base, count, published_size, count_in_base, total)
                assert affinity == round(in_audience / of_base if of_base else 0.0, DIGITS), (label, value_key)
        # (Without noise, exactly the values whose rounded count reaches the minimum.)
        check_minimum_edges(set(shown), counts, MIN_VALUE, step, noised, label, edges=noised and key in edges)
    of_values += [in_base[k] - base[k] for k in sorted(far_in_some)]
    if not noised:
        # Rounded down, each count exactly; no noise.
        check_exact([published - wanted for published, wanted in expected],
                    f"{what}: published minus rounded true counts")
        return {"sizes": [], "total": [], "values": [], "figures": figures}
    return {"sizes": sizes, "total": [total - base_size], "values": of_values, "figures": figures}


# ---- reading a room's outputs


def table(enclave, node, database, name):
    import sqlite3

    import pandas as pd

    with contextlib.closing(sqlite3.connect(enclave.outputs[node] / database)) as db:
        return pd.read_sql_query(f'SELECT * FROM "{name}"', db)


def users_file(enclave, name, node="create_activated_audiences"):
    return (enclave.outputs[node] / name).read_text().split()


def created_lists(enclave):
    return enclave.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]


def scores(enclave):
    import pandas as pd

    return pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet")


def step_files(enclave, node):
    """The files a node wrote, its timer report aside."""
    return sorted(p.name for p in enclave.outputs[node].iterdir() if p.name != "timer_report.csv")


def matching_nodes(enclave):
    """(node, database) of the ingested audiences and of the matching: the
    flat rooms of versions 0 and 1 ingest both in one node."""
    if "ingest_matching_info" in enclave.room.containers():
        return ("ingest_matching_info", "matching.db"), ("ingest_matching_info", "matching.db")
    return ("ingest_audiences", "audiences.db"), ("ingest_matching", "matching.db")


@contextlib.contextmanager
def standing_in(enclave, outputs):
    """The outputs of other runs (`outputs`: {node: run name or directory})
    stand in for those of the nodes while the block runs: what runs then
    mounts them."""
    kept = dict(enclave.outputs)
    try:
        for node, run in outputs.items():
            enclave.outputs[node] = enclave.outputs[run] if isinstance(run, str) else run
        yield
    finally:
        enclave.outputs.clear()
        enclave.outputs.update(kept)


# ---- the tests every room runs (the room-run and switch-run files import them)


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.whole) == sorted(room.containers())
    static = {i for i in room.ids if enclave.kind(i) == "Static"}
    scripts = {d for node in enclave.whole for p, d in room.mounts(node) if p.endswith(".py")}
    # Every static node but the package, the configuration files and the
    # table's validation rules holds a script that ran.
    assert scripts == {i for i in static
                       if i != "zv_media_vud" and not i.endswith(("config.json", "_validation_config"))}
    unwritten = {read for node in enclave.whole for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten
    # The steps that work in a database of their own remove it.
    assert not [n for n in enclave.outputs if (enclave.outputs[n] / "db.db").exists()]
    if "prepare_training_data" in enclave.outputs:  # what scoring reads of it, the node mounted whole
        assert step_files(enclave, "prepare_training_data") == [
            "scope_embeddings.parquet", "seeds.parquet", "training_data.json", "training_data.parquet"]


def test_the_validated_table_is_ingested_and_its_report_copied(enclave):
    rows = planted()["audiences"]
    assert enclave.json("audiences_validation_report", "validation-report.json")["report"]["outcome"] == "PASSED"
    assert (enclave.outputs["audiences_validation"] / "dataset.csv").read_text() == csv_text(rows)
    if "ingest_audiences_report" in enclave.outputs:
        report = enclave.json("ingest_audiences_report", "report.json")
        assert report == enclave.json("ingest_audiences", "report.json") and report["num_rows_ingested"] == len(rows)
        _, uploaded, _, _ = truth()
        assert report["audiences"] == [{"audience_type": t, "num_matching_ids": len(uploaded[t])}
                                       for t in sorted(uploaded)]


def test_the_tables_are_ingested_and_the_overlap_found(enclave):
    """Each table ingested (a user's first demographics row), the relevant
    users (those with embeddings only too), the overlap (a user with two
    matching ids in an audience once) and the training data read from
    them."""
    import pandas as pd

    from enclave.planted import sqlite_embeddings

    rows = planted()
    relevant, uploaded, seeds, _ = truth()
    (audiences_node, audiences_db), (matching_node, matching_db) = matching_nodes(enclave)
    for (node, database, name), columns, expected in [
            ((audiences_node, audiences_db, "audiences"), ["matching_id", "audience_type"], rows["audiences"]),
            ((matching_node, matching_db, "matching"), ["user_id", "matching_id"], rows["matching"]),
            (("ingest_demographics", "demographics.db", "demographics"), ["user_id", "age", "gender"],
             first_rows(rows["demographics"])),
            (("ingest_segments", "segments.db", "segments"), ["user_id", "segment"],
             [(u, s or None) for u, s in rows["segments"]])]:
        frame = table(enclave, node, database, name)
        assert list(frame.columns) == columns, name
        assert sorted(map(tuple, frame.values.tolist()), key=str) == sorted(expected, key=str), name
    relevant_users = table(enclave, "compute_relevant_users", "relevant_users.db", "relevant_users")
    assert list(relevant_users.columns) == ["user_id"] and sorted(relevant_users.user_id) == sorted(relevant)
    # The embeddings as the media insights rooms keep them: a blob of the values per user and scope.
    embeddings = sqlite_embeddings(enclave.outputs["ingest_embeddings"] / "embeddings.db")
    assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and embeddings["e0"].dtype == float
    assert sorted(map(tuple, embeddings.values.tolist())) == \
        sorted((u, s, float(a), float(b)) for u, s, a, b in rows["embeddings"])
    overlap = table(enclave, "overlap_basic", "overlap.db", "overlap")
    assert {t: set(overlap[overlap.audience_type == t].user_id) for t in set(overlap.audience_type)} == seeds
    assert len(overlap) == sum(map(len, seeds.values()))
    sizes = enclave.json("overlap_basic", "overlap.json")
    if "audience_types" in sizes:  # the flat rooms': the advertiser's ids and the overlap, rounded in version 0
        step = ROUNDING if enclave.setup.flat and enclave.setup.version == "v0" else None
        assert sizes["audience_types"] == [
            {"audience_type": t, "advertiser_size": round_down(len(uploaded[t]), step),
             "overlap_size": round_down(len(seeds[t]), step)} for t in sorted(uploaded)]
    else:
        user_of = {m: u for u, m in rows["matching"]}
        assert sizes == {"audiences": [{"audience_type": t, "audience_size": len(uploaded[t]),
                                        "matched_users": len({user_of[m] for m in uploaded[t] if m in user_of}),
                                        "overlap_size": len(seeds[t])} for t in sorted(uploaded)]}
    if "prepare_training_data" in enclave.outputs:
        # The training data: a row per relevant user, the seeds of each audience once.
        training = enclave.outputs["prepare_training_data"]
        users = pd.read_parquet(training / "training_data.parquet", columns=["user_id"]).user_id
        assert sorted(users) == sorted(relevant) and len(users) == len(relevant)
        seeds_frame = pd.read_parquet(training / "seeds.parquet")
        assert sorted(map(tuple, seeds_frame[["audience_type", "user_id"]].values.tolist())) == \
            sorted((t, u) for t, users in seeds.items() for u in users)
        assert enclave.json("prepare_training_data", "training_data.json")["seed_sizes"] == \
            {t: len(seeds[t]) for t in sorted(seeds)}


def check_noise(enclave, step, draws, what):
    """Noise in every run of a step of a room that noises (`draws`: those of
    check_insights, one a run), drawn anew in each run (each run's figures
    differ from the first's), of the rooms' scale and of both signs, and in
    the sizes of its overlap.json on their own; none where the room rounds
    (each count was checked exactly)."""
    kinds = ("sizes", "total", "values")
    if not enclave.setup.noised:
        assert not any(d[kind] for d in draws for kind in kinds), what
        return
    runs = enclave.runs[step]
    assert len(draws) == len(runs) > 1, (what, runs)
    for run, drawn in zip(runs, draws):
        check_noised([d for kind in kinds for d in drawn[kind]], f"{what}, run {run}")
        if run != runs[0]:
            check_noise_fresh(draws[0]["figures"], drawn["figures"], f"{what}, runs {runs[0]} and {run}")
    for kind in ("sizes", "values"):
        check_noised([d for drawn in draws for d in drawn[kind]], f"{what}: the {kind}")
    check_noise_scale([d for drawn in draws for kind in kinds for d in drawn[kind]], what)


def test_the_consentless_overlap_insights(enclave):
    """The insights of the advertiser's audiences: "sports" with values
    planted on both sides of the minimum value, "level" at the minimum
    overlap, "short" one below it; every run of the step."""
    exact = consentless_truth()
    draws = []
    for run in enclave.runs["consentless_overlap_insights"]:
        assert step_files(enclave, run) == ["overlap.json", "segments.json"], run
        draws.append(check_insights(enclave.json(run, "segments.json"), enclave.json(run, "overlap.json"), exact,
                                    enclave.setup, edges={("sports", None)}, what=run))
    check_noise(enclave, "consentless_overlap_insights", draws, "consentless overlap insights")
    sports = next(a for a in enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
                  if a["audience_type"] == "sports")
    assert [a["id"] for a in sports["aggregations"]] == DIMENSIONS


def test_the_modelled_audience_insights_and_their_view(enclave):
    """The insights of the activated lists (those of reach 43 and 44 below
    and above the minimum overlap, the list of all of sports' scored users
    with values planted on both sides of the minimum value); the view shows
    those of the published lists."""
    lists = {(a["audience_type"], a["reach"]): set(users_file(enclave, a["users_file"]))
             for a in created_lists(enclave)}
    exact = exact_counts({pair: users for pair, users in lists.items() if users})
    draws = []
    for run in enclave.runs["modelled_audience_insights"]:
        assert step_files(enclave, run) == ["overlap.json", "segments.json"], run
        draws.append(check_insights(enclave.json(run, "segments.json"), enclave.json(run, "overlap.json"), exact,
                                    enclave.setup, edges={("sports", 100)}, what=run))
    check_noise(enclave, "modelled_audience_insights", draws, "modelled audience insights")
    insights = enclave.json("modelled_audience_insights", "segments.json")["audiences"]
    assert enclave.json("modelled_audience_insights_view", "segments.json") == {
        "audiences": [a for a in insights if (a["audience_type"], a["reach"]) in PUBLISHED]}


def test_the_activated_lists_are_as_long_as_their_reach_and_the_best_scored(enclave):
    """Each activated (audience, reach) gets the best-scored reach percent
    of its audience's scored users, rounded up, best first and ties by user
    id; the audience sizes are those counts at the reach levels 1 to 30,
    rounded down."""
    _, _, _, scored = truth()
    frame = scores(enclave)
    best = {t: [u for _, u in sorted(zip(-group.score, group.user_id))] for t, group in frame.groupby("audience_type")}
    assert {t: set(users) for t, users in best.items()} == scored
    assert all(len(best[t]) == len(scored[t]) for t in scored)  # each user scored once
    pairs = list(dict.fromkeys(PAIRS))
    assert created_lists(enclave) == [
        {"audience_type": t, "reach": r, "users_file": f"users_{k:03d}.csv", "size": list_size(len(scored[t]), r)}
        for k, (t, r) in enumerate(pairs, 1)]
    for k, (t, r) in enumerate(pairs, 1):
        assert users_file(enclave, f"users_{k:03d}.csv") == best[t][:list_size(len(scored[t]), r)], (t, r)
    assert enclave.json("compute_audience_sizes", "audience_sizes.json") == {"audience_sizes": [
        {"audience_type": t, "audience_sizes": [{"reach": r, "size": round_down(list_size(len(scored[t]), r),
                                                                               SIZE_ROUNDING)} for r in SIZE_LEVELS]}
        for t in sorted(scored)]}


def test_the_model_scores_the_planted_signal_above_the_rest(enclave):
    frame = scores(enclave)
    sports = frame[frame.audience_type == "sports"].set_index("user_id").score
    signal = sports[[user(i) for i in SIGNAL]]
    rest = sports[[user(i) for i in range(SIGNAL.stop, USERS)]]
    assert (signal > rest.quantile(0.95)).mean() > 0.9 and signal.median() > 100 * rest.median()
    # The list retrieved: the best-scored users outside the seed audience,
    # who are those that carry the planted signal.
    listed = users_file(enclave, "users_001.csv")
    assert len(set(listed) & {user(i) for i in SIGNAL}) >= 0.95 * len(listed)
    if not enclave.setup.switches:
        return
    # What the room's model evaluation asks for; without one, the ROC curve after the scopes' merge.
    _, _, seeds, _ = truth()
    wanted = enclave.setup.evaluation or {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}
    evaluation = enclave.json("score_users", "model_evaluation.json")
    entries = evaluation["evaluations"]
    assert [(e["audience_type"], e["model_type"], e["seed_size"]) for e in entries] == \
        [(t, "XGB", len(seeds[t])) for t in sorted(seeds)]
    entry = next(e for e in entries if e["audience_type"] == "sports")
    post = entry["post_scope_merge"]
    assert sorted(post) == sorted(wanted["postScopeMerge"])
    roc = post["ROC_CURVE"]
    assert roc["roc_curve"][0] == [0.0, 0.0] and roc["roc_curve"][-1] == [1.0, 1.0] and roc["auc"] > 0.75
    if "DISTANCE_TO_EMBEDDING" in post:
        distance = post["DISTANCE_TO_EMBEDDING"]
        assert distance["mean_distance_top_candidates"] < distance["mean_distance_all_candidates"]
    if "JACCARD" in post:
        jaccard = post["JACCARD"]
        assert jaccard["mean_jaccard_top_candidates"] > jaccard["mean_jaccard_random_candidates"]
    if wanted["preScopeMerge"]:
        scopes = {s["scope"]: s for s in entry["pre_scope_merge"]}
        assert set(scopes) == {"app", "web"}
        for scope in scopes.values():
            assert set(scope) == {"scope", *wanted["preScopeMerge"]} and scope["ROC_CURVE"]["auc"] > 0.7
            assert scope.get("DISTANCE_TO_EMBEDDING", {"available": True})["available"]
    else:
        assert entry["pre_scope_merge"] == []
    if enclave.setup.evaluation:
        # The model quality report the room grants: the evaluations whole.
        assert enclave.json("retrieve_model_quality_report", "model_quality_report.json") == {"audiences": entries}


def test_a_retrieval_gives_a_published_list_only(enclave):
    assert users_file(enclave, "audience_users.csv", "get_lookalike_audience") == users_file(enclave, "users_001.csv")
    done = enclave.again["unpublished"]
    assert done.returncode == 3 and not any(enclave.outputs["unpublished"].iterdir()), done.stdout[-2000:]
    assert done.stderr.strip().splitlines()[-1] == \
        "safe error: The requested (audience, reach) is not in the list of published audiences", done.stderr[-2000:]


def test_the_views_of_the_activated_audiences(enclave):
    assert enclave.json("view_activated_audiences", "activated_audiences.json") == ACTIVATED
    assert enclave.json("view_published_activated_audiences", "activated_audiences.json") == {
        "advertiser_manifest_hash": ACTIVATED["advertiser_manifest_hash"],
        "activated_audiences": [a for a in ACTIVATED["activated_audiences"] if a.get("is_published")]}


def test_the_timer_reports(enclave):
    """In debug mode every script container with a debug copy writes its
    timer report, a row per entry point its script called (the set-up from
    the room's configuration first), and its copy takes it whole; no other
    node writes one. Outside debug mode (and in the rooms that know no debug
    mode) there are no debug copies and no node writes a timer report, the
    noisy steps' runs again included."""
    containers = enclave.room.containers()
    copies = [n for n in containers if n.endswith("_timer_report")]
    reported = {n for n in enclave.outputs if (enclave.outputs[n] / "timer_report.csv").exists()}
    if not enclave.setup.debug:
        assert not copies and not [n for n in containers if n.endswith("_log")] and not reported, sorted(reported)
        return
    timed = {copy[:-len("_timer_report")] for copy in copies}
    assert len(copies) == 14 and timed <= set(containers)
    runs_again = {run for step in NOISY_STEPS for run in enclave.runs[step]}
    assert reported == timed | set(copies) | runs_again
    for copy in copies:
        node = copy[:-len("_timer_report")]
        report = (enclave.outputs[node] / "timer_report.csv").read_text()
        assert (enclave.outputs[copy] / "timer_report.csv").read_text() == report, copy
        header, *rows = report.splitlines()
        assert header == "step,seconds" and rows, node
        assert all(step and float(seconds) >= 0 for step, seconds in (r.split(",") for r in rows)), node
    steps = {n: [r.split(",")[0] for r in (enclave.outputs[n] / "timer_report.csv").read_text().splitlines()[1:]]
             for n in ("ingest_embeddings", "score_users", "create_activated_audiences")}
    assert steps == {"ingest_embeddings": ["init_from_path", "ingest_embeddings"],
                     "score_users": ["init_from_config", "score_users"],
                     "create_activated_audiences": ["init_from_path", "create_activated_audiences"]}


SHARED_TESTS = [name for name in list(globals()) if name.startswith("test_")]
