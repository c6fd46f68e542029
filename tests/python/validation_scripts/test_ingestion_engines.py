"""The ingestions of the worker package on each of their engines (the Spark
session, the SQLite files, the lookalike rooms' pandas frames) keep the same
rows of the same leaf tables and write the same audiences report."""
import contextlib
import json
import sqlite3

import pandas as pd
import pytest

from enclave import strict_json
from enclave.harness import RESOURCES
from enclave.planted import parquet_embeddings, sqlite_embeddings
from enclave.strict_json import typed
from worker_import import imported_from

# Each table with the cases its ingestion rules decide: blanks around ids,
# a row without the first id, repeated rows; the audiences also a row
# without an audience type (kept) and one without a matching id (dropped).
TABLES = {
    "matching": (["user_id", "matching_id"],
                 [(" u1 ", "m1"), ("u1", "m1"), ("u2", "m2"), ("u2", "m3"), ("", "m4"), ("u3", None)]),
    "segments": (["user_id", "segment"],
                 [("u1", "s1"), ("u1", "s1"), ("u1", None), ("u2", "s2"), (None, "s3")]),
    "demographics": (["user_id", "age", "gender"],
                     [("u1", "20-30", "f"), ("u1", "30-40", "m"), ("u2", None, "m"), ("", "30-40", "m"),
                      ("u2", "20-30", "f")]),
    # The first row of each user and scope, its values as numbers.
    "embeddings": (["user_id", "scope", "e0", "e1"],
                   [("u1", "web", "1.5", "2"), ("u1", "web", "3", "4"), ("u1", "app", "-3", "-1"),
                    (" u2", "web", "0.25", "8"), ("", "web", "1", "1")]),
    "audiences": (["matching_id", "audience_type"],
                  [("m1", "sports"), ("m1", "sports"), ("m2", None), ("m2", None), ("m3", None), (None, "sports"),
                   ("m3", "golf"), (" m1\t", "sports")]),
}


FIRST_ROWS = {
    "demographics": [("u1", "20-30", "f"), ("u2", None, "m")],
    "embeddings": [("u1", "app", -3.0, -1.0), ("u1", "web", 1.5, 2.0), ("u2", "web", 0.25, 8.0)],
}


@pytest.fixture(scope="module")
def ingestion():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.io.ingestion") as (module,):
        yield module


def _csv(path, rows):
    path.write_text("".join(",".join("" if v is None else v for v in row) + "\n" for row in rows))
    return str(path)


def _rows(frame, columns):
    rows = [tuple(None if pd.isna(v) else v for v in row) for row in frame[columns].itertuples(index=False)]
    return sorted(rows, key=lambda row: [(v is None, v or "") for v in row])


def _db_rows(path, table, columns):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        return _rows(pd.read_sql_query(f'SELECT * FROM "{table}"', connection), columns)


def _ingested(ingestion, engine, table, tmp_path):
    """(kept rows, audiences report or None) of one engine's ingestion of a table."""
    import script_run

    columns, rows = TABLES[table]
    out = tmp_path / engine
    out.mkdir()
    if table == "audiences" and engine == "spark":  # the validated table as Parquet
        leaf = tmp_path / "audiences.parquet"
        pd.DataFrame(rows, columns=columns).to_parquet(leaf, index=False)
        leaf = str(leaf)
    else:
        leaf = _csv(tmp_path / f"{table}_{engine}.csv", rows)
    if engine == "spark":
        getattr(ingestion, f"spark_ingest_{table}")(script_run._shared_session(), str(out), leaf)
        kept = _rows(parquet_embeddings(out / "embeddings.parquet") if table == "embeddings"
                     else pd.read_parquet(out / f"{table}.parquet"), columns)
    else:
        if table == "matching":  # the matching is ingested against the audiences
            audiences = tmp_path / f"audiences_for_{engine}"
            audiences.mkdir()
            getattr(ingestion, f"{engine}_ingest_audiences")(
                str(audiences), _csv(tmp_path / f"audiences_{engine}.csv", TABLES["audiences"][1]))
            getattr(ingestion, f"{engine}_ingest_matching")(str(out), str(audiences / "audiences.db"), leaf)
        else:
            getattr(ingestion, f"{engine}_ingest_{table}")(str(out), leaf)
        kept = _rows(sqlite_embeddings(out / "embeddings.db"), columns) if engine != "spark" and \
            table == "embeddings" else _db_rows(out / f"{table}.db", table, columns)
    report = out / "report.json"
    return kept, strict_json.loads(report.read_text()) if report.exists() else None


@pytest.mark.parametrize("table", TABLES)
def test_every_engine_keeps_the_same_rows(ingestion, tmp_path, table):
    results = {engine: _ingested(ingestion, engine, table, tmp_path) for engine in ("spark", "sqlite", "pandas")}
    assert results["sqlite"] == results["spark"] and results["pandas"] == results["spark"]
    if table in FIRST_ROWS:
        assert results["spark"][0] == FIRST_ROWS[table]
    if table == "audiences":
        kept, report = results["spark"]
        assert kept == [("m1", "sports"), ("m2", None), ("m3", "golf"), ("m3", None)]
        assert typed(report) == typed({
            "num_rows_read": 8, "num_rows_ingested": 4, "num_rows_dropped": 4,
            "dropped": [{"reason": "no matching id", "num_rows": 1}, {"reason": "duplicate row", "num_rows": 3}],
            "audiences": [{"audience_type": "golf", "num_matching_ids": 1},
                          {"audience_type": "sports", "num_matching_ids": 1},
                          {"audience_type": None, "num_matching_ids": 2}]})


# ---- faulty leaves, run from the compiled rooms' node bytes

# The engines as the rooms run them: media insights v5 in the Spark session
# its scripts open, v3 on SQLite files, the lookalike rooms (compute v3) on
# pandas frames in SQLite files.
ENGINE_ROOMS = {"spark": ("media_insights", "v5"), "sqlite": ("media_insights", "v3"),
                "pandas": ("lookalike_media", "v3")}
SPREAD = "tests"  # one case at a time to each test worker

NOT_CSV = "A table is not valid CSV: "
QUOTE = NOT_CSV + "a quote that does not enclose a whole field (line {})"
UTF8 = NOT_CSV + "bytes that are not UTF-8 (line {})"
LONG = NOT_CSV + "a field longer than 131072 characters (line {})"
NOT_A_NUMBER = "The embeddings table holds a value that is not a number"
LIMIT = 131_072


def _lines(*rows):
    return "".join(row + "\n" for row in rows).encode()


# (table, leaf bytes, outcome): the error every engine ends the step with,
# or the rows every engine keeps (as `_rows` gives them). An outcome given
# per engine ({"pandas": ...}) departs on purpose for that engine's family.
FAULTS = [
    # A quote left open swallows the lines after it, the rest of the file:
    # refused, on the first line as on a later one.
    ("segments", _lines('u1,"s1', "u2,s2", "u3,s3"), QUOTE.format(1)),
    ("matching", _lines("u1,m1", "u2,m2", 'u3,"m3', "u4,m4"), QUOTE.format(3)),
    ("embeddings", _lines("u1,web,1,2", 'u2,web,"3,4'), QUOTE.format(2)),
    ("demographics", _lines('u1,"20-30"x,f'), QUOTE.format(1)),
    ("segments", _lines("u1,s1", 'u2,s"2'), QUOTE.format(2)),
    ("audiences", _lines("m1,sports", 'm2,"golf'), QUOTE.format(2)),
    # Bytes that are not UTF-8, in the first row and in an id further down.
    ("matching", b"u\xff1,m1\nu2,m2\n", UTF8.format(1)),
    ("segments", b"u1,s1\nu2,s2\nu\xc3(,s3\n", UTF8.format(3)),
    ("embeddings", b"u1,web,1,2\nu2,w\xe9b,3,4\n", UTF8.format(2)),
    ("audiences", b"m1,sports\nm\xff2,golf\n", UTF8.format(2)),
    # A field longer than a CSV field may be, first row or later, quoted or not.
    ("segments", _lines("u1," + "s" * (LIMIT + 1), "u2,s2"), LONG.format(1)),
    ("demographics", _lines("u1,20-30,f", 'u2,"' + "a" * (LIMIT + 1) + '",m'), LONG.format(2)),
    ("embeddings", _lines("u1,web,1,2", "u" * (LIMIT + 1) + ",web,1,2"), LONG.format(2)),
    # Embedding values that are not finite decimal numbers.
    ("embeddings", _lines("u1,web,1.5,2", "u2,web,abc,1"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,1e400,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,nan,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,inf,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,0x10,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,1.5d,2"), NOT_A_NUMBER),
    # What every engine takes, and keeps alike: a field as long as a field
    # may be; quoted fields with commas and doubled quotes; "\r\n" and "\r"
    # line ends and blank lines; blank fields (missing); fields past the
    # table's columns (not read); rows that lack fields (missing).
    ("segments", _lines("u1," + "s" * LIMIT), [("u1", "s" * LIMIT)]),
    ("segments", b'u1,"s,""1"""\r\n\r\nu2,s2\ru3,"s3"\n', [("u1", 's,"1"'), ("u2", "s2"), ("u3", "s3")]),
    ("segments", _lines("u1,  ,extra", "   ,s9", "u2"), [("u1", None), ("u2", None)]),
    ("matching", _lines("u1,m1,x", "u2", "u3, ", " u4 , m4 "), [("u1", "m1"), ("u4", "m4")]),
    ("demographics", _lines("u1,,f,x", "u1,20-30,m", "u2,30-40"), [("u1", None, "f"), ("u2", "30-40", None)]),
    ("embeddings", _lines('u1,web,"1.5", 2 ', "u2,app,-.5,+3e2,9", "u1,web,0,0"),
     [("u1", "web", 1.5, 2.0), ("u2", "app", -0.5, 300.0)]),
    # An empty value is a missing one: left out of a user's averages by the
    # media insights rooms, refused by the lookalike rooms.
    ("embeddings", _lines("u1,web,1,", "u2,web,,2"),
     {"spark": [("u1", "web", 1.0, None), ("u2", "web", None, 2.0)],
      "sqlite": [("u1", "web", 1.0, None), ("u2", "web", None, 2.0)], "pandas": NOT_A_NUMBER}),
    ("audiences", _lines("m1,sports", "m1,sports", ",golf", "m2,"), [("m1", "sports"), ("m2", None)]),
    # One rule for a field on every engine and every table: spaces and tabs
    # around an unquoted field are not part of it, nothing else is removed,
    # a quoted field keeps what its quotes enclose; a byte-order mark at the
    # start of a leaf is dropped, a NUL refused.
    ("segments", b"\t,s2\nu1\xc2\xa0,s1\n", [("u1\xa0", "s1")]),
    ("segments", _lines('u1," s 1 "', "u2,\t s2\t"), [("u1", " s 1 "), ("u2", "s2")]),
    ("embeddings", _lines("u1,web,\t1,2 "), [("u1", "web", 1.0, 2.0)]),
    ("audiences", _lines("m1 ,sports", "\tm2,\tgolf "), [("m1", "sports"), ("m2", "golf")]),
    ("matching", b"\xef\xbb\xbfu1,m1\n", [("u1", "m1")]),
    ("matching", b'\xef\xbb\xbf"u1",m1\r\nu2,\xef\xbb\xbfm2\r\n', [("u1", "m1"), ("u2", "\ufeffm2")]),
    ("embeddings", b"\xef\xbb\xbfu1,web,1,2\n", [("u1", "web", 1.0, 2.0)]),
    # Only the first of two marks is dropped: the second is part of the
    # first field, so a quote after it does not enclose the field.
    ("segments", b"\xef\xbb\xbf\xef\xbb\xbfu1,s1\n", [("\ufeffu1", "s1")]),
    ("matching", b'\xef\xbb\xbf\xef\xbb\xbf"u1",m1\n', QUOTE.format(1)),
    ("segments", b"u1,s1\n\x00\n", NOT_CSV + "a NUL character (line 2)"),
    ("matching", b"u1,m\x001\n", NOT_CSV + "a NUL character (line 1)"),
    # A blank scope is missing; a first line of blanks holds no row; a row
    # without a user id is dropped before its values are read.
    ("embeddings", _lines("u1, ,1,2", "u1,,3,4"), [("u1", None, 1.0, 2.0)]),
    ("embeddings", _lines(" \t ", " , ,1,2", "u1,web,1,2"), [("u1", "web", 1.0, 2.0)]),
    ("embeddings", _lines("u1,web,1,2", ",web,abc,1"), [("u1", "web", 1.0, 2.0)]),
    ("embeddings", _lines(",web,1,2", ",app,abc,1"), []),
    # Rows of one field: the lacking fields are missing.
    ("segments", _lines("u1", "u2"), [("u1", None), ("u2", None)]),
    ("matching", _lines("u1"), []),
    ("demographics", _lines("u1", "u2,20-30"), [("u1", None, None), ("u2", "20-30", None)]),
    # Decimals read to the nearest double, as float() reads them.
    ("embeddings", _lines("u1,web,+739.154407829714501,-0", "u2,web,5.,.5e1"),
     [("u1", "web", float("+739.154407829714501"), -0.0), ("u2", "web", 5.0, 5.0)]),
    ("embeddings", _lines("u1,web,1_000,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,\u0661,2"), NOT_A_NUMBER),
    ("embeddings", _lines("u1,web,0x1p3,2"), NOT_A_NUMBER),
]


@pytest.fixture(scope="module")
def engine_rooms(kvl, messages):
    import lm_rooms as lm
    import mi_compile as c
    from compiled_rooms import Room

    rooms = {}
    for engine, (family, version) in ENGINE_ROOMS.items():
        if family == "media_insights":
            bytes_ = kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, ["ENABLE_LOOKALIKE"])))
        else:
            bytes_ = kvl.compile_lookalike_media_data_room_serialized(lm.stored([], version))
        rooms[engine] = Room(messages, bytes_)
    return rooms


def _run_ingestion(room, root, table, leaf):
    """The ingestion node of `table` run from the room's bytes on the leaf:
    (its result, its output directory)."""
    from enclave.harness import RoomEnclave

    from enclave.validation import PYTHONPATH

    enclave = RoomEnclave(room, root, {}, pythonpath=PYTHONPATH)
    validated = root / "validated"
    validated.mkdir(parents=True)
    enclave.outputs["audiences_validation"] = validated
    if table == "audiences":
        (validated / "dataset.csv").write_bytes(leaf)
        data = {}
    else:  # a clean validated table, as CSV and as the Spark rooms' Parquet
        (validated / "dataset.csv").write_bytes(_lines("m1,sports"))
        pd.DataFrame([("m1", "sports")], columns=TABLES["audiences"][0]).to_parquet(
            validated / "dataset.parquet", index=False)
        data = {table: leaf}
    if table == "matching":  # the audiences are ingested first
        done = enclave.run("ingest_audiences")
        assert done.returncode == 0, done.stderr
    return enclave.run(f"ingest_{table}", data), enclave.outputs[f"ingest_{table}"]


def _kept(engine, table, output):
    columns = TABLES[table][0]
    if engine == "spark":
        return _rows(parquet_embeddings(output / "embeddings.parquet") if table == "embeddings"
                     else pd.read_parquet(output / f"{table}.parquet"), columns)
    if table == "embeddings":
        return _rows(sqlite_embeddings(output / "embeddings.db"), columns)
    return _db_rows(output / f"{table}.db", table, columns)


@pytest.mark.parametrize("table, leaf, outcome", FAULTS, ids=[f"{t}-{i}" for i, (t, _, _) in enumerate(FAULTS)])
def test_every_engine_refuses_or_keeps_a_faulty_leaf_alike(engine_rooms, tmp_path, table, leaf, outcome):
    for engine, room in engine_rooms.items():
        if table == "audiences" and engine == "spark":
            continue  # the Spark rooms ingest the validated audiences as Parquet, not CSV
        expected = outcome[engine] if isinstance(outcome, dict) else outcome
        if table == "embeddings" and not isinstance(expected, str):  # two values a row
            expected = [row + (None,) * (4 - len(row)) for row in expected]
        result, output = _run_ingestion(room, tmp_path / engine, table, leaf)
        if isinstance(expected, str):
            assert result.returncode == 3, (engine, result.stderr[-3000:])
            assert f"safe error: {expected}" in result.stderr, (engine, result.stderr[-3000:])
            assert "Traceback" not in result.stderr, engine
            # Nothing of the table, whole or in part, in the step's output.
            assert not list(output.iterdir()), (engine, list(output.iterdir()))
        else:
            assert result.returncode == 0, (engine, result.stderr[-3000:])
            assert _kept(engine, table, output) == expected, engine
