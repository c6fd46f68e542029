"""The relevant users (the publisher's users with segments or embeddings),
the overlap of the advertiser's audiences with the publisher's users, and
the overlap statistics.

An overlap statistic is published by the rules of ``rules.publication``:
an audience whose true overlap is below the minimum size is listed as too
small, without figures; otherwise its sizes (noised when asked) and the
overlap's share of the audience, the sizes left out when absolute values
are hidden.
"""
from __future__ import annotations

import contextlib
import os
from typing import TYPE_CHECKING, Any, Callable, Mapping, Optional

from ..io import frames, sql, sqlite
from ..io.files import read_json_file, write_json
from ..io.spark import write_parquet
from ..rules.publication import Noise, laplace_noise, report_count, share, type_order

if TYPE_CHECKING:
    import sqlite3

    from pyspark.sql import DataFrame, SparkSession

__all__ = [
    "OVERLAP", "OVERLAP_METADATA", "OBSERVED_TYPES", "Sizes", "spark_relevant_users", "spark_matched_relevant_users",
    "spark_overlap", "sqlite_relevant_users", "sqlite_overlap", "pandas_relevant_users", "advertiser_audiences",
    "matched_users", "overlap_entries", "write_overlap_statistics", "write_overlap_metadata",
    "write_overlap_statistics_view", "write_lookalike_overlap", "write_flat_overlap",
]

OVERLAP = "overlap.parquet"
OVERLAP_METADATA = "overlap.metadata.json"

# Counts by audience type.
Sizes = Mapping[Optional[str], int]
# The most audience types whose overlap sizes the overlap's write counts
# itself (each row is compared with every type).
OBSERVED_TYPES = 64


# ---- Spark


def spark_relevant_users(spark: SparkSession, output_dir: str, segments_path: Optional[str],
                         embeddings_path: Optional[str]) -> None:
    """relevant_users.parquet (user_id): the distinct users of the segments
    and embeddings tables given (at least one)."""
    parts = [spark.read.parquet(p).select("user_id") for p in (segments_path, embeddings_path) if p]
    users = parts[0]
    for part in parts[1:]:
        users = users.unionByName(part)
    write_parquet(users.distinct(), os.path.join(output_dir, "relevant_users.parquet"))


def spark_matched_relevant_users(spark: SparkSession, output_dir: str, matching_path: str,
                                 segments_path: Optional[str], embeddings_path: Optional[str]) -> None:
    """relevant_users.parquet (user_id): the publisher's matched users that
    have segments or embeddings (all matched users when neither table is
    there)."""
    from ..io.files import exists

    users = spark.read.parquet(matching_path).select("user_id").where("user_id IS NOT NULL").distinct()
    parts = [spark.read.parquet(p).select("user_id") for p in (segments_path, embeddings_path) if exists(p)]
    if parts:
        described = parts[0]
        for part in parts[1:]:
            described = described.unionByName(part)
        users = users.join(described.distinct(), "user_id", "left_semi")
    write_parquet(users, os.path.join(output_dir, "relevant_users.parquet"))


def spark_overlap(spark: SparkSession, audiences: DataFrame, matching: DataFrame,
                  output_dir: str) -> tuple[dict[Any, int], dict[Any, int]]:
    """Writes overlap.parquet (user_id, audience_type) of the publisher users
    whose matching id is in an advertiser audience; returns the audiences'
    sizes and the overlap sizes by audience type (one count per type
    reaches the driver). The overlap sizes are counted from the rows as
    they are written, in the same pass, for up to OBSERVED_TYPES types (a
    count per type and row); with more, from the written table."""
    from pyspark.sql import Observation
    from pyspark.sql import functions as F

    sizes = {r["audience_type"]: r["n"] for r in
             audiences.groupBy("audience_type").agg(F.countDistinct("matching_id").alias("n")).collect()}
    overlap = matching.join(audiences, "matching_id").select("user_id", "audience_type").distinct()
    path = os.path.join(output_dir, OVERLAP)
    types = list(sizes)
    if 0 < len(types) <= OBSERVED_TYPES:
        observed = Observation()
        column = F.col("audience_type")
        write_parquet(overlap.observe(observed, *[
            F.count_if(column.isNull() if t is None else column == F.lit(t)).alias(f"n{i}")
            for i, t in enumerate(types)]), path)
        counts = observed.get
        return sizes, {t: counts[f"n{i}"] for i, t in enumerate(types) if counts[f"n{i}"]}
    write_parquet(overlap, path)
    overlaps = {r["audience_type"]: r["n"] for r in spark.read.parquet(path).groupBy("audience_type").count()
                .withColumnRenamed("count", "n").collect()}
    return sizes, overlaps


# ---- SQLite


def sqlite_relevant_users(output_dir: str, db_path: Optional[str], segments_path: Optional[str],
                          embeddings_path: Optional[str]) -> None:
    """relevant_users.db (or db_path): the distinct users of the segments
    and embeddings databases given."""
    sqlite.require(segments=segments_path, embeddings=embeddings_path)
    path = db_path or sqlite.table_file(output_dir, "relevant_users")
    if os.path.exists(path):
        os.remove(path)
    connection = sqlite.connect(path)
    try:
        sources = {"segments": segments_path, "embeddings": embeddings_path}
        for table, source in sources.items():
            if source:
                sqlite.attach(connection, source, table + "_db")
        sqlite.create_table(connection, "relevant_users", sql.TABLES["relevant_users"])
        connection.execute(sql.relevant_users([t for t, source in sources.items() if source]))
        sqlite.create_index(connection, "relevant_users", ["user_id"])
    finally:
        connection.close()


def sqlite_overlap(audiences_path: str, matching_path: str,
                   output_dir: str) -> tuple[dict[Any, int], dict[Any, int]]:
    """Writes overlap.db; returns the audience sizes and overlap sizes by
    audience type."""
    sqlite.require(audiences=audiences_path, matching=matching_path)
    connection = sqlite.new_table_file(output_dir, "overlap")
    try:
        sqlite.attach(connection, audiences_path, "audiences_db")
        sqlite.attach(connection, matching_path, "matching_db")
        connection.execute(sql.OVERLAP)
        sqlite.create_index(connection, "overlap", ["audience_type", "user_id"])
        sqlite.create_index(connection, "overlap", ["user_id"])
        sizes = dict(connection.execute(sql.AUDIENCE_SIZES).fetchall())
        overlaps = dict(connection.execute(sql.OVERLAP_SIZES).fetchall())
    finally:
        connection.close()
    return sizes, overlaps


# ---- pandas (the lookalike rooms)


def pandas_relevant_users(output_path: str, segments_path: Optional[str], embeddings_path: Optional[str]) -> None:
    """relevant_users.db at output_path: the distinct users of the segments
    database and, when given, of the embeddings database (in the order of
    their ids; each once, of one table too)."""
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    with frames.database(output_path) as db:
        parts = [f'SELECT DISTINCT "user_id" FROM {frames.attach(db, segments_path, "segments", "segments")}']
        if embeddings_path:
            parts.append(f'SELECT DISTINCT "user_id" FROM '
                         f'{frames.attach(db, embeddings_path, "embeddings", "embeddings")}')
        frames.fill_table(db, "relevant_users", " UNION ".join(parts) + ' ORDER BY "user_id"')


def advertiser_audiences(db: sqlite3.Connection, audiences_path: Optional[str],
                         matching_path: Optional[str] = None) -> str:
    """The advertiser's audiences (matching_id, audience_type), attached to
    db: audiences.db when given, else the audiences table that the flat
    rooms' matching.db holds with the matching. Returns the query of its
    rows that have an audience type: the ingestion keeps a row without one,
    as every engine does, and such a row names no audience of the lookalike
    steps."""
    table = frames.attach(db, audiences_path or matching_path, "audiences", "ingested audiences")
    return f'(SELECT * FROM {table} WHERE "audience_type" IS NOT NULL)'



def matched_users(db: sqlite3.Connection, audiences: str, matching_path: Optional[str]) -> str:
    """The query of the distinct (user_id, audience_type) of the publisher
    users whose matching id is in an advertiser audience (the table
    `audiences` of db); the matching is attached to db."""
    matching = frames.attach(db, matching_path, "matching", "ingested matching")
    return (f'SELECT DISTINCT m."user_id" AS "user_id", a."audience_type" AS "audience_type" FROM {matching} m '
            f'JOIN {audiences} a ON a."matching_id" = m."matching_id"')


def _sizes(db: sqlite3.Connection, query: str, counted: str = "*") -> dict[Any, int]:
    """Per audience type the rows of the query (or the distinct values of
    the column `counted`)."""
    return {t: int(n) for t, n in db.execute(
        f'SELECT "audience_type", COUNT({counted}) FROM ({query}) GROUP BY "audience_type"')}


def _write_overlap(db: sqlite3.Connection, matched: str, relevant_users_path: str, output_dir: str) -> dict[Any, int]:
    """The relevant matched users (user_id, audience_type) as the table
    "overlap" of db; returns their number per audience type."""
    relevant = frames.attach(db, relevant_users_path, "relevant_users", "relevant users")
    os.makedirs(output_dir, exist_ok=True)
    frames.fill_table(db, "overlap", f'SELECT "user_id", "audience_type" FROM ({matched}) '
                                     f'WHERE "user_id" IN (SELECT "user_id" FROM {relevant}) '
                                     'ORDER BY "audience_type", "user_id"')
    return _sizes(db, 'SELECT "audience_type" FROM "overlap"')


def _overlap_database(overlap_db_path: str) -> contextlib.AbstractContextManager[sqlite3.Connection]:
    os.makedirs(os.path.dirname(os.path.abspath(overlap_db_path)), exist_ok=True)
    return frames.database(overlap_db_path)


def write_lookalike_overlap(output_dir: str, overlap_db_path: str, relevant_users_path: str, audiences_path: str,
                            matching_path: str) -> None:
    """overlap.db (overlap_db_path): (user_id, audience_type) of the relevant
    publisher users in every advertiser audience; overlap.json: per audience
    the number of its matching ids, of its matched users and of those that
    are relevant (true counts: the node's output stays in the room)."""
    with _overlap_database(overlap_db_path) as db:
        audiences = advertiser_audiences(db, audiences_path)
        matched = matched_users(db, audiences, matching_path)
        overlap_sizes = _write_overlap(db, matched, relevant_users_path, output_dir)
        sizes = _sizes(db, f"SELECT * FROM {audiences}", 'DISTINCT "matching_id"')
        matched_sizes = _sizes(db, matched)
    write_json(os.path.join(output_dir, "overlap.json"), {"audiences": [
        {"audience_type": t, "audience_size": sizes[t], "matched_users": matched_sizes.get(t, 0),
         "overlap_size": overlap_sizes.get(t, 0)} for t in sorted(sizes)]})


def write_flat_overlap(db_path: str, report: Callable[[int], Any], *, relevant_users_path: str,
                       matching_path: str, output_dir: str, audiences_path: Optional[str] = None) -> None:
    """The flat lookalike rooms' overlap: overlap.db (db_path) as
    write_lookalike_overlap writes it, and overlap.json: per audience type
    its "audience_type", "advertiser_size" (matching ids) and
    "overlap_size", each count as `report` gives it."""
    with _overlap_database(db_path) as db:
        audiences = advertiser_audiences(db, audiences_path, matching_path)
        overlap_sizes = _write_overlap(db, matched_users(db, audiences, matching_path), relevant_users_path,
                                       output_dir)
        sizes = _sizes(db, f"SELECT * FROM {audiences}", 'DISTINCT "matching_id"')
    write_json(os.path.join(output_dir, "overlap.json"), {"audience_types": [
        {"audience_type": t, "advertiser_size": report(sizes[t]), "overlap_size": report(overlap_sizes.get(t, 0))}
        for t in sorted(sizes)]})


# ---- the statistics


def overlap_entries(sizes: Sizes, overlaps: Sizes, min_overlap_size_in_statistics: int, noise: Optional[Noise],
                    hide_absolute_values_from_insights: bool) -> list[dict[str, Any]]:
    """The overlap statistics of each audience type, in type order: too
    small below the minimum size (on the true overlap), else the share and,
    unless hidden, the sizes, noised by `noise` when given."""
    entries = []
    for audience_type in sorted(sizes, key=type_order):
        size, overlap_size = sizes[audience_type], overlaps.get(audience_type, 0)
        entry: dict[str, Any] = {"audience_type": audience_type}
        if overlap_size < min_overlap_size_in_statistics:
            entry["too_small"] = True
        else:
            reported_size, reported_overlap = report_count(size, noise), report_count(overlap_size, noise)
            entry["too_small"] = False
            entry["overlap_share"] = round(share(reported_overlap, reported_size), 6)
            if not hide_absolute_values_from_insights:
                entry["audience_size"] = reported_size
                entry["overlap_size"] = reported_overlap
        entries.append(entry)
    return entries


def write_overlap_statistics(output_dir: str, sizes: Sizes, overlaps: Sizes, min_overlap_size_in_statistics: int,
                             add_noise: bool, hide_absolute_values_from_insights: bool) -> None:
    """overlap.json (the media insights rooms'): the statistics of every
    audience type, the minimum size and whether noise was added and
    absolute values hidden."""
    entries = overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, laplace_noise() if add_noise else None,
                              hide_absolute_values_from_insights)
    write_json(os.path.join(output_dir, "overlap.json"), {
        "audiences": entries, "min_overlap_size": min_overlap_size_in_statistics, "noise": bool(add_noise),
        "absolute_values_hidden": bool(hide_absolute_values_from_insights)})


def write_overlap_metadata(output_dir: str, sizes: Sizes, overlaps: Sizes, min_overlap_size_in_statistics: int,
                           add_noise: bool) -> None:
    """overlap.metadata.json (the audience builder's): per audience type its
    statistics (absolute values kept, for overlap_statistics to hide) and
    its "overlap_count", the reported overlap size (0 for an audience that
    is too small)."""
    entries = overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, laplace_noise() if add_noise else None,
                              False)
    write_json(os.path.join(output_dir, OVERLAP_METADATA), {
        "audiences": {e["audience_type"]: {"overlap_count": e.get("overlap_size", 0), "too_small": e["too_small"]}
                      for e in entries if e["audience_type"] is not None},
        "statistics": entries, "min_overlap_size": min_overlap_size_in_statistics, "noise": bool(add_noise)})


def write_overlap_statistics_view(output_dir: str, overlap_dir: str, hide_absolute_values_from_insights: bool) -> None:
    """overlap_statistics.json: the statistics of overlap.metadata.json; with
    hide_absolute_values_from_insights only the shares."""
    metadata = read_json_file(os.path.join(overlap_dir, OVERLAP_METADATA), "overlap")
    entries = metadata["statistics"]
    if hide_absolute_values_from_insights:
        entries = [{k: v for k, v in e.items() if k not in ("audience_size", "overlap_size")} for e in entries]
    write_json(os.path.join(output_dir, "overlap_statistics.json"), {
        "audiences": entries, "min_overlap_size": metadata["min_overlap_size"], "noise": metadata["noise"],
        "absolute_values_hidden": bool(hide_absolute_values_from_insights)})
