"""The enclave scripts of compute version 1 of the "v3" lookalike rooms run
as the enclave runs them, from the compiled room's node bytes (script,
package archive, configuration file), node after node, on the small
generated tables of test_lookalike_work.py (the "sports" audience matches
u0..u499, u500..u999 carry its pattern too; "tiny" matches 40). The room
asks for two evaluations of the model, and debug mode in its file."""
import json

import pandas as pd
import pytest

import lm_rooms as lm
from compiled_rooms import Room
from lookalike_scripts.test_lookalike_work import ACTIVATED, SEEDS, SIGNAL, USERS, Enclave, run_graph, tables
# The download of a published audience and the refusal of an unpublished
# one, on this module's enclave.
from lookalike_scripts.test_lookalike_work import test_lookalike_audience_download  # noqa: F401

EVALUATION = {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": ["ROC_CURVE", "JACCARD"]}


@pytest.fixture(scope="module")
def enclave(kvl, messages, tmp_path_factory):
    text = lm.stored(["ENABLE_MODEL_PERFORMANCE_EVALUATION"], "v1", modelEvaluation=EVALUATION,
                     enableDebugMode=True)
    room = Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))
    e = Enclave(room, tmp_path_factory.mktemp("v1"), {**tables(), "activated_audiences.json": json.dumps(ACTIVATED)})
    run_graph(e)
    return e


def test_every_file_a_later_node_reads_is_written(enclave):
    written = {"ingest_matching": "matching.db", "ingest_audiences": "audiences.db", "ingest_segments": "segments.db",
               "ingest_demographics": "demographics.db", "ingest_embeddings": "embeddings.db",
               "compute_relevant_users": "relevant_users.db", "overlap_basic": "overlap.db",
               "prepare_training_data": "training_data.parquet", "score_users": "scored_users.parquet",
               "create_activated_audiences": "activated_audience_users.json",
               "modelled_audience_insights": "segments.json"}
    for node, name in written.items():
        assert (enclave.outputs[node] / name).is_file(), node
    for node in ("consentless_overlap_insights", "prepare_training_data", "modelled_audience_insights"):
        assert not (enclave.outputs[node] / "db.db").exists(), node
    overlap = enclave.table("overlap_basic", "overlap.db", "overlap")
    assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SEEDS)
    assert len(enclave.table("compute_relevant_users", "relevant_users.db", "relevant_users")) == USERS


def test_insights_round_counts_to_100(enclave):
    sports, tiny = enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
    assert (sports["audience_type"], tiny["aggregations"]) == ("sports", [])
    rows = [row for a in sports["aggregations"] for row in a["rows"]]
    assert rows and all(row[4] % 100 == 0 and row[5] % 100 == 0 and row[5] >= 100 for row in rows)
    assert {a["id"] for a in sports["aggregations"]} == {"segment", "age", "gender"}


def test_scores_follow_the_rooms_model_evaluation(enclave):
    scored = pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet")
    sports = scored[scored.audience_type == "sports"].set_index("user_id").score
    signal = sports[[f"u{i}" for i in SIGNAL]]
    rest = sports[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
    assert (signal > rest.quantile(0.95)).mean() > 0.9
    entry = enclave.json("score_users", "model_evaluation.json")["evaluations"][0]
    assert set(entry["post_scope_merge"]) == {"ROC_CURVE", "JACCARD"}
    assert {s["scope"] for s in entry["pre_scope_merge"]} == {"app", "web"}
    report = enclave.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
    assert report[0]["post_scope_merge"] == entry["post_scope_merge"]
    created = enclave.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]
    assert [(a["audience_type"], a["reach"], a["users_file"]) for a in created] == [
        ("sports", 30, "users_001.csv"), ("sports", 10, "users_002.csv"), ("tiny", 20, "users_003.csv")]
    sizes = enclave.json("compute_audience_sizes", "audience_sizes.json")["audience_sizes"]
    assert {level["reach"]: level["size"] for level in sizes[0]["audience_sizes"]}[30] == 400
    view = enclave.json("modelled_audience_insights_view", "segments.json")["audiences"]
    assert [(a["audience_type"], a["reach"]) for a in view] == [("sports", 30), ("tiny", 20)]
