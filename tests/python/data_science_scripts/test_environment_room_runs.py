"""Whole data science rooms of versions 9 and 16 run as the enclave runs
them, every container node from the room's own node bytes with its mounts
and command: a validated table, a Python computation in a Python
environment of the room and, in version 16, a Snowflake import, which runs
its download script in an environment of its own. The environments are
built by the stand-in pip, which installs the Snowflake connector from
the test's stand-in; the other texts these rooms place run from the rooms
of test_older_room_scripts.py, test_match_scripts.py and the data labs.
Versions 10 to 15 place the texts of these two but their validation
environment's pin, whose environments are built here alone."""
import json

import pytest

import ds_rooms as d
from compiled_rooms import Room
from enclave.harness import RoomEnclave, placed_contents
from enclave.validation import PYTHONPATH, STAND_IN as VALIDATION_STAND_IN, validation_program
from enclave.harness import PLATFORM_FILES
from enclave.strict_json import typed
from validation_scripts import uploads
from .test_match_scripts import CREDENTIALS, STAND_IN, STRING, INT64, read_schema

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 3  # rough time of the longest unit of work here (the workers start it early)

VERSIONS = ["v9", "v16"]
MAIN_SCRIPT = """\
import json

import pandas  # the environment's requirement

with open("/input/T/dataset.csv") as f:
    rows = f.read().split()
with open("/input/R") as f:
    raw = f.read()
with open("/output/summary.json", "w") as f:
    json.dump({"rows": rows, "raw": raw, "pandas": pandas.__name__}, f)
"""
PACKAGES = {"zv_validation": VALIDATION_STAND_IN / "zv_validation", "pandas": None,
            "snowflake-connector-python": STAND_IN / "snowflake"}
STAGE = {"files": {"st/part1.csv": "1,a\n", "st/dir/part2.csv": "2,b\n"},
         "columns": [["ID", "NUMBER(38,0)", "N"], ["NAME", "VARCHAR(16)", "Y"]]}


def room_nodes(version):
    python = d.node("p", "python")
    scripting = python["kind"]["computation"]["kind"]["scripting"]
    scripting["scriptingLanguage"]["python"]["customVirtualEnvironmentId"] = "env"
    scripting["mainScript"]["content"] = MAIN_SCRIPT
    nodes = [d.node("t", "table"), d.node("r", "raw"), d.node("env", "environment"), python]
    if version in d.SNOWFLAKE_VERSIONS:
        # Credentials under a name other than their id.
        nodes += [d.node("c", "raw", name="Credentials"), d.node("imp", "importSnowflake", raw="c")]
    return nodes


@pytest.fixture(scope="module", params=VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration_of(version, room_nodes(version)))))
    room = Room(messages, out.data_room)
    root = tmp_path_factory.mktemp(f"ds_{version}")
    stage = root / "snowflake.json"
    stage.write_text(json.dumps(STAGE))
    data = {"t_leaf": "x\ny\n", "r": "1,2\n", "c": json.dumps(CREDENTIALS)}
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))}, env={"SNOWFLAKE_STAND_IN": str(stage)})
    e.run_all(room.containers())
    e.version, e.stage = version, stage
    return e


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    assert sorted(enclave.ran) == sorted(enclave.room.containers())
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten
    assert enclave.json("t_validation_report", "validation-report.json")["report"]["outcome"] == "PASSED"
    uploads.check_room_validation(enclave, "t", enclave.data["t_leaf"].encode())


def test_python_computation_runs_in_its_environment(enclave):
    assert typed(enclave.json("p_container", "summary.json")) == typed(
        {"rows": ["x", "y"], "raw": "1,2\n", "pandas": "pandas"})
    reports = {node[:-len("_env_report")]: enclave.json(node, "report.json")["pip_list"]
               for node in enclave.room.containers() if node.endswith("_env_report")}
    expected = {"env": [{"name": "pandas", "version": "2.2.2"}]}
    if enclave.version == "v16":
        expected.update({"__validation_python_env": [{"name": "zv_validation", "version": "0.2.1"}],
                         "snowflake-python-environment": [{"name": "snowflake-connector-python",
                                                           "version": "3.15.0"}]})
    assert typed(reports) == typed(expected)


def test_snowflake_import_reads_the_credentials_where_they_are_mounted(enclave):
    if enclave.version not in d.SNOWFLAKE_VERSIONS:
        pytest.skip("this version imports nothing from Snowflake")
    assert ("Credentials", "c") in enclave.room.mounts("imp_container")
    output = enclave.outputs["imp_container"]
    assert (output / "dataset.csv").read_text() == "1,a\n2,b\n"
    assert read_schema(enclave.room.messages, (output / "types").read_bytes()) == [("ID", INT64, False),
                                                                                 ("NAME", STRING, True)]
    log = [json.loads(line) for line in (enclave.stage.parent / "snowflake.json.log").read_text().splitlines()]
    assert log[0] == ["connect", {"user": "u", "password": "p", "account": "acc", "warehouse": "w",
                                  "database": "d", "schema": "s"}]


def compiled(kvl, messages, version):
    out = d.compile_room_text(kvl, d.text(d.static_room(version, d.configuration_of(version, room_nodes(version)))))
    return Room(messages, out.data_room)


PIN = "__validation_python_env_env_requirements"


def test_the_versions_not_run_place_only_texts_that_run(kvl, messages):
    """Versions 10 to 15 place, byte for byte, the texts that the rooms of
    versions 9 and 16 run here, but their validation environment's pin,
    which test_the_validation_environments_pins_install runs."""
    run = {text for version in VERSIONS for text in placed_contents(compiled(kvl, messages, version)).values()}
    pins = {}
    for version in d.VERSIONS:
        texts = placed_contents(compiled(kvl, messages, version))
        assert {n for n, text in texts.items() if text not in run} <= {PIN}, version
        if PIN in texts:
            pins[version] = texts[PIN]
    assert sorted(pins) == ["v11", "v12", "v13", "v14", "v15", "v16"]


@pytest.mark.parametrize("version", ["v11", "v12", "v13", "v14", "v15"])
def test_the_validation_environments_pins_install(kvl, messages, tmp_path, version):
    """The validation environment of versions 11 to 15, built from each
    version's own pin by its room's creation script, reports that pin."""
    room = compiled(kvl, messages, version)
    name, pinned = room.content(PIN).decode().strip().split("==")
    e = RoomEnclave(room, tmp_path, {}, pythonpath=PYTHONPATH, packages=PACKAGES)
    e.run_all(["__validation_python_env_env_create", "__validation_python_env_env_report"])
    report = e.json("__validation_python_env_env_report", "report.json")
    assert typed(report) == typed(e.json("__validation_python_env_env_create", "report.json"))
    assert typed(report["pip_list"]) == typed([{"name": name, "version": pinned}])
    assert (e.outputs["__validation_python_env_env_create"] / "custom_environment.tar.zst").is_file()
