"""The switches of data labs, DROP_INVALID_ROWS and FORCE_SPARK_VALIDATION:
what every version's rooms hand their validation pipelines, and what the
pipelines do with them, run from the rooms' own bytes.

The rooms of every version are read back for every combination of the
two. Then the pipelines run with each switch both ways. Dropping: a users
upload with a row without its user id fails its validation without the
switch (here, through the drivers of versions 2 and 15); with it the row
is dropped and the statistics count the others (the room runs of versions
7 and 15 in test_data_lab_room_runs.py, whose uploads carry that row).
Forcing Spark: the drivers of versions 4 and 5 open a Spark session only
where forced (the room runs run 4 forced and 5 not, here 4 not and 5
forced); the pipelines of versions 7 to 15 hand the switch to the
validation package (its stand-in records what it was handed).
"""
import json

import pyarrow.parquet as pq
import pytest

import data_labs as L
from compiled_rooms import Room
from enclave.harness import RoomEnclave
from enclave.reference import data_lab as R
from enclave.validation import PYTHONPATH, STAND_IN, validation_program
from .lab_tables import DATASETS, INVALID_USER, MIN_EMBEDDINGS, NO_SCOPE, leaves, uploads

SPREAD = "tests"  # the test workers take these tests one by one
RUN_SECONDS = 10  # rough time of the longest unit of work here (the workers start it early)

DROP, FORCE = "DROP_INVALID_ROWS", "FORCE_SPARK_VALIDATION"
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "pydantic": None}


def compiled(kvl, messages, version, features):
    lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, features=list(features),
                     numEmbeddings=MIN_EMBEDDINGS)
    return Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))


def enclave(room, root, data, **env):
    return RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES, env=env,
                       programs={"/bin/validate": str(validation_program(root))})


@pytest.mark.parametrize("version", L.VERSIONS)
def test_every_version_hands_its_switches_to_the_validation(kvl, messages, version):
    """Versions 7 to 15 write both switches into each table's arguments
    file (invalid rows dropped in the users, segments and demographics
    tables, never in the embeddings; the tables always written as
    Parquet); versions 4 to 6 take FORCE_SPARK_VALIDATION alone, as the
    drivers' "--force-spark", and nothing else of the room changes; versions
    0 to 3 read neither switch."""
    tables = leaves(version)
    plain = compiled(kvl, messages, version, ())
    for features in ((DROP,), (FORCE,), (DROP, FORCE)):
        room = compiled(kvl, messages, version, features)
        drop, force = DROP in features, FORCE in features
        assert room.ids == plain.ids
        changed = {a.id for a, b in zip(room.elements, plain.elements) if a != b}
        if version >= 7:
            arguments = [json.loads(room.content(t + "_validation_args")) for t in tables]
            assert [(a["should_drop_invalid_rows"], a["force_spark_validation"], a["should_write_parquet"])
                    for a in arguments] == [(drop, force, True)] * 3 + [(False, force, True)], features
            assert changed == {t + "_validation_args" for t in tables[:3 if not force else 4]}, features
            continue
        assert not any(t + "_validation_args" in room.by_id for t in tables)
        forced = [("--force-spark" in room.image(t + "_validation").command) for t in tables]
        if 4 <= version <= 6:
            assert forced == [force] * 4 and changed == ({t + "_validation" for t in tables} if force else set())
        else:
            assert forced == [False] * 4 and room.room == plain.room, features
    if version >= 7:
        arguments = [json.loads(plain.content(t + "_validation_args")) for t in tables]
        assert [(a["should_drop_invalid_rows"], a["force_spark_validation"]) for a in arguments] == [(False, False)] * 4


# The invalid rows of each case: a users row without its user id; an
# embeddings row without its scope, which the validation refuses from
# version 13 on, dropping invalid rows or not.
FAILING = [(2, (), "matching", [INVALID_USER]), (15, (), "matching", [INVALID_USER]),
           (15, (FORCE,), "matching", [INVALID_USER]), (15, (DROP,), "embeddings", [NO_SCOPE])]


@pytest.mark.parametrize("version, features, table, invalid", FAILING)
def test_an_upload_that_fails_validation(kvl, messages, tmp_path, version, features, table, invalid):
    """An upload with rows its validation refuses, invalid rows not dropped
    (never in the embeddings): the report says FAILED and the check fails.
    The statistics of versions 0 to 12 wait for the check, so the enclave
    never computes them from a table that failed; from version 13 on they
    wait only for what they mount (the validated tables), as the room's
    graph says. The pipeline of version 15 hands the validation package
    both switches as the room sets them."""
    record = tmp_path / "validation_call.json"
    room = compiled(kvl, messages, version, features)
    uploaded = uploads(version, features, extra={table: invalid})
    leaf = leaves(version)[DATASETS.index(table)]
    passed, rows = R.validated(table, R.read_upload(table, uploaded[leaf]), version, DROP in features)
    assert not passed and sum(R.invalid(table, row, version) for row in rows) == len(invalid)
    e = enclave(room, tmp_path, uploaded, ZV_STAND_IN_RECORD=str(record))
    report, check = e.failed_validation(leaf)
    assert (report["outcome"], report["numInvalidRowsTotal"]) == ("FAILED", len(invalid)), report
    assert check.returncode == 1, check.stderr
    assert ("publisher_data_statistics" in e.waiting_for(leaf + "_validation_check")) == (
        R.VERSIONS[version].waits_for_checks)
    if version >= 7:
        called = json.loads(record.read_text())["kwargs"]
        assert (called["drop_invalid_rows"], called["force_spark"]) == (False, FORCE in features), called
    else:
        assert not record.exists()


@pytest.mark.parametrize("version, forced", [(4, False), (5, True)])
def test_a_driver_validates_with_spark_only_where_forced(kvl, messages, tmp_path, version, forced):
    """The segments table validated by the driver of version 4 without
    FORCE_SPARK_VALIDATION and by that of version 5 with it: a Spark session
    only where forced, the same valid rows written as Parquet either way."""
    room = compiled(kvl, messages, version, (FORCE,) if forced else ())
    table = leaves(version)[1]
    text = uploads(version, (FORCE,) if forced else ())[table]
    e = enclave(room, tmp_path, {table: text})
    result = e.run(table + "_validation")
    assert result.returncode == 0, result.stderr
    assert e.json(table + "_validation", "validation-report.json")["report"]["outcome"] == "PASSED"
    assert (e.root / (table + "_validation") / "scratch" / "spark_session.json").exists() == forced
    validated = pq.read_table(e.outputs[table + "_validation"] / "dataset.parquet").to_pylist()
    passed, rows = R.validated("segments", R.read_upload("segments", text), version)
    assert passed and sorted(tuple(row.values()) for row in validated) == sorted(rows)
