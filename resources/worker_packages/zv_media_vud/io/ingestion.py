"""The ingestion of a room's leaf tables, on each engine, and the
advertiser's ingestion report.

The tables as the leaves hold them (CSV without a header line, or the
validated Parquet table of the advertiser's audiences):
- matching: user_id, matching_id (the publisher's users and their ids)
- segments: user_id, segment
- demographics: user_id, age, gender
- embeddings: user_id, scope, then one number per column (e0, e1, ...; in
  the SQLite files one blob of numbers per row)
- audiences: matching_id, audience_type (the advertiser's audiences)

Every engine reads a leaf by the one rule of ``csv_leaf`` and keeps the
same rows: a row without the first column's id dropped (it identifies
nobody; an audience row without an audience type is kept), repeated rows
kept once (demographics: the first row of each user; embeddings: of each
user and scope). Ids are joined as the tables hold them: no room's
configuration names a hashing, so nothing is hashed here.

Every engine refuses alike, with one safe error, what it cannot read
whole: a leaf that breaks the rule ("A table is not valid CSV: ..."), an
embedding value that is not a finite decimal number (NOT_A_NUMBER; an
empty one is a missing value, which the media insights and audience
builder rooms leave out of a user's averages and the lookalike rooms
refuse). A step that fails leaves no table in its output: each writes into
a staged directory (``files.staged``) whose tables take their places when
the step is done.

- ``spark_*``: Parquet tables written in the script's Spark session (media
  insights versions 4 and 5, the audience builder).
- ``sqlite_*``: one SQLite database file per table, read from the CSV leaf
  in chunks (media insights versions 0 to 3).
- ``pandas_*``: pandas frames in the SQLite files of ``frames`` (the
  lookalike media rooms).
"""
from __future__ import annotations

import functools
import os
import re
from typing import TYPE_CHECKING, Iterator, Mapping, Optional, Sequence

from ..error import MediaVudError
from ..rules.publication import type_order
from . import csv_leaf, frames, sql, sqlite
from .files import staged, write_json
from .spark import POSITION, first_rows, write_parquet

if TYPE_CHECKING:
    import sqlite3

    import numpy as np
    import pandas as pd
    from pyspark.sql import Column, DataFrame, Observation, SparkSession

__all__ = [
    "INGESTION_REPORT", "DROPPED_WITHOUT_MATCHING_ID", "DROPPED_DUPLICATE",
    "EMBEDDINGS_NEED_VALUES", "NOT_A_NUMBER", "EMBEDDING", "SPARK_CSV_TABLES", "spark_kept_rows",
    "spark_embedding_rows", "NOT_A_NUMBER_COLUMN", "spark_embedding_values", "spark_embedding_width", "write_ingestion_report",
    "spark_ingest_demographics", "spark_ingest_segments", "spark_ingest_embeddings", "spark_ingest_audiences",
    "spark_ingest_matching",
    "sqlite_ingest_demographics", "sqlite_ingest_segments", "sqlite_ingest_embeddings", "sqlite_ingest_audiences",
    "sqlite_ingest_matching", "sqlite_embedding_width", "sqlite_embedding_averages",
    "pandas_ingest_demographics", "pandas_ingest_segments", "pandas_ingest_embeddings", "pandas_ingest_audiences",
    "pandas_ingest_matching", "pandas_ingest_matching_info",
]

# The advertiser's ingestion report, "report.json" beside the ingested
# audiences table (the room's report node hands it to the advertiser), and
# the reasons a row of the validated table is not ingested.
INGESTION_REPORT = "report.json"
DROPPED_WITHOUT_MATCHING_ID = "no matching id"
DROPPED_DUPLICATE = "duplicate row"

EMBEDDINGS_NEED_VALUES = "The embeddings table needs a user id, a scope and at least one value per row"
NOT_A_NUMBER = "The embeddings table holds a value that is not a number"
# The column of a row's values in the Spark rooms' embeddings table (an
# array of doubles, as wide as the leaf's first row: a table of a column
# per value does not scale to the widths a data lab allows).
EMBEDDING = "embedding"
VALUES_PER_ROW = "values_per_row"
# An embedding value: a finite decimal number in ASCII digits (the same
# pattern on every engine; a value that overflows to infinity is refused
# after it is read).
NUMBER = r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
# The first line of a chunk's values (one a line) that is not a number, or
# not a number nor empty: a search line by line, which holds no state per
# line as a match of the whole text would.
_NOT_NUMBER_LINE = re.compile(f"(?m)^(?!{NUMBER}$)")

# Rows of a CSV leaf read at once by the SQLite ingestion, and the fields
# a chunk holds at most (of wide rows, fewer rows).
CSV_CHUNK_ROWS = 500_000
CSV_CHUNK_FIELDS = 2_000_000


def write_ingestion_report(output_dir: str, read: int, dropped: Sequence[tuple[str, int]],
                           sizes: Mapping[Optional[str], int]) -> None:
    """report.json of an audiences ingestion, in the form of every media
    family: the rows read, ingested and dropped; per reason (`dropped`:
    (reason, rows) of each check the ingestion makes, in order) the rows
    dropped; per audience type (`sizes`) its number of distinct matching
    ids."""
    rows = [(reason, int(count)) for reason, count in dropped]
    total = sum(count for _, count in rows)
    write_json(os.path.join(output_dir, INGESTION_REPORT), {
        "num_rows_read": int(read), "num_rows_ingested": int(read) - total, "num_rows_dropped": total,
        "dropped": [{"reason": reason, "num_rows": count} for reason, count in rows],
        "audiences": [{"audience_type": t, "num_matching_ids": int(sizes[t])} for t in sorted(sizes, key=type_order)]})


# ---- Spark: Parquet tables in the script's session


# The Spark ingestions of the CSV leaves: table -> its columns, the
# columns of which the first row is kept (None: distinct rows) and the
# columns a kept row must have beside the first.
SPARK_CSV_TABLES: dict[str, tuple[tuple[str, ...], Optional[tuple[str, ...]], tuple[str, ...]]] = {
    "matching": (("user_id", "matching_id"), None, ("matching_id",)),
    "segments": (("user_id", "segment"), None, ()),
    "demographics": (("user_id", "age", "gender"), ("user_id",), ()),
}
def spark_kept_rows(spark: SparkSession, csv_path: str, table: str, checked: bool = False,
                    check: Optional[Observation] = None) -> DataFrame:
    """The rows of a CSV leaf that the ingestion of `table` keeps, by the
    rule of a row (``csv_leaf``): a row without the first column's id
    dropped, then the first row of each key, or the distinct rows; its
    columns."""
    from pyspark.sql import functions as F

    columns, first_of, required = SPARK_CSV_TABLES[table]
    frame = csv_leaf.spark_rows(spark, csv_path, columns, checked=checked, check=check)
    for column in (columns[0], *required):
        frame = frame.where(F.col(column).isNotNull())
    if first_of is not None:
        return first_rows(frame, list(first_of))
    return frame.drop(POSITION).dropDuplicates()


def _spark_ingest_csv(spark: SparkSession, output_dir: str, csv_path: str, table: str) -> None:
    """The table of the leaf, written as its leaf is checked (one pass): a
    leaf that breaks the rule is refused after it, its table removed."""
    from pyspark.sql import Observation

    check = Observation("leaf")
    with staged(output_dir) as out:
        write_parquet(spark_kept_rows(spark, csv_path, table, check=check),
                      os.path.join(out, f"{table}.parquet"))
        csv_leaf.spark_raise_observed(spark, csv_path, check)


def spark_embedding_rows(spark: SparkSession, csv_path: str, width: int,
                         check: Optional[Observation] = None) -> DataFrame:
    """The rows of an embeddings leaf of `width` fields (user id, scope,
    values), checked (or, with `check`, checked as `csv_leaf.spark_rows`
    says): user_id, scope, the values' texts ("_texts"), a row without a
    user id dropped before its values are read; POSITION."""
    from pyspark.sql import functions as F

    return csv_leaf.spark_rows(spark, csv_path, ["user_id", "scope"], ("_texts", 2, width - 2), checked=True,
                               check=check).where(F.col("user_id").isNotNull())


# A value that Spark reads as a double and that is made of these characters
# only is a decimal number (NUMBER): what else Spark reads (a "NaN", an
# "Infinity", a hexadecimal number, a suffix "d", blanks) holds another.
_NUMBER_CHARS = "0123456789+-.eE"
NOT_A_NUMBER_COLUMN = "_not_a_number"


def _bad_value(text: Column, value: Column) -> Column:
    """Whether a value's text (null when missing) is not a finite decimal
    number, `value` being its text read as a double."""
    from pyspark.sql import functions as F

    return text.isNotNull() & (value.isNull() | F.abs(value).eqNullSafe(float("inf"))
                               | (F.length(F.translate(text, _NUMBER_CHARS, "")) > 0))


def spark_embedding_values(rows: DataFrame, width: int) -> DataFrame:
    """user_id, scope, the values as one array of doubles (EMBEDDING, its
    metadata their number), POSITION, and whether the row holds a value
    that is not a finite decimal number, or one too large for a double
    (NOT_A_NUMBER_COLUMN), of the rows of `spark_embedding_rows`: each value
    read once, in the projection that checks it."""
    from pyspark.sql import functions as F

    if width - 2 <= csv_leaf.SPARK_NARROW:
        texts = [F.get(F.col("_texts"), i) for i in range(width - 2)]
        doubles = [t.try_cast("double") for t in texts]
        values = F.array(*doubles)
        bad = functools.reduce(lambda a, b: a | b, [F.coalesce(_bad_value(t, d), F.lit(False))
                                                     for t, d in zip(texts, doubles)])
    else:
        values = F.transform("_texts", lambda v: v.try_cast("double"))
        bad = F.exists(F.zip_with("_texts", values, _bad_value), lambda b: b)
    return rows.select("user_id", "scope", values.alias(EMBEDDING, metadata={VALUES_PER_ROW: width - 2}),
                       POSITION, bad.alias(NOT_A_NUMBER_COLUMN))


def spark_embedding_width(embeddings: DataFrame) -> int:
    """The values per row of an ingested embeddings table (the metadata of
    its EMBEDDING column, which holds them even when no row does)."""
    return int(embeddings.schema[EMBEDDING].metadata[VALUES_PER_ROW])


def spark_ingest_demographics(spark: SparkSession, output_dir: str, csv_path: str) -> None:
    """demographics.parquet: user_id, age, gender (one row per user)."""
    _spark_ingest_csv(spark, output_dir, csv_path, "demographics")


def spark_ingest_segments(spark: SparkSession, output_dir: str, csv_path: str) -> None:
    """segments.parquet: user_id, segment (distinct rows)."""
    _spark_ingest_csv(spark, output_dir, csv_path, "segments")


def spark_ingest_embeddings(spark: SparkSession, output_dir: str, csv_path: str) -> None:
    """embeddings.parquet: user_id, scope and the row's values as one array
    of doubles (EMBEDDING, its metadata their number), as many as the
    leaf's first row has, one row per user and scope (a missing or empty
    value is null); a row without a user id is dropped before its values
    are read. The leaf and its values are checked in the pass that writes
    the table: a leaf that breaks the rule is refused after it, then one
    with a value that is not a finite decimal number (NOT_A_NUMBER)."""
    from py4j.protocol import Py4JJavaError
    from pyspark.sql import Observation
    from pyspark.sql import functions as F

    width = csv_leaf.first_width(csv_path)
    if width < 3:
        csv_leaf.spark_check(spark, csv_path)
        raise MediaVudError.from_safe(EMBEDDINGS_NEED_VALUES)
    check, values = Observation("leaf"), Observation("values")
    rows = spark_embedding_values(spark_embedding_rows(spark, csv_path, width, check), width)
    rows = rows.observe(values, F.max(F.col(NOT_A_NUMBER_COLUMN).cast("int")).alias("not_a_number"))
    with staged(output_dir) as out:
        # The first row of each user and scope.
        write_parquet(first_rows(rows.drop(NOT_A_NUMBER_COLUMN), ["user_id", "scope"]),
                      os.path.join(out, "embeddings.parquet"))
        csv_leaf.spark_raise_observed(spark, csv_path, check)
        try:
            not_a_number = values.get.get("not_a_number")
        except Py4JJavaError:  # an empty table's figures (see csv_leaf.spark_raise_observed)
            not_a_number = not spark_embedding_values(spark_embedding_rows(spark, csv_path, width), width) \
                .where(F.col(NOT_A_NUMBER_COLUMN)).isEmpty()
        if not_a_number:
            raise MediaVudError.from_safe(NOT_A_NUMBER)


def spark_ingest_audiences(spark: SparkSession, output_dir: str, path: str) -> None:
    """audiences.parquet: matching_id, audience_type (distinct rows with a
    matching id) of the validated Parquet table, and the ingestion report."""
    from pyspark.sql import functions as F

    frame = spark.read.parquet(path)
    missing = [c for c in ("matching_id", "audience_type") if c not in frame.columns]
    if missing:
        raise MediaVudError.from_safe(f"The audiences table has no column {missing[0]}")
    # Its texts by the rule of a CSV field, as the other engines read the
    # validated table: no surrounding spaces or tabs, an empty one missing.
    frame = frame.select(*[csv_leaf.spark_trimmed(F.col(c).cast("string")).alias(c)
                           for c in ("matching_id", "audience_type")])
    with staged(output_dir) as out:
        totals = frame.agg(F.count(F.lit(1)).alias("read"),
                           F.sum(F.col("matching_id").isNull().cast("long")).alias("without_id")).first()
        write_parquet(frame.where(F.col("matching_id").isNotNull()).dropDuplicates(),
                      os.path.join(out, "audiences.parquet"))
        ingested = spark.read.parquet(os.path.join(out, "audiences.parquet"))
        # One count per audience type reaches the driver.
        sizes = {r["audience_type"]: r["n"] for r in
                 ingested.groupBy("audience_type").agg(F.countDistinct("matching_id").alias("n")).collect()}
        without_id = totals["without_id"] or 0
        write_ingestion_report(out, totals["read"], [
            (DROPPED_WITHOUT_MATCHING_ID, without_id),
            (DROPPED_DUPLICATE, totals["read"] - without_id - ingested.count())], sizes)


def spark_ingest_matching(spark: SparkSession, output_dir: str, csv_path: str) -> None:
    """matching.parquet: user_id, matching_id (distinct rows with a matching id)."""
    _spark_ingest_csv(spark, output_dir, csv_path, "matching")


# ---- SQLite: one database file per table, the CSV leaf read in chunks


def _sqlite_ingest_csv(output_dir: str, csv_path: str, table: str, keys: Optional[Sequence[str]],
                       required: Sequence[str] = ()) -> tuple[int, int, int]:
    """Ingests a CSV leaf into its table in `output_dir` by the rule of a
    row (``csv_leaf``); returns the rows read, those without the first
    column's id (dropped) and the rows kept."""
    sqlite.require(**{table: csv_path})
    column_types = sql.TABLES[table]
    columns = [name for name, _ in column_types]
    needed = [columns.index(c) for c in required]
    connection = sqlite.new_table_file(output_dir, table)
    read = without_id = 0
    try:
        for chunk in csv_leaf.read_rows(csv_path, len(columns), CSV_CHUNK_ROWS, CSV_CHUNK_FIELDS):
            read += len(chunk)
            kept = [row for row in chunk if row[0] is not None]
            without_id += len(chunk) - len(kept)
            if needed:
                kept = [row for row in kept if all(row[i] is not None for i in needed)]
            sqlite.insert_rows(connection, table, columns, kept)
        connection.execute(sql.deduplicate(table, keys or columns))
        sqlite.create_index(connection, table, [columns[0]])
        kept_rows = int(sqlite.scalar(connection, sql.row_count(table)))
    finally:
        connection.close()
    return read, without_id, kept_rows


def sqlite_ingest_demographics(output_dir: str, csv_path: str) -> None:
    """demographics.db: the first row of each user of the CSV leaf."""
    with staged(output_dir) as out:
        _sqlite_ingest_csv(out, csv_path, "demographics", ["user_id"])


def sqlite_ingest_segments(output_dir: str, csv_path: str) -> None:
    """segments.db: the distinct (user, segment) rows of the CSV leaf."""
    with staged(output_dir) as out:
        _sqlite_ingest_csv(out, csv_path, "segments", None)


def sqlite_ingest_audiences(output_dir: str, path: str) -> None:
    """audiences.db: the validated table (read by the rule of every leaf),
    and the ingestion report."""
    with staged(output_dir) as out:
        read, without_id, kept = _sqlite_ingest_csv(out, path, "audiences", None)
        connection = sqlite.connect(sqlite.table_file(out, "audiences"))
        try:
            sqlite.create_index(connection, "audiences", ["matching_id", "audience_type"])
            sizes = dict(connection.execute(sql.INGESTED_AUDIENCE_SIZES).fetchall())
        finally:
            connection.close()
        write_ingestion_report(out, read, [(DROPPED_WITHOUT_MATCHING_ID, without_id),
                                           (DROPPED_DUPLICATE, read - without_id - kept)], sizes)


def sqlite_ingest_matching(output_dir: str, audiences_db_path: Optional[str], matching_csv_path: str) -> None:
    """matching.db: the distinct (user, matching id) rows of the CSV leaf
    that have a matching id."""
    # The audiences are ingested first: their database must hold the table.
    if audiences_db_path:
        sqlite.require(audiences=audiences_db_path)
        with sqlite.attached(audiences=audiences_db_path) as connection:
            if not sqlite.has_table(connection, "audiences", "audiences_db"):
                raise MediaVudError.from_safe("The ingested audiences hold no audiences table")
    with staged(output_dir) as out:
        _sqlite_ingest_csv(out, matching_csv_path, "matching", None, required=("matching_id",))
        connection = sqlite.connect(sqlite.table_file(out, "matching"))
        try:
            sqlite.create_index(connection, "matching", ["matching_id"])
        finally:
            connection.close()


def _numbers(fields: list[Optional[str]], empty_refused: bool) -> np.ndarray:
    """The embedding values `fields` (by the rule of a row: a missing one
    None) as float64, each the double nearest to its decimal (a missing one
    NaN, or refused with `empty_refused`); one that is not a finite decimal
    number is the safe error NOT_A_NUMBER."""
    import numpy as np

    if empty_refused and None in fields:
        raise MediaVudError.from_safe(NOT_A_NUMBER)
    values = ["nan" if field is None else field for field in fields]
    given = [field for field in fields if field is not None]
    if given and _NOT_NUMBER_LINE.search("\n".join(given)):
        raise MediaVudError.from_safe(NOT_A_NUMBER)
    # NumPy reads each text as Python's float() does, to the nearest double.
    numbers: np.ndarray = np.array(values, dtype="<f8")
    if np.isinf(numbers).any():
        raise MediaVudError.from_safe(NOT_A_NUMBER)
    return numbers


def _ingest_embedding_blobs(output_dir: str, csv_path: str, empty_refused: bool) -> None:
    """embeddings.db in `output_dir`: the first row of each (user, scope) of
    the CSV leaf, its values as numbers (as many as the first row has) in
    one blob (sql.EMBEDDING_COLUMNS), and their number per row
    (sql.EMBEDDING_WIDTH). A value a row lacks, or an empty one, is NaN, or
    refused with `empty_refused`; a row without a user id is dropped before
    its values are read. A row may hold as many values as a data lab
    allows: the leaf is read in chunks of rows bounded by their fields."""
    # As many values as the first row has: user id, scope, then the values.
    width = csv_leaf.first_width(csv_path)
    if width < 3:
        csv_leaf.check_file(csv_path)
        raise MediaVudError.from_safe(EMBEDDINGS_NEED_VALUES)
    count = width - 2
    columns = [name for name, _ in sql.EMBEDDING_COLUMNS]
    connection = sqlite.new_table_file(output_dir, "embeddings", sql.EMBEDDING_COLUMNS)
    try:
        sqlite.create_table(connection, "embedding_width", sql.EMBEDDING_WIDTH)
        sqlite.insert_rows(connection, "embedding_width", ["values_per_row"], [(count,)])
        not_a_number: Optional[MediaVudError] = None
        for chunk in csv_leaf.read_rows(csv_path, width, fields=CSV_CHUNK_FIELDS):
            if not_a_number is not None:
                continue  # the rest of the leaf is only checked
            kept = [row for row in chunk if row[0] is not None]
            fields: list[Optional[str]] = []
            for row in kept:
                fields += row[2:]
            try:
                numbers = _numbers(fields, empty_refused)
            except MediaVudError as error:
                not_a_number = error
                continue
            blobs = (values.tobytes() for values in numbers.reshape(len(kept), count))
            sqlite.insert_rows(connection, "embeddings", columns,
                               ((row[0], row[1], blob) for row, blob in zip(kept, blobs)))
        # A leaf that is not CSV is refused as such, wherever its values
        # are, as on every engine: the values' error comes after the check.
        if not_a_number is not None:
            raise not_a_number
        connection.execute(sql.deduplicate("embeddings", ["user_id", "scope"]))
        sqlite.create_index(connection, "embeddings", ["user_id"])
    finally:
        connection.close()


def sqlite_ingest_embeddings(output_dir: str, csv_path: str) -> None:
    """embeddings.db (see `_ingest_embedding_blobs`); a missing or empty
    value is NaN, left out of the user's averages."""
    sqlite.require(embeddings=csv_path)
    with staged(output_dir) as out:
        _ingest_embedding_blobs(out, csv_path, empty_refused=False)


def sqlite_embedding_width(connection: sqlite3.Connection) -> int:
    """The number of values per row of the embeddings attached as
    embeddings_db."""
    return int(sqlite.scalar(connection, sql.EMBEDDING_VALUES_PER_ROW))


def embedding_matrix(blobs: Sequence[bytes], count: int) -> np.ndarray:
    """The values of embedding blobs (sql.EMBEDDING_COLUMNS: `count` 64-bit
    little-endian floats each, as `_ingest_embedding_blobs` writes them), a
    row per blob."""
    import numpy as np

    return np.frombuffer(b"".join(blobs), dtype="<f8").reshape(len(blobs), count)


def sqlite_embedding_averages(connection: sqlite3.Connection, first: str, last: str,
                              count: int) -> Iterator[tuple[str, np.ndarray]]:
    """(user id, its values averaged over its scopes) of every user from
    first to last (in id order) of the embeddings attached as embeddings_db;
    a value that no scope holds is 0."""
    import numpy as np

    def averaged(blobs: list[bytes]) -> np.ndarray:
        rows = embedding_matrix(blobs, count)
        present = ~np.isnan(rows)
        held = present.sum(axis=0)
        sums = np.where(present, rows, 0.0).sum(axis=0)
        return np.divide(sums, held, out=np.zeros(count), where=held > 0)

    user = ""
    blobs: list[bytes] = []
    for row_user, blob in connection.execute(sql.USER_EMBEDDINGS, (first, last)):
        if row_user != user and blobs:
            yield user, averaged(blobs)
            blobs = []
        user = row_user
        blobs.append(blob)
    if blobs:
        yield user, averaged(blobs)


# ---- pandas: the lookalike rooms' frames in SQLite files


def pandas_ingest_demographics(output_dir: str, csv_path: str) -> None:
    """demographics.db: user_id, age, gender (one row per user)."""
    chunks = frames.csv_leaf_rows(csv_path, ["user_id", "age", "gender"], "demographics")
    with staged(output_dir) as out, frames.database(os.path.join(out, "demographics.db")) as db:
        frames.write_chunks(db, "demographics", chunks, ["user_id"])


def pandas_ingest_segments(output_dir: str, csv_path: str) -> None:
    """segments.db: user_id, segment (distinct pairs; a missing segment is
    kept as NULL, for the insights to drop or show)."""
    chunks = frames.csv_leaf_rows(csv_path, ["user_id", "segment"], "segments")
    with staged(output_dir) as out, frames.database(os.path.join(out, "segments.db")) as db:
        frames.write_chunks(db, "segments", chunks, ["user_id", "segment"])


def pandas_ingest_embeddings(output_dir: str, csv_path: str) -> None:
    """embeddings.db, as the media insights rooms' SQLite files hold it
    (`_ingest_embedding_blobs`: one row per user and scope, its values in
    one blob, at any width a data lab allows); a value that is missing,
    empty or not a number is a safe error."""
    frames.require_leaf(csv_path, "embeddings")
    with staged(output_dir) as out:
        _ingest_embedding_blobs(out, csv_path, empty_refused=True)


def _audience_chunks(csv_path: str, counts: dict[str, int]) -> Iterator[list[list[Optional[str]]]]:
    """The validated audiences' rows (matching_id, audience_type) by the
    rule of every leaf, a row without an audience type kept; `counts` gets
    the rows read and those without a matching id."""
    yield from frames.csv_leaf_rows(csv_path, ["matching_id", "audience_type"], "audiences", counts)


def pandas_ingest_audiences(output_dir: str, csv_path: str) -> None:
    """audiences.db: matching_id, audience_type (distinct pairs with a
    matching id; a row without an audience type is kept, as on every
    engine) of the validated audiences table, and the ingestion report."""
    counts: dict[str, int] = {}
    with staged(output_dir) as out:
        with frames.database(os.path.join(out, "audiences.db")) as db:
            kept = frames.write_chunks(db, "audiences", _audience_chunks(csv_path, counts),
                                       ["matching_id", "audience_type"])
            sizes = dict(db.execute('SELECT "audience_type", COUNT(DISTINCT "matching_id") FROM "audiences" '
                                    'GROUP BY "audience_type"').fetchall())
        write_ingestion_report(out, counts["read"], [
            (DROPPED_WITHOUT_MATCHING_ID, counts["without_id"]),
            (DROPPED_DUPLICATE, counts["read"] - counts["without_id"] - kept)], sizes)


def _matching_chunks(csv_path: str) -> Iterator[list[list[Optional[str]]]]:
    for rows in frames.csv_leaf_rows(csv_path, ["user_id", "matching_id"], "matching"):
        yield [row for row in rows if row[1] is not None]


def pandas_ingest_matching(output_dir: str, audiences_db_path: str, matching_csv_path: str) -> None:
    """matching.db: user_id, matching_id (distinct pairs) of the publisher's
    matching table; the ingested audiences must be there, since the
    matching is only of use against them."""
    frames.require_table(audiences_db_path, "audiences", "ingested audiences")
    with staged(output_dir) as out, frames.database(os.path.join(out, "matching.db")) as db:
        frames.write_chunks(db, "matching", _matching_chunks(matching_csv_path), ["user_id", "matching_id"])


def pandas_ingest_matching_info(output_dir: str, audiences_csv_path: str, matching_csv_path: str) -> None:
    """matching.db holding two tables: the validated audiences (distinct
    (matching_id, audience_type) pairs with a matching id) and the matching table (distinct
    (user_id, matching_id) pairs)."""
    with staged(output_dir) as out, frames.database(os.path.join(out, "matching.db")) as db:
        frames.write_chunks(db, "audiences", _audience_chunks(audiences_csv_path, {}),
                            ["matching_id", "audience_type"])
        frames.write_chunks(db, "matching", _matching_chunks(matching_csv_path), ["user_id", "matching_id"])
