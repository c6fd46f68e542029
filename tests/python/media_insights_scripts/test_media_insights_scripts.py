"""The worker scripts of media insights rooms, taken from compiled rooms of
versions 0 to 3 and 5: parsed and checked against the mounts of their containers
and the package's signatures, and run as the enclave runs them."""
import ast
import inspect
import json

import pytest

import mi_compile as c
from enclave.harness import moved_roots, unpack
from worker_import import imported_from

from enclave.planted import sqlite_embeddings
from enclave.validation import Container

RUN_SECONDS = 27  # rough time of the longest unit of work here (the workers start it early)

ALL = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
       "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION"]
# The v5 scripts that work in a Spark session (versions 1 to 3 open none).
SESSION_FREE = {"compute_overlap_statistics", "retrieve_model_quality_report", "get_audiences_for_advertiser",
                "get_audiences_for_publisher"}
WITHOUT_PACKAGE = {"get_audiences_for_advertiser", "get_audiences_for_publisher"}
PACKAGE_DIR = "/tmp/zv-media-vud"


@pytest.fixture(scope="module")
def rooms(kvl, messages):
    return {v: c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(v, ALL))))
            for v in ("v0", "v1", "v2", "v3", "v5")}


def scripted_containers(room):
    """(container, script node, script text) of every container that runs a script."""
    found = []
    for container in room.containers():
        image = room.image(container)
        if image.command[0] == "python3":
            script_node = room.mounts(container)[0][1]
            found.append((container, script_node, room.content(script_node).decode()))
    return found


@pytest.fixture(scope="module")
def packages(rooms, tmp_path_factory):
    """The media insights module of each version's archive, imported from its unpacked copy."""
    modules = {}
    for version, room in rooms.items():
        target = tmp_path_factory.mktemp(f"package_{version}")
        unpack(room.content("zv_media_vud"), target)
        # The release module is the one module that differs between the versions' archives.
        with imported_from(target, "zv_media_vud.families.media_insights", "zv_media_vud.release") as (
                module, release):
            modules[version] = module
            module.release = release
    return modules


def string_constants(tree):
    return [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant) and isinstance(n.value, str)]


def imported_names(tree, module):
    return {alias.asname or alias.name for n in ast.walk(tree) if isinstance(n, ast.ImportFrom) and n.module == module
            for alias in n.names}


# The script containers of a room with every feature: versions 0 to 2 have
# no "score_users_for_model_evaluation", versions 0 and 1 no advertiser download.
SCRIPT_COUNT = {"v0": 17, "v1": 17, "v2": 18, "v3": 19, "v5": 19}


@pytest.mark.parametrize("version", ["v0", "v1", "v2", "v3", "v5"])
def test_scripts_read_only_what_their_containers_mount(rooms, version):
    room = rooms[version]
    scripts = scripted_containers(room)
    assert len(scripts) == SCRIPT_COUNT[version]
    for container, _, text in scripts:
        tree = ast.parse(text)
        mounts = {path for path, _ in room.mounts(container)}
        for constant in string_constants(tree):
            if constant.startswith("/input/"):
                assert constant.split("/")[2] in mounts, (container, constant)
            elif constant.startswith("/"):
                assert constant.split("/")[1] in ("output", "scratch") or constant == PACKAGE_DIR, (container, constant)
        if container in WITHOUT_PACKAGE:
            assert "zv_media_vud" not in text and "velmora_util" not in text
            continue
        # The header: unpack the package, the guard, the configuration.
        constants = string_constants(tree)
        assert {"/input/zv_media_vud.tar.gz", PACKAGE_DIR, "/input/lm_vud_config.json"} <= set(constants)
        assert "catch_safe_error" in imported_names(tree, "velmora_util.error")
        sessions = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and getattr(n.func, "id", "") == "spark_session"]
        uses_session = version == "v5" and container not in SESSION_FREE
        assert bool(sessions) is uses_session, container
        assert ("velmora_util.spark" in text) is uses_session, container
        for call in sessions:
            assert [a.value for a in call.args] == ["/scratch", "MDCR"]


@pytest.mark.parametrize("version", ["v0", "v1", "v2", "v3", "v5"])
def test_package_calls_match_the_package_signatures(rooms, packages, version):
    module = packages[version]
    called = set()
    for container, _, text in scripted_containers(rooms[version]):
        tree = ast.parse(text)
        names = imported_names(tree, "zv_media_vud.families.media_insights")
        for call in ast.walk(tree):
            if isinstance(call, ast.Call) and getattr(call.func, "id", None) in names - {"ModelType"}:
                function = getattr(module, call.func.id)
                if inspect.isclass(function):
                    continue
                assert not call.args and all(k.arg for k in call.keywords), (container, call.func.id)
                inspect.signature(function).bind(**{k.arg: None for k in call.keywords})
                called.add(call.func.id)
    assert called == {"ingest_demographics", "ingest_segments", "ingest_embeddings", "ingest_audiences",
                      "ingest_matching", "compute_relevant_users", "overlap_basic", "prepare_training_data",
                      "score_users", "compute_data_insights", "compute_available_audiences",
                      "create_activated_audiences", "retrieve_model_quality_report", "get_activated_audience"}
    assert (module.release.RELEASE.family, f"v{module.release.RELEASE.version}") == ("media_insights", version)


def install(container, text):
    """The script with the enclave's fixed roots and package directory moved into the container."""
    text = moved_roots(text, container.root, ('"/input/', '"/output/', '"/output"', '"/scratch"'),
                       {PACKAGE_DIR: "/package"})
    script = container.root / "script.py"
    script.write_text(text)
    return script


@pytest.mark.parametrize("published, expected", [
    (None, {"advertiser_manifest_hash": None, "activated_audiences": [
        {"audience_type": "a", "activation_type": "retarget", "is_published": False},
        {"audience_type": "b", "activation_type": "retarget", "is_published": False},
        {"audience_type": "a", "activation_type": "exclusion_targeting", "is_published": False}]}),
    ("", None),
    ({"advertiser_manifest_hash": "h", "activated_audiences": [
        {"audience_type": "b", "activation_type": "retarget", "is_published": True},
        {"audience_type": "c", "activation_type": "lookalike", "is_published": False, "reach": 10}]},
     {"advertiser_manifest_hash": "h", "activated_audiences": [
         {"audience_type": "b", "activation_type": "retarget", "is_published": True},
         {"audience_type": "c", "activation_type": "lookalike", "is_published": False, "reach": 10},
         {"audience_type": "a", "activation_type": "retarget", "is_published": False},
         {"audience_type": "a", "activation_type": "exclusion_targeting", "is_published": False}]}),
])
@pytest.mark.parametrize("version", ["v2", "v5"])
def test_the_audience_views_of_advertiser_and_publisher(rooms, tmp_path, version, published, expected):
    if expected is None:  # an empty published file reads as none
        expected = test_the_audience_views_of_advertiser_and_publisher.pytestmark[1].args[1][0][1]
    if version == "v2":  # no exclusion targeting: no default entries for it
        expected = {**expected, "activated_audiences": [
            a for a in expected["activated_audiences"] if a["activation_type"] != "exclusion_targeting"]}
    room = rooms[version]
    for node, view in [("get_audiences_for_advertiser", "advertiser"), ("get_audiences_for_publisher", "publisher")]:
        container = Container(tmp_path / view)
        if published is not None:
            container.mount("activated_audiences.json", published if isinstance(published, str) else json.dumps(published))
        (container.root / "input" / "compute_available_audiences").mkdir()
        container.mount("compute_available_audiences/available_audiences.json", json.dumps(
            {"available_audiences": {"retarget": ["a", "b", "a"], "exclusion_targeting": ["a"], "lookalike": ["c"]}}))
        script = install(container, room.content(node + "_script.py").decode())
        result = container.run(script)
        assert result.returncode == 0, result.stderr
        written = container.read_json("/output/activated_audiences.json")
        if view == "advertiser":
            assert written == expected
        else:
            assert written == {"advertiser_manifest_hash": expected["advertiser_manifest_hash"],
                               "activated_audiences": [a for a in expected["activated_audiences"]
                                                       if a["is_published"] and published]}


@pytest.mark.parametrize("version, node, inputs, code, message", [
    ("v5", "compute_insights", {}, 3, "safe error: Computation of data insights requires segments information"),
    ("v3", "compute_insights", {}, 3, "safe error: Computation of data insights requires segments information"),
    ("v3", "retrieve_model_quality_report", {}, 3, "safe error: No model evaluation to report on"),
    ("v3", "score_users", {}, 3, "safe error: The lookalike training data is missing"),
    ("v3", "ingest_segments", {}, 0, ""),
    ("v0", "compute_insights", {}, 3, "safe error: Computation of data insights requires segments information"),
    ("v0", "retrieve_model_quality_report", {}, 3, "safe error: No model evaluation to report on"),
    ("v0", "ingest_demographics", {}, 0, ""),
    ("v3", "overlap_basic", {}, 3, "safe error: A table this computation needs is missing: audiences"),
    ("v3", "prepare_training_data", {}, 3, "safe error: A table this computation needs is missing: relevant_users"),
    ("v3", "ingest_matching", {}, 3, "safe error: A table this computation needs is missing: audiences"),
])
def test_package_scripts_unpack_the_package_load_the_configuration_and_refuse_missing_inputs(
        kvl, messages, tmp_path, version, node, inputs, code, message):
    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, ALL))))
    container = Container(tmp_path)
    container.mount("zv_media_vud.tar.gz", room.content("zv_media_vud"))
    container.mount("lm_vud_config.json", room.content("lm_vud_config.json"))
    for name, content in inputs.items():
        container.mount(name, content)
    script_node = node + ("_script" if node.startswith("ingest_") else "_script.py")
    result = container.run(install(container, room.content(script_node).decode()))
    assert result.returncode == code, result.stderr
    assert message in result.stderr
    assert not list((tmp_path / "output").iterdir())
    if code == 0:  # nothing to ingest: no configuration needed, no package work done
        assert result.stderr == ""


@pytest.mark.parametrize("node, text, rows", [
    # Blanks around ids are dropped, rows without a user id too, extra
    # fields are ignored, missing ones are empty, repeated rows kept once.
    ("ingest_segments", "u1, s1 ,extra\n u2 ,\n,s3\nu1, s1 \nu3\n", [("u1", "s1"), ("u2", None), ("u3", None)]),
    # Values as many as in the first row; an empty or missing value is missing.
    ("ingest_embeddings", "u1,web,1.0,2.0\nu1,web,3,4\nu2,app, \nu3,web,1,2,3\n",
     [("u1", "web", 1.0, 2.0), ("u2", "app", None, None), ("u3", "web", 1.0, 2.0)]),
    ("ingest_demographics", "u1,18-24,f\nu1,25-34,m\nu2\n", [("u1", "18-24", "f"), ("u2", None, None)]),
    ("ingest_matching", "u1,m1\nu2,\nu1,m1\nu3,m3\n", [("u1", "m1"), ("u3", "m3")]),
    # Values are bound, never part of the SQL.
    ("ingest_segments", "u1,\"s'); DROP TABLE segments; --\"\n", [("u1", "s'); DROP TABLE segments; --")]),
])
def test_version_3_ingestion_keeps_the_csv_leaves_in_sqlite_databases(rooms, tmp_path, node, text, rows):
    import sqlite3

    room = rooms["v3"]
    container = Container(tmp_path)
    container.mount("zv_media_vud.tar.gz", room.content("zv_media_vud"))
    container.mount("lm_vud_config.json", room.content("lm_vud_config.json"))
    table = node.removeprefix("ingest_")
    container.mount(table, text)
    if node == "ingest_matching":  # the audiences come first
        (tmp_path / "input" / "ingest_audiences").mkdir()
        with sqlite3.connect(tmp_path / "input" / "ingest_audiences" / "audiences.db") as connection:
            connection.execute("CREATE TABLE audiences (matching_id TEXT NOT NULL, audience_type TEXT)")
    result = container.run(install(container, room.content(node + "_script").decode()))
    assert result.returncode == 0, result.stderr
    assert [p.name for p in (tmp_path / "output").iterdir()] == [f"{table}.db"]
    if table == "embeddings":  # the values of a row in one blob
        frame = sqlite_embeddings(tmp_path / "output" / "embeddings.db")
        assert [tuple(None if v != v else v for v in row) for row in frame.itertuples(index=False)] == rows
        return
    with sqlite3.connect(tmp_path / "output" / f"{table}.db") as connection:
        assert connection.execute(f'SELECT * FROM "{table}" ORDER BY rowid').fetchall() == rows

