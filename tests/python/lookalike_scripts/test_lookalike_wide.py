"""The lookalike rooms' embeddings at the widths a data lab may state (up to
65,536 values a row): a compute v3 room run node after node from its
compiled bytes (the room's static node bytes, the mounts it gives each
node), on a few users whose embeddings carry the signal: ingestion,
training data, scoring with every model evaluation, the activated
audiences and their insights. The nodes run in containers of their own,
without the validation pipeline (the audiences table is given as
validated) and the retrieval: the whole rooms run in
test_lookalike_room_runs.py."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import lm_rooms as lm
from compiled_rooms import Room
from enclave.harness import ENCLAVE_STAND_IN, moved_roots
from enclave import strict_json

SPREAD = "wide"  # the test workers take the tests of each width together
RUN_SECONDS = 60  # rough time of the widest run (the workers start it early)

USERS = 40
SEEDS = range(0, 12)  # the advertiser's audience; u12..u23 carry its pattern too
EVALUATIONS = ["ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD"]
# The enclave's fixed roots in the scripts, moved into a container directory.
ROOTS = ('"/input/', '"/output/', '"/input"', '"/output"', '"/tmp/', '"/tmp"')
PACKAGE_DIR = {'"/tmp/zv-media-vud"': '/tmp"'}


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
        return strict_json.loads((self.outputs[node] / name).read_text())


def compile_room(kvl, messages):
    """A compute v3 room with every model evaluation."""
    evaluation = {"preScopeMerge": EVALUATIONS, "postScopeMerge": EVALUATIONS}
    text = lm.stored(["ENABLE_MODEL_PERFORMANCE_EVALUATION"], "v3", modelEvaluation=evaluation)
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))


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


def leaves(width):
    rng = np.random.default_rng(width)
    values = rng.normal(size=(USERS + USERS // 2, width)).round(3)
    values[:24] += 1.0
    embeddings = [(f"u{i}", "web", values[i]) for i in range(USERS)]
    embeddings += [(f"u{i}", "app", values[USERS + i // 2]) for i in range(0, USERS, 2)]
    lines = [",".join([user, scope, *map(repr, row.tolist())]) for user, scope, row in embeddings]
    return {
        "embeddings": "\n".join(lines) + "\n",
        "segments": "".join(f"u{i},{'s_sport' if i < 24 else 's_garden'}\nu{i},s_{i % 3}\n" for i in range(USERS)),
        "demographics": "".join(f"u{i},{'18-24' if i % 2 else '25-34'},{'f' if i % 3 else 'm'}\n"
                                for i in range(USERS)),
        "matching": "".join(f"u{i},m{i}\n" for i in range(USERS)),
        "audiences": "".join(f"m{i},sports\n" for i in SEEDS),
        "activated_audiences.json": json.dumps({"advertiser_manifest_hash": "ab12", "activated_audiences": [
            {"audience_type": "sports", "reach": 30, "is_published": True}]}),
    }, values


@pytest.fixture(scope="module", params=[4096, 65_536])
def wide(request, kvl, messages, tmp_path_factory):
    width = request.param
    data, values = leaves(width)
    e = Enclave(compile_room(kvl, messages), tmp_path_factory.mktemp(f"wide_{width}"), data)
    run_graph(e)
    e.width, e.values = width, values
    return e


def test_wide_embeddings_are_ingested_trained_on_scored_and_activated(wide):
    import pandas as pd

    from enclave.planted import sqlite_embeddings

    e, width = wide, wide.width
    embeddings = sqlite_embeddings(e.outputs["ingest_embeddings"] / "embeddings.db").set_index(["user_id", "scope"])
    assert embeddings.shape == (USERS + USERS // 2, width)
    assert np.array_equal(embeddings.loc[("u3", "web")].to_numpy(), e.values[3])
    # The training data: a user's scopes averaged, one column per value.
    info = e.json("prepare_training_data", "training_data.json")
    assert [f["feature"] for f in info["features"] if "embedding" in f] == [f"emb_{i}" for i in range(width)]
    assert info["scopes"] == ["app", "web"]
    training = pd.read_parquet(e.outputs["prepare_training_data"] / "training_data.parquet",
                               columns=["user_id", "emb_0", f"emb_{width - 1}"]).set_index("user_id")
    u0 = ((e.values[0] + e.values[USERS]) / 2).astype(np.float32)
    assert training.loc["u0", "emb_0"] == u0[0] and training.loc["u0", f"emb_{width - 1}"] == u0[-1]
    assert training.loc["u1", "emb_0"] == np.float32(e.values[1][0])
    scoped = pd.read_parquet(e.outputs["prepare_training_data"] / "scope_embeddings.parquet", columns=["e0"])
    assert len(scoped) == USERS + USERS // 2
    # Every evaluation, before and after the scopes' merge, and the list.
    evaluation = e.json("score_users", "model_evaluation.json")
    assert evaluation
    listed = e.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]
    assert [(a["audience_type"], a["reach"]) for a in listed] == [("sports", 30)]
    users = (e.outputs["create_activated_audiences"] / listed[0]["users_file"]).read_text().split()
    assert len(users) == listed[0]["size"] > 0 and not set(users) & {f"u{i}" for i in SEEDS}
