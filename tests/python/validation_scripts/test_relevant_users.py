"""The relevant users (the publisher's users with segments or embeddings)
on the engines that open no session: the SQLite tables of media insights
versions 0 to 3 and the lookalike rooms' databases (the package's own tree).
Each user once, whichever tables the room has: one user with several
segments, several scopes of embeddings or both, users in one table only."""
import contextlib
import sqlite3

import pytest

from enclave.validation import RESOURCES
from worker_import import imported_from

SEGMENTS = "u1,s1\nu1,s2\nu2,s1\nu3,s3\nu3,s1\nu3,s2\n"
EMBEDDINGS = "u3,web,0.1,0.2\nu3,app,0.3,0.4\nu4,web,1,2\nu4,app,3,4\nu5,web,0,0\n"
# The tables a room has, and its relevant users.
CASES = [(("segments",), ["u1", "u2", "u3"]), (("embeddings",), ["u3", "u4", "u5"]),
         (("segments", "embeddings"), ["u1", "u2", "u3", "u4", "u5"])]


@pytest.fixture(scope="module")
def zv():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.io.ingestion",
                       "zv_media_vud.steps.overlap") as modules:
        yield modules


def users_of(path, table="relevant_users"):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        return [u for (u,) in connection.execute(f'SELECT "user_id" FROM "{table}"')]


@pytest.mark.parametrize("tables, relevant", CASES, ids=["+".join(t) for t, _ in CASES])
@pytest.mark.parametrize("engine", ["sqlite", "pandas"])
def test_each_relevant_user_once(zv, tmp_path, engine, tables, relevant):
    ingestion, overlap = zv
    paths = {}
    for table, text in (("segments", SEGMENTS), ("embeddings", EMBEDDINGS)):
        if table in tables:
            leaf = tmp_path / f"{table}.csv"
            leaf.write_text(text)
            getattr(ingestion, f"{engine}_ingest_{table}")(str(tmp_path / table), str(leaf))
            paths[table] = str(tmp_path / table / f"{table}.db")
    (tmp_path / "out").mkdir()
    if engine == "sqlite":
        overlap.sqlite_relevant_users(str(tmp_path / "out"), None, paths.get("segments"), paths.get("embeddings"))
        found = users_of(tmp_path / "out" / "relevant_users.db")
    else:
        if "segments" not in paths:
            pytest.skip("the lookalike rooms always have segments")
        overlap.pandas_relevant_users(str(tmp_path / "out" / "relevant_users.db"), paths["segments"],
                                      paths.get("embeddings"))
        found = users_of(tmp_path / "out" / "relevant_users.db")
        assert found == sorted(found)  # in the order of their ids
    assert sorted(found) == relevant
