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

import os
from typing import TYPE_CHECKING, Any, Callable, Mapping, Optional

from ..io import frames, sql, sqlite
from ..io.files import read_json_file, write_json
from ..io.spark import write_parquet
from ..rules.publication import Noise, laplace_noise, report_count, share, type_order

if TYPE_CHECKING:
    import pandas as pd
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
    """relevant_users.db at output_path: the users of the segments database
    and, when given, of the embeddings database."""
    import pandas as pd

    parts = [frames.read_table(segments_path, "segments", "segments", ["user_id"])]
    if embeddings_path:
        parts.append(frames.read_table(embeddings_path, "embeddings", "embeddings", ["user_id"]))
    users = pd.concat(parts, ignore_index=True).drop_duplicates().sort_values("user_id")
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    frames.write_table(output_path, "relevant_users", users)


def advertiser_audiences(audiences_path: Optional[str], matching_path: Optional[str] = None) -> pd.DataFrame:
    """The advertiser's audiences (matching_id, audience_type): audiences.db
    when given, else the audiences table that the flat rooms' matching.db
    holds with the matching."""
    return frames.read_table(audiences_path or matching_path, "audiences", "ingested audiences")


def matched_users(audiences: pd.DataFrame, matching_path: Optional[str]) -> pd.DataFrame:
    """(user_id, audience_type) of the publisher users whose matching id is in
    an advertiser audience."""
    matching = frames.read_table(matching_path, "matching", "ingested matching")
    return matching.merge(audiences, on="matching_id")[["user_id", "audience_type"]].drop_duplicates()


def _write_overlap(matched: pd.DataFrame, relevant: pd.DataFrame, overlap_db_path: str,
                   output_dir: str) -> pd.DataFrame:
    """The relevant matched users (user_id, audience_type), written at
    overlap_db_path."""
    overlap = matched.merge(relevant, on="user_id")
    os.makedirs(output_dir, exist_ok=True)
    frames.write_table(overlap_db_path, "overlap", overlap.sort_values(["audience_type", "user_id"]))
    return overlap


def write_lookalike_overlap(output_dir: str, overlap_db_path: str, relevant_users_path: str, audiences_path: str,
                            matching_path: str) -> None:
    """overlap.db (overlap_db_path): (user_id, audience_type) of the relevant
    publisher users in every advertiser audience; overlap.json: per audience
    the number of its matching ids, of its matched users and of those that
    are relevant (true counts: the node's output stays in the room)."""
    audiences = advertiser_audiences(audiences_path)
    matched = matched_users(audiences, matching_path)
    relevant = frames.read_table(relevant_users_path, "relevant_users", "relevant users")
    overlap = _write_overlap(matched, relevant, overlap_db_path, output_dir)
    sizes = audiences.groupby("audience_type")["matching_id"].nunique()
    matched_sizes = matched.groupby("audience_type").size()
    overlap_sizes = overlap.groupby("audience_type").size()
    write_json(os.path.join(output_dir, "overlap.json"), {"audiences": [
        {"audience_type": t, "audience_size": int(sizes[t]), "matched_users": int(matched_sizes.get(t, 0)),
         "overlap_size": int(overlap_sizes.get(t, 0))} for t in sorted(sizes.index)]})


def write_flat_overlap(db_path: str, report: Callable[[int], Any], *, relevant_users_path: str,
                       matching_path: str, output_dir: str, audiences_path: Optional[str] = None) -> None:
    """The flat lookalike rooms' overlap: overlap.db (db_path) as
    write_lookalike_overlap writes it, and overlap.json: per audience type
    its "audience_type", "advertiser_size" (matching ids) and
    "overlap_size", each count as `report` gives it."""
    audiences = advertiser_audiences(audiences_path, matching_path)
    relevant = frames.read_table(relevant_users_path, "relevant_users", "relevant users")
    overlap = _write_overlap(matched_users(audiences, matching_path), relevant, db_path, output_dir)
    sizes = audiences.groupby("audience_type")["matching_id"].nunique()
    overlap_sizes = overlap.groupby("audience_type").size()
    write_json(os.path.join(output_dir, "overlap.json"), {"audience_types": [
        {"audience_type": t, "advertiser_size": report(int(sizes[t])),
         "overlap_size": report(int(overlap_sizes.get(t, 0)))} for t in sorted(sizes.index)]})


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
