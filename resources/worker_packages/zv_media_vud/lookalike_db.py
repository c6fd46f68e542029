"""The SQLite databases of the lookalike media rooms.

Every ".db" file that a lookalike node writes holds tables of the fixed
schemas below; table and column names come from this module only (the
embedding columns e0, e1, ... are numbered here), every value is bound as a
parameter. Databases of other nodes are read only.
"""
import os
import re
import sqlite3

from .error import MediaVudError

# table -> its columns and their SQLite types; EMBEDDINGS adds e0, e1, ...
SCHEMAS = {
    "matching": (("user_id", "TEXT"), ("matching_id", "TEXT")),
    "segments": (("user_id", "TEXT"), ("segment", "TEXT")),
    "demographics": (("user_id", "TEXT"), ("age", "TEXT"), ("gender", "TEXT")),
    "embeddings": (("user_id", "TEXT"), ("scope", "TEXT")),
    "audiences": (("matching_id", "TEXT"), ("audience_type", "TEXT")),
    "relevant_users": (("user_id", "TEXT"),),
    "overlap": (("user_id", "TEXT"), ("audience_type", "TEXT")),
    # The audiences whose insights are computed: (type, reach) with their
    # publisher users; reach is NULL for the advertiser's own audiences.
    "advertiser_users": (("user_id", "TEXT"), ("audience_type", "TEXT"), ("reach", "INTEGER")),
}
# Columns that get an index: the join keys.
INDEXED = {"matching": "matching_id", "audiences": "matching_id", "overlap": "user_id",
           "advertiser_users": "user_id"}
_EMBEDDING_COLUMN = re.compile(r"e[0-9]+\Z")


def _quote(name):
    return '"' + name + '"'


def _columns(table, frame_columns):
    if table not in SCHEMAS:
        raise ValueError(f"unknown lookalike table {table!r}")
    columns = list(SCHEMAS[table])
    if table == "embeddings":
        extra = [c for c in frame_columns if c not in ("user_id", "scope")]
        if not all(isinstance(c, str) and _EMBEDDING_COLUMN.match(c) for c in extra):
            raise ValueError("embedding columns are named e0, e1, ...")
        columns += [(c, "REAL") for c in extra]
    return columns


def write_table(path, table, frame):
    """Writes the pandas frame (with the table's columns) as the only
    content of `table` in the database at path, replacing an older one."""
    columns = _columns(table, list(frame.columns))
    names = [c for c, _ in columns]
    with sqlite3.connect(path) as db:
        db.execute(f"DROP TABLE IF EXISTS {_quote(table)}")
        db.execute(f"CREATE TABLE {_quote(table)} ({', '.join(f'{_quote(c)} {t}' for c, t in columns)})")
        placeholders = ", ".join("?" for _ in names)
        values = frame[names].astype(object).where(frame[names].notna(), None)
        db.executemany(f"INSERT INTO {_quote(table)} VALUES ({placeholders})",
                       values.itertuples(index=False, name=None))
        if table in INDEXED:
            db.execute(f"CREATE INDEX {_quote(table + '_' + INDEXED[table])} "
                       f"ON {_quote(table)} ({_quote(INDEXED[table])})")
    return path


def read_table(path, table, what=None, columns=None):
    """The table of the database at path as a pandas frame (only the given
    columns of its schema, when named). A missing database is a safe error
    naming `what` (the input it stands for)."""
    import pandas as pd

    if table not in SCHEMAS:
        raise ValueError(f"unknown lookalike table {table!r}")
    if not path or not os.path.isfile(path):
        raise MediaVudError.from_safe(f"The {what or table} are missing: no ingested {table} table was found")
    db = sqlite3.connect(f"file:{_uri_path(path)}?mode=ro", uri=True)
    try:
        found = db.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", (table,)).fetchone()
        if not found:
            raise MediaVudError.from_safe(f"The {what or table} are missing: the database holds no {table} table")
        if columns is None:
            return pd.read_sql_query(f"SELECT * FROM {_quote(table)}", db)
        known = {c for c, _ in SCHEMAS[table]}
        if not set(columns) <= known:
            raise ValueError(f"the {table} table has no column {sorted(set(columns) - known)[0]!r}")
        return pd.read_sql_query(f"SELECT DISTINCT {', '.join(map(_quote, columns))} FROM {_quote(table)}", db)
    finally:
        db.close()


def _uri_path(path):
    from urllib.parse import quote

    return quote(os.path.abspath(path))
