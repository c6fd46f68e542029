"""The tables of the lookalike media rooms, pandas frames kept between the
nodes in SQLite database files, and the CSV leaves they are read from.

Every ".db" file that a lookalike node writes holds tables of the fixed
schemas below; table and column names come from this module only (the
embedding columns e0, e1, ... are numbered here), every value is bound as a
parameter. Databases of other nodes are read only.
"""
from __future__ import annotations

import os
import re
import sqlite3
from typing import TYPE_CHECKING, Optional, Sequence

from ..error import MediaVudError

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["SCHEMAS", "INDEXED", "read_csv_leaf", "output_file", "write_table", "read_table"]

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


def read_csv_leaf(csv_path: Optional[str], columns: Optional[Sequence[str]], what: str,
                  counts: Optional[dict[str, int]] = None) -> pd.DataFrame:
    """A header-less CSV leaf as text columns (named `columns`, or by
    position when None): ids trimmed, empty fields as missing, rows without
    the first column dropped (with `counts`, the rows read and those
    dropped are recorded in it as "read" and "without_id"). A missing or
    malformed leaf is a safe error naming `what`."""
    import pandas as pd

    if not csv_path or not os.path.isfile(csv_path):
        raise MediaVudError.from_safe(f"The {what} table is missing")
    try:
        frame = pd.read_csv(csv_path, header=None, dtype=str, keep_default_na=False, na_values=[""],
                            skip_blank_lines=True)
    except pd.errors.EmptyDataError:
        frame = pd.DataFrame(columns=range(len(columns or ())))
    except (ValueError, pd.errors.ParserError) as error:
        raise MediaVudError.from_safe(f"The {what} table is not a valid CSV file: {error}") from error
    if columns is not None:
        if frame.shape[1] < len(columns):
            raise MediaVudError.from_safe(f"The {what} table needs {len(columns)} columns ({', '.join(columns)})")
        frame = frame.iloc[:, :len(columns)]
        frame.columns = columns
    for column in frame.columns:
        frame[column] = frame[column].str.strip().replace("", None)
    first = frame.columns[0]
    kept = frame[frame[first].notna()].reset_index(drop=True)
    if counts is not None:
        counts.update(read=len(frame), without_id=len(frame) - len(kept))
    return kept


def output_file(output_dir: str, name: str) -> str:
    """The path of the file `name` in the node's output directory, which is
    made when missing."""
    os.makedirs(output_dir, exist_ok=True)
    return os.path.join(output_dir, name)


def _quote(name: str) -> str:
    return '"' + name + '"'


def _columns(table: str, frame_columns: Sequence[object]) -> list[tuple[str, str]]:
    if table not in SCHEMAS:
        raise ValueError(f"unknown lookalike table {table!r}")
    columns = list(SCHEMAS[table])
    if table == "embeddings":
        extra = [c for c in frame_columns if c not in ("user_id", "scope")]
        if not all(isinstance(c, str) and _EMBEDDING_COLUMN.match(c) for c in extra):
            raise ValueError("embedding columns are named e0, e1, ...")
        columns += [(str(c), "REAL") for c in extra]
    return columns


def write_table(path: str, table: str, frame: pd.DataFrame) -> str:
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


def read_table(path: Optional[str], table: str, what: Optional[str] = None,
               columns: Optional[Sequence[str]] = None) -> pd.DataFrame:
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


def _uri_path(path: str) -> str:
    from urllib.parse import quote

    return quote(os.path.abspath(path))
