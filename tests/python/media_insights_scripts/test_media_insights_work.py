"""Media insights worker scripts and package steps run on inputs that a room
run does not give: the advertiser's ingestion report of an upload with
invalid and repeated rows (copied by the report node's own command), the
overlap counted both ways (with the write, and from the written table for
more audience types than the write counts), the seed audience sizes of each
version's rule, the lookalike models' samples and their errors, Spark's user
lists over many partitions and files, and the embeddings of the widest data
lab (65,536 values a row) in a version 2 room. The whole rooms of every
version run in test_media_insights_room_runs.py.
"""
import concurrent.futures
import contextlib
import json
import os
import sqlite3
import subprocess
import textwrap

import pandas as pd
import pytest

import mi_compile as c
from enclave.harness import unpack
from enclave.planted import parquet_embeddings, sqlite_embeddings, write_csv
from script_run import run_script
from worker_import import imported_from
from enclave.validation import PYTHONPATH, RESOURCES, Container
from enclave import strict_json
from .test_media_insights_scripts import ALL, install

SPREAD = "tests"  # the test workers take the tests one by one
RUN_SECONDS = 50  # rough time of the longest unit of work here (the workers start it early)

# The versions that keep SQLite databases and open no session.
SQLITE = {"v0", "v1", "v2", "v3"}


class Enclave:
    """Runs the nodes of one compiled room; the output of node N is mounted
    as /input/N into the nodes after it."""

    def __init__(self, room, root, version):
        self.room, self.root, self.version, self.outputs = room, root, version, {}

    def run(self, node, mounts=(), inputs=None, script=None):
        container = Container(self.root / node)
        container.mount("zv_media_vud.tar.gz", self.room.content("zv_media_vud"))
        container.mount("lm_vud_config.json", self.room.content("lm_vud_config.json"))
        for name in mounts:
            container.mount(name, self.outputs[name])
        for name, content in (inputs or {}).items():
            container.mount(name, content)
        script_node = script or node + ("_script" if node.startswith("ingest_") else "_script.py")
        result = container.run(install(container, self.room.content(script_node).decode()))
        self.outputs[node] = container.root / "output"
        return result

    def run_all(self, runs):
        """Runs independent nodes side by side; each must succeed."""
        with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
            results = list(pool.map(lambda args: (args[0], self.run(*args)), runs))
        for node, result in results:
            assert result.returncode == 0, f"{node}: {result.stderr}"

    def json(self, node, name):
        return strict_json.loads((self.outputs[node] / name).read_text())

    def table(self, node, name):
        """A table that a node wrote: name.parquet, or in versions 0 to 3 the
        table of the SQLite database name.db."""
        if self.version in SQLITE:
            with contextlib.closing(sqlite3.connect(self.outputs[node] / f"{name}.db")) as connection:
                return pd.read_sql_query(f'SELECT * FROM "{name}"', connection)
        return pd.read_parquet(self.outputs[node] / f"{name}.parquet")

    def embeddings(self, node="ingest_embeddings"):
        """The ingested embeddings as user_id, scope, e0, e1, ...: in versions
        0 to 3 decoded from the blob of each row."""
        if self.version not in SQLITE:
            return parquet_embeddings(self.outputs[node] / "embeddings.parquet")
        return sqlite_embeddings(self.outputs[node] / "embeddings.db")


USER_LISTS = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import pandas as pd
    from pyspark.sql import DataFrame
    from zv_media_vud.families import media_insights as mi
    from velmora_util.spark import spark_session
    root = sys.argv[2]
    users = [f"u{i}" for i in range(1000)]
    pd.DataFrame({"user_id": users, "matching_id": users}).to_parquet(root + "/matching.parquet")
    pd.DataFrame({"user_id": users[::3] + users[:30], "audience_type": "sports"}).to_parquet(root + "/overlap.parquet")
    pd.DataFrame({"user_id": users[::7]}).to_parquet(root + "/users_001.parquet")
    with open(root + "/activated_audience_users.json", "w") as f:
        json.dump({"activated_audiences": [{"audience_type": "sports", "reach": 10, "users_file": "users_001.parquet",
                                            "size": 143}]}, f)
    with open(root + "/activated_audiences.json", "w") as f:
        json.dump({"activated_audiences": [{"audience_type": "sports", "activation_type": t, "is_published": True,
                                            "reach": 10} for t in ("retarget", "exclusion_targeting", "lookalike")]}, f)

    def refused(*args, **kwargs):
        raise AssertionError("rows brought to the driver")

    # Many partitions, some written as two files each.
    settings = {"spark.sql.shuffle.partitions": "16", "spark.sql.adaptive.enabled": "false",
                "spark.sql.files.maxRecordsPerFile": "20"}
    saved = {name: getattr(DataFrame, name) for name in ("collect", "toLocalIterator", "toPandas", "take", "tail")}
    with spark_session(root, "test", config=settings) as spark:
        try:
            for name in saved:
                setattr(DataFrame, name, refused)
            for activation in ("retarget", "exclusion_targeting", "lookalike"):
                mi.get_activated_audience(
                    requested_audience=mi.RequestedAudience("sports", activation, 10),
                    activated_audiences_path=root + "/activated_audiences.json", lookalike_audiences_dir=root,
                    lookalike_audience_users_file="activated_audience_users.json",
                    output_csv_path=f"{root}/{activation}.csv", output_dir=root, require_is_published=True,
                    overlap_path=root + "/overlap.parquet", matching_path=root + "/matching.parquet",
                    temp_dir=root + "/scratch", spark=spark)
        finally:
            for name, method in saved.items():
                setattr(DataFrame, name, method)
""")


def test_user_lists_of_the_spark_session_are_written_by_spark_in_id_order(kvl, messages, tmp_path):
    """The lists are sorted by Spark over many partitions and files and
    written without a row reaching the driver."""
    package = tmp_path / "package"
    unpack(compiled_room(kvl, messages, "v5").content("zv_media_vud"), package)
    (tmp_path / "scratch").mkdir()
    script = tmp_path / "user_lists.py"
    script.write_text(USER_LISTS)
    result = run_script(script, [package, tmp_path], env={**os.environ, "PYTHONPATH": PYTHONPATH}, timeout=180)
    assert result.returncode == 0, result.stderr
    users = [f"u{i}" for i in range(1000)]
    members = set(users[::3] + users[:30])
    expected = {"retarget": sorted(members), "exclusion_targeting": sorted(set(users) - members),
                "lookalike": sorted(users[::7])}
    for activation, ids in expected.items():
        # The bytes whole: one id a line, each ended by "\n" (the last too),
        # across the files Spark wrote.
        assert (tmp_path / f"{activation}.csv").read_bytes() == "".join(u + "\n" for u in ids).encode(), activation
    # Nothing is left of the files Spark wrote.
    assert not any((tmp_path / "scratch").iterdir())


OVERLAP_COUNTS = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import pandas as pd
    from zv_media_vud.steps import overlap
    from velmora_util.spark import spark_session
    root = sys.argv[2]
    with spark_session(root, "test") as spark:
        audiences = spark.read.parquet(root + "/audiences.parquet")
        matching = spark.read.parquet(root + "/matching.parquet")
        result = {}
        for observed in (len(audiences.select("audience_type").distinct().collect()), 0):
            overlap.OBSERVED_TYPES = observed
            sizes, overlaps = overlap.spark_overlap(spark, audiences, matching, f"{root}/{observed}")
            result[observed] = [sorted(([t, n] for t, n in counts.items()), key=lambda p: str(p[0]))
                                for counts in (sizes, overlaps)]
    with open(root + "/counts.json", "w") as f:
        json.dump(result, f)
""")


def test_overlap_sizes_counted_in_the_write_or_from_the_table(tmp_path):
    """Both ways of counting the overlap by audience type (with the write,
    and from the written table for many types) give the true counts."""
    # Two matching ids per user; 64 audience types (with the rows without
    # one), of 5 to 40 matched ids or only unknown ones.
    matching = pd.DataFrame({"user_id": [f"u{i // 2}" for i in range(400)],
                             "matching_id": [f"m{i}" for i in range(400)]})
    rows = [(f"m{(7 * k + j) % 400}", f"t{k}") for k in range(70) for j in range(k % 9 * 5)]
    rows += [(f"x{k}", f"t{k}") for k in range(0, 70, 10)] + [("m3", None), ("m4", None), ("x1", None)]
    audiences = pd.DataFrame(rows, columns=["matching_id", "audience_type"])
    matching.to_parquet(tmp_path / "matching.parquet")
    audiences.to_parquet(tmp_path / "audiences.parquet")
    script = tmp_path / "counts.py"
    script.write_text(OVERLAP_COUNTS)
    result = run_script(script, [RESOURCES / "worker_packages", tmp_path],
                        env={**os.environ, "PYTHONPATH": PYTHONPATH}, timeout=180)
    assert result.returncode == 0, result.stderr
    expected_overlap = matching.merge(audiences, on="matching_id")[["user_id", "audience_type"]].drop_duplicates()
    sizes = audiences.groupby("audience_type", dropna=False)["matching_id"].nunique()
    overlaps = expected_overlap.groupby("audience_type", dropna=False).size()

    def pairs(counts):
        return sorted(([None if pd.isna(t) else t, int(n)] for t, n in counts.items()), key=lambda p: str(p[0]))

    def table(frame):
        return sorted(frame.fillna("-").itertuples(index=False, name=None))

    counts = strict_json.loads((tmp_path / "counts.json").read_text())
    assert len(counts) == 2 and "0" in counts
    for observed, (got_sizes, got_overlaps) in counts.items():
        assert (got_sizes, got_overlaps) == (pairs(sizes), pairs(overlaps)), observed
        assert table(pd.read_parquet(tmp_path / observed / "overlap.parquet")) == table(expected_overlap), observed


def compiled_room(kvl, messages, version):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, ALL))))


# A validated audiences table with a row without matching id and two
# repeated rows.
AUDIENCE_ROWS = [("m1", "a"), ("m2", "a"), ("m2", "a"), (None, "a"), ("m3", "b"), ("m3", "b")]


@pytest.mark.parametrize("version", ["v0", "v3", "v4", "v5"])
def test_ingestion_report_of_the_advertiser_is_written_and_copied_by_the_report_node(kvl, messages, tmp_path, version):
    room = compiled_room(kvl, messages, version)
    (tmp_path / "audiences").mkdir()
    audiences = pd.DataFrame(AUDIENCE_ROWS, columns=["matching_id", "audience_type"])
    if version in SQLITE:
        write_csv(audiences, tmp_path / "audiences" / "dataset.csv")
    else:
        audiences.to_parquet(tmp_path / "audiences" / "dataset.parquet")
    e = Enclave(room, tmp_path / "enclave", version)
    e.run_all([("ingest_audiences", (), {"audiences": tmp_path / "audiences"})])
    assert len(e.table("ingest_audiences", "audiences")) == 3
    # The report node copies the file with its own command, from the
    # output of "ingest_audiences" mounted at /input/upstream.
    assert room.mounts("ingest_audiences_report") == [("upstream", "ingest_audiences")]
    report_root = tmp_path / "report"
    container = Container(report_root)
    container.mount("upstream", e.outputs["ingest_audiences"])
    command = [str(report_root) + part if part.startswith(("/input/", "/output/")) else part
               for part in room.image("ingest_audiences_report").command]
    subprocess.run(command, check=True)
    assert container.read_json("/output/report.json") == {
        "num_rows_read": 6, "num_rows_ingested": 3, "num_rows_dropped": 3,
        "dropped": [{"reason": "no matching id", "num_rows": 1}, {"reason": "duplicate row", "num_rows": 2}],
        "audiences": [{"audience_type": "a", "num_matching_ids": 2}, {"audience_type": "b", "num_matching_ids": 1}]}


SEED_SIZES = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import pandas as pd
    from zv_media_vud.families import media_insights as mi
    from velmora_util.spark import spark_session
    root = sys.argv[2]
    # 200 users with segments; the audience's overlap holds 60 of them and
    # 30 users without segments or embeddings.
    relevant = [f"u{i}" for i in range(200)]
    pd.DataFrame({"user_id": relevant}).to_parquet(root + "/relevant_users.parquet")
    pd.DataFrame({"user_id": relevant, "segment": ["s_sport" if i < 60 else f"s_{i % 7}" for i in range(200)]}) \\
        .to_parquet(root + "/segments.parquet")
    # Audiences too small for a model: 5 users with segments, 3 without; 9
    # with and one without, a seed short of the fewest a model takes; and 10
    # and one without, the fewest.
    overlap = [(f"u{i}", "sports") for i in range(60)] + [(f"x{i}", "sports") for i in range(30)] \
        + [(f"u{i}", "few") for i in range(100, 105)] + [(f"x{i}", "few") for i in range(100, 103)] \
        + [(f"u{i}", "nine") for i in range(130, 139)] + [("x130", "nine")] \
        + [(f"u{i}", "ten") for i in range(120, 130)] + [("x120", "ten")]
    pd.DataFrame(overlap, columns=["user_id", "audience_type"]).to_parquet(root + "/overlap.parquet")
    with spark_session(root, "test") as spark:
        mi.prepare_training_data(output_dir=root + "/training", relevant_users_path=root + "/relevant_users.parquet",
                                 overlap_path=root + "/overlap.parquet", matching_path=None, embeddings_path=None,
                                 demographics_path=None, segments_path=root + "/segments.parquet", spark=spark)
        mi.score_users(output_dir=root + "/scored", training_data_dir_path=root + "/training",
                       model_evaluation_config=None, model_types=[mi.ModelType.XGB], store_scored_users=True,
                       spark=spark)
    mi.retrieve_model_quality_report(output_dir=root, scored_users_dir=root + "/scored")
""")


@pytest.mark.parametrize("version, sizes", [("v4", {"sports": 90, "few": 8, "nine": 10, "ten": 11}),
                                           ("v5", {"sports": 60, "few": 5, "nine": 9, "ten": 10})])
def test_seed_audience_size_follows_the_rule_of_each_version(kvl, messages, tmp_path, version, sizes):
    package = tmp_path / "package"
    unpack(compiled_room(kvl, messages, version).content("zv_media_vud"), package)
    script = tmp_path / "seed_sizes.py"
    script.write_text(SEED_SIZES)
    result = run_script(script, [package, tmp_path], env={**os.environ, "PYTHONPATH": PYTHONPATH}, timeout=180)
    assert result.returncode == 0, result.stderr

    def read(name):
        return strict_json.loads((tmp_path / name).read_text())

    # The models train on the seeds that have features in either version.
    assert read("training/training_data.json")["seed_sizes"] == sizes
    assert read("training/training_data.json")["training_seeds"] == {"sports": 60, "few": 5, "nine": 9, "ten": 10}
    # The audiences without a model are listed with the reason, in the
    # evaluation and so in the model-quality report; ten seeds are enough.
    reason = "too few seed users or other users to train a model"
    sports, ten, *skipped = read("scored/model_evaluation.json")["evaluations"]
    assert sports["seed_size"] == sizes["sports"] and sports["auc"] > 0.9
    assert (ten["audience_type"], ten["seed_size"], "error" in ten) == ("ten", sizes["ten"], False)
    assert skipped == [{"audience_type": t, "model_type": "XGB", "seed_size": sizes[t], "error": reason}
                       for t in ("few", "nine")]
    scored_audiences = read("scored/scored_audiences.json")
    assert [a["seed_size"] for a in scored_audiences["audiences"]] == [sizes["sports"], sizes["ten"]]
    assert scored_audiences["skipped"] == [{"audience_type": t, "seed_size": sizes[t], "reason": reason}
                                           for t in ("few", "nine")]
    assert [(a["audience_type"], a["seed_size"], a["models"][0].get("error"))
            for a in read("model_quality_report.json")["audiences"]] == [
        ("few", sizes["few"], reason), ("nine", sizes["nine"], reason), ("sports", sizes["sports"], None),
        ("ten", sizes["ten"], None)]
    scored = pd.read_parquet(tmp_path / "scored" / "scored_users.parquet")
    assert len(scored) == 140 + 190


def test_sampled_users_are_scored_by_models_that_did_not_see_them():
    """A nearest-neighbour model gives every user it was trained on its own
    label: scored in sample, the sampled other users would all score 0."""
    import numpy as np

    # The source tree's copy, set aside again afterwards: the tests after
    # this one in the process import other copies.
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.steps.models") as (_models,):
        rng = np.random.default_rng(1)
        x = rng.normal(size=(400, 3)).astype(np.float32)
        y = (rng.random(400) < 0.2).astype(np.int32)
        model, evaluation = _models.train("KNN", x, y, out_of_fold=True)
        # Four folds; the first is the evaluation's held-out quarter, so the
        # evaluation is that of the model without folds.
        assert np.bincount(model.fold_of).tolist() == [100] * 4
        assert evaluation == _models.train("KNN", x, y)[1]
        # A model that only evaluates is the held-out fit alone: the same
        # evaluation, no model.
        assert _models.train("KNN", x, y, keep_model=False) == (None, evaluation)
        negatives = np.flatnonzero(y == 0)
        assert model.predict_proba(x[negatives])[:, 1].max() == 0.0
        out_of_fold = model.predict_proba(x[negatives], model.fold_of[negatives])[:, 1]
        assert (out_of_fold > 0).mean() > 0.5
        # Users outside the sample (fold -1) are scored by the whole model.
        outside = rng.normal(size=(5, 3)).astype(np.float32)
        assert np.array_equal(model.predict_proba(outside, np.full(5, -1)), model.predict_proba(outside))


def test_errors_of_too_small_samples_give_the_counts():
    import numpy as np

    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.steps.models") as (_models,):
        # One seed among twelve users: the held-out quarter or the rest has none.
        with pytest.raises(_models.MediaVudError) as raised:
            _models.train("KNN", np.zeros((12, 2), np.float32), np.array([1] + [0] * 11, np.int32))
    assert raised.value.safe and raised.value.message == (
        "Too few users to train a lookalike model: its sample holds 1 of the audience's users and 11 other users, "
        "and both its held-out share (3 users) and the rest need users of each kind")


# A v2 room's embeddings at the most values a data lab allows: a few users,
# the first of them with two scopes (averaged), the second with an empty
# value (missing: 0 in its features).
WIDE = 65_536
WIDE_USERS = 32


@pytest.fixture(scope="module")
def wide_enclave(kvl, messages, tmp_path_factory):
    import numpy as np

    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room("v2", ALL))))
    root = tmp_path_factory.mktemp("enclave_wide")
    rng = np.random.default_rng(3)
    values = rng.normal(size=(WIDE_USERS + 1, WIDE))
    values[: WIDE_USERS // 2] += 1.0  # the audience's users
    values = values.round(3)
    rows = [(f"u{i}", "web", values[i]) for i in range(WIDE_USERS)] + [("u0", "app", values[WIDE_USERS])]
    lines = []
    for user, scope, numbers in rows:
        fields = [repr(v) for v in numbers.tolist()]
        if user == "u1":
            fields[7] = ""
        lines.append(",".join([user, scope] + fields))
    (root / "audiences").mkdir()
    (root / "audiences" / "dataset.csv").write_text("".join(f"m{i},sports\n" for i in range(WIDE_USERS // 2)))
    e = Enclave(room, root, "v2")
    e.run_all([("ingest_embeddings", (), {"embeddings": "\n".join(lines) + "\n"}),
               ("ingest_audiences", (), {"audiences": root / "audiences"})])
    e.run_all([("compute_relevant_users", ("ingest_embeddings",)),
               ("ingest_matching", ("ingest_audiences",),
                {"matching": "".join(f"u{i},m{i}\n" for i in range(WIDE_USERS))})])
    e.run_all([("overlap_basic", ("ingest_matching", "ingest_audiences"))])
    e.run_all([("prepare_training_data", ("ingest_embeddings", "compute_relevant_users", "ingest_matching",
                                          "overlap_basic"))])
    e.run_all([("score_users", ("prepare_training_data",))])
    e.values = values
    return e


def test_embeddings_of_the_widest_data_lab_are_ingested_trained_on_and_scored(wide_enclave):
    import numpy as np

    e = wide_enclave
    embeddings = e.embeddings().set_index(["user_id", "scope"])
    assert embeddings.shape == (WIDE_USERS + 1, WIDE)
    assert np.isnan(embeddings.loc[("u1", "web"), "e7"])
    assert np.array_equal(embeddings.loc[("u2", "web")].to_numpy(), e.values[2])
    # Each user relevant once, and trained on once: u0 has two scopes, and
    # the room has no segments.
    relevant = e.table("compute_relevant_users", "relevant_users").user_id
    assert sorted(relevant) == sorted(f"u{i}" for i in range(WIDE_USERS))
    info = e.json("prepare_training_data", "training_data.json")
    assert [f["feature"] for f in info["features"]] == [f"emb_{i}" for i in range(WIDE)]
    assert info["training_seeds"] == {"sports": WIDE_USERS // 2}
    with contextlib.closing(sqlite3.connect(e.outputs["prepare_training_data"] / "training_data.db")) as connection:
        rows = connection.execute("SELECT user_id, features FROM training_data").fetchall()
    features = dict(rows)
    assert len(features) == len(rows) == WIDE_USERS
    u0, u1 = (np.frombuffer(features[u], dtype="<f4") for u in ("u0", "u1"))
    assert np.allclose(u0, ((e.values[0] + e.values[WIDE_USERS]) / 2).astype(np.float32))
    assert u1[7] == 0.0 and np.allclose(np.delete(u1, 7), np.delete(e.values[1], 7).astype(np.float32))
    # The audience's model scores every other user.
    scored = e.table("score_users", "scored_users")
    assert sorted(scored.user_id) == sorted(f"u{i}" for i in range(WIDE_USERS // 2, WIDE_USERS))
    (evaluation,) = e.json("score_users", "model_evaluation.json")["evaluations"]
    assert evaluation["model_type"] == "XGB" and evaluation["auc"] > 0.5
