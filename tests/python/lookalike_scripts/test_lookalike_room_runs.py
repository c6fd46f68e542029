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

from enclave.figures import share
from enclave.harness import RoomEnclave, node_kind, placed_contents, unpack
from enclave.planted import audience_rows, csv_text
from enclave.validation import PYTHONPATH, validation_program
from lookalike_scripts import room_runs
from lookalike_scripts.room_runs import (EDGES, MIN_OVERLAP, MIN_VALUE, PAIRS, SEEDS, SIZE_LEVELS, SIZE_ROUNDING,
                                        compile_room, consentless_truth, created_lists, exact_counts, first_rows,
                                        list_size, planted, run_room, standing_in, truth)
from worker_import import imported_from

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)

# The tests every room runs, those of room_runs.py.
globals().update({name: getattr(room_runs, name) for name in room_runs.SHARED_TESTS})


@pytest.fixture(scope="module", params=["compute-v0", "compute-v1", "compute-v2", "compute-v3", "flat-v0", "flat-v1"])
def enclave(request, kvl, messages, tmp_path_factory):
    return run_room(kvl, messages, request.param, tmp_path_factory.mktemp(request.param))


def test_the_planted_tables_hold_what_the_checks_tell_the_rules_by():
    """The audiences at the minimum overlap (with its users that have
    embeddings only) and one below it, the lists just below and above it, a
    list whose share of the scored users is no whole count and one whose
    binary share is above its exact one, a reach-level size just under a
    multiple of the rounding, in sports and in the list of all its scored
    users the values planted within a fifth of the minimum value on both
    sides, and the rows the overlap, the relevant users and the ingestion
    treat apart."""
    relevant, uploaded, seeds, scored = truth()
    rows = planted()
    embedded = relevant - {u for u, _ in rows["segments"]}
    _, _, per_audience = consentless_truth()
    assert (per_audience[("level", None)][0], per_audience[("short", None)][0]) == (MIN_OVERLAP, MIN_OVERLAP - 1)
    assert per_audience[("level", None)][0] - len(embedded & seeds["level"]) < MIN_OVERLAP
    lengths = {(t, r): list_size(len(scored[t]), r) for t, r in PAIRS}
    assert MIN_OVERLAP * 4 / 5 <= lengths[("sports", 43)] < MIN_OVERLAP <= lengths[("sports", 44)] < MIN_OVERLAP * 6 / 5
    assert any(len(scored[t]) * r % 100 for t, r in PAIRS)
    assert any(math.ceil(len(scored[t]) * (r / 100)) != lengths[(t, r)] for t, r in PAIRS)
    assert any(len(users) * r % 100 and list_size(len(users), r) % SIZE_ROUNDING == 0
               for users in scored.values() for r in SIZE_LEVELS)
    # Users with embeddings only among the seeds of two audiences and among
    # the scored users of all; a seed with two matching ids in its audience;
    # a matched user who is not relevant; seeds with demographics rows after
    # the first that differ from it.
    assert embedded & seeds["sports"] and embedded & seeds["level"] and all(embedded & s for s in scored.values())
    ids = {}
    for u, m in rows["matching"]:
        ids.setdefault(u, set()).add(m)
    assert any(len(ids[u] & uploaded["sports"]) == 2 for u in seeds["sports"])
    assert any(u not in relevant and ids[u] & uploaded["sports"] for u in ids)
    later = set(rows["demographics"]) - set(first_rows(rows["demographics"]))
    assert {u for u, *_ in later} & seeds["sports"]
    listed = exact_counts({("sports", 100): scored["sports"]})[2][("sports", 100)][1]
    for counts in (per_audience[("sports", None)][1], listed):
        edges = sorted(c for (dimension, value), c in counts.items() if dimension == "segment" and value[0] == "e")
        assert edges == sorted(EDGES) and min(edges) >= MIN_VALUE * 4 / 5 and max(edges) < MIN_VALUE * 6 / 5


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
def test_a_published_list_whose_users_file_is_gone_is_refused(enclave):
    created = enclave.outputs["create_activated_audiences"]
    entry = next(a for a in created_lists(enclave) if (a["audience_type"], a["reach"]) == room_runs.PUBLISHED[-1])
    (created / entry["users_file"]).rename(created / "kept.csv")
    try:
        requested = {"audienceType": entry["audience_type"], "reach": entry["reach"]}
        result = enclave.run("get_lookalike_audience", {"requested_audience.json": json.dumps(requested)}, name="gone")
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
    _, _, seeds, _ = truth()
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
    audiences = json.loads((tmp_path / "a" / "segments.json").read_text())["audiences"]
    assert [a["aggregations"] for a in audiences] == [[]] * len(seeds)  # every overlap below the minimum
    arguments["min_overlap_size_in_statistics"] = largest
    zv.compute_data_insights(output_dir=str(tmp_path / "b"), **arguments, **exact)
    audiences = {a["audience_type"]: a for a in json.loads((tmp_path / "b" / "segments.json").read_text())["audiences"]}
    assert [t for t, a in audiences.items() if a["aggregations"]] == ["sports"]
    (segments,) = audiences["sports"]["aggregations"]  # no demographics given
    rows = {row[0]: dict(zip(segments["columns"], row)) for row in segments["rows"]}
    base_size, base, per_audience = consentless_truth()
    size, counts = per_audience[("sports", None)]
    in_base, in_sports = base[("segment", "s_sport")], counts[("segment", "s_sport")]
    assert size == len(seeds["sports"]) > in_sports  # the seeds with embeddings only have no segment
    assert rows["s_sport"] == {"segment": "s_sport",
                               "affinity_ratio": round(share(in_sports, size) / share(in_base, base_size), 2),
                               "share_in_overlap": round(share(in_sports, size), 2),
                               "share_in_addressable_audience": round(share(in_base, base_size), 2),
                               "addressable_audience_size": in_base, "count_users_overlap": in_sports}
    # The seeds without a segment are fewer than the minimum.
    missing = sum(1 for u, s in planted()["segments"] if not s and int(u[1:]) in SEEDS)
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
