"""The lookalike worker scripts of compute versions 2 and 3 run as the enclave
runs them: every node of a compiled room in its own container, from the
room's static node bytes (script, package archive, configuration file),
with the mounts the room gives it, node after node, on small generated
tables.

The tables plant a signal: the advertiser's "sports" audience matches users
u0..u499, and users u500..u999, outside the audience, carry the audience's
segment and embedding pattern too; users u1000 and on carry neither. A
working lookalike model scores u500..u999 above the rest. The "tiny"
audience (40 matched users) is below the minimum overlap size of the
insights.
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time

import pytest

import lm_rooms as lm
from compiled_rooms import Room
from enclave.harness import ENCLAVE_STAND_IN, moved_roots, unpack
from enclave.planted import audience_rows, csv_text, planted_rows
from worker_import import imported_from
from enclave.planted import sqlite_embeddings

SPREAD = "enclave"  # the test workers take the tests of each version together
RUN_SECONDS = 30  # rough time of the longest unit of work here (the workers start it early)

USERS = 2000
SEEDS, SIGNAL = range(0, 500), range(500, 1000)
TINY = range(1900, 1940)
EVALUATIONS = ["ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD"]
ACTIVATED = {"advertiser_manifest_hash": "ab12", "activated_audiences": [
    {"audience_type": "sports", "reach": 30, "is_published": True},
    {"audience_type": "sports", "reach": 10, "is_published": False},
    {"audience_type": "tiny", "reach": 20, "is_published": True}]}
# The enclave's fixed roots in the scripts, moved into a container directory.
# The flat rooms' scripts unpack their package below "/tmp" itself.
ROOTS = ('"/input/', '"/output/', '"/input"', '"/output"', '"/tmp/', '"/tmp"')
PACKAGE_DIR = {'"/tmp/zv-media-vud"': '/tmp"'}


def tables():
    rows = planted_rows(USERS, SIGNAL.stop, seed=11, missing_segments=True, app_scope=True)
    rows["audiences"] = audience_rows(SEEDS, TINY)
    return {name: csv_text(table) for name, table in rows.items()}


class Enclave:
    """Runs the nodes of one compiled room. A node's mounts are the room's:
    static nodes give their bytes, dataset leaves the given tables, other
    nodes their output directory."""

    def __init__(self, room, root, leaves):
        self.room, self.root, self.leaves, self.outputs = room, root, leaves, {}
        self.runs = 0

    def run(self, node, leaves=None):
        leaves = {**self.leaves, **(leaves or {})}
        self.runs += 1
        container = self.root / f"{node}-{self.runs}"
        for name in ("input", "output", "tmp"):
            (container / name).mkdir(parents=True)
        for path, dependency in self.room.mounts(node):
            target = container / "input" / path
            if dependency in self.outputs:
                shutil.copytree(self.outputs[dependency], target)
            elif dependency in leaves or dependency == "audiences_validation":
                content = leaves.get(dependency if dependency in leaves else "audiences")
                if content is None:
                    continue  # an optional dataset that was not provided
                if dependency == "audiences_validation":  # the validated table
                    target.mkdir()
                    target = target / "dataset.csv"
                target.write_text(content)
            elif path.endswith(".py"):
                target.write_text(moved_roots(self.room.content(dependency).decode(), container, ROOTS, PACKAGE_DIR))
            else:
                target.write_bytes(self.room.content(dependency))
        command = self.room.image(node).command
        assert command[0] == "python3" and command[1].startswith("/input/")
        script = container / command[1].lstrip("/")
        started = time.monotonic()
        result = subprocess.run([sys.executable, str(script)], env={**os.environ, "PYTHONPATH": str(ENCLAVE_STAND_IN)},
                                capture_output=True, text=True, timeout=300)
        print(f"{node}: {time.monotonic() - started:.1f} s")
        if result.returncode == 0:
            self.outputs[node] = container / "output"
        return result

    def run_all(self, *nodes):
        with concurrent.futures.ThreadPoolExecutor(len(nodes)) as pool:
            results = list(pool.map(lambda node: (node, self.run(node)), nodes))
        for node, result in results:
            assert result.returncode == 0, f"{node}: {result.stderr}"

    def json(self, node, name):
        return json.loads((self.outputs[node] / name).read_text())

    def table(self, node, database, table):
        import sqlite3

        import pandas as pd

        with sqlite3.connect(self.outputs[node] / database) as db:
            return pd.read_sql_query(f"SELECT * FROM {table}", db)


def compile_room(kvl, messages, version):
    evaluation = {"preScopeMerge": EVALUATIONS, "postScopeMerge": EVALUATIONS} if version == "v3" else None
    text = lm.stored(["ENABLE_MODEL_PERFORMANCE_EVALUATION"], version, modelEvaluation=evaluation)
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))


@pytest.fixture(scope="module", params=["v2", "v3"])
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    leaves = {**tables(), "activated_audiences.json": json.dumps(ACTIVATED)}
    e = Enclave(compile_room(kvl, messages, version), tmp_path_factory.mktemp(version), leaves)
    e.version = version
    run_graph(e)
    return e


def run_graph(e):
    """Runs every node of a room with a training-data node, upstream first."""
    e.run_all("ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences")
    e.run_all("ingest_matching", "compute_relevant_users")
    e.run_all("overlap_basic", "consentless_overlap_insights")
    e.run_all("prepare_training_data")
    e.run_all("score_users")
    e.run_all("create_activated_audiences", "retrieve_model_quality_report", "compute_audience_sizes")
    e.run_all("modelled_audience_insights", "view_activated_audiences", "view_published_activated_audiences")
    e.run_all("modelled_audience_insights_view")


def test_ingestion_and_overlap(enclave):
    expected = {("ingest_matching", "matching.db", "matching"): (["user_id", "matching_id"], USERS),
                ("ingest_demographics", "demographics.db", "demographics"): (["user_id", "age", "gender"], USERS),
                ("ingest_audiences", "audiences.db", "audiences"): (["matching_id", "audience_type"], 590),
                ("ingest_segments", "segments.db", "segments"): (["user_id", "segment"], 3 * USERS + USERS // 10),
                ("compute_relevant_users", "relevant_users.db", "relevant_users"): (["user_id"], USERS)}
    for (node, database, table), (columns, rows) in expected.items():
        frame = enclave.table(node, database, table)
        assert list(frame.columns) == columns and len(frame) == rows, table
    # The embeddings as the media insights rooms keep them: a blob of the values per user and scope.
    embeddings = sqlite_embeddings(enclave.outputs["ingest_embeddings"] / "embeddings.db")
    assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and len(embeddings) == USERS + USERS // 2
    assert embeddings["e0"].dtype == float
    segments = enclave.table("ingest_segments", "segments.db", "segments")
    assert segments["segment"].isna().sum() == USERS // 10
    report = enclave.json("ingest_audiences", "report.json")
    assert report["num_rows_ingested"] == 590 and report["audiences"] == [
        {"audience_type": "sports", "num_matching_ids": 550}, {"audience_type": "tiny", "num_matching_ids": 40}]
    overlap = enclave.table("overlap_basic", "overlap.db", "overlap")
    assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SEEDS)
    assert (overlap.audience_type == "tiny").sum() == len(TINY)
    assert enclave.json("overlap_basic", "overlap.json")["audiences"][0] == {
        "audience_type": "sports", "audience_size": 550, "matched_users": 500, "overlap_size": 500}


def rows_of(aggregation):
    return {row[0]: dict(zip(aggregation["columns"], row)) for row in aggregation["rows"]}


def check_insights(audience, overlap_size, version):
    """The aggregations of an audience with its true overlap size."""
    aggregations = {a["id"]: a for a in audience["aggregations"]}
    assert set(aggregations) == {"segment", "age", "gender"}
    for a in aggregations.values():
        assert a["columns"] == [a["id"], "affinity_ratio", "share_in_overlap", "share_in_addressable_audience",
                                "addressable_audience_size", "count_users_overlap"]
        assert a["audience_type"] == audience["audience_type"]
        assert a["aggregation"] == [{"column": a["id"], "possible_values": [r[0] for r in a["rows"]]}]
        for row in a["rows"]:
            assert row[0] is not None  # missing segments are dropped
            assert row[5] >= 100  # the minimum segment size, after rounding or noise
            assert all(len(repr(v).split(".")[-1]) <= 3 for v in row[1:4])
            if version == "v2":
                assert row[4] % 100 == 0 and row[5] % 100 == 0
    sport = rows_of(aggregations["segment"])["s_sport"]
    assert "s_garden" not in rows_of(aggregations["segment"])
    assert abs(sport["count_users_overlap"] - overlap_size) <= (50 if version == "v2" else 25)
    assert abs(sport["addressable_audience_size"] - 1000) <= 50
    assert sport["share_in_overlap"] > 0.9 and 1.8 < sport["affinity_ratio"] < 2.2
    return aggregations


def test_consentless_overlap_insights(enclave):
    result = enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
    sports, tiny = result
    assert (sports["audience_type"], sports["reach"]) == ("sports", None)
    assert tiny == {"audience_type": "tiny", "reach": None, "aggregations": []}
    aggregations = check_insights(sports, 500, enclave.version)
    counts = [row[5] for a in aggregations.values() for row in a["rows"]]
    if enclave.version == "v3":  # noise: not every count is the true one
        true = {500} | {v for v in counts if v % 100 == 0}
        assert set(counts) - true
    overlap = enclave.json("consentless_overlap_insights", "overlap.json")
    assert overlap["audiences"][1] == {"audience_type": "tiny", "reach": None, "too_small": True}
    assert overlap["min_overlap_size"] == 150
    assert not (enclave.outputs["consentless_overlap_insights"] / "db.db").exists()
    assert not (enclave.outputs["consentless_overlap_insights"] / "segments.csv").exists()


def test_lookalike_model_scores_the_planted_signal_above_the_rest(enclave):
    import pandas as pd

    scored = pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet")
    sports = scored[scored.audience_type == "sports"].set_index("user_id").score
    assert not set(sports.index) & {f"u{i}" for i in SEEDS}  # the seeds are not scored
    assert len(sports) == USERS - len(SEEDS)
    signal = sports[[f"u{i}" for i in SIGNAL]]
    rest = sports[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
    assert (signal > rest.quantile(0.95)).mean() > 0.9 and signal.median() > 100 * rest.median()
    evaluation = enclave.json("score_users", "model_evaluation.json")
    (entry, _tiny) = evaluation["evaluations"]
    assert entry["audience_type"] == "sports" and entry["model_type"] == "XGB" and entry["seed_size"] == 500
    post = entry["post_scope_merge"]
    roc = post["ROC_CURVE"]
    assert roc["roc_curve"][0] == [0.0, 0.0] and roc["roc_curve"][-1] == [1.0, 1.0] and roc["auc"] > 0.75
    if enclave.version == "v2":  # no model evaluation in the room: the ROC curve after the merge
        assert list(post) == ["ROC_CURVE"] and entry["pre_scope_merge"] == []
    else:
        distance, jaccard = post["DISTANCE_TO_EMBEDDING"], post["JACCARD"]
        assert distance["mean_distance_top_candidates"] < distance["mean_distance_all_candidates"]
        assert jaccard["mean_jaccard_top_candidates"] > jaccard["mean_jaccard_random_candidates"]
        scopes = {s["scope"]: s for s in entry["pre_scope_merge"]}
        assert set(scopes) == {"app", "web"}
        assert all(s["ROC_CURVE"]["auc"] > 0.7 and s["DISTANCE_TO_EMBEDDING"]["available"] for s in scopes.values())
    report = enclave.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
    assert [(a["audience_type"], a["seed_size"]) for a in report] == [("sports", 500), ("tiny", 40)]
    assert report[0]["post_scope_merge"] == post


def test_activated_audiences_sizes_and_their_insights(enclave):
    created = enclave.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]
    assert [(a["audience_type"], a["reach"], a["users_file"], a["size"]) for a in created] == [
        ("sports", 30, "users_001.csv", 450), ("sports", 10, "users_002.csv", 150), ("tiny", 20, "users_003.csv", 392)]
    users = (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text().split()
    assert len(users) == 450 and len(set(users) & {f"u{i}" for i in SIGNAL}) >= 430
    sizes = enclave.json("compute_audience_sizes", "audience_sizes.json")["audience_sizes"]
    assert [s["audience_type"] for s in sizes] == ["sports", "tiny"]
    levels = {level["reach"]: level["size"] for level in sizes[0]["audience_sizes"]}
    # 450 and 150 users, rounded down to multiples of 100.
    assert sorted(levels) == list(range(1, 31)) and levels[30] == 400 and levels[10] == 100
    insights = enclave.json("modelled_audience_insights", "segments.json")["audiences"]
    assert [(a["audience_type"], a["reach"]) for a in insights] == [("sports", 10), ("sports", 30), ("tiny", 20)]
    check_insights(insights[1], 450, enclave.version)
    view = enclave.json("modelled_audience_insights_view", "segments.json")["audiences"]
    assert [(a["audience_type"], a["reach"]) for a in view] == [("sports", 30), ("tiny", 20)]
    assert enclave.json("view_published_activated_audiences", "activated_audiences.json")["activated_audiences"] \
        == [ACTIVATED["activated_audiences"][0], ACTIVATED["activated_audiences"][2]]
    assert not (enclave.outputs["modelled_audience_insights"] / "db.db").exists()


@pytest.mark.parametrize("requested, code, expected", [
    ({"audienceType": "sports", "reach": 30}, 0, 450),
    ({"audienceType": "sports", "reach": 10}, 3,
     "safe error: The requested (audience, reach) is not in the list of published audiences"),
])
def test_lookalike_audience_download(enclave, requested, code, expected):
    result = enclave.run("get_lookalike_audience", {"requested_audience.json": json.dumps(requested)})
    assert result.returncode == code, result.stderr
    if code == 0:
        users = (enclave.outputs["get_lookalike_audience"] / "audience_users.csv").read_text().split()
        assert users == (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text().split()
    else:
        assert expected in result.stderr


@pytest.mark.parametrize("node, leaves, message", [
    ("ingest_segments", {"segments": None}, "The segments table is missing"),
    ("ingest_audiences", {"audiences": "m1,sports\nm2,\"golf\n"},
     "A table is not valid CSV: a quote that does not enclose a whole field (line 2)"),
    ("ingest_embeddings", {"embeddings": "u1,web,x\n"}, "The embeddings table holds a value that is not a number"),
])
def test_safe_errors_for_missing_or_broken_inputs(enclave, node, leaves, message):
    saved = enclave.outputs.get(node)
    try:
        result = enclave.run(node, leaves)
    finally:
        if saved is not None:
            enclave.outputs[node] = saved
    assert result.returncode == 3 and f"safe error: {message}" in result.stderr, result.stderr


def test_safe_errors_for_missing_upstream_results(enclave):
    kept = dict(enclave.outputs)
    try:
        for node, upstream, message in [
                ("compute_relevant_users", "ingest_segments", "The segments are missing"),
                ("score_users", "prepare_training_data", "The training data are missing"),
                ("compute_audience_sizes", "score_users", "The scored users are missing"),
                ("modelled_audience_insights", "create_activated_audiences", "The created audiences are missing")]:
            enclave.outputs.pop(upstream)
            result = enclave.run(node)
            enclave.outputs[upstream] = kept[upstream]
            assert result.returncode == 3 and f"safe error: {message}" in result.stderr, (node, result.stderr)
    finally:
        enclave.outputs.clear()
        enclave.outputs.update(kept)


@pytest.fixture
def package(enclave, tmp_path):
    unpack(enclave.room.content("zv_media_vud"), tmp_path)
    with imported_from(tmp_path, "zv_media_vud.families.lookalike_media") as (zv,):
        yield zv


def test_count_handling_of_each_version_and_the_csv_results(enclave, package, tmp_path):
    zv, out = package, enclave.outputs
    db = tmp_path / "db.db"
    zv.prepare_advertiser_data(db_path=str(db), audiences_path=str(out["ingest_audiences"] / "audiences.db"),
                               matching_path=str(out["ingest_matching"] / "matching.db"))
    arguments = dict(db_path=str(db), segments_path=str(out["ingest_segments"] / "segments.db"),
                     relevant_users_path=str(out["compute_relevant_users"] / "relevant_users.db"),
                     demographics_path=None, round_floats_to=2, min_postmatch_postround_segment_size=100,
                     min_overlap_size_in_statistics=600, drop_na_segments=False, store_results_as_csv=True)
    exact = {"add_noise": False} if enclave.version == "v3" else {"round_counts_to": 1}
    zv.compute_data_insights(output_dir=str(tmp_path / "a"), **arguments, **exact)
    (sports, _tiny) = json.loads((tmp_path / "a" / "segments.json").read_text())["audiences"]
    assert sports["aggregations"] == []  # 500 users are below the minimum overlap of 600
    arguments["min_overlap_size_in_statistics"] = 150
    zv.compute_data_insights(output_dir=str(tmp_path / "b"), **arguments, **exact)
    (sports, _tiny) = json.loads((tmp_path / "b" / "segments.json").read_text())["audiences"]
    (segments,) = sports["aggregations"]  # no demographics given
    rows = rows_of(segments)
    assert rows["s_sport"]["count_users_overlap"] == 500 and rows["s_sport"]["addressable_audience_size"] == 1000
    assert rows["s_sport"]["share_in_overlap"] == 1.0 and rows["s_sport"]["affinity_ratio"] == 2.0
    assert None not in rows  # 50 seeds lack a segment: fewer than the minimum
    csv_rows = (tmp_path / "b" / "segments.csv").read_text().splitlines()
    assert csv_rows[0] == "audience_type,reach,aggregation,value," + ",".join(segments["columns"][1:])
    assert "sports,,segment,s_sport,2.0,1.0,0.5,1000,500" in csv_rows
    wrong = {"round_counts_to": 100} if enclave.version == "v3" else {"add_noise": True}
    with pytest.raises(TypeError):
        zv.compute_data_insights(output_dir=str(tmp_path / "c"), **arguments, **wrong)
    with pytest.raises(zv.MediaVudError, match="requires segments information"):
        zv.compute_data_insights(output_dir=str(tmp_path / "c"), **{**arguments, "segments_path": None}, **exact)
