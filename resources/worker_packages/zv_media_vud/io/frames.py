"""The tables of the lookalike media rooms, kept between the nodes in SQLite
database files, and the CSV leaves they are read from. The tables grow
with the publisher's users: a node reads and writes them a chunk at a time
(pandas frames of at most CHUNK_ROWS rows) and joins and counts them with
SQL in the files (on disk), so that its memory does not grow with them.

Every ".db" file that a lookalike node writes holds tables of the fixed
schemas below; table and column names come from this module only, every
value is bound as a parameter. Databases of other nodes are read only.
"""
from __future__ import annotations

import contextlib
import os
import sqlite3
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Optional, Sequence

from ..error import MediaVudError
from . import csv_leaf, sqlite

if TYPE_CHECKING:
    import pandas as pd
    import pyarrow as pa

__all__ = ["SCHEMAS", "INDEXED", "CHUNK_ROWS", "require_leaf", "csv_leaf_rows", "output_file", "write_table",
           "read_table", "require_table", "database", "attach", "write_chunks", "fill_table", "parquet_batches"]

# table -> its columns and their SQLite types. The embeddings are the
# media insights rooms' table (`ingestion`: one blob of a row's values, and
# the table embedding_width beside it), written by the ingestion alone.
SCHEMAS = {
    "matching": (("user_id", "TEXT"), ("matching_id", "TEXT")),
    "segments": (("user_id", "TEXT"), ("segment", "TEXT")),
    "demographics": (("user_id", "TEXT"), ("age", "TEXT"), ("gender", "TEXT")),
    "embeddings": (("user_id", "TEXT"), ("scope", "TEXT"), ("embedding", "BLOB")),
    "audiences": (("matching_id", "TEXT"), ("audience_type", "TEXT")),
    "relevant_users": (("user_id", "TEXT"),),
    "overlap": (("user_id", "TEXT"), ("audience_type", "TEXT")),
    # The audiences whose insights are computed: (type, reach) with their
    # publisher users; reach is NULL for the advertiser's own audiences.
    "advertiser_users": (("user_id", "TEXT"), ("audience_type", "TEXT"), ("reach", "INTEGER")),
}
# Columns that get an index: the join keys, and the user ids by which the
# feature tables are read a range of users at a time.
INDEXED = {"matching": "matching_id", "audiences": "matching_id", "overlap": "user_id",
           "advertiser_users": "user_id", "segments": "user_id", "demographics": "user_id",
           "embeddings": "user_id", "relevant_users": "user_id"}
# Rows read, written or computed on at once: the nodes hold a few chunks of
# a table, never the whole (the tables grow with the publisher's users).
CHUNK_ROWS = 250_000


def require_leaf(csv_path: Optional[str], what: str) -> str:
    """The path of a CSV leaf; a missing one is a safe error naming `what`."""
    if not csv_path or not os.path.isfile(csv_path):
        raise MediaVudError.from_safe(f"The {what} table is missing")
    return csv_path


def csv_leaf_rows(csv_path: Optional[str], columns: Sequence[str], what: str,
                  counts: Optional[dict[str, int]] = None) -> Iterator[list[list[Optional[str]]]]:
    """A header-less CSV leaf's rows (lists of the `columns`' fields) by the
    rule of a row (`csv_leaf.read_rows`: checked as read, chunks bounded by
    rows and by fields), a row without the first column's id dropped (with
    `counts`, the rows read and those dropped are counted in it as "read"
    and "without_id"). A missing leaf is a safe error naming `what`."""
    path = require_leaf(csv_path, what)
    if counts is not None:
        counts.update(read=0, without_id=0)
    for chunk in csv_leaf.read_rows(path, len(columns), CHUNK_ROWS):
        kept = [row for row in chunk if row[0] is not None]
        if counts is not None:
            counts["read"] += len(chunk)
            counts["without_id"] += len(chunk) - len(kept)
        yield kept


def output_file(output_dir: str, name: str) -> str:
    """The path of the file `name` in the node's output directory, which is
    made when missing."""
    os.makedirs(output_dir, exist_ok=True)
    return os.path.join(output_dir, name)


def _quote(name: str) -> str:
    return '"' + name + '"'


def _columns(table: str) -> list[tuple[str, str]]:
    if table not in SCHEMAS:
        raise ValueError(f"unknown lookalike table {table!r}")
    return list(SCHEMAS[table])


def write_table(path: str, table: str, frame: pd.DataFrame) -> str:
    """Writes the pandas frame (with the table's columns) as the only
    content of `table` in the database at path, replacing an older one."""
    columns = _columns(table)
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


def require_table(path: Optional[str], table: str, what: Optional[str] = None) -> None:
    """Refuses a missing database at path, or one without `table`, with
    the safe error naming `what` (the input it stands for)."""
    db = _open_read_only(path, table, what)
    db.close()


def _open_read_only(path: Optional[str], table: str, what: Optional[str]) -> sqlite3.Connection:
    if table not in SCHEMAS:
        raise ValueError(f"unknown lookalike table {table!r}")
    if not path or not os.path.isfile(path):
        raise MediaVudError.from_safe(f"The {what or table} are missing: no ingested {table} table was found")
    db = sqlite3.connect(sqlite.read_only_uri(path), uri=True)
    found = db.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", (table,)).fetchone()
    if not found:
        db.close()
        raise MediaVudError.from_safe(f"The {what or table} are missing: the database holds no {table} table")
    return db


def read_table(path: Optional[str], table: str, what: Optional[str] = None,
               columns: Optional[Sequence[str]] = None) -> pd.DataFrame:
    """The table of the database at path as a pandas frame (only the given
    columns of its schema, when named). A missing database is a safe error
    naming `what` (the input it stands for). For small tables only: the
    tables of users are read in chunks (`attach`, `sqlite.batches`)."""
    import pandas as pd

    db = _open_read_only(path, table, what)
    try:
        if columns is None:
            return pd.read_sql_query(f"SELECT * FROM {_quote(table)}", db)
        known = {c for c, _ in SCHEMAS[table]}
        if not set(columns) <= known:
            raise ValueError(f"the {table} table has no column {sorted(set(columns) - known)[0]!r}")
        return pd.read_sql_query(f"SELECT DISTINCT {', '.join(map(_quote, columns))} FROM {_quote(table)}", db)
    finally:
        db.close()


# ---- tables written and read a chunk at a time, and SQL between the files


@contextlib.contextmanager
def database(path: str) -> Iterator[sqlite3.Connection]:
    """A connection (autocommit) to the database file at path, made when
    missing, for the node's own tables (`sqlite.connect`: no journal, scratch
    tables and sorts on disk), closed at the end."""
    db = sqlite.connect(path)
    try:
        yield db
    finally:
        db.close()


def attach(db: sqlite3.Connection, path: Optional[str], table: str, what: Optional[str] = None) -> str:
    """Attaches the database at path read-only under the schema `table`_db
    and returns the qualified name of its `table`; a missing database or
    table is the safe error of `read_table`."""
    require_table(path, table, what)
    assert path is not None
    schema = _quote(table + "_db")
    db.execute(f"ATTACH DATABASE ? AS {schema}", (sqlite.read_only_uri(path),))
    return f"{schema}.{_quote(table)}"


def _create(db: sqlite3.Connection, table: str) -> list[str]:
    columns = _columns(table)
    db.execute(f"DROP TABLE IF EXISTS main.{_quote(table)}")
    db.execute(f"CREATE TABLE main.{_quote(table)} ({', '.join(f'{_quote(c)} {t}' for c, t in columns)})")
    return [c for c, _ in columns]


def _finish(db: sqlite3.Connection, table: str, keep_first: Optional[Sequence[str]]) -> int:
    """Keeps the first row of each value of the keep_first columns, indexes
    the table and returns its rows."""
    if keep_first:
        keys = ", ".join(map(_quote, keep_first))
        db.execute(f"DELETE FROM main.{_quote(table)} WHERE rowid NOT IN "
                   f"(SELECT MIN(rowid) FROM main.{_quote(table)} GROUP BY {keys})")
    if table in INDEXED:
        db.execute(f"CREATE INDEX main.{_quote(table + '_' + INDEXED[table])} "
                   f"ON {_quote(table)} ({_quote(INDEXED[table])})")
    return int(db.execute(f"SELECT COUNT(*) FROM main.{_quote(table)}").fetchone()[0])


def write_chunks(db: sqlite3.Connection, table: str, chunks: Iterable[pd.DataFrame | Sequence[Sequence[Any]]],
                 keep_first: Optional[Sequence[str]] = None) -> int:
    """Writes the chunks (frames with the table's columns, or lists of rows
    of its columns in order) as the only content of `table`, replacing an
    older one; with keep_first, only the first row of each value of those
    columns is kept (all columns: the distinct rows, in their first order).
    Returns the rows kept."""
    names: Optional[list[str]] = None
    for chunk in chunks:
        if names is None:
            names = _create(db, table)
            insert = f"INSERT INTO main.{_quote(table)} VALUES ({', '.join('?' for _ in names)})"
        if isinstance(chunk, (list, tuple)):
            rows: Iterable[Sequence[Any]] = chunk
        else:
            frame: pd.DataFrame = chunk
            values = frame[names].astype(object).where(frame[names].notna(), None)
            rows = values.itertuples(index=False, name=None)
        db.execute("BEGIN")
        db.executemany(insert, rows)
        db.execute("COMMIT")
    if names is None:
        names = _create(db, table)
    return _finish(db, table, keep_first)


def fill_table(db: sqlite3.Connection, table: str, select: str, params: Sequence[Any] = ()) -> int:
    """Writes the rows of a query (the table's columns, in order) as the only
    content of `table` and returns their number."""
    _create(db, table)
    db.execute(f"INSERT INTO main.{_quote(table)} {select}", params)
    return _finish(db, table, None)


def parquet_batches(path: str, columns: Sequence[str], rows: int = CHUNK_ROWS) -> Iterator[pa.RecordBatch]:
    """The `columns` of the Parquet file at `path` in record batches of at
    most `rows` rows, read a row group at a time (the writers' chunks). The
    reader's own batch iteration keeps buffers of the row groups it has
    passed until it ends, which grows with the file. A row group's columns
    are read one after the other: read side by side, each reading thread
    holds its own buffers (a quarter more memory at the peak for a few
    columns)."""
    import pyarrow.parquet as pq

    parquet = pq.ParquetFile(path)
    for group in range(parquet.num_row_groups):
        yield from parquet.read_row_group(group, columns=list(columns), use_threads=False).to_batches(
            max_chunksize=rows)
