"""Whole compiled data labs of versions 0 to 15 run as the enclave runs
them: every container node (the validation pipeline of each of the four
datasets, the Python environments that the pipelines from version 7 on and
the lab from version 13 on build and activate, the environment reports,
the statistics) from the room's own node bytes with its mounts and
command, upstream first, on the small tables of test_statistics.py. The
environments are built by a stand-in pip that installs the pinned
validation package from the test's stand-in and records what it installed.

One room runs for each distinct text and archive: versions that place the
same script text or archive as a version run here are left out, as
test_every_placed_text_is_run_by_a_room_here checks."""
import json

import pandas as pd
import pytest

import data_labs as L
from compiled_rooms import Room
from enclave.harness import RoomEnclave
from enclave.validation import PYTHONPATH, STAND_IN, validation_program
from enclave.harness import PLATFORM_FILES
from .test_statistics import TABLES

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 15  # rough time of the longest unit of work here (the workers start it early)

# 0 to 2: their own self-contained statistics scripts over the CSV tables
# of pipeline version 2 (handed the tables' folders); 3 and 4: the
# validation drivers of pipeline versions 4 and 5 (4 with "--force-spark");
# 5: the driver of pipeline version 6 and its own archive; 7: a Python
# environment per table and the archive of versions 6 to 10; 11: the
# shared environment and the archive of 11 and 12; 13 and 15: the lab's
# own environment and their archives.
VERSIONS = [0, 1, 2, 3, 4, 5, 7, 11, 13, 15]
FEATURES = {4: ["FORCE_SPARK_VALIDATION"], 7: ["DROP_INVALID_ROWS"], 15: ["DROP_INVALID_ROWS"]}
EMBEDDINGS = 10
# The statistics of every version over these tables: the users with
# embeddings (u1, u3) are the considered ones.
STATISTICS = {
    "errors": [],
    "original_number_of_unique_users": {"matching": 6, "segments": 4, "demographics": 3, "embeddings": 2, "all": 7},
    "filtered_number_of_unique_users": {"matching": 2, "segments": 2, "demographics": 1, "embeddings": 2, "all": 2},
    "segments_per_user_distributions": {
        "0": [0.0, 0.0], "1": [0.0, 0.0], "2": [0.0, 0.0], "3": [0.5, 0.5], "4": [0.0, 0.0], "5": [0.0, 0.0],
        "6": [0.5, 0.5]},
    "share_of_users_per_segment_distribution": {f"s{k}": 0.5 for k in (0, 1, 2, 4, 5, 6, 7, 8, 9)},
    "demographics_distributions": {"30-40||f": [0.5, 0.5], "n/a||n/a": [0.5, 0.5]},
}
# The placed texts and archives, by the element that holds them.
PLACED = ["__validation_script", "__validation_check", "publisher_data_statistics_script", "zv_media_vud",
          "zv_media_vud_api"]
PLACED_SUFFIXES = ["_env_creation_script", "_env_activation_script"]
# What the stand-in pip installs: the validation package from the test's
# stand-in; pydantic is the image interpreter's own.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "pydantic": None}


def leaves(version):
    """The dataset leaves of a version, in the order of TABLES and embeddings."""
    if version <= 6:
        return ["dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings"]
    return ["matching", "segments", "demographics", "embeddings"]


def uploads(version):
    embeddings = "".join(f"{user},all," + ",".join(["0.5"] * EMBEDDINGS) + "\n" for user in ("u1", "u3"))
    # Version 0 keeps one matching id per user (its users table is unique
    # on each column).
    users = TABLES["matching"][:1] + TABLES["matching"][2:] if version == 0 else TABLES["matching"]
    tables = [users, TABLES["segments"], TABLES["demographics"]]
    texts = ["".join(",".join(row) + "\n" for row in rows) for rows in tables] + [embeddings]
    return dict(zip(leaves(version), texts))


def compiled(kvl, messages, version):
    lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, features=FEATURES.get(version, ()), numEmbeddings=EMBEDDINGS)
    return Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))


def placed(room):
    texts = {node: room.content(node) for node in PLACED if node in room.by_id}
    for node in room.ids:
        for suffix in PLACED_SUFFIXES:
            if node.endswith(suffix):
                texts[suffix] = room.content(node)
    return texts


def test_every_placed_text_is_run_by_a_room_here(kvl, messages):
    texts = {v: placed(compiled(kvl, messages, v)) for v in range(16)}
    for role in {role for found in texts.values() for role in found}:
        distinct = {found[role] for found in texts.values() if role in found}
        run = {texts[v][role] for v in VERSIONS if role in texts[v]}
        assert distinct == run, role
    # The environment scripts are the same wherever they are placed.
    for version in VERSIONS:
        room = compiled(kvl, messages, version)
        for suffix in PLACED_SUFFIXES:
            assert len({room.content(n) for n in room.ids if n.endswith(suffix)}) <= 1


@pytest.fixture(scope="module", params=VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"data_lab_v{version}")
    e = RoomEnclave(room, root / "nodes", uploads(version), pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))}, packages=PACKAGES)
    e.run_all(room.containers())
    e.version = version
    return e


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.ran) == sorted(room.containers())
    static = {i for i in room.ids if enclave.kind(i) == "Static"}
    scripts = {d for node in enclave.ran for p, d in room.mounts(node) if p.endswith((".py", ".sh"))}
    # Every static node but the archives, the configurations, the
    # requirements and the validation arguments holds a script that ran.
    kept = ("zv_media_vud", "zv_media_vud_api", "data_lab_config")
    assert scripts == {i for i in static if i not in kept and not i.endswith(("_config", "_requirements", "_args"))}
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten


def test_datasets_are_validated_and_written_as_parquet_from_version_3(enclave):
    for leaf, text in uploads(enclave.version).items():
        report = enclave.json(leaf + "_validation_report", "validation-report.json")
        assert report["report"]["outcome"] == "PASSED", leaf
        assert enclave.json(leaf + "_validation", "validation-report.json") == report
        if enclave.version <= 2:
            assert (enclave.outputs[leaf + "_validation"] / "dataset.csv").read_text() == text, leaf
            continue
        # The validated table is the upload's rows, every one of them valid.
        table = pd.read_parquet(enclave.outputs[leaf + "_validation"] / "dataset.parquet")
        rows = sorted(tuple("" if pd.isna(v) else str(v) for v in row) for row in table.itertuples(index=False))
        assert rows == sorted(tuple(line.split(",")) for line in text.splitlines()), leaf
    if enclave.version <= 2:
        return
    embeddings = pd.read_parquet(enclave.outputs[leaves(enclave.version)[3] + "_validation"] / "dataset.parquet")
    assert list(embeddings.columns) == ["user_id", "scope"] + [f"e{k}" for k in range(EMBEDDINGS)]
    assert embeddings["e0"].tolist() == [0.5, 0.5]


# The pins of the environments as each version fixes them: the validation
# package of the version's validation pipeline, and the lab's own
# environment from version 13.
VALIDATION_PIN = {7: "0.1.1-rc2", 11: "0.1.5", 13: "0.1.7", 15: "0.2.1"}
LAB_PINS = [{"name": "pydantic", "version": "2.9.2"}]


def test_environments_install_the_pinned_requirements(enclave):
    room = enclave.room
    reports = [n for n in room.containers() if n.endswith("_env_report")]
    assert len(reports) == (0 if enclave.version <= 6 else {7: 4, 11: 1}.get(enclave.version, 2))
    for node in reports:
        environment = node[:-len("_report")]
        report = enclave.json(node, "report.json")
        assert report == enclave.json(environment + "_create", "report.json")
        expected = LAB_PINS if environment == "__data_lab_python_env_env" else \
            [{"name": "zv_validation", "version": VALIDATION_PIN[enclave.version]}]
        assert report["pip_list"] == expected, node
        assert "Starting 'pip install requirements'" in report["create_env_stdout_log"]
        archive = enclave.outputs[environment + "_create"] / "custom_environment.tar.zst"
        assert archive.is_file(), node


def test_statistics_of_the_validated_datasets(enclave):
    assert enclave.json("publisher_data_statistics", "statistics.json") == STATISTICS


@pytest.mark.parametrize("version, drop", [(2, False), (15, False), (15, True)])
def test_an_upload_that_fails_validation(kvl, messages, tmp_path, version, drop):
    """A users upload with a row without its user id. Without dropping
    invalid rows: the report says FAILED and the check fails (the
    statistics of versions 0 to 2 wait for the check; from version 3 they
    wait for what they mount, the validated tables, as the room's graph
    says). With DROP_INVALID_ROWS: the row is dropped, the check passes
    and the statistics count the valid users only."""
    lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, features=["DROP_INVALID_ROWS"] if drop else [],
                     numEmbeddings=EMBEDDINGS)
    room = Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))
    arguments = [json.loads(room.content(n)) for n in room.ids if n.endswith("_validation_args")]
    assert [a["should_drop_invalid_rows"] for a in arguments] == ([drop] * 3 + [False] if version >= 7 else []), arguments
    data = uploads(version)
    users = leaves(version)[0]
    data[users] = data[users] + ",x@y\n"
    e = RoomEnclave(room, tmp_path / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))}, packages=PACKAGES)
    report, check = e.failed_validation(users)
    assert report["numInvalidRowsTotal"] == 1, report
    assert ("publisher_data_statistics" in e.waiting_for(users + "_validation_check")) == (version <= 2)
    if not drop:
        assert report["outcome"] == "FAILED" and check.returncode != 0, report
        return
    assert report["outcome"] == "PASSED" and check.returncode == 0, (report, check.stderr)
    e.run_all(sorted(set(room.containers()) - set(e.ran)))
    validated = pd.read_parquet(e.outputs[users + "_validation"] / "dataset.parquet")
    assert sorted(validated["user_id"]) == sorted(u for u, _ in TABLES["matching"])
    assert e.json("publisher_data_statistics", "statistics.json") == STATISTICS


@pytest.mark.parametrize("version", range(3, 16))
def test_every_version_passes_its_drop_switch_to_the_validation(kvl, messages, version):
    """The validation pipelines of versions 7 to 15 take the room's
    DROP_INVALID_ROWS, each table's arguments file saying whether invalid
    rows are dropped: the matching, segments and demographics tables', never
    the embeddings'; the pipelines of versions 3 to 6 take no such switch."""
    for drop in (False, True):
        lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, features=["DROP_INVALID_ROWS"] if drop else [],
                         numEmbeddings=EMBEDDINGS)
        room = Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))
        arguments = [json.loads(room.content(n)) for n in room.ids if n.endswith("_validation_args")]
        assert [a["should_drop_invalid_rows"] for a in arguments] == ([drop] * 3 + [False] if version >= 7 else []), version
