"""The ingestions of the worker package on each of their engines (the Spark
session, the SQLite files, the lookalike rooms' pandas frames) keep the same
rows of the same leaf tables and write the same audiences report."""
import contextlib
import json
import sqlite3

import pandas as pd
import pytest

from enclave_harness import RESOURCES
from worker_import import imported_from
from .test_media_insights_scripts import sqlite_embeddings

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
                   ("m3", "golf")]),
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
        kept = _rows(pd.read_parquet(out / f"{table}.parquet"), columns)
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
    return kept, json.loads(report.read_text()) if report.exists() else None


@pytest.mark.parametrize("table", TABLES)
def test_every_engine_keeps_the_same_rows(ingestion, tmp_path, table):
    results = {engine: _ingested(ingestion, engine, table, tmp_path) for engine in ("spark", "sqlite", "pandas")}
    assert results["sqlite"] == results["spark"] and results["pandas"] == results["spark"]
    if table in FIRST_ROWS:
        assert results["spark"][0] == FIRST_ROWS[table]
    if table == "audiences":
        kept, report = results["spark"]
        assert kept == [("m1", "sports"), ("m2", None), ("m3", "golf"), ("m3", None)]
        assert report == {
            "num_rows_read": 7, "num_rows_ingested": 4, "num_rows_dropped": 3,
            "dropped": [{"reason": "no matching id", "num_rows": 1}, {"reason": "duplicate row", "num_rows": 2}],
            "audiences": [{"audience_type": "golf", "num_matching_ids": 1},
                          {"audience_type": "sports", "num_matching_ids": 1},
                          {"audience_type": None, "num_matching_ids": 2}]}
