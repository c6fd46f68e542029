"""A failing upload through every validation pipeline that a room places.

Every room family validates its uploaded tables with the pipeline of the
validation version that its own version is bound to: a driver (one of the
drivers of pipeline versions 2 to 7, or the run script that versions 8 to
15 share), the check script that gates what reads the table and, where the
pipeline builds one, the scripts of its Python environment. Which of them a
room places, and how its nodes call them (their commands and arguments), is
read here from compiled rooms of every family and version
(`distinct_pipelines`); one table of one room runs for each distinct
pipeline (CASES, chosen from them, so that a version that places a new
driver is run without a change here).

The upload is the table with one row, FAULT, that lacks a value its rules
require; it runs through the pipeline's nodes from the room's bytes, with
the stand-ins of the validation program and of the validation package:
the report says FAILED and names the fault (the row, the column), the
report node's copy is the report, and the check fails. A room that takes a
drop-invalid-rows switch runs once more with the switch: the row is
dropped from the validated table, the report says PASSED (still naming the
dropped row) and the check passes.
"""
import csv
import functools
import json

import pandas as pd
import pytest

import ab_compile
import data_labs
import ds_rooms
import lm_rooms
import mi_compile
import mi_rooms
from compiled_rooms import Room, message_classes
from enclave.harness import RoomEnclave, node_kind
from enclave.reference import validation as reference
from enclave.planted import csv_text
from enclave.strict_json import typed
from enclave.validation import PYTHONPATH, STAND_IN, validation_program
from validation_scripts import uploads
from test_lookalike_media_legacy import PACKAGES as FLAT_PACKAGES, room_text as flat_room_text

SPREAD = "tests"  # the test workers take the failing uploads one by one
RUN_SECONDS = 8  # rough time of the longest run here (a driver that writes Parquet with Spark)

ROWS, FAULT = 6, 3  # the upload's rows; the row without its required value
# What the stand-in pip installs into a validation environment: the
# validation package from the test's stand-in, whatever the pin.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation"}
# The room switch that the test sets both ways, left out of what tells
# pipelines apart.
DROP_ARGUMENT = "should_drop_invalid_rows"
# The compute versions of the lookalike rooms ("v3" rooms).
LOOKALIKE_COMPUTES = ["v0", "v1", "v2", "v3"]


@functools.cache
def _compiler():
    from velmora_vud_compiler import _kvl_py

    return _kvl_py, message_classes()


def _audience_builder(version, drop):
    kvl, messages = _compiler()
    features = ["ENABLE_DROP_INVALID_ROWS"] if drop else []
    return ab_compile.compile_room(kvl, messages, ab_compile.stored_room(version, features))


def _media_insights(version, drop):
    if drop:
        return None  # the family has no such switch
    kvl, messages = _compiler()
    return Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(mi_compile.features_room(version, []))))


def _lookalike(version, drop):
    if drop:
        return None
    kvl, messages = _compiler()
    kind, number = version.split("-")
    text = lm_rooms.stored([], number) if kind == "compute" else flat_room_text(number)
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(text))


def _data_lab(version, drop):
    kvl, messages = _compiler()
    features = ["DROP_INVALID_ROWS"] if drop else []
    lab = data_labs.data_lab(version, provides=data_labs.OPTIONAL_DATASETS, features=features)
    return Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))


def _data_science(version, drop):
    """A room of one table "t" (a user id that the rules require, unique,
    and an email that may be missing) with its drop switch as given."""
    kvl, messages = _compiler()
    table = ds_rooms.node("t", "table")
    body = table["kind"]["leaf"]["kind"]["table"]
    body["columns"] = [{"name": name, "dataFormat": {"isNullable": nullable, "dataType": "string"},
                        "validation": {"name": name, "formatType": kind, "allowNull": nullable}}
                       for name, kind, nullable in (("user_id", "STRING", False), ("email", "EMAIL", True))]
    body["validationNode"]["validation"] = {"uniqueness": {"uniqueKeys": [{"columns": [0]}]}}
    body["validationNode"]["dropInvalidRows"] = drop
    config = ds_rooms.configuration_of(version, [table, ds_rooms.node("r", "raw")])
    out = ds_rooms.compile_room_text(kvl, ds_rooms.text(ds_rooms.static_room(version, config, as_given=True)))
    return Room(messages, out.data_room)


BUILDERS = {"ab": _audience_builder, "mi": _media_insights, "lm": _lookalike, "dl": _data_lab, "ds": _data_science}
# Every room family and version, as the builders of the tests know them.
ROOMS = ([("ab", v) for v in ab_compile.LEGACY + ab_compile.VERSIONS]
         + [("mi", v) for v in mi_rooms.VERSIONS]
         + [("lm", f"compute-{v}") for v in LOOKALIKE_COMPUTES] + [("lm", f"flat-{v}") for v in FLAT_PACKAGES]
         + [("dl", v) for v in data_labs.VERSIONS]
         + [("ds", v) for v in ds_rooms.OLDER_VERSIONS + ds_rooms.VERSIONS])


@functools.cache
def compiled(family, version, drop):
    """The room of the family and version, with its drop-invalid-rows switch
    on or off; None where the room has no such switch (or refuses it)."""
    try:
        return BUILDERS[family](version, drop)
    except OSError:
        if drop:
            return None
        raise


# --- the pipelines of the rooms

def validated_tables(room):
    """The tables that the room validates, in the room's order."""
    return [n[:-len("_validation_check")] for n in room.ids
            if n.endswith("_validation_check") and not n.startswith("__") and node_kind(room, n) == "Container"]


def pipeline_nodes(room, table):
    """The containers that validate `table`: the table's own and the
    room-wide validation containers (its Python environment) they wait for."""
    found = set()
    waiting = [n for n in room.ids if n.startswith(table + "_validation") and node_kind(room, n) == "Container"]
    while waiting:
        node = waiting.pop()
        if node in found:
            continue
        found.add(node)
        waiting += [d for d in room.branch(node).dependencies if node_kind(room, d) == "Container"
                    and (d.startswith(table + "_validation") or d.startswith("__validation"))]
    return found


def pipeline(room, table):
    """What the validation of `table` runs, told apart from another table's
    and another room's: for each container of the pipeline (named by its
    role, the table's name taken out) its command and its mounts, a placed
    script by its bytes, the arguments file by its contents but the drop
    switch, the table's own rules and the environment's pinned requirement
    by their place only (the rules belong to the table; the stand-in pip
    installs the same package for every pin), an upload or an upstream
    output by what gives it."""
    def role(node):
        return node.replace(table + "_validation", "<table>_validation")

    described = []
    for node in sorted(pipeline_nodes(room, table)):
        mounts = []
        for path, dependency in room.mounts(node):
            kind = node_kind(room, dependency)
            if kind == "Container":
                mounts.append((path, role(dependency)))
            elif kind != "Static":
                mounts.append((path, "upload"))
            elif path == "args.json":
                arguments = json.loads(room.content(dependency))
                arguments.pop(DROP_ARGUMENT, None)
                mounts.append((path, json.dumps(arguments, sort_keys=True)))
            elif path in ("validation_config", "requirements.txt"):
                mounts.append((path, None))
            else:
                mounts.append((path, room.content(dependency)))
        described.append((role(node), tuple(room.image(node).command), tuple(mounts)))
    return tuple(described)


def pipeline_scripts(room, table):
    """The script texts that the pipeline of `table` places: the driver, the
    check and the environment's scripts."""
    return {room.content(d) for n in pipeline_nodes(room, table) for p, d in room.mounts(n)
            if p.endswith((".py", ".sh")) and node_kind(room, d) == "Static"}


def rules(room, table):
    return json.loads(room.content(table + "_validation_config"))["config"]


def required_column(room, table):
    """The first column that the table's rules require a value of, or None."""
    return next((i for i, c in enumerate(rules(room, table)["columns"]) if c.get("allowNull") is False), None)


def drops(family, version, table):
    """Whether the room takes the drop switch for the table: its arguments
    file says so when the room is compiled with the switch."""
    dropping = compiled(family, version, True)
    arguments = table + "_validation_args"
    return dropping is not None and arguments in dropping.by_id and \
        json.loads(dropping.content(arguments))[DROP_ARGUMENT] is True


def distinct_pipelines():
    """{pipeline: [(family, version, table), ...]}: the tables of every room
    that place each distinct pipeline, in the order of ROOMS."""
    found = {}
    for family, version in ROOMS:
        room = compiled(family, version, False)
        for table in validated_tables(room):
            found.setdefault(pipeline(room, table), []).append((family, version, table))
    return found


def chosen(tables):
    """The table that runs for a pipeline: one whose rules require a value
    (which the upload leaves out), preferably of a room that takes the drop
    switch and with a uniqueness rule (the older drivers check that rule
    themselves, after the validation program), the first such."""
    def preference(case):
        room = compiled(*case[:2], False)
        return not drops(*case), not (rules(room, case[2]).get("table") or {}).get("uniqueness")

    return min((case for case in tables if required_column(compiled(*case[:2], False), case[2]) is not None),
               key=preference, default=None)


CASES = [chosen(tables) for tables in distinct_pipelines().values()]
RUNS = [(case, drop) for case in CASES if case for drop in ((False, True) if drops(*case) else (False,))]


def test_the_cases_run_every_pipeline_and_every_script_a_room_places():
    """Every distinct pipeline has a table that can fail (a column its rules
    require), and the rooms of the cases place every script text that a
    pipeline of any room places: each distinct driver, the check and the
    environments' scripts."""
    pipelines = distinct_pipelines()
    assert all(CASES), [tables for tables, case in zip(pipelines.values(), CASES) if case is None]
    assert {pipeline(compiled(f, v, False), t) for f, v, t in CASES} == set(pipelines)
    placed = set()
    for family, version in ROOMS:
        room = compiled(family, version, False)
        placed.update(text for table in validated_tables(room) for text in pipeline_scripts(room, table))
    assert {text for f, v, t in CASES for text in pipeline_scripts(compiled(f, v, False), t)} == placed


def upload(columns):
    """ROWS rows that meet the rules of `columns` (every value its row's
    own, so that no uniqueness rule is broken), as text."""
    def value(column, i):
        kind = column.get("formatType")
        if kind == "EMAIL":
            return f"m{i}@example.com"
        if kind == "INTEGER":
            return str(i + 1)
        if kind == "FLOAT":
            return f"0.{i + 1}"
        return {"user_id": f"u{i}", "matching_id": f"m{i}", "segment": f"s_{i}"}.get(column.get("name"), f"v{i}")

    return [[value(column, i) for column in columns] for i in range(ROWS)]


def validated_rows(enclave, table, columns):
    """The rows of the validated table as text (Parquet or CSV, as the
    pipeline writes it)."""
    output = enclave.outputs[table + "_validation"]
    if (output / "dataset.parquet").exists():
        frame = pd.read_parquet(output / "dataset.parquet")
        assert list(frame.columns) == [c["name"] for c in columns]
        return [["" if pd.isna(v) else str(v) for v in row] for row in frame.itertuples(index=False)]
    with open(output / "dataset.csv", newline="") as f:
        return list(csv.reader(f))


@pytest.mark.parametrize("case, drop", RUNS, ids=["-".join(map(str, case)) + ("-dropping" if drop else "")
                                                  for case, drop in RUNS])
def test_a_failing_upload(case, drop, tmp_path):
    family, version, table = case
    room = compiled(family, version, drop)
    # The switch reaches the pipeline as the room was compiled.
    if table + "_validation_args" in room.by_id:
        assert json.loads(room.content(table + "_validation_args"))[DROP_ARGUMENT] is drop
    columns = rules(room, table)["columns"]
    rows = upload(columns)
    missing = required_column(room, table)
    rows[FAULT][missing] = ""
    leaf = dict(room.mounts(table + "_validation"))["input_data"]
    e = RoomEnclave(room, tmp_path / "nodes", {leaf: csv_text(rows)}, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation(table)
    # Every figure of the report and every row of the table as the
    # reference has them.
    output = uploads.table_format(room, table)
    wanted = reference.expected(room.content(table + "_validation_config"), csv_text(rows).encode(),
                                uploads.pipeline_version(room, table), output=output, drop_invalid_rows=drop)
    uploads.check_written(e.outputs[table + "_validation"], wanted,
                          e.json(table + "_validation", "validation-report.json"), f"dataset.{output}")
    # The report node hands on the validation's report, file for file.
    assert typed(e.json(table + "_validation_report", "validation-report.json")) == typed(e.json(
        table + "_validation", "validation-report.json"))
    # The report names the fault: one invalid row, the row FAULT in the
    # column left empty, no other error.
    assert report["numInvalidRowsTotal"] == 1, report
    faults = [(entry["column"], [(error["location"]["row"], error["location"].get("column", entry["column"]))
                                 for error in entry["recordedErrors"]])
              for entry in report["columns"] if entry["numErrorsTotal"]]
    assert faults == [(missing, [(FAULT, missing)])], report
    assert not report.get("schema", {}).get("numErrorsTotal") and not report.get("uniqueness", {}).get("numErrorsTotal")
    if not drop:
        assert report["outcome"] == "FAILED", report
        assert (check.returncode, check.stderr) == (1, "Validation failed\n"), check.stderr
        return
    assert report["outcome"] == "PASSED", report
    assert check.returncode == 0, check.stderr
    assert validated_rows(e, table, columns) == rows[:FAULT] + rows[FAULT + 1:]
