"""The enclave scripts of the flat lookalike rooms "v0" to "v2" run as the
enclave runs them: every node of a compiled room in its own container, from
the room's static node bytes (script, package archive), with the mounts the
room gives it, node after node, on the small generated tables of the
lookalike compute tests (test_lookalike_work.py: the "sports" audience
matches u0..u499, u500..u999 carry its pattern too; "tiny" matches 40).
Compute version 0 of the "v3" rooms places the scripts and package of the
flat rooms of version 2 and runs as they do."""
import json

import pytest

import lm_rooms as lm
from compiled_rooms import Room
from lookalike_scripts.test_lookalike_work import ACTIVATED, SEEDS, SIGNAL, TINY, USERS, Enclave, tables
from test_lookalike_media_legacy import room_text

SPREAD = "enclave"  # the test workers take the tests of each version together
RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)

MATCHING_NODES = {"v0": ["ingest_matching_info"], "v1": ["ingest_matching_info"],
                  "v2": ["ingest_audiences", "ingest_matching"]}


@pytest.fixture(scope="module", params=["v0", "v1", "v2", "compute-v0"])
def enclave(request, kvl, messages, tmp_path_factory):
    text = lm.stored([], "v0") if request.param == "compute-v0" else room_text(request.param)
    version = "v2" if request.param == "compute-v0" else request.param
    room = Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))
    leaves = {**tables(), "activated_audiences.json": json.dumps(ACTIVATED)}
    e = Enclave(room, tmp_path_factory.mktemp(request.param), leaves)
    e.version = version
    e.run_all("ingest_demographics", "ingest_segments", "ingest_embeddings", MATCHING_NODES[version][0])
    e.run_all(*MATCHING_NODES[version][1:], "compute_relevant_users")
    e.run_all("overlap_basic", "consentless_overlap_insights")
    e.run_all("score_users")
    e.run_all("create_activated_audiences", "compute_audience_sizes", "view_activated_audiences",
              "view_published_activated_audiences")
    e.run_all("modelled_audience_insights")
    e.run_all("modelled_audience_insights_view")
    return e


def matching_databases(enclave):
    if enclave.version == "v2":
        return ("ingest_audiences", "audiences.db"), ("ingest_matching", "matching.db")
    return ("ingest_matching_info", "matching.db"), ("ingest_matching_info", "matching.db")


def test_ingestion_relevant_users_and_overlap(enclave):
    (audiences_node, audiences_db), (matching_node, matching_db) = matching_databases(enclave)
    audiences = enclave.table(audiences_node, audiences_db, "audiences")
    assert list(audiences.columns) == ["matching_id", "audience_type"] and len(audiences) == 590
    assert len(enclave.table(matching_node, matching_db, "matching")) == USERS
    for node, database, table, rows in [("ingest_segments", "segments.db", "segments", 3 * USERS + USERS // 10),
                                        ("ingest_demographics", "demographics.db", "demographics", USERS),
                                        ("ingest_embeddings", "embeddings.db", "embeddings", USERS + USERS // 2),
                                        ("compute_relevant_users", "relevant_users.db", "relevant_users", USERS)]:
        assert len(enclave.table(node, database, table)) == rows, table
    overlap = enclave.table("overlap_basic", "overlap.db", "overlap")
    assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SEEDS)
    assert (overlap.audience_type == "tiny").sum() == len(TINY)
    sizes = enclave.json("overlap_basic", "overlap.json")["audience_types"]
    # Version 0 rounds the counts down to a multiple of 100.
    expected = [(500, 500), (0, 0)] if enclave.version == "v0" else [(550, 500), (40, 40)]
    assert [(s["audience_type"], s["advertiser_size"], s["overlap_size"]) for s in sizes] == [
        (t, a, o) for t, (a, o) in zip(("sports", "tiny"), expected)]
    if enclave.version == "v2":
        assert enclave.json("ingest_audiences", "report.json")["num_rows_ingested"] == 590


def test_consentless_overlap_insights(enclave):
    sports, tiny = enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
    assert (sports["audience_type"], sports["reach"], tiny["aggregations"]) == ("sports", None, [])
    segments = {row[0]: row for a in sports["aggregations"] if a["id"] == "segment" for row in a["rows"]}
    assert "s_sport" in segments and "s_garden" not in segments
    assert all(row[4] % 100 == 0 and row[5] % 100 == 0 and row[5] >= 100 for row in segments.values())
    overlap = enclave.json("consentless_overlap_insights", "overlap.json")
    # Only the rooms from version 1 on ask for a minimum overlap size.
    assert overlap["min_overlap_size"] == (0 if enclave.version == "v0" else 150)
    assert {a["id"] for a in sports["aggregations"]} == {"segment", "age", "gender"}
    assert not (enclave.outputs["consentless_overlap_insights"] / "db.db").exists()


def test_scores_activated_audiences_and_sizes(enclave):
    import pandas as pd

    scored = pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet")
    sports = scored[scored.audience_type == "sports"].set_index("user_id").score
    assert len(sports) == USERS - len(SEEDS)
    signal = sports[[f"u{i}" for i in SIGNAL]]
    rest = sports[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
    assert (signal > rest.quantile(0.95)).mean() > 0.9
    assert not (enclave.outputs["score_users"] / "db.db").exists()
    created = enclave.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]
    assert [(a["audience_type"], a["reach"], a["users_file"]) for a in created] == [
        ("sports", 30, "users_001.csv"), ("sports", 10, "users_002.csv"), ("tiny", 20, "users_003.csv")]
    users = (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text().split()
    assert len(users) == 450 and len(set(users) & {f"u{i}" for i in SIGNAL}) >= 430
    sizes = enclave.json("compute_audience_sizes", "audience_sizes.json")["audience_sizes"]
    assert [s["audience_type"] for s in sizes] == ["sports", "tiny"]
    assert {level["reach"]: level["size"] for level in sizes[0]["audience_sizes"]}[30] == 400


def test_modelled_insights_and_views(enclave):
    insights = enclave.json("modelled_audience_insights", "segments.json")["audiences"]
    assert [(a["audience_type"], a["reach"]) for a in insights] == [("sports", 10), ("sports", 30), ("tiny", 20)]
    aggregation = next(a for a in insights[1]["aggregations"] if a["id"] == "segment")
    assert aggregation["columns"] == ["segment", "affinity_ratio", "share_in_overlap", "share_in_addressable_audience",
                                      "addressable_audience_size", "count_users_overlap"]
    assert not (enclave.outputs["modelled_audience_insights"] / "db.db").exists()
    view = enclave.json("modelled_audience_insights_view", "segments.json")["audiences"]
    assert [(a["audience_type"], a["reach"]) for a in view] == [("sports", 30), ("tiny", 20)]
    assert enclave.json("view_activated_audiences", "activated_audiences.json") == ACTIVATED
    assert enclave.json("view_published_activated_audiences", "activated_audiences.json")["activated_audiences"] \
        == [ACTIVATED["activated_audiences"][0], ACTIVATED["activated_audiences"][2]]


@pytest.mark.parametrize("requested, code, expected", [
    ({"audienceType": "sports", "reach": 30}, 0, None),
    ({"audienceType": "sports", "reach": 10}, 3,
     "safe error: The requested (audience, reach) is not in the list of published audiences"),
    ({"audienceType": "tiny", "reach": 20}, 3, "containing the requested audience users"),
])
def test_lookalike_audience_download(enclave, requested, code, expected):
    leaves = {"requested_audience.json": json.dumps(requested)}
    if requested["audienceType"] == "tiny":  # published, but its users file is gone
        (enclave.outputs["create_activated_audiences"] / "users_003.csv").rename(
            enclave.outputs["create_activated_audiences"] / "kept.csv")
    try:
        result = enclave.run("get_lookalike_audience", leaves)
    finally:
        if requested["audienceType"] == "tiny":
            (enclave.outputs["create_activated_audiences"] / "kept.csv").rename(
                enclave.outputs["create_activated_audiences"] / "users_003.csv")
    assert result.returncode == code, result.stderr
    if code == 0:
        assert (enclave.outputs["get_lookalike_audience"] / "audience_users.csv").read_text() == \
            (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text()
    else:
        assert expected in result.stderr


def test_optional_tables_left_out(enclave):
    if enclave.version != "v0":
        pytest.skip("the versions' scripts test for the optional tables alike; run once")
    kept = dict(enclave.outputs)
    try:
        for node in ("ingest_demographics", "ingest_embeddings"):
            result = enclave.run(node, {node.removeprefix("ingest_"): ""})
            assert result.returncode == 0, result.stderr
            assert not any(enclave.outputs[node].iterdir()), node
        for node in ("compute_relevant_users", "consentless_overlap_insights", "score_users",
                     "modelled_audience_insights"):
            assert enclave.run(node).returncode == 0, node
        sports = enclave.json("consentless_overlap_insights", "segments.json")["audiences"][0]
        assert {a["id"] for a in sports["aggregations"]} == {"segment"}
    finally:
        enclave.outputs.clear()
        enclave.outputs.update(kept)
