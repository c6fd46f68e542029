# The enclave scripts and the worker package of audience builder rooms of
# every version, taken from compiled rooms: every script's fixed paths
# and calls, and the scripts that need no Spark session run as the enclave
# runs them (fixed roots rewritten into a temporary container). The data
# work of the package runs in whole rooms in test_ab_media_room_runs.py and
# test_ab_media_switches.py.
import ast
import json
import os
import pathlib
import subprocess
import sys

import pytest

from ab_compile import compile_room, stored_room
from enclave.harness import ENCLAVE_STAND_IN, RESOURCES, moved_roots, unpack
from enclave import strict_json
from script_run import run_script

RUN_SECONDS = 30  # rough time of the longest unit of work here (the workers start it early)

ALL = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
       "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"]
PUBLISHER_SET_UP = ["/tmp/zv-media-vud", "/input/zv_media_vud.tar.gz"]

# script node -> (worker function, its keyword arguments, whether it runs in a Spark session)
CALLS = {
    "ingest_embeddings_script": ("ingest_embeddings", {"output_dir", "csv_path", "ss", "temp_dir"}, True),
    # The ingestions of versions 0 and 1.
    "ingest_demographics_script": ("ingest_demographics", {"output_dir", "csv_path", "ss", "temp_dir"}, True),
    "ingest_segments_script": ("ingest_segments", {"output_dir", "csv_path", "ss", "temp_dir"}, True),
    "ingest_audiences_script": ("ingest_audiences", {"output_dir", "path", "ss", "temp_dir"}, True),
    "ingest_matching_script": ("ingest_matching", {"output_dir", "csv_path", "ss", "temp_dir"}, True),
    "compute_relevant_users_script.py": ("compute_relevant_users", {
        "temp_dir", "output_dir", "matching_path", "segments_path", "embeddings_path", "ss"}, True),
    "compute_overlap_script.py": ("overlap_basic", {
        "audiences_path", "matching_path", "output_dir", "temp_dir", "add_noise", "ss"}, True),
    "compute_overlap_statistics_script.py": ("overlap_statistics", {
        "output_dir", "overlap_dir", "hide_absolute_values_from_insights"}, False),
    "get_data_attributes_script.py": ("get_data_attributes", {
        "ss", "demographics_path", "segments_path", "output_dir"}, True),
    "compute_insights_script.py": ("compute_data_insights", {
        "output_dir", "ss", "overlap_path", "matching_path", "segments_path", "relevant_users_path",
        "demographics_path", "round_floats_to", "audience_rounding_factor", "segment_rounding_factor", "add_noise",
        "drop_na_segments", "store_results_as_csv", "hide_absolute_values_from_insights"}, True),
    "create_audience_user_list_script.py": ("create_audience_user_list", {
        "requested_audience", "overlap_path", "demographics_path", "segments_path", "relevant_users_path",
        "output_dir", "temp_dir", "ss"}, True),
    "create_audience_user_list_lal_script.py": ("create_audience_user_list", {
        "requested_audience", "overlap_path", "demographics_path", "segments_path", "relevant_users_path",
        "scored_users_dir", "output_dir", "temp_dir", "ss"}, True),
    "prepare_user_data_script.py": ("prepare_training_data", {
        "temp_dir", "output_dir", "ss", "relevant_users_path", "segments_file", "matching_file", "embeddings_file",
        "demographics_file", "overlap_dir"}, True),
    "score_users_script.py": ("score_users", {
        "output_dir", "ss", "seed_audience_path", "training_data_dir_path", "model_evaluation_config",
        "model_types", "store_scored_users"}, True),
    "score_users_for_model_evaluation_script.py": ("score_users_for_model_evaluation", {
        "output_dir", "ss", "overlap_dir", "training_data_dir_path", "model_evaluation_config", "model_types"}, True),
    "retrieve_model_quality_report_script.py": ("retrieve_model_quality_report", {"output_dir", "eval_dir"}, False),
    "get_lookalike_audience_statistics_id_script.py": ("get_lookalike_audience_statistics", {
        "scored_users_dir", "output_dir"}, False),
}
for side in ("advertiser", "publisher"):
    for lal in ("", "_lal"):
        CALLS[f"estimate_audience_size_for_{side}{lal}_script.py"] = ("estimate_audience_size", {
            "requested_audience", "audience_user_list_metadata_path", "audiences_json_path", "output_dir",
            "require_is_published", "hide_absolute_values"}, False)
        CALLS[f"get_audience_user_list_for_{side}{lal}_script.py"] = ("get_activated_audience", {
            "requested_audience", "audience_user_list_path", "audiences_json_path", "temp_dir", "output_dir",
            "require_is_published", "ss"}, True)

VERSIONS = ["v4", "v5", "v6", "v7"]
# The versions whose scripts name their Spark session's input files.
NAMING_FILES = ["v0", "v1", "v2", "v3", "v4", "v5", "v6"]
# The files such a script names in its Spark session's input files.
INPUT_FILES = {
    "ingest_embeddings_script": ["/input/embeddings"],
    "compute_relevant_users_script.py": ["/input/ingest_matching/dataset.parquet",
                                         "/input/ingest_segments/dataset.parquet",
                                         "/input/ingest_embeddings/embeddings.parquet"],
    "compute_overlap_script.py": ["/input/ingest_audiences/dataset.parquet", "/input/ingest_matching/dataset.parquet"],
    "get_data_attributes_script.py": ["/input/ingest_segments/dataset.parquet",
                                      "/input/ingest_demographics/dataset.parquet"],
}


LEGACY_INGESTIONS = {"ingest_demographics_script", "ingest_segments_script", "ingest_audiences_script",
                     "ingest_matching_script"}
SCRIPTED = ["v0", "v1", "v2", "v3"] + VERSIONS


@pytest.fixture(scope="module")
def rooms(kvl, messages):
    return {v: compile_room(kvl, messages, stored_room(v, ALL)) for v in SCRIPTED}


def scripts_of(room):
    return {i: room.static_content(i).decode() for i in room.ids
            if i.endswith("_script.py") or i == "ingest_embeddings_script" or i in LEGACY_INGESTIONS}


def zv_calls(tree):
    """(function name, keyword names, call node) of every zv.<name>(...) call."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and \
                isinstance(node.func.value, ast.Name) and node.func.value.id == "zv":
            yield node.func.attr, {k.arg for k in node.keywords}, node


@pytest.mark.parametrize("version", SCRIPTED)
def test_every_script_follows_its_steps(rooms, version):
    scripts = scripts_of(rooms[version])
    ingestions = set() if version in ("v0", "v1") else LEGACY_INGESTIONS
    assert set(CALLS) - ingestions | {"run_create_audience_user_list_script.py",
                                      "run_create_audience_user_list_lal_script.py",
                                      "get_audiences_for_advertiser_script.py",
                                      "get_audiences_for_publisher_script.py"} == set(scripts)
    for node_id, text in scripts.items():
        tree = ast.parse(text)
        calls = list(zv_calls(tree))
        if node_id.startswith("run_create_audience_user_list"):
            assert calls == [] and "zv_media_vud" not in text
            continue
        for literal in PUBLISHER_SET_UP:
            assert f'"{literal}"' in text, node_id
        assert "import zv_media_vud.families.ab_media as zv" in text
        assert ("from velmora_util.error import catch_safe_error" in text) == \
            (node_id != "get_audiences_for_publisher_script.py"), node_id
        if node_id not in CALLS:
            continue
        function, keywords, spark = CALLS[node_id]
        matching = [k for name, k, _ in calls if name == function]
        assert matching == [keywords], node_id
        sessions = [call for name, _, call in calls if name == "spark_session"]
        assert len(sessions) == (1 if spark else 0), node_id
        if spark and version == "v7":
            assert not sessions[0].args and not sessions[0].keywords, node_id
        elif spark:
            assert [k.arg for k in sessions[0].keywords] == ["input_files"], node_id
    # Both trigger nodes carry one text.
    assert scripts["run_create_audience_user_list_script.py"] == scripts["run_create_audience_user_list_lal_script.py"]


def input_files_of(text):
    """The paths, in order, that the input_files of the script's Spark
    session name (its module-level constants resolved)."""
    tree = ast.parse(text)
    constants = {t.id: n.value.value for n in tree.body if isinstance(n, ast.Assign)
                 for t in n.targets if isinstance(t, ast.Name) and isinstance(n.value, ast.Constant)}
    (session,) = [call for name, _, call in zv_calls(tree) if name == "spark_session"]
    (value,) = [k.value for k in session.keywords if k.arg == "input_files"]
    found = []
    for node in ast.walk(value):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            found.append((node.lineno, node.col_offset, node.value))
        elif isinstance(node, ast.Name) and node.id in constants:
            found.append((node.lineno, node.col_offset, constants[node.id]))
    return [path for _, _, path in sorted(found)]


# Versions 0 and 1 read their own ingestions (test_legacy_scripts_read_their_ingestions).
@pytest.mark.parametrize("version", NAMING_FILES[2:])
def test_input_files_name_the_scripts_files(rooms, version):
    scripts = scripts_of(rooms[version])
    for node_id, files in INPUT_FILES.items():
        assert input_files_of(scripts[node_id]) == files, node_id


def test_fixed_texts_of_the_scripts(rooms):
    scripts = scripts_of(rooms["v7"])
    insights = scripts["compute_insights_script.py"]
    assert '"Computation of data insights requires segments information"' in insights
    assert "zv.rounding.AUDIENCE_ROUNDING" in insights and "zv.rounding.SEGMENT_ROUNDING" in insights
    for lal in ("", "_lal"):
        assert "Target audience is rule-based, but rule-based audiences are not allowed in this VUD" in \
            scripts[f"create_audience_user_list{lal}_script.py"]
        for side in ("publisher", "advertiser"):
            text = scripts[f"get_audience_user_list_for_{side}{lal}_script.py"]
            assert "Target audience is of type advertiser, but remarketing is not allowed in this VUD" in text
            assert f"require_is_published={side == 'publisher'}" in text
            assert ("create_audience_user_list_lal/users.parquet" in text) == (lal == "_lal")
    for side, published in (("advertiser", False), ("publisher", True)):
        text = scripts[f"estimate_audience_size_for_{side}_script.py"]
        assert f"require_is_published={published}" in text
    assert "hide_absolute_values=False" in scripts["estimate_audience_size_for_publisher_script.py"]
    assert "[zv.ModelType.XGB, zv.ModelType.LOGIT, zv.ModelType.KNN, zv.ModelType.HOWSO]" in \
        scripts["score_users_for_model_evaluation_script.py"]


class Container:
    """A temporary container: the script's fixed roots rewritten into it."""

    ROOTS = ('"/input', '"/output', '"/scratch"', '"/tmp/zv-media-vud"')

    def __init__(self, root, room):
        self.root = pathlib.Path(root)
        for name in ("input", "output", "scratch"):
            (self.root / name).mkdir(parents=True)
        (self.root / "input" / "zv_media_vud.tar.gz").write_bytes(room.static_content("zv_media_vud"))
        self.room = room

    def path(self, enclave_path):
        return self.root / enclave_path.lstrip("/")

    def put(self, enclave_path, value):
        target = self.path(enclave_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(value if isinstance(value, str) else json.dumps(value))

    def run(self, script_node, config=None, env=None):
        text = self.room.static_content(script_node).decode()
        text = moved_roots(text, self.root, self.ROOTS)
        script = self.root / "input" / "run.py"
        script.write_text(text)
        self.put("/input/config.json", config or self.room.static_content("config.json").decode())
        env = dict(os.environ, PYTHONPATH=str(ENCLAVE_STAND_IN), **(env or {}))
        return run_script(script, env=env, timeout=300, roots=(self.root,))


CONFIG = {"modelEvaluation": None, "enableDebugMode": False, "enableRemarketing": False, "enableInsights": True,
          "enableLookalikeAudiences": True, "enableHideAbsoluteAudienceSizes": False, "enableRuleBasedAudiences": False}
UPLOADED = {"version": 1, "advertiser_manifest_hash": "h", "audiences": [
    {"id": "a", "kind": "advertiser", "audience_type": "x", "mutable": {"name": "A", "status": "ready"}},
    {"id": "b", "kind": "advertiser", "audience_type": "y", "mutable": {"name": "B", "status": "published"}},
    {"id": "c", "kind": "lookalike", "mutable": {"name": "C", "status": "published_as_intermediate"}}]}
NULL_HASHES = {"advertiser_manifest_hash": None, "segments_manifest_hash": None, "embeddings_manifest_hash": None,
               "demographics_manifest_hash": None}


@pytest.mark.parametrize("version", VERSIONS)
def test_audience_listings(rooms, tmp_path, version):
    room = rooms[version]
    # An uploaded list: the advertiser gets it whole, the publisher its published entries.
    c = Container(tmp_path / "uploaded", room)
    c.put("/input/audiences.json", UPLOADED)
    assert c.run("get_audiences_for_advertiser_script.py", json.dumps(CONFIG)).returncode == 0
    assert strict_json.loads(c.path("/output/audiences.json").read_text()) == UPLOADED
    assert c.run("get_audiences_for_publisher_script.py").returncode == 0
    assert strict_json.loads(c.path("/output/audiences.json").read_text()) == dict(
        UPLOADED, audiences=UPLOADED["audiences"][1:])
    # No list, or an empty file: defaults from the overlap, in sorted type order.
    for hide in (False, True):
        c = Container(tmp_path / f"defaults{hide}", room)
        c.put("/input/audiences.json", "")
        c.put("/input/compute_overlap/overlap.metadata.json",
              {"audiences": {"z": {"overlap_count": 1234}, "b": {"overlap_count": 99}}})
        done = c.run("get_audiences_for_advertiser_script.py", json.dumps(dict(CONFIG, enableHideAbsoluteAudienceSizes=hide)))
        assert done.returncode == 0, done.stderr
        written = strict_json.loads(c.path("/output/audiences.json").read_text())
        assert list(written) == ["version", "advertiser_manifest_hash", "segments_manifest_hash",
                                 "embeddings_manifest_hash", "demographics_manifest_hash", "matching_manifest_hash",
                                 "audiences"]
        assert [(a["id"], a["mutable"], a.get("audience_size")) for a in written["audiences"]] == [
            ("overlap-b", {"name": "All publisher users in b", "status": "ready"}, None if hide else 0),
            ("overlap-z", {"name": "All publisher users in z", "status": "ready"}, None if hide else 1200)]
        assert ("audience_size" in written["audiences"][0]) == (not hide)
        assert c.run("get_audiences_for_publisher_script.py").returncode == 0
        assert strict_json.loads(c.path("/output/audiences.json").read_text()) == dict(
            version=1, **NULL_HASHES, audiences=[])


# Uploaded entries without a status: version 4's publisher listing fails and
# names what is missing; the other versions leave such entries out.
UNLISTED = [{"id": "a", "kind": "advertiser", "audience_type": "x", "mutable": {"name": "A"}},
            {"id": "b", "kind": "advertiser", "audience_type": "x"},
            {"id": "c", "kind": "advertiser", "audience_type": "x", "mutable": None}]


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("entry", UNLISTED, ids=["no status", "no mutable", "null mutable"])
def test_publisher_listing_of_an_entry_without_status(rooms, tmp_path, version, entry):
    published = dict(UPLOADED["audiences"][1])
    c = Container(tmp_path, rooms[version])
    c.put("/input/audiences.json", dict(UPLOADED, audiences=[published, entry]))
    done = c.run("get_audiences_for_publisher_script.py")
    if version != "v4":
        assert done.returncode == 0, done.stderr
        assert strict_json.loads(c.path("/output/audiences.json").read_text())["audiences"] == [published]
        return
    assert done.returncode != 0 and not c.path("/output/audiences.json").exists()
    assert done.stderr.strip().splitlines()[-1] == \
        f'KeyError: \'The audience "{entry["id"]}" has no "mutable"."status"\''


def test_trigger_copies_what_it_mounts(rooms, tmp_path):
    c = Container(tmp_path, rooms["v7"])
    c.put("/input/create_audience_user_list/users.metadata.json", {"count": 3})
    c.put("/input/create_audience_user_list/part/users.parquet", "data")
    c.put("/output/create_audience_user_list/existing.txt", "kept")
    done = c.run("run_create_audience_user_list_script.py")
    assert done.returncode == 0, done.stderr
    out = c.path("/output/create_audience_user_list")
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file()) == [
        "existing.txt", "part/users.parquet", "users.metadata.json"]
    assert (c.path("/output/run.py")).exists() and (c.path("/output/config.json")).exists()


REFUSALS = [
    ("compute_insights_script.py", {}, "Computation of data insights requires segments information"),
    ("create_audience_user_list_script.py", {"/input/generate_audience.json": {"target_ref": "r", "audiences": [{"id": "r", "kind": "rulebased"}]}},
     "Target audience is rule-based, but rule-based audiences are not allowed in this VUD"),
    ("create_audience_user_list_lal_script.py", {"/input/lal_audience.json": {"target_ref": "r", "audiences": [{"id": "r", "kind": "rulebased"}]}},
     "Target audience is rule-based, but rule-based audiences are not allowed in this VUD"),
    ("get_audience_user_list_for_publisher_script.py",
     {"/input/generate_audience.json": {"target_ref": "a", "audiences": [{"id": "a", "kind": "advertiser"}]}},
     "Target audience is of type advertiser, but remarketing is not allowed in this VUD"),
    ("get_audience_user_list_for_advertiser_lal_script.py",
     {"/input/lal_audience.json": {"target_ref": "l", "audiences": [
         {"id": "s", "kind": "advertiser"}, {"id": "l", "kind": "lookalike", "source_ref": "s"}]}},
     "Target audience is of type advertiser, but remarketing is not allowed in this VUD"),
]


@pytest.mark.parametrize("version", ["v0", "v6", "v7"])
@pytest.mark.parametrize("script, inputs, message", REFUSALS)
def test_safe_refusals(rooms, tmp_path, version, script, inputs, message):
    c = Container(tmp_path, rooms[version])
    for path, value in inputs.items():
        c.put(path, value)
    done = c.run(script, json.dumps(CONFIG))
    assert (done.returncode, done.stderr.strip()) == (3, "safe error: " + message)


def _import_package(tmp_path, room):
    unpack(room.static_content("zv_media_vud"), tmp_path)
    code = ("import inspect, sys; sys.path.insert(0, sys.argv[1]); import zv_media_vud.families.ab_media as zv; "
            "from zv_media_vud.release import RELEASE; "
            "print(list(inspect.signature(zv.spark_session).parameters)); print(RELEASE.version); "
            "print(zv.round_audience_size(1299), zv.ModelType.HOWSO.name, zv.MediaVudError.__name__)")
    return subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("version, parameters", [("v0", "['input_files']"), ("v1", "['input_files']"),
                                                 ("v2", "['input_files']"), ("v4", "['input_files']"),
                                                 ("v5", "['input_files']"), ("v6", "['input_files']"),
                                                 ("v7", "['name', 'config']")])
def test_worker_package_of_each_version(rooms, tmp_path, version, parameters):
    done = _import_package(tmp_path, rooms[version])
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == [parameters, version[1], "1200 HOWSO MediaVudError"]


# Versions 0 and 1 read the tables of their own ingestions and evaluate no
# HOWSO model; their retrievals refuse an advertiser audience without
# remarketing as the later versions' do.
LEGACY_READS = {
    "compute_relevant_users_script.py": ["/input/ingest_matching/matching.parquet",
                                         "/input/ingest_segments/segments.parquet",
                                         "/input/ingest_embeddings/embeddings.parquet"],
    "compute_overlap_script.py": ["/input/ingest_audiences/audiences.parquet",
                                  "/input/ingest_matching/matching.parquet"],
    "get_data_attributes_script.py": ["/input/ingest_segments/segments.parquet",
                                      "/input/ingest_demographics/demographics.parquet"],
    "ingest_audiences_script": ["/input/audiences/dataset.parquet"],
    "ingest_matching_script": ["/input/matching"],
    "ingest_segments_script": ["/input/segments"],
}


@pytest.mark.parametrize("version", ["v0", "v1"])
def test_legacy_scripts_read_their_ingestions(rooms, version):
    scripts = scripts_of(rooms[version])
    for node_id, files in LEGACY_READS.items():
        assert input_files_of(scripts[node_id]) == files, node_id
    assert "dataset.parquet" not in "".join(t for n, t in scripts.items() if n != "ingest_audiences_script")
    assert "[zv.ModelType.XGB, zv.ModelType.LOGIT, zv.ModelType.KNN]" in \
        scripts["score_users_for_model_evaluation_script.py"]
    for side in ("publisher", "advertiser"):
        for lal in ("", "_lal"):
            assert "remarketing is not allowed" in scripts[f"get_audience_user_list_for_{side}{lal}_script.py"]
    assert "# that point to a remarketing audience." in scripts["get_audience_user_list_for_advertiser_lal_script.py"]


def test_archives_are_rebuilt_from_the_tree():
    done = subprocess.run([sys.executable, str(RESOURCES / "build_archive.py"), "--check"], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
