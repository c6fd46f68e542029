"""The audience builder worker scripts of every version run as the enclave
runs them, node after node, from the static node bytes of compiled rooms, on
small generated tables: ingestion, relevant users, overlap and its
statistics, data attributes, insights, audience user lists and their
triggers, lookalike training and scoring, the model evaluation and its
report, the estimates, the audience listings and the user-list retrievals.
Each node runs in its own container with the outputs of the nodes it mounts,
so every script opens its own Spark session as in a room; independent nodes
run side by side.

The tests are shared by several files, so that their long runs spread over
the test workers: version 7 (test_ab_media_work.py), version 6 with the first
nodes of versions 4 and 5 (test_ab_media_work_v6.py), versions 4 and 5
(test_ab_media_work_v4.py), version 2, whose texts and package version 3
places too (test_ab_media_work_v2.py), versions 1 and 0, whose rooms place
version 1's texts over a package of their own (test_ab_media_work_v1.py),
and the functions called directly (test_ab_media_work_direct.py). Each file
builds the rooms it checks (`enclaves_of`) in its own `enclaves` fixture.
Versions 0 and 1 ingest the uploaded tables themselves: their rooms start
from the raw uploads and run their own ingestions first.

Before a node runs, every file below a mounted node's output that its script
names ("/input/<mount>/<file>") must have been written by that node: a
script that finds an optional input missing would otherwise work on less
without failing.

The tables plant a signal: the advertiser's "sports" audience matches users
u0..u299, and users u300..u449, outside the audience, carry the audience's
segment and embedding pattern too. A working lookalike model scores those
above the users u450..u599 without it.
"""
import concurrent.futures
import json
import re
import shutil
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

from ab_compile import LEGACY, compile_room, stored_room
from enclave.harness import ENCLAVE_STAND_IN, unpack
from enclave.planted import COLUMNS, audience_rows, csv_text, parquet_embeddings, planted_rows, write_csv
from .test_ab_media_scripts import ALL, Container, scripts_of

USERS = 600
SPORTS, SIGNAL = range(0, 300), range(300, 450)
TINY = range(450, 490)  # an audience below the minimum overlap size
# Versions whose scripts are version 6's texts over their own package
# release: they run the first nodes only, beside the others.
FIRST_NODES_ONLY = ("v4", "v5")
# Few cores and a JVM tuned for starting fast: many small sessions.
SPARK_ENV = {"OMP_NUM_THREADS": "1", "PYSPARK_SUBMIT_ARGS": "--master local[2] --conf spark.ui.enabled=false "
                                    "--conf spark.sql.shuffle.partitions=2 "
                                    "--driver-java-options=-XX:TieredStopAtLevel=1 pyspark-shell"}

CONFIG = {"modelEvaluation": {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}, "enableDebugMode": False,
          "enableRemarketing": True, "enableInsights": True, "enableLookalikeAudiences": True,
          "enableHideAbsoluteAudienceSizes": False, "enableRuleBasedAudiences": True}
# The ingestions of versions 0 and 1, which read the raw uploads.
LEGACY_INGESTIONS = ("ingest_demographics", "ingest_segments", "ingest_audiences", "ingest_matching")
# The files below a mounted directory that a script names.
NAMED_FILE = re.compile(r'"/input/([^"/]+)/([^"]+)"')
SPORTS_AUDIENCE = {"kind": "advertiser", "id": "sports", "audience_type": "sports", "audience_size": None,
                   "mutable": None}
LOOKALIKE = {"kind": "lookalike", "id": "lal", "source_ref": "sports", "reach": 25, "exclude_seed_audience": True,
             "mutable": None}
GENERATE = {"target_ref": "sports", "audiences": [SPORTS_AUDIENCE]}
LAL = {"target_ref": "lal", "audiences": [LOOKALIKE]}
# The room's audience list: the advertiser audience is published, the
# lookalike one only ready.
LISTED = {"version": 1, "audiences": [
    dict(SPORTS_AUDIENCE, mutable={"name": "Sports", "status": "published"}),
    dict(LOOKALIKE, mutable={"name": "Like sports", "status": "ready", "created_at": "2026-01-01"})]}


def tables(root):
    """The validated tables as the validation nodes write them, and the raw
    embeddings file."""
    rows = planted_rows(USERS, SIGNAL.stop, seed=7, demographics="patterned")
    rows["audiences"] = audience_rows(SPORTS, TINY)
    for name in ("matching", "segments", "demographics", "audiences"):
        (root / f"{name}_validation").mkdir(parents=True)
        pd.DataFrame(rows[name], columns=COLUMNS[name]).to_parquet(root / f"{name}_validation" / "dataset.parquet")
    (root / "embeddings").write_text(csv_text(rows["embeddings"]))
    return {f"{name}_validation": root / f"{name}_validation"
            for name in ("matching", "segments", "demographics", "audiences")}


def uploads(root, validated):
    """The uploads of a room of version 0 or 1, from the validated tables:
    the publisher's tables as raw CSV leaves (the matching ids with blanks
    around them and a row without a user id, which the ingestion drops),
    the validated audiences and the raw embeddings."""
    found = {"audiences_validation": validated["audiences_validation"], "embeddings": root / "embeddings"}
    root.mkdir(parents=True, exist_ok=True)
    for name in ("matching", "segments", "demographics"):
        frame = pd.read_parquet(validated[f"{name}_validation"] / "dataset.parquet")
        if name == "matching":
            frame = pd.concat([frame, pd.DataFrame([(None, "m_none")], columns=frame.columns)])
            frame["user_id"] = " " + frame["user_id"].fillna("") + " "
        write_csv(frame, root / name)
        found[name] = root / name
    return found


class Enclave:
    """Runs the nodes of one compiled room; the output of node N is mounted
    under the path the room gives it."""

    def __init__(self, room, root, inputs):
        self.room, self.root, self.outputs = room, root, dict(inputs)
        # (run, file) for each file a run's script names below a mounted
        # output that the mounted node did not write.
        self.unwritten = []

    def run(self, node, files=None, config=CONFIG, name=None, mounted=True):
        """Runs `node` with the mounted outputs it names (when present and
        `mounted`) and the given parameter files; its output is kept under
        `name`."""
        name = name or node
        container = Container(self.root / name, self.room)
        script = node + ("_script" if node.startswith("ingest_") else "_script.py")
        directories = set()
        for path, dependency in self.room.mounts(node):
            source = self.outputs.get(dependency) if mounted else None
            if path in ("run.py", "view.py", "zv_media_vud.tar.gz", "config.json") or source is None:
                continue
            target = container.path("/input/" + path)
            if source.is_dir():
                shutil.copytree(source, target)
                directories.add(path)
            else:
                shutil.copy(source, target)
        for path, value in (files or {}).items():
            container.put("/input/" + path, value)
        named = NAMED_FILE.findall(self.room.static_content(script).decode())
        self.unwritten += [(name, f"{path}/{file}") for path, file in named
                           if path in directories and not container.path(f"/input/{path}/{file}").exists()]
        done = container.run(script, json.dumps(config), env=SPARK_ENV)
        self.outputs[name] = container.path("/output")
        return done

    def json(self, name, file):
        return json.loads((self.outputs[name] / file).read_text())

    def parquet(self, name, file):
        return pd.read_parquet(self.outputs[name] / file)


def run_stage(runs):
    """Runs (enclave, node, kwargs) side by side; returns the results by
    (version, name)."""
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        futures = {(e.version, kw.get("name", node)): pool.submit(e.run, node, **kw) for e, node, kw in runs}
    return {key: f.result() for key, f in futures.items()}


def assert_ok(results):
    for key, done in results.items():
        assert done.returncode == 0, f"{key}: {done.stderr[-3000:]}"


def enclave(kvl, messages, root, version, features):
    """The enclave of one compiled room of `version` on the planted tables
    (written under `root` by the first one)."""
    if not (root / "tables").exists():
        tables(root / "tables")
    inputs = {f"{name}_validation": root / "tables" / f"{name}_validation"
              for name in ("matching", "segments", "demographics", "audiences")}
    if version in LEGACY:
        if not (root / "uploads").exists():
            uploads(root / "uploads", inputs)
        inputs = {"audiences_validation": inputs["audiences_validation"],
                  **{name: root / "uploads" / name for name in ("matching", "segments", "demographics")}}
    room = compile_room(kvl, messages, stored_room(version, features))
    found = Enclave(room, root / version, dict(inputs, embeddings=root / "tables" / "embeddings"))
    found.version = version
    return found


def enclaves_of(kvl, messages, root, versions, first_nodes_only=()):
    """Runs every node of the rooms of `versions`, and the first nodes of the
    rooms of `first_nodes_only`; returns both sets of enclaves by version."""
    found = {v: enclave(kvl, messages, root, v, ALL + ["ENABLE_RULE_BASED_AUDIENCES"]) for v in versions}
    first_nodes = {v: enclave(kvl, messages, root, v, ALL) for v in first_nodes_only}
    each = list(found.values())
    first = list(first_nodes.values())
    results = run_stage([(e, n, {}) for e in each if e.version in LEGACY for n in LEGACY_INGESTIONS])
    results.update(run_stage([(e, n, {}) for e in each + first for n in ("ingest_embeddings", "compute_overlap")]))
    results.update(run_stage([(e, n, {}) for e in each for n in ("compute_relevant_users", "get_data_attributes",
                                                                   "compute_overlap_statistics")]
                             + [(e, "compute_relevant_users", {}) for e in first]))
    results.update(run_stage([(e, n, {"files": {"generate_audience.json": GENERATE}} if n.startswith("create") else {})
                              for e in each for n in ("compute_insights", "prepare_user_data",
                                                      "create_audience_user_list")]))
    retrievals = {False: [], True: []}  # by whether they need the lookalike user list
    for e in each:
        for number in range(len(RETRIEVALS)):  # every one in every version: the packages differ
            node, files, changes, _code, _expected = RETRIEVALS[number]
            retrievals["_lal" in node].append((e, node, {
                "files": dict(files, **{"audiences.json": LISTED}), "config": dict(CONFIG, **changes),
                "name": f"retrieval_{number}"}))
    results.update(run_stage([(e, n, {}) for e in each for n in ("score_users", "score_users_for_model_evaluation",
                                                                   "run_create_audience_user_list")]
                             + retrievals[False]))
    results.update(run_stage([(e, n, {"files": {"lal_audience.json": LAL}}) for e in each
                              for n in ("create_audience_user_list_lal",)]
                             + [(e, n, {}) for e in each for n in ("retrieve_model_quality_report",
                                                                   "get_lookalike_audience_statistics_id")]))
    results.update(run_stage(retrievals[True] + [(e, "run_create_audience_user_list_lal", {}) for e in each]
                             + [(e, "get_audiences_for_advertiser", {}) for e in each]
                             + [(e, "get_audiences_for_publisher", {"files": {"audiences.json": LISTED}})
                                for e in each]))
    for e in each:
        e.results = {name: done for (version, name), done in results.items() if version == e.version}
    assert_ok({key: done for key, done in results.items() if not key[1].startswith("retrieval_")})
    return found, first_nodes


def enclaves_fixture(versions, apart=False):
    """The module fixture `enclaves` of a file that runs every node of the
    rooms of `versions`; `apart`, one version per value of the fixture (which
    the file's `SPREAD = "enclaves"` hands to the test workers one by one)."""
    def enclaves(kvl, messages, tmp_path_factory, request):
        wanted = (request.param,) if apart else versions
        return enclaves_of(kvl, messages, tmp_path_factory.mktemp("ab_enclave"), wanted)[0]
    return pytest.fixture(scope="module", params=versions if apart else None)(enclaves)


def test_ingestion_relevant_users_and_attributes(enclaves):
    for e in enclaves.values():
        embeddings = parquet_embeddings(e.outputs["ingest_embeddings"] / "embeddings.parquet")
        assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and len(embeddings) == USERS
        assert embeddings["e0"].dtype == float
        relevant = e.parquet("compute_relevant_users", "relevant_users.parquet")
        assert sorted(relevant.user_id) == sorted(f"u{i}" for i in range(USERS))
        attributes = {a["attribute"]: a for a in e.json("get_data_attributes", "attributes.json")["attributes"]}
        assert attributes["age"] == {"attribute": "age", "multiple": False, "values": ["18-24", "25-34"]}
        assert attributes["gender"]["values"] == ["f", "m"]
        assert attributes["segments"]["multiple"] is True
        assert attributes["segments"]["values"] == ["s_0", "s_1", "s_2", "s_3", "s_4", "s_garden", "s_sport"]


def test_first_nodes_of_versions_4_and_5(enclaves, first_nodes):
    v6 = enclaves["v6"]
    assert sorted(first_nodes) == list(FIRST_NODES_ONLY)
    for e in first_nodes.values():
        for node, file in (("ingest_embeddings", "embeddings.parquet"),
                           ("compute_relevant_users", "relevant_users.parquet")):
            ours, theirs = ((parquet_embeddings(x.outputs[node] / file) if file == "embeddings.parquet"
                             else x.parquet(node, file)) for x in (e, v6))
            assert list(ours.columns) == list(theirs.columns)
            assert sorted(map(tuple, ours.values)) == sorted(map(tuple, theirs.values)), (e.version, node)
        overlap = e.parquet("compute_overlap", "overlap.parquet")
        assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SPORTS)
        assert e.json("compute_overlap", "overlap.metadata.json")["audiences"]["tiny"]["too_small"] is True


def test_overlap_with_minimum_size_and_noise(enclaves):
    for e in enclaves.values():
        overlap = e.parquet("compute_overlap", "overlap.parquet")
        assert sorted(overlap[overlap.audience_type == "sports"].user_id) == sorted(f"u{i}" for i in SPORTS)
        assert (overlap.audience_type == "tiny").sum() == len(TINY)
        metadata = e.json("compute_overlap", "overlap.metadata.json")
        # What the advertiser listing reads: a count per type; the tiny
        # audience is below the minimum and reports none.
        assert metadata["audiences"]["tiny"] == {"overlap_count": 0, "too_small": True}
        assert abs(metadata["audiences"]["sports"]["overlap_count"] - 300) < 40
        assert metadata["noise"] is True and metadata["min_overlap_size"] == 150
        statistics = e.json("compute_overlap_statistics", "overlap_statistics.json")
        sports, tiny = statistics["audiences"]
        assert tiny == {"audience_type": "tiny", "too_small": True}
        assert abs(sports["audience_size"] - 350) < 40 and 0.7 < sports["overlap_share"] < 0.95
        assert statistics["absolute_values_hidden"] is False


def test_insights_follow_the_minimum_sizes_and_rounding(enclaves):
    for e in enclaves.values():
        audiences = {a["audience_type"]: a for a in e.json("compute_insights", "insights.json")["audiences"]}
        assert audiences["tiny"] == {"audience_type": "tiny", "too_small": True}
        sports = audiences["sports"]
        assert sports["audience_size"] % 100 == 0
        rows = {(r["dimension"], r["value"]): r for r in sports["insights"]}
        assert ("segment", "s_garden") not in rows
        assert all(r["users_in_audience"] >= 50 and r["users_in_audience"] % 10 == 0 for r in rows.values())
        assert {"age", "gender"} <= {dimension for dimension, _ in rows}
        assert None not in {value for _, value in rows}  # missing genders dropped
        sport = rows[("segment", "s_sport")]
        # The base's counts are noised as the audience's are (by a few users:
        # the bound is 30 of its 600, which the noise passes about once in a
        # million draws; 0.02, 12 users, failed about one run in thirty).
        assert abs(sport["share_in_base"] - 0.75) < 0.05 and sport["affinity"] > 1.2
        assert all(len(str(r["affinity"]).split(".")[-1]) <= 4 for r in rows.values())


def test_audience_user_lists_and_the_lookalike_model(enclaves):
    for e in enclaves.values():
        users = e.parquet("create_audience_user_list", "users.parquet")
        assert sorted(users.user_id) == sorted(f"u{i}" for i in SPORTS)
        metadata = e.json("create_audience_user_list", "users.metadata.json")
        assert metadata == {"target_ref": "sports", "target": {"kind": "advertiser", "id": "sports",
                                                               "audience_type": "sports"},
                            "count": 300, "publisher_users": USERS}
        scored = e.parquet("score_users", "scored_users.parquet").set_index("user_id").score
        assert len(scored) == USERS
        signal = scored[[f"u{i}" for i in SIGNAL]]
        rest = scored[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
        # The users with the signal outrank the others.
        assert (signal.to_numpy()[:, None] > rest.to_numpy()[None, :]).mean() > 0.95
        (evaluation,) = e.json("score_users", "model_evaluation.json")["evaluations"]
        assert evaluation["model_type"] == "XGB" and evaluation["auc"] > 0.6 and evaluation["roc_curve"]
        # The lookalike audience: the best-scored quarter of the publisher's
        # users, seeds left out.
        lookalike = set(e.parquet("create_audience_user_list_lal", "users.parquet").user_id)
        assert len(lookalike) == USERS // 4 and not lookalike & {f"u{i}" for i in SPORTS}
        assert len(lookalike & {f"u{i}" for i in SIGNAL}) >= 130
        statistics = e.json("get_lookalike_audience_statistics_id", "lookalike_audience_statistics.json")
        assert statistics["seed_ref"] == "sports" and statistics["seed_size"] == 300
        levels = {r["reach"]: r for r in statistics["reach_levels"]}
        assert levels[50]["audience_size"] == 300 and levels[10]["audience_size"] == 0
        assert levels[1]["min_score"] >= levels[50]["min_score"]


def model_types(version):
    """The models a room evaluates: no HOWSO model in versions 0 and 1."""
    return ["XGB", "LOGIT", "KNN"] + ([] if version in LEGACY else ["HOWSO"])


def test_model_evaluation_of_every_type_and_its_report(enclaves):
    for e in enclaves.values():
        evaluations = e.json("score_users_for_model_evaluation", "model_evaluation.json")["evaluations"]
        sports = {x["model_type"]: x for x in evaluations if x["audience_type"] == "sports"}
        assert list(sports) == model_types(e.version)
        for model in model_types(e.version):
            curve = sports[model]["roc_curve"]
            assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0] and sports[model]["auc"] > 0.6
            assert sports[model]["seed_size"] == 300 and "error" not in sports[model]
        report = e.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
        # The tiny audience is below the minimum overlap size.
        assert [a["audience_type"] for a in report] == ["sports"]
        assert [m["model_type"] for m in report[0]["models"]] == model_types(e.version)
        assert report[0]["seed_size"] == 300 and not any("error" in m for m in report[0]["models"])


def test_every_file_read_is_written(enclaves):
    for e in enclaves.values():
        assert e.unwritten == [], e.version
        # Every script the room places ran (the retrievals under names of their own).
        ran = {name for name in e.results if not name.startswith("retrieval_")} | {
            RETRIEVALS[int(name.split("_")[1])][0] for name in e.results if name.startswith("retrieval_")}
        placed = {re.sub(r"_script(\.py)?$", "", node) for node in scripts_of(e.room)}
        assert placed - ran == set() and placed, e.version


def test_audience_listings_of_the_room(enclaves):
    for e in enclaves.values():
        # No list uploaded: one ready audience per type of the overlap.
        listed = e.json("get_audiences_for_advertiser", "audiences.json")
        assert [(a["id"], a["mutable"]) for a in listed["audiences"]] == [
            (f"overlap-{t}", {"name": f"All publisher users in {t}", "status": "ready"}) for t in ("sports", "tiny")]
        assert listed["audiences"][1]["audience_size"] == 0
        # The publisher sees the published entries of the uploaded list.
        assert e.json("get_audiences_for_publisher", "audiences.json") == dict(
            LISTED, audiences=LISTED["audiences"][:1])


def test_triggers_copy_the_user_lists(enclaves):
    for e in enclaves.values():
        for lal in ("", "_lal"):
            made = e.outputs["create_audience_user_list" + lal]
            copied = e.outputs["run_create_audience_user_list" + lal] / ("create_audience_user_list" + lal)
            files = sorted(p.relative_to(made).as_posix() for p in made.rglob("*") if p.is_file())
            assert {f.split("/")[0] for f in files} >= {"users.parquet", "users.metadata.json"}, files
            assert sorted(p.relative_to(copied).as_posix() for p in copied.rglob("*") if p.is_file()) == files
            assert all((made / f).read_bytes() == (copied / f).read_bytes() for f in files)


# node, parameter files, configuration changes, exit code, expected output
# file and content (or the safe error)
RETRIEVALS = [
    ("get_audience_user_list_for_publisher", {"generate_audience.json": GENERATE}, {}, 0,
     ("audience_users.csv", sorted(f"u{i}" for i in SPORTS))),
    ("get_audience_user_list_for_advertiser_lal", {"lal_audience.json": LAL, "generate_audience.json": GENERATE}, {},
     0, ("audience_users.csv", 150)),
    ("get_audience_user_list_for_publisher_lal", {"lal_audience.json": LAL, "generate_audience.json": GENERATE}, {},
     3, "The requested audience has not been published"),
    ("get_audience_user_list_for_advertiser", {"generate_audience.json": {"target_ref": "other", "audiences": [
        dict(SPORTS_AUDIENCE, id="other", audience_type="tiny")]}}, {}, 3,
     "The audience user list was made for another audience"),
    ("estimate_audience_size_for_advertiser", {"generate_audience.json": GENERATE}, {}, 0,
     ("audience_size.json", {"audience_id": "sports", "audience_size": 300})),
    ("estimate_audience_size_for_advertiser_lal", {"lal_audience.json": LAL}, {"enableHideAbsoluteAudienceSizes": True},
     # The share of the size as it would be shown (150 users: 100 of 600),
     # so that the hidden count cannot be worked out from it.
     0, ("audience_size.json", {"audience_id": "lal", "audience_share": 0.1667})),
    ("estimate_audience_size_for_publisher", {"generate_audience.json": GENERATE}, {}, 0,
     ("audience_size.json", {"audience_id": "sports", "audience_size": 300})),
    ("estimate_audience_size_for_publisher_lal", {"lal_audience.json": LAL}, {}, 3,
     "The requested audience has not been published"),
]


def test_retrievals_and_estimates(enclaves):
    for version, e in enclaves.items():
        checked = set()
        for name, done in e.results.items():
            if not name.startswith("retrieval_"):
                continue
            node, _files, _changes, code, expected = RETRIEVALS[int(name.split("_")[1])]
            checked.add(node)
            check_retrieval(version, node, done, e.outputs[name], code, expected)
        assert checked == {r[0] for r in RETRIEVALS}, version


def check_retrieval(version, node, done, output, code, expected):
    assert done.returncode == code, (version, node, done.stderr[-3000:])
    if code:
        # The guard's line ends the output (Spark may warn before it).
        assert done.stderr.strip().splitlines()[-1] == "safe error: " + expected and not any(output.iterdir())
        return
    file, content = expected
    if file.endswith(".json"):
        assert json.loads((output / file).read_text()) == content
    else:
        lines = (output / file).read_text().splitlines()
        assert lines == sorted(lines)
        assert (len(lines) if isinstance(content, int) else lines) == content


MISSING = [
    ("compute_overlap_statistics", "The overlap has not been computed"),
    ("retrieve_model_quality_report", "The model evaluation has not been computed"),
    ("get_lookalike_audience_statistics_id", "The scoring of the users has not been computed"),
]


@pytest.mark.parametrize("node, message", MISSING)
def test_safe_errors_for_missing_inputs(enclaves, node, message):
    e = enclaves["v7"]
    done = e.run(node, name=f"missing_{node}", mounted=False)
    e.outputs.pop(f"missing_{node}")
    assert (done.returncode, done.stderr.strip()) == (3, "safe error: " + message)


# Called directly in one session: overlap and insights with and without
# noise, absolute values hidden, and the rule-based audiences.
DIRECT = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import zv_media_vud.families.ab_media as zv
    tables, out = sys.argv[2], sys.argv[3]
    cases = json.loads(sys.argv[4])
    with zv.spark_session() as ss:
        for run, noise in enumerate([False] + [True] * 5):
            zv.overlap_basic(audiences_path=tables + "/audiences_validation/dataset.parquet",
                             matching_path=tables + "/matching_validation/dataset.parquet",
                             output_dir=f"{out}/overlap_{run}", temp_dir=out, add_noise=noise, ss=ss)
        zv.overlap_statistics(output_dir=out + "/overlap_0", overlap_dir=out + "/overlap_0",
                              hide_absolute_values_from_insights=True)
        for hide in (False, True):
            os.makedirs(f"{out}/insights_{hide}")
            zv.compute_data_insights(
                output_dir=f"{out}/insights_{hide}", ss=ss, overlap_path=out + "/overlap_0/overlap.parquet",
                matching_path=tables + "/matching_validation/dataset.parquet",
                segments_path=tables + "/segments_validation/dataset.parquet",
                relevant_users_path=sys.argv[5], demographics_path=tables + "/demographics_validation/dataset.parquet",
                round_floats_to=zv.ROUND_FLOATS_TO, audience_rounding_factor=zv.rounding.AUDIENCE_ROUNDING,
                segment_rounding_factor=zv.rounding.SEGMENT_ROUNDING, add_noise=False, drop_na_segments=True,
                store_results_as_csv=hide, hide_absolute_values_from_insights=hide)
        for number, case in enumerate(cases):
            try:
                zv.create_audience_user_list(
                    requested_audience=zv.RequestedAudience(case), overlap_path=out + "/overlap_0/overlap.parquet",
                    demographics_path=tables + "/demographics_validation/dataset.parquet",
                    segments_path=tables + "/segments_validation/dataset.parquet",
                    relevant_users_path=sys.argv[5], output_dir=f"{out}/rule_{number}", temp_dir=out, ss=ss)
            except zv.MediaVudError as error:
                with open(f"{out}/rule_{number}.error", "w") as f:
                    f.write(str(error) if error.safe else "unsafe")
""")

SEGMENT = {"operator": "contains_any_of", "attribute": "segments", "values": ["s_sport"]}
ALL_USERS = set(range(USERS))


def rule(filters=None, combine=None, source="ALL_PUBLISHER_USERS", boolean_op="and"):
    audience = {"kind": "rulebased", "id": "rb", "source_ref": source,
                "filters": {"boolean_op": boolean_op, "filters": filters} if filters else None,
                "combine": combine, "mutable": None}
    return {"target_ref": "rb", "audiences": [audience, SPORTS_AUDIENCE]}


def chain(depth, shared=True, cycle=False):
    """Rule-based audiences r1..r{depth} where each takes the one before as
    its source and, when `shared`, intersects with it too: a walk that does
    not remember the audiences it evaluated doubles its work at every level,
    and the plan of a frame used twice doubles too. Unshared, the chain is
    deeper than a plan is let grow. With `cycle`, r0 starts from the top
    one."""
    audiences = [{"kind": "rulebased", "id": "r0", "source_ref": f"r{depth}" if cycle else "ALL_PUBLISHER_USERS",
                  "filters": {"boolean_op": "and", "filters": [SEGMENT]}, "combine": None, "mutable": None}]
    audiences += [{"kind": "rulebased", "id": f"r{i}", "source_ref": f"r{i - 1}", "filters": None,
                   "combine": [{"operator": "intersect", "source_ref": f"r{i - 1}", "filters": None}] if shared
                   else None, "mutable": None} for i in range(1, depth + 1)]
    return {"target_ref": f"r{depth}", "audiences": audiences}


def genders(*wanted):
    return {i for i in range(USERS) if (None if i % 7 == 0 else ("f" if i % 3 else "m")) in wanted}


RULES = [
    # The planted signal outside the advertiser's audience.
    (rule([SEGMENT], [{"operator": "diff", "source_ref": "sports", "filters": None}]), set(SIGNAL)),
    (rule([SEGMENT, {"operator": "contains_any_of", "attribute": "age", "values": ["18-24"]}]),
     {i for i in range(SIGNAL.stop) if i % 2}),
    (rule([SEGMENT, {"operator": "contains_any_of", "attribute": "age", "values": ["18-24"]}], boolean_op="or"),
     set(range(SIGNAL.stop)) | {i for i in ALL_USERS if i % 2}),
    (rule([{"operator": "contains_none_of", "attribute": "gender", "values": ["f"]}]), genders("m", None)),
    (rule([{"operator": "empty", "attribute": "gender"}]), genders(None)),
    (rule([{"operator": "not_empty", "attribute": "gender"}]), genders("f", "m")),
    (rule([{"operator": "contains_all_of", "attribute": "gender", "values": ["m"]}]), genders("m")),
    (rule([{"operator": "contains_none_of", "attribute": "segments", "values": ["s_sport"]}]),
     set(range(SIGNAL.stop, USERS))),
    (rule([{"operator": "contains_all_of", "attribute": "segments", "values": ["s_sport", "s_garden"]}]), set()),
    (rule(None, [{"operator": "intersect", "source_ref": "ALL_PUBLISHER_USERS", "filters": {
        "boolean_op": "and", "filters": [{"operator": "contains_any_of", "attribute": "segments",
                                          "values": ["s_garden"]}]}}], source="sports"), set()),
    (rule(None, [{"operator": "union", "source_ref": "ALL_PUBLISHER_USERS", "filters": {
        "boolean_op": "and", "filters": [{"operator": "contains_any_of", "attribute": "segments",
                                          "values": ["s_garden"]}]}}], source="sports"),
     set(SPORTS) | set(range(SIGNAL.stop, USERS))),
    # Refusals.
    (rule([{"operator": "contains_all_of", "attribute": "age", "values": ["18-24", "25-34"]}]),
     "The filter contains_all_of on age needs exactly one value"),
    (rule([{"operator": "contains_any_of", "attribute": "income", "values": ["x"]}]),
     "Unknown audience attribute 'income'"),
    (rule(None, [{"operator": "diff", "source_ref": "sports", "filters": None},
                 {"operator": "diff", "source_ref": "sports", "filters": None}]),
     "The audiences of a rule-based audience are combined with one operator, and a difference with one audience "
     "only"),
    (rule(None, source="nowhere"), "The requested audience needs the audience 'nowhere', which it does not define"),
    (chain(16), set(range(SIGNAL.stop))),
    (chain(40, shared=False), set(range(SIGNAL.stop))),
    (chain(3, cycle=True), "The audience definitions refer to each other in a cycle"),
    ({"target_ref": "lal", "audiences": [LOOKALIKE]},
     "A lookalike audience needs the users scored for its seed audience"),
]


def test_direct_noise_hidden_values_and_rule_based_audiences(enclaves, tmp_path):
    e = enclaves["v7"]
    package = tmp_path / "package"
    unpack(e.room.static_content("zv_media_vud"), package)
    script = tmp_path / "direct.py"
    script.write_text(DIRECT)
    out = tmp_path / "out"
    out.mkdir()
    tables_dir = e.outputs["matching_validation"].parent
    relevant = e.outputs["compute_relevant_users"] / "relevant_users.parquet"
    done = subprocess.run(
        [sys.executable, str(script), str(package), str(tables_dir), str(out), json.dumps([r for r, _ in RULES]),
         str(relevant)], env={**__import__("os").environ, "PYTHONPATH": str(ENCLAVE_STAND_IN), **SPARK_ENV},
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    # Without noise the counts are exact; with it they move.
    exact = json.loads((out / "overlap_0" / "overlap.metadata.json").read_text())
    assert exact["statistics"] == [
        {"audience_type": "sports", "too_small": False, "audience_size": 350, "overlap_size": 300,
         "overlap_share": round(300 / 350, 6)},
        {"audience_type": "tiny", "too_small": True}]
    noised = [json.loads((out / f"overlap_{run}" / "overlap.metadata.json").read_text())["statistics"][0]
              for run in range(1, 6)]
    assert any((n["audience_size"], n["overlap_size"]) != (350, 300) for n in noised)
    assert all(abs(n["overlap_size"] - 300) < 40 for n in noised)
    hidden = json.loads((out / "overlap_0" / "overlap_statistics.json").read_text())
    assert hidden["audiences"][0] == {"audience_type": "sports", "too_small": False,
                                      "overlap_share": round(300 / 350, 6)}
    shown = json.loads((out / "insights_False" / "insights.json").read_text())["audiences"][0]
    assert shown["audience_size"] == 300
    rows = {(r["dimension"], r["value"]): r for r in shown["insights"]}
    assert rows[("segment", "s_sport")]["users_in_audience"] == 300
    assert rows[("segment", "s_sport")]["share_in_audience"] == 1.0
    assert rows[("age", "18-24")]["users_in_audience"] == 150
    concealed = json.loads((out / "insights_True" / "insights.json").read_text())["audiences"][0]
    assert "audience_size" not in concealed and all("users_in_audience" not in r for r in concealed["insights"])
    assert (out / "insights_True" / "insights.csv").read_text().startswith("audience_type,dimension,value")
    for number, (_case, expected) in enumerate(RULES):
        if isinstance(expected, str):
            assert (out / f"rule_{number}.error").read_text() == expected, number
            continue
        users = pd.read_parquet(out / f"rule_{number}" / "users.parquet")
        assert set(users.user_id) == {f"u{i}" for i in expected}, number
        assert json.loads((out / f"rule_{number}" / "users.metadata.json").read_text())["count"] == len(expected)
