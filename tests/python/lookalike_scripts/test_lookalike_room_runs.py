"""Whole compiled lookalike rooms (compute versions 0 to 3 of the "v3" rooms,
as creation makes them with debug mode and the model evaluation on, and
the flat rooms v0 and v1; the flat room v2 places what compute version 0
places and runs as it does) run as the enclave runs them: every container
node, the audiences' validation pipeline and the report copies included,
from the room's own node bytes with its mounts and command, upstream first,
on the planted tables of room_runs.py. The tests every room runs are those
of room_runs.py (the switches the other way: test_lookalike_switches.py);
here also what runs once per version: broken and missing inputs, the
package's count handling, a failing upload per validation set-up."""
import json
import math

import pytest

from enclave import generated, strict_json
from enclave.figures import NOISE_BOUND, SET_GAP, close_sets, share
from enclave.harness import RoomEnclave, node_kind, placed_contents, unpack
from enclave.planted import audience_rows, csv_text
from enclave.reference import lookalike as reference
from enclave.reference.publication import to_step
from enclave.validation import PYTHONPATH, validation_program
from lookalike_scripts import room_runs
from lookalike_scripts.room_runs import (EDGES, MIN_OVERLAP, MIN_VALUE, PAIRS, SEEDS, SIZE_LEVELS,
                                        SIZE_ROUNDING, compile_room, consentless_truth, created_lists, leaves,
                                        list_size, planted, run_room, standing_in, tables, truth, user)
from worker_import import imported_from

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)

# The tests every room runs, those of room_runs.py.
globals().update({name: getattr(room_runs, name) for name in room_runs.SHARED_TESTS})


@pytest.fixture(scope="module", params=["compute-v0", "compute-v1", "compute-v2", "compute-v3", "flat-v0", "flat-v1"])
def enclave(request, kvl, messages, tmp_path_factory):
    return run_room(kvl, messages, request.param, tmp_path_factory.mktemp(request.param))


def apart(size, other, rules):
    """Whether a room of `rules` tells a count over one set from a count
    over another: rounded down to its step, the two land on other
    multiples; noised, they are at least SET_GAP apart (the count over the
    wrong set then lies within the bound that check_insights allows with a
    chance below 1e-3)."""
    if rules.noised:
        return abs(size - other) >= SET_GAP
    return to_step(size, rules.round_counts_to) != to_step(other, rules.round_counts_to)


def check_sets_apart(families, rules, what):
    """Each family (right set, the sets a wrong count would take in its
    place) apart in a room of `rules`: the right set from every other set
    unlike it, and, where the room noises, every two unlike sets by
    SET_GAP (a set the same as another is one set: no count tells them
    apart, none needs to)."""
    for name, (right, others) in families.items():
        unlike = list({frozenset(s): s for s in (right, *others)}.values())
        for other in unlike[1:]:
            assert apart(len(right), len(other), rules), (what, name, len(right), len(other))
        if rules.noised:
            close = close_sets(dict(enumerate(unlike)))
            assert not close, (what, name, close)


def test_the_planted_tables_hold_what_the_checks_tell_the_rules_by():
    """The uploads, as the reference reads them back, hold the planted rows
    (every form of a leaf reads as its rows), and every distinction the
    module's text lists: the sets a count is taken over apart where the
    rounding can tell; the audiences at the minimum overlap, each of the
    users only a right count keeps its only link, and one below it, which
    any wrong count of those named lifts to it; the lists just below and
    above the minimum overlap, a list whose share of the scored users is no
    whole count and one whose binary share is above its exact one, a
    reach-level size just under a multiple of the rounding; the minimum
    seeds and one fewer; in sports and in the list of all its scored users
    the values planted within a fifth of the minimum value on both sides."""
    rows = planted()
    for unique in (False, True):
        read = reference.read_tables(leaves(unique))
        assert sorted(read.segments, key=str) == sorted(dict.fromkeys(rows["segments"]), key=str)
        assert sorted(read.matching) == sorted(dict.fromkeys(rows["matching"]))
        assert sorted(read.audiences) == sorted(rows["audiences"])
        assert read.audience_rows_read > len(read.audiences) if not unique else read.audience_rows_read == len(
            read.audiences)
        assert read.demographics == {u: (a, g) for u, a, g in reversed(rows["demographics"])}
        assert sorted(read.embeddings) == sorted((u, s) for u, s, *_ in rows["embeddings"])
    t, sets = tables(), truth()
    relevant = sets.relevant
    with_segments = {u for u, s in t.segments if s is not None}
    with_embeddings = {u for u, _ in t.embeddings}
    with_demographics = set(t.demographics)
    every_user = relevant | with_demographics | {u for u, _ in t.matching}
    seeds, matched = sets.overlap["sports"], sets.matched["sports"]
    # Every set a count of the insights could be taken over, apart in each
    # room by its rounding or its noise: the addressable audience and the
    # overlap of sports against every other set of users.
    families = {
        "addressable audience": (relevant, [with_segments, with_embeddings, with_demographics & relevant,
                                            with_demographics, every_user]),
        "overlap of sports": (seeds, [seeds & with_segments, seeds & with_embeddings, seeds & with_demographics,
                                      matched])}
    # The lists that get insights (those that reach the minimum overlap):
    # those of reach 100, every scored user of their audience (of "most"
    # and "most-1" users with every table: one set).
    families.update({f"list of all of {a}": (users, [users & with_segments, users & with_embeddings,
                                                    users & with_demographics])
                     for a, users in sets.scored.items()})
    # Where the room noises: each age and gender in the overlap of sports
    # against its matched users, and among the relevant users against all
    # that hold it (the segments are held by relevant users only).
    holders = {}
    for u, values in t.demographics.items():
        for dimension, value in zip(("age", "gender"), values):
            holders.setdefault((dimension, value), set()).add(u)
    holders = {v: h for v, h in holders.items() if v[1] is not None}
    values = {f"{v} in sports": (h & seeds, [h & matched]) for v, h in holders.items() if len(h & seeds) >= MIN_VALUE}
    values.update({f"{v} addressable": (h & relevant, [h]) for v, h in holders.items()})
    for name, setup in room_runs.ROOMS.items():
        check_sets_apart(families, setup.rules, name)
        if setup.rules.noised:
            check_sets_apart(values, setup.rules, name)
    # Wider still: twice the bound, past any draw check_insights allows.
    assert min(len(relevant) - len(with_segments), len(every_user) - len(relevant),
               len(matched) - len(seeds)) > 2 * NOISE_BOUND
    assert len(sets.ids["sports"]) > len(seeds) + 100
    # The minimum overlap: "level" at it, "short" one below it.
    per_audience = consentless_truth().audiences
    assert (per_audience[("level", None)][0], per_audience[("short", None)][0]) == (MIN_OVERLAP, MIN_OVERLAP - 1)
    level, short = sets.overlap["level"], sets.overlap["short"]
    assert level - with_segments and level - with_embeddings and level - with_demographics
    users_of = {}
    for u, m in t.matching:
        users_of.setdefault(m, set()).add(u)
    level_ids = sets.ids["level"]
    only_link = [u for u in level if sum(u in users_of.get(m, ()) for m in level_ids) == 1]
    # A matching id two users hold, and every id of IDS_APART, each the only link of its user.
    assert any(len(users_of.get(m, ())) == 2 and users_of[m] <= level for m in level_ids)
    for pair in generated.IDS_APART:
        for form in pair:
            assert form in level_ids and len(users_of[form]) == 1 and users_of[form] <= set(only_link), form
        # Of each pair, "short" holds the form whose partner's user it lacks.
        assert pair[0] in sets.ids["short"] and not users_of[pair[1]] & short
    assert sets.matched["short"] - relevant and len(sets.ids["short"]) > len(short)
    assert any(len(users_of[m] & short) == 1 and m.startswith("n") for m in sets.ids["short"] if m in users_of)
    # The model's minimum seeds, and one fewer (with matched users past it).
    assert len(sets.overlap["ten"]) == reference.MIN_SEEDS == len(sets.overlap["nine"]) + 1
    assert len(sets.matched["nine"]) >= reference.MIN_SEEDS and "nine" not in sets.scored
    # The lists.
    scored = sets.scored
    check_activations({a: len(users) for a, users in scored.items()}, room_runs.ACTIVATED, room_runs.RETRIEVALS)
    # Users with embeddings only among the seeds of two audiences and among
    # the scored users of all but "most"; a seed with two matching ids in its audience;
    # a matched user who is not relevant; seeds with demographics rows after
    # the first that differ from it.
    embedded = relevant - with_segments
    assert embedded & seeds and embedded & level and all(embedded & s for a, s in scored.items()
                                                           if a != "most")
    ids = {}
    for u, m in t.matching:
        ids.setdefault(u, set()).add(m)
    assert any(len(ids[u] & sets.ids["sports"]) == 2 for u in seeds)
    # Relevant users without a matching row, matching rows of no audience, ids of an audience no user has.
    assert relevant - set(ids) and set(users_of) - set().union(*sets.ids.values())
    assert all(sets.ids[a] - set(users_of) for a in ("sports", "short"))
    later = set(rows["demographics"]) - {(u, *v) for u, v in t.demographics.items()}
    assert {u for u, *_ in later} & seeds
    # The age just below the minimum value in the seeds' first rows, past it in their later ones.
    ages = {u for u, a, _ in rows["demographics"] if u in seeds and a == "45-54"}
    assert per_audience[("sports", None)][1][("age", "45-54")] == MIN_VALUE - 1 < len(ages)
    assert sum(1 for u in scored["sports"] if t.demographics.get(u, (0, 0))[1] is None) >= MIN_VALUE + NOISE_BOUND
    listed = reference.insight_counts(t, {("sports", 100): scored["sports"]}).audiences[("sports", 100)][1]
    for counts in (per_audience[("sports", None)][1], listed):
        edges = sorted(c for (dimension, value), c in counts.items() if dimension == "segment" and value[0] == "e")
        assert edges == sorted(EDGES) and min(edges) >= MIN_VALUE * 4 / 5 and max(edges) < MIN_VALUE * 6 / 5
    # Ids of every form: users named after them.
    assert {user(i) for i in room_runs.users_apart()} == {f for pair in generated.IDS_APART for f in pair}


def test_every_seed_draws_the_users_apart_and_the_activations_of_every_form():
    """What the seed draws meets its forms at every seed (200 of them): the
    users named after IDS_APART, none of those "most" leaves out (its lists
    at the minimum overlap stand whatever the names); the activated
    audiences and retrievals (check_activations). Who holds what is the same
    at every seed (the planted test above reads it at the run's)."""
    forms = {f for pair in generated.IDS_APART for f in pair}
    scored, kept = room_runs.scored_counts(), set(room_runs.left_out())
    assert len(kept) == MIN_OVERLAP
    for seed in range(1, 201):
        apart = room_runs.users_apart(seed)
        assert set(apart.values()) == forms and not set(apart) & kept, seed
        activated, retrievals, _ = room_runs.draw_activations(seed)
        check_activations(scored, activated, retrievals)


def check_activations(scored, activated, retrievals):
    """The activated audiences and retrievals that room_runs.draw_activations
    drew, against the scored users ({audience type: count}): only the lists
    of reach 100 and of "most" reach the minimum overlap, those of "most"
    one user below it and at it; two reaches of one whole part give lists
    of two lengths, one published; a published list that holds no user; a
    type never activated; reaches whole, not whole and 100 of every type;
    every list that holds users as long as no other; a list whose share is
    no whole count, one whose binary share is above the exact one, a
    reach-level size just under a multiple of the rounding."""
    pairs = [(a["audience_type"], a["reach"]) for a in activated["activated_audiences"]]
    published = [(a["audience_type"], a["reach"]) for a in activated["activated_audiences"] if a.get("is_published")]
    lengths = {(a, r): list_size(scored.get(a, 0), r) for a, r in pairs}
    assert sorted(n for n in lengths.values() if n >= MIN_OVERLAP - 1) == \
        sorted([MIN_OVERLAP - 1, *(scored[a] for a, r in set(pairs) if r == 100 and a in scored)])
    edge = [p for p in lengths if p[0] == "most" and p[1] != 100 and lengths[p] >= MIN_OVERLAP - 1]
    assert [lengths[p] for p in (*edge, ("most", 100))] == list(room_runs.EDGE_LISTS) == [MIN_OVERLAP - 1, MIN_OVERLAP]
    twins = retrievals["twin-published"], retrievals["twin-unpublished"]
    assert int(twins[0][1]) == int(twins[1][1]) and lengths[twins[0]] != lengths[twins[1]]
    assert twins[0] in published and twins[1] not in published
    assert lengths[retrievals["empty"]] == 0 and retrievals["empty"] in published
    assert retrievals["never"][0] not in {a for a, _ in pairs}
    for audience_type in {a for a, _ in pairs} - {"gone"}:
        reaches = {r for a, r in pairs if a == audience_type}
        assert 100 in reaches and any(r % 1 for r in reaches) and len(reaches) >= 3, (audience_type, reaches)
    held = [n for n in lengths.values() if n]
    assert len(set(held)) == len(held), sorted(held)
    assert any(scored[a] * r % 100 for a, r in pairs if a in scored)
    assert any(math.ceil(scored[a] * (r / 100)) != lengths[(a, r)] for a, r in pairs if a in scored)
    assert any(n * r % 100 and list_size(n, r) % SIZE_ROUNDING == 0 for n in scored.values() for r in SIZE_LEVELS)


def test_the_flat_room_v2_places_and_runs_what_compute_version_0_does(kvl, messages):
    """The same nodes, mounts, commands and contents: the run of compute
    version 0 is that of the flat room v2."""
    flat, compute = compile_room(kvl, messages, "flat-v2"), compile_room(kvl, messages, "compute-v0")
    assert placed_contents(flat) == placed_contents(compute)
    assert sorted(flat.containers()) == sorted(compute.containers())
    for node in compute.containers():
        assert flat.mounts(node) == compute.mounts(node) and flat.image(node).command == compute.image(node).command
    assert {i: node_kind(flat, i) for i in flat.ids} == {i: node_kind(compute, i) for i in compute.ids}


# In the rooms that place the flat rooms' retrieval (the others' scripts
# refuse alike: test_lookalike_scripts.py).
@pytest.mark.parametrize("enclave", ["compute-v0", "flat-v0", "flat-v1"], indirect=True)
def test_a_published_list_whose_users_file_is_gone_is_refused(enclave, kvl, messages):
    created = enclave.outputs["create_activated_audiences"]
    entry = next(a for a in reversed(created_lists(enclave))
                 if (a["audience_type"], a["reach"]) in room_runs.PUBLISHED and a["size"])
    (created / entry["users_file"]).rename(created / "kept.csv")
    try:
        requested = room_runs.library_request(kvl, messages, entry["audience_type"], entry["reach"])
        result = enclave.run("get_lookalike_audience", {"requested_audience.json": requested}, name="gone")
    finally:
        (created / "kept.csv").rename(created / entry["users_file"])
    assert result.returncode == 3 and "containing the requested audience users" in result.stderr, result.stderr


# What the package of compute versions 2 and 3 refuses, run in their rooms.
COMPUTES = pytest.mark.parametrize("enclave", ["compute-v2", "compute-v3"], indirect=True)


@COMPUTES
@pytest.mark.parametrize("node, data, message", [
    ("ingest_segments", None, "The segments table is missing"),
    ("ingest_audiences", "m1,sports\nm2,\"golf\n",
     "A table is not valid CSV: a quote that does not enclose a whole field (line 2)"),
    ("ingest_embeddings", {"embeddings": "u1,web,x\n"}, "The embeddings table holds a value that is not a number"),
])
def test_safe_errors_for_missing_or_broken_inputs(enclave, tmp_path, node, data, message):
    if node == "ingest_segments":  # no segments table uploaded
        result = enclave.run(node, name=f"{node}-missing", without=("segments",))
    elif node == "ingest_audiences":  # a validated table that is no CSV
        validated = tmp_path / "validated"
        validated.mkdir()
        (validated / "dataset.csv").write_text(data)
        with standing_in(enclave, {"audiences_validation": validated}):
            result = enclave.run(node, name=f"{node}-broken")
    else:
        result = enclave.run(node, data, name=f"{node}-broken")
    assert result.returncode == 3 and f"safe error: {message}" in result.stderr, result.stderr


@COMPUTES
def test_safe_errors_for_missing_upstream_results(enclave):
    for node, upstream, message in [
            ("compute_relevant_users", "ingest_segments", "The segments are missing"),
            ("score_users", "prepare_training_data", "The training data are missing"),
            ("compute_audience_sizes", "score_users", "The scored users are missing"),
            ("modelled_audience_insights", "create_activated_audiences", "The created audiences are missing")]:
        result = enclave.run(node, name=f"{node}-without-{upstream}", without=(upstream,))
        assert result.returncode == 3 and f"safe error: {message}" in result.stderr, (node, result.stderr)


@pytest.fixture
def package(enclave, tmp_path):
    unpack(enclave.room.content("zv_media_vud"), tmp_path / "package")
    with imported_from(tmp_path / "package", "zv_media_vud.families.lookalike_media") as (zv,):
        yield zv


@COMPUTES
def test_count_handling_of_each_version_and_the_csv_results(enclave, package, tmp_path):
    """The insights entry point of the room's package takes the count
    handling of its version only (rounding in version 2, noise in 3); asked
    for exact counts, it publishes them, and the CSV results."""
    zv, out = package, enclave.outputs
    seeds = truth().overlap
    db = tmp_path / "db.db"
    zv.prepare_advertiser_data(db_path=str(db), audiences_path=str(out["ingest_audiences"] / "audiences.db"),
                               matching_path=str(out["ingest_matching"] / "matching.db"))
    largest = max(map(len, seeds.values()))
    arguments = dict(db_path=str(db), segments_path=str(out["ingest_segments"] / "segments.db"),
                     relevant_users_path=str(out["compute_relevant_users"] / "relevant_users.db"),
                     demographics_path=None, round_floats_to=2, min_postmatch_postround_segment_size=100,
                     min_overlap_size_in_statistics=largest + 1, drop_na_segments=False, store_results_as_csv=True)
    exact = {"add_noise": False} if enclave.setup.version == "v3" else {"round_counts_to": 1}
    zv.compute_data_insights(output_dir=str(tmp_path / "a"), **arguments, **exact)
    audiences = strict_json.loads((tmp_path / "a" / "segments.json").read_text())["audiences"]
    assert [a["aggregations"] for a in audiences] == [[]] * len(seeds)  # every overlap below the minimum
    arguments["min_overlap_size_in_statistics"] = len(seeds["sports"])
    zv.compute_data_insights(output_dir=str(tmp_path / "b"), **arguments, **exact)
    audiences = {a["audience_type"]: a for a in strict_json.loads((tmp_path / "b" / "segments.json").read_text())["audiences"]}
    assert sorted(t for t, a in audiences.items() if a["aggregations"]) == \
        sorted(t for t, s in seeds.items() if len(s) >= len(seeds["sports"]))
    (segments,) = audiences["sports"]["aggregations"]  # no demographics given
    rows = {row[0]: dict(zip(segments["columns"], row)) for row in segments["rows"]}
    counts_of = consentless_truth()
    base_size, base = counts_of.total, counts_of.base
    size, counts = counts_of.audiences[("sports", None)]
    in_base, in_sports = base[("segment", "s_sport")], counts[("segment", "s_sport")]
    assert size == len(seeds["sports"]) > in_sports  # the seeds with embeddings only have no segment
    assert rows["s_sport"] == {"segment": "s_sport",
                               "affinity_ratio": round(share(in_sports, size) / share(in_base, base_size), 2),
                               "share_in_overlap": round(share(in_sports, size), 2),
                               "share_in_addressable_audience": round(share(in_base, base_size), 2),
                               "addressable_audience_size": in_base, "count_users_overlap": in_sports}
    # The seeds without a segment are fewer than the minimum.
    seed_users = {user(i) for i in SEEDS}
    missing = sum(1 for u, s in planted()["segments"] if not s and u in seed_users)
    assert 0 < missing < 100 and None not in rows
    csv_rows = (tmp_path / "b" / "segments.csv").read_text().splitlines()
    assert csv_rows[0] == "audience_type,reach,aggregation,value," + ",".join(segments["columns"][1:])
    s_sport = rows["s_sport"]
    assert "sports,,segment,s_sport," + ",".join(str(s_sport[c]) for c in segments["columns"][1:]) in csv_rows
    wrong = {"round_counts_to": 100} if enclave.setup.version == "v3" else {"add_noise": True}
    with pytest.raises(TypeError):
        zv.compute_data_insights(output_dir=str(tmp_path / "c"), **arguments, **wrong)
    with pytest.raises(zv.MediaVudError, match="requires segments information"):
        zv.compute_data_insights(output_dir=str(tmp_path / "c"), **{**arguments, "segments_path": None}, **exact)


# The versions' scripts test for the optional tables alike: run once.
@pytest.mark.parametrize("enclave", ["flat-v0"], indirect=True)
def test_optional_tables_left_out(enclave):
    """Without demographics and embeddings (empty uploads) the ingestions
    write nothing and what reads them still runs: the insights without age
    and gender."""
    emptied = {}
    for node in ("ingest_demographics", "ingest_embeddings"):
        result = enclave.run(node, {node.removeprefix("ingest_"): ""}, name=f"{node}-empty")
        assert result.returncode == 0, result.stderr
        assert not any(enclave.outputs[f"{node}-empty"].iterdir()), node
        emptied[node] = f"{node}-empty"
    with standing_in(enclave, emptied):
        for node in ("compute_relevant_users", "consentless_overlap_insights", "score_users",
                     "modelled_audience_insights"):
            result = enclave.run(node, name=f"{node}-optional")
            assert result.returncode == 0, (node, result.stderr)
            enclave.outputs[node] = enclave.outputs[f"{node}-optional"]
        sports = next(a for a in enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
                      if a["audience_type"] == "sports")
        assert {a["id"] for a in sports["aggregations"]} == {"segment"}


@pytest.mark.parametrize("name", ["compute-v3", "compute-v0", "flat-v0"])
def test_an_upload_that_fails_validation_stops_what_waits_for_it(kvl, messages, tmp_path, name):
    """An audiences upload with a row without its matching id, in each
    validation set-up the rooms place (the compute rooms', the flat rooms'
    of versions 0 and 1): the report says FAILED, the check fails, and the
    nodes that read the audiences wait for the check."""
    room = compile_room(kvl, messages, name)
    rows = audience_rows(SEEDS, range(450, 490))
    rows[5] = ("", rows[5][1])
    e = RoomEnclave(room, tmp_path / "nodes", {"audiences": csv_text(rows)}, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("audiences")
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 1, report
    assert check.returncode != 0
    waiting = e.waiting_for("audiences_validation_check")
    assert "create_activated_audiences" in waiting and "get_lookalike_audience" in waiting, sorted(waiting)
