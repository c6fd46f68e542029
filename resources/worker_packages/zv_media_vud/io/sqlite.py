"""SQLite database files that hold the intermediate tables of the media
insights versions without a Spark session.

Each container writes its tables into a database file of its output
directory, one file per table, named after it ("matching.db" holds the
table "matching"); the containers after it open those files read-only,
attached to a connection under the schema named after the table with "_db"
appended ("segments" -> "segments_db"). Table, column and schema names are
the package's own and pass `identifier`, which refuses anything else; every
value (paths included) is bound as a parameter.
"""
from __future__ import annotations

import contextlib
import os
import pathlib
import sqlite3
import tempfile
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Optional, Sequence

from ..error import MediaVudError
from . import sql
from .sql import identifier

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "BATCH_ROWS", "BATCH_VALUES", "rows_per_batch", "identifier", "read_only_uri", "connect", "attach", "has_table",
    "columns", "create_table", "create_index",
    "insert_rows", "frame_rows", "write_frame", "read_frame", "batches", "scalar", "table_file", "new_table_file",
    "require", "attached", "working_db",
]

# Rows moved per batch between Python and a database, and the values a
# batch of wide rows (embeddings, features) holds at most.
BATCH_ROWS = 50_000
BATCH_VALUES = 25_000_000


def rows_per_batch(width: int, values: int = BATCH_VALUES, rows: int = BATCH_ROWS) -> int:
    """The rows of `width` values each that a batch holds: at most `rows`
    and `values` values, and at least one row."""
    return max(1, min(rows, values // max(1, width)))


def read_only_uri(path: str) -> str:
    """The URI that opens the database file at path read-only."""
    return pathlib.Path(path).resolve().as_uri() + "?mode=ro"


def connect(path: str = ":memory:") -> sqlite3.Connection:
    """A connection to the database file at path, created when missing.
    The file is the container's own scratch or output: it needs no journal
    (a failed container's output is discarded)."""
    connection = sqlite3.connect(path, isolation_level=None)
    connection.execute("PRAGMA journal_mode = OFF")
    connection.execute("PRAGMA synchronous = OFF")
    connection.execute("PRAGMA temp_store = FILE")
    return connection


def attach(connection: sqlite3.Connection, path: str, schema: str) -> None:
    """Attaches the existing database file at path, read-only, as schema
    (a missing file is a missing input of the computation: a safe error
    naming the table)."""
    if not pathlib.Path(path).is_file():
        raise MediaVudError.from_safe(f"A table this computation needs is missing: {schema.removesuffix('_db')}")
    connection.execute(f"ATTACH DATABASE ? AS {identifier(schema)}", (read_only_uri(path),))


def has_table(connection: sqlite3.Connection, table: str, schema: str = "main") -> bool:
    """Whether the schema holds the table."""
    row = connection.execute(
        f"SELECT COUNT(*) FROM {identifier(schema)}.sqlite_master WHERE type = 'table' AND name = ?",
        (table,)).fetchone()
    return row[0] > 0


def columns(connection: sqlite3.Connection, table: str, schema: str = "main") -> list[str]:
    """The column names of a table, in order."""
    return [row[1] for row in connection.execute(f"PRAGMA {identifier(schema)}.table_info({identifier(table)})")]


def create_table(connection: sqlite3.Connection, table: str, column_types: Iterable[tuple[str, str]],
                 schema: str = "main") -> None:
    """(Re)creates a table with the (name, SQL type) pairs given."""
    connection.execute(f"DROP TABLE IF EXISTS {identifier(schema)}.{identifier(table)}")
    listed = ", ".join(f"{identifier(name)} {kind}" for name, kind in column_types)
    connection.execute(f"CREATE TABLE {identifier(schema)}.{identifier(table)} ({listed})")


def create_index(connection: sqlite3.Connection, table: str, column_names: Sequence[str],
                 schema: str = "main") -> None:
    """An index of the table on the columns, unless it has one already."""
    name = identifier("idx_" + table + "_" + "_".join(column_names))
    listed = ", ".join(identifier(c) for c in column_names)
    connection.execute(f"CREATE INDEX IF NOT EXISTS {identifier(schema)}.{name} ON {identifier(table)} ({listed})")


def insert_rows(connection: sqlite3.Connection, table: str, column_names: Sequence[str],
                rows: Iterable[Sequence[Any]], schema: str = "main") -> None:
    """Inserts an iterable of row tuples, in batches, in one transaction."""
    listed = ", ".join(identifier(c) for c in column_names)
    marks = ", ".join("?" for _ in column_names)
    statement = f"INSERT INTO {identifier(schema)}.{identifier(table)} ({listed}) VALUES ({marks})"
    connection.execute("BEGIN")
    try:
        batch: list[Sequence[Any]] = []
        for row in rows:
            batch.append(row)
            if len(batch) >= BATCH_ROWS:
                connection.executemany(statement, batch)
                batch = []
        if batch:
            connection.executemany(statement, batch)
        connection.execute("COMMIT")
    except BaseException:
        connection.execute("ROLLBACK")
        raise


def frame_rows(frame: pd.DataFrame, column_names: Iterable[str]) -> Iterator[tuple[Any, ...]]:
    """The rows of a pandas frame as tuples of Python values, missing
    values as None."""
    import pandas as pd

    selected = frame[list(column_names)]
    selected = selected.astype(object).where(pd.notna(selected), None)
    return selected.itertuples(index=False, name=None)


def write_frame(connection: sqlite3.Connection, table: str, frame: pd.DataFrame,
                column_types: Sequence[tuple[str, str]], schema: str = "main") -> None:
    """Creates a table and fills it with the columns of a pandas frame."""
    create_table(connection, table, column_types, schema)
    insert_rows(connection, table, [name for name, _ in column_types],
                frame_rows(frame, [name for name, _ in column_types]), schema)


def read_frame(connection: sqlite3.Connection, query: str, params: Sequence[Any] = ()) -> pd.DataFrame:
    """The result of a query of the package as a pandas frame."""
    import pandas as pd

    cursor = connection.execute(query, params)
    names = [d[0] for d in cursor.description]
    return pd.DataFrame.from_records(cursor.fetchall(), columns=names)


def batches(connection: sqlite3.Connection, query: str, params: Sequence[Any] = (),
            size: int = BATCH_ROWS) -> Iterator[list[Any]]:
    """The rows of a query, in lists of at most size rows."""
    cursor = connection.execute(query, params)
    while True:
        rows = cursor.fetchmany(size)
        if not rows:
            return
        yield rows


def scalar(connection: sqlite3.Connection, query: str, params: Sequence[Any] = ()) -> Any:
    """The first column of the first row of a query."""
    return connection.execute(query, params).fetchone()[0]


def table_file(output_dir: str, table: str) -> str:
    """The database file of a table in a directory."""
    return os.path.join(output_dir, f"{table}.db")


def new_table_file(output_dir: str, table: str,
                   column_types: Optional[Sequence[tuple[str, str]]] = None) -> sqlite3.Connection:
    """A new database file with the empty table (of its columns in
    sql.TABLES, or `column_types`), replacing an old file."""
    os.makedirs(output_dir, exist_ok=True)
    path = table_file(output_dir, table)
    if os.path.exists(path):
        os.remove(path)
    connection = connect(path)
    create_table(connection, table, column_types or sql.TABLES[table])
    return connection


def require(**paths: Optional[str]) -> None:
    """Refuses a computation whose input databases are missing, before it
    writes anything."""
    for table, path in paths.items():
        if path and not os.path.isfile(path):
            raise MediaVudError.from_safe(f"A table this computation needs is missing: {table}")


@contextlib.contextmanager
def attached(**paths: Optional[str]) -> Iterator[sqlite3.Connection]:
    """A scratch connection with each given database attached read-only
    under the schema named after its table ("segments" -> "segments_db")."""
    connection = connect(":memory:")
    try:
        for table, path in paths.items():
            if path:
                attach(connection, path, table + "_db")
        yield connection
    finally:
        connection.close()


@contextlib.contextmanager
def working_db(db_path: Optional[str]) -> Iterator[sqlite3.Connection]:
    """The container's working database (removed by the script at the end);
    a temporary file when no path is given."""
    made = None
    if not db_path:
        handle, made = tempfile.mkstemp(suffix=".db")
        os.close(handle)
        db_path = made
    elif os.path.exists(db_path):
        os.remove(db_path)
    connection = connect(db_path)
    try:
        yield connection
    finally:
        connection.close()
        if made:
            os.remove(made)
