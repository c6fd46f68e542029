"""The segment insights: for every audience whose overlap is large enough,
how its users are spread over the publisher's segments (and age and
gender), against the base of all users with segments.

Every count that is shown, or that a share is computed from, is published
by the rules of ``rules.publication``: once, noised when asked, rounded
where the room rounds; a value is shown only when its published count is
at least the minimum segment size; shares and affinities are those of the
published counts.

- The media insights and audience builder rooms (insights.json): the counts
  in the script's Spark session (`spark_insight_counts`) or in SQLite files
  (`sqlite_insight_counts`), written by `write_insights`.
- The lookalike rooms (segments.json and overlap.json of the audiences of
  the working database's "advertiser_users", counted with SQL in the files):
  `write_lookalike_insights`, after `prepare_advertiser_data` or
  `prepare_advertiser_data_for_created_audiences`.
"""
from __future__ import annotations

import itertools
import os
import tempfile
from typing import TYPE_CHECKING, Any, Iterator, Optional

from ..error import MediaVudError
from ..io import frames, sql, sqlite
from ..io.files import file_in, read_json, write_json
from ..rules.publication import (Publish, affinity, laplace_noise, published_counts, report_count, share,
                                 type_order)
from .overlap import advertiser_audiences, matched_users

if TYPE_CHECKING:
    import sqlite3

    import pandas as pd
    from pyspark.sql import SparkSession

__all__ = [
    "INSIGHTS_NEED_SEGMENTS", "InsightCounts", "spark_insight_counts", "sqlite_insight_counts", "write_insights",
    "prepare_advertiser_data", "prepare_advertiser_data_for_created_audiences", "prepare_flat_advertiser_data",
    "advertiser_users_of_audiences", "write_lookalike_insights", "MISSING", "LOOKALIKE_STATISTICS", "INSIGHTS_FILE",
]

INSIGHTS_NEED_SEGMENTS = "Computation of data insights requires segments information"

# (users with segments, their count per (dimension, value), the audience
# sizes among them, (audience type, dimension, value, count) rows).
InsightCounts = tuple[int, dict[tuple[str, Any], int], dict[Any, int], list[tuple[Any, str, Any, int]]]


# ---- the media insights and audience builder rooms


def spark_insight_counts(spark: SparkSession, segments_path: str, demographics_path: Optional[str],
                         overlap_path: str, drop_na_segments: bool) -> InsightCounts:
    """The insight counts of the Parquet tables, counted by Spark: only one
    count per (audience, dimension, value) reaches the driver."""
    from pyspark.sql import functions as F

    users = spark.read.parquet(segments_path).select("user_id").distinct().cache()
    dimensions = [spark.read.parquet(segments_path).select("user_id", F.lit("segment").alias("dimension"),
                                                            F.col("segment").alias("value"))]
    if demographics_path:
        demographics = spark.read.parquet(demographics_path)
        dimensions += [demographics.select("user_id", F.lit(c).alias("dimension"), F.col(c).alias("value"))
                       for c in ("age", "gender")]
    values = dimensions[0]
    for part in dimensions[1:]:
        values = values.unionByName(part)
    if drop_na_segments:
        # Only a missing value (or the empty text) is no value: a text of
        # blanks is one, as its table holds it, and no engine trims it.
        values = values.where(F.col("value").isNotNull() & (F.col("value") != ""))
    # Each joined frame serves two of the counts below: kept by Spark
    # (on its workers) until they are made.
    values = values.join(users, "user_id").distinct().cache()
    audience = spark.read.parquet(overlap_path).join(users, "user_id").select("user_id", "audience_type") \
        .distinct().cache()
    try:
        base_size = users.count()
        base = {(r["dimension"], r["value"]): r["count"]
                for r in values.groupBy("dimension", "value").count().collect()}
        audience_sizes = {r["audience_type"]: r["count"] for r in audience.groupBy("audience_type").count().collect()}
        counts = [(r["audience_type"], r["dimension"], r["value"], r["count"]) for r in
                  values.join(audience, "user_id").groupBy("audience_type", "dimension", "value").count().collect()]
    finally:
        for frame in (values, audience, users):
            frame.unpersist()
    return base_size, base, audience_sizes, counts


def sqlite_insight_counts(db_path: Optional[str], segments_path: str, demographics_path: Optional[str],
                          overlap_path: str, drop_na_segments: bool) -> InsightCounts:
    """The insight counts of the SQLite tables, as the Spark tables give them."""
    sqlite.require(segments=segments_path, overlap=overlap_path, demographics=demographics_path)
    with sqlite.working_db(db_path) as work:
        sqlite.attach(work, segments_path, "segments_db")
        sqlite.attach(work, overlap_path, "overlap_db")
        if demographics_path:
            sqlite.attach(work, demographics_path, "demographics_db")
        for table, column_types in sql.INSIGHT_TABLES.items():
            sqlite.create_table(work, table, column_types)
        work.execute(sql.INSIGHT_USERS)
        work.execute(sql.insight_values(bool(demographics_path), drop_na_segments))
        work.execute(sql.INSIGHT_AUDIENCE)
        sqlite.create_index(work, "insight_values", ["user_id"])
        sqlite.create_index(work, "insight_audience", ["user_id"])
        base_size = sqlite.scalar(work, sql.INSIGHT_BASE_SIZE)
        base = {(d, v): n for d, v, n in work.execute(sql.INSIGHT_BASE_COUNTS)}
        audience_sizes = dict(work.execute(sql.INSIGHT_AUDIENCE_SIZES).fetchall())
        counts = work.execute(sql.INSIGHT_COUNTS).fetchall()
    return base_size, base, audience_sizes, counts


def write_insights(output_dir: str, counts: InsightCounts, *, round_floats_to: int,
                   min_postmatch_postround_segment_size: int, min_overlap_size_in_statistics: int, add_noise: bool,
                   store_results_as_csv: bool, hide_absolute_values_from_insights: bool,
                   round_audience: Optional[Publish] = None, round_segment: Optional[Publish] = None) -> None:
    """insights.json (and insights.csv) from the insight counts: for every
    audience whose overlap with the users that have segments is at least
    min_overlap_size_in_statistics, every value that at least
    min_postmatch_postround_segment_size of its users have once noise is
    added and counts are rounded: the share of the audience that has it,
    the share of all users with segments that have it, and their ratio (the
    affinity), rounded to round_floats_to digits; with
    hide_absolute_values_from_insights the user counts are left out.
    round_audience and round_segment, when given, round the reported
    audience and segment counts after the noise: the shares are those of
    the noised counts, the minimum segment size applies to the rounded
    count. Every count that is shown, or that a share is computed from, is
    published by one rule: noised once (with add_noise), then rounded where
    a rounding is given."""
    base_size, base, audience_sizes, rows_of_counts = counts
    noise = laplace_noise() if add_noise else None
    audience_rounding: Publish = round_audience or (lambda n: n)
    segment_rounding: Publish = round_segment or (lambda n: n)
    # The base is published as the audiences are: noised counts, shares of them.
    published_base = published_counts(lambda n: report_count(n, noise))
    published_base_size = report_count(base_size, noise)
    by_audience: dict[Any, list[dict[str, Any]]] = {}
    for audience_type, dimension, value, count in rows_of_counts:
        by_audience.setdefault(audience_type, []).append({"dimension": dimension, "value": value, "count": count})
    result = []
    for audience_type in sorted(audience_sizes, key=type_order):
        size = audience_sizes[audience_type]
        entry: dict[str, Any] = {"audience_type": audience_type}
        if size < min_overlap_size_in_statistics:
            entry["too_small"] = True
            result.append(entry)
            continue
        noised_size = report_count(size, noise)
        reported_size = audience_rounding(noised_size)
        rows = []
        for r in sorted(by_audience.get(audience_type, []), key=lambda r: (r["dimension"], r["value"] or "")):
            noised_count = report_count(r["count"], noise)
            count = segment_rounding(noised_count)
            if count < min_postmatch_postround_segment_size:
                continue
            key = (r["dimension"], r["value"])
            audience_share = share(noised_count, noised_size)
            base_share = share(published_base(key, base[key]), published_base_size)
            row = {"dimension": r["dimension"], "value": r["value"],
                   "share_in_audience": round(audience_share, round_floats_to),
                   "share_in_base": round(base_share, round_floats_to),
                   "affinity": round(affinity(audience_share, base_share), round_floats_to)}
            if not hide_absolute_values_from_insights:
                row["users_in_audience"] = count
            rows.append(row)
        entry.update({"too_small": False, "insights": rows})
        if not hide_absolute_values_from_insights:
            entry["audience_size"] = reported_size
        result.append(entry)
    write_json(os.path.join(output_dir, "insights.json"), {"audiences": result})
    if store_results_as_csv:
        import csv

        with open(os.path.join(output_dir, "insights.csv"), "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(["audience_type", "dimension", "value", "share_in_audience", "share_in_base", "affinity"])
            for entry in result:
                for row in entry.get("insights", ()):
                    writer.writerow([entry["audience_type"], row["dimension"], row["value"],
                                     row["share_in_audience"], row["share_in_base"], row["affinity"]])


# ---- the lookalike rooms


def _write_advertiser_users(db: sqlite3.Connection, audiences: str, matching_path: Optional[str]) -> None:
    """The table advertiser_users of db: the matched publisher users of every
    advertiser audience of the table `audiences` (reach NULL)."""
    matched = matched_users(db, audiences, matching_path)
    frames.fill_table(db, "advertiser_users", f'SELECT "user_id", "audience_type", NULL FROM ({matched})')


def prepare_advertiser_data(db_path: str, audiences_path: Optional[str], matching_path: Optional[str]) -> None:
    """The working database's advertiser_users: the matched publisher users
    of every advertiser audience of audiences.db (reach NULL)."""
    with frames.database(db_path) as db:
        _write_advertiser_users(db, advertiser_audiences(db, audiences_path), matching_path)


def _user_chunks(path: str, audience_type: Any, reach: Any) -> Iterator[pd.DataFrame]:
    """The user ids of a user-list file, one a line (empty lines skipped),
    as frames of advertiser_users rows. A line is the id whole: an id may
    end in a character that is a blank to Python (a no-break space, say),
    which the leaf rule keeps as part of it."""
    import pandas as pd

    with open(path, encoding="utf-8") as f:
        while True:
            lines = list(itertools.islice(f, frames.CHUNK_ROWS))
            if not lines:
                return
            users = [user for user in (line.rstrip("\r\n") for line in lines) if user]
            yield pd.DataFrame({"user_id": pd.Series(users, dtype=object), "audience_type": audience_type,
                                "reach": reach})


def _shown_reach(reach: Any) -> Any:
    """The reach of an audience as its insights show it: None for the
    advertiser's own audiences (stored as -1), a whole reach as an integer,
    any other as the number it is."""
    if reach < 0:
        return None
    return int(reach) if float(reach).is_integer() else float(reach)


def prepare_advertiser_data_for_created_audiences(db_path: str, output_dir: str, created_audiences_dir: str,
                                                  created_audiences_config_path: str) -> None:
    """The working database's advertiser_users: the users of every created
    (activated) audience, with its type and reach, from the user lists of
    create_activated_audiences."""
    if not os.path.isfile(created_audiences_config_path):
        raise MediaVudError.from_safe("The created audiences are missing: no activated audience users were computed")
    created = read_json(created_audiences_config_path).get("activated_audiences") or []
    lists = []
    for audience in created:
        # The lists lie in the directory itself; a name that leads elsewhere
        # is refused.
        path = file_in(created_audiences_dir, audience.get("users_file"),
                       "A created audience names an invalid users file")
        if not os.path.isfile(path):
            raise MediaVudError.from_safe(
                f"The users file of the created audience {audience.get('audience_type')!r} is missing")
        # A list is filed under its reach as written (7.9 under 7.9).
        lists.append((path, audience["audience_type"], audience["reach"]))
    os.makedirs(output_dir, exist_ok=True)
    with frames.database(db_path) as db:
        frames.write_chunks(db, "advertiser_users", (chunk for path, audience_type, reach in lists
                                                     for chunk in _user_chunks(path, audience_type, reach)))


def prepare_flat_advertiser_data(db_path: str, output_dir: str, matching_path: Optional[str] = None,
                                 audiences_path: Optional[str] = None) -> None:
    """The flat lookalike rooms' working database: its "audiences" table,
    the advertiser's (matching_id, audience_type) pairs from audiences.db or
    from matching.db, which their insights map to the publisher's users."""
    os.makedirs(output_dir, exist_ok=True)
    with frames.database(db_path) as db:
        frames.fill_table(db, "audiences", f"SELECT * FROM {advertiser_audiences(db, audiences_path, matching_path)}")


def advertiser_users_of_audiences(db_path: str, matching_path: str) -> None:
    """The working database's advertiser_users from the audiences that
    prepare_flat_advertiser_data put there: their matching ids mapped to the
    publisher's users (reach NULL)."""
    frames.require_table(db_path, "audiences", "advertiser audiences")
    with frames.database(db_path) as db:
        _write_advertiser_users(db, '"main"."audiences"', matching_path)


# The rows counted of each aggregated column: (user_id, value) of a table.
_AGGREGATED = {"segment": ("segments", "segment"), "age": ("demographics", "age"),
               "gender": ("demographics", "gender")}


def _lookalike_counts(db: sqlite3.Connection, db_path: str, segments_path: str, relevant_users_path: str,
                      demographics_path: Optional[str], drop_na_segments: bool) -> tuple[
        int, dict[tuple[Any, Any], int], dict[str, dict[tuple[Any, Any], dict[Any, int]]], dict[str, dict[Any, int]]]:
    """(relevant users, users per (audience type, reach), per aggregated
    column the users per (audience type, reach) and value, and the relevant
    users per value), counted in the scratch database db; a missing value
    counts as MISSING, the advertiser's own audiences have the reach -1."""
    relevant = frames.attach(db, relevant_users_path, "relevant_users", "relevant users")
    audiences = frames.attach(db, db_path, "advertiser_users", "advertiser audiences")
    tables = {"segments": frames.attach(db, segments_path, "segments", "segments")}
    if demographics_path:
        tables["demographics"] = frames.attach(db, demographics_path, "demographics", "demographics")
    relevant_count = int(db.execute(f"SELECT COUNT(*) FROM {relevant}").fetchone()[0])
    in_relevant = f'"user_id" IN (SELECT "user_id" FROM {relevant})'
    db.execute(f'CREATE TABLE "users" AS SELECT DISTINCT "user_id", "audience_type", COALESCE("reach", -1) AS "reach" '
               f"FROM {audiences} WHERE {in_relevant}")
    db.execute('CREATE INDEX "users_user_id" ON "users" ("user_id")')
    sizes = {(t, r): int(n) for t, r, n in
             db.execute('SELECT "audience_type", "reach", COUNT(*) FROM "users" GROUP BY 1, 2')}
    counts: dict[str, dict[tuple[Any, Any], dict[Any, int]]] = {}
    addressable: dict[str, dict[Any, int]] = {}
    for column, (table, source) in _AGGREGATED.items():
        if table not in tables:
            continue
        present = f' AND "{source}" IS NOT NULL' if drop_na_segments else ""
        db.execute(f'CREATE TABLE "values_{column}" AS SELECT DISTINCT "user_id", "{source}" AS "value" '
                   f"FROM {tables[table]} WHERE {in_relevant}{present}")
        by_audience: dict[tuple[Any, Any], dict[Any, int]] = {}
        for t, r, value, n in db.execute(f'SELECT u."audience_type", u."reach", v."value", COUNT(*) '
                                         f'FROM "values_{column}" v JOIN "users" u ON u."user_id" = v."user_id" '
                                         "GROUP BY 1, 2, 3"):
            by_audience.setdefault((t, r), {})[MISSING if value is None else value] = int(n)
        counts[column] = by_audience
        addressable[column] = {MISSING if value is None else value: int(n) for value, n in
                               db.execute(f'SELECT "value", COUNT(*) FROM "values_{column}" GROUP BY 1')}
    return relevant_count, sizes, counts, addressable


# A missing value of an aggregated column, while grouping (shown as null).
MISSING = "\0missing"
LOOKALIKE_STATISTICS = ("affinity_ratio", "share_in_overlap", "share_in_addressable_audience",
                        "addressable_audience_size", "count_users_overlap")
INSIGHTS_FILE = "segments.json"


def write_lookalike_insights(*, db_path: str, output_dir: str, segments_path: Optional[str],
                             relevant_users_path: str, demographics_path: Optional[str], round_floats_to: int,
                             min_postmatch_postround_segment_size: int, min_overlap_size_in_statistics: int,
                             drop_na_segments: bool, store_results_as_csv: bool, report: Publish) -> None:
    """The segment (and age and gender) insights of every audience of the
    working database's advertiser_users: segments.json and overlap.json.

    The addressable audience is the publisher's relevant users; the overlap
    of an audience its relevant users. An audience whose true overlap is
    below min_overlap_size_in_statistics gets no aggregations. A value is
    shown when its published count in the overlap is at least
    min_postmatch_postround_segment_size; every published count is
    published once by `report` (rounded or noised), and the shares and
    affinities are computed from the published counts and rounded to
    round_floats_to digits. With drop_na_segments missing values are left
    out. With store_results_as_csv every row is also written to
    segments.csv.
    """
    if not segments_path or not os.path.isfile(segments_path):
        raise MediaVudError.from_safe(INSIGHTS_NEED_SEGMENTS)
    with tempfile.TemporaryDirectory(prefix="lookalike-insights-") as scratch, \
            frames.database(os.path.join(scratch, "counts.db")) as db:
        relevant_count, overlap_sizes, counts, addressable = _lookalike_counts(
            db, db_path, segments_path, relevant_users_path, demographics_path, drop_na_segments)
    addressable_total = report(relevant_count)
    published_base = published_counts(report)

    def rounded_share(part: float, whole: float) -> float:
        return round(share(part, whole), round_floats_to)

    audiences, overlap_report, csv_rows = [], [], []
    for (audience_type, reach), size in sorted(overlap_sizes.items()):
        too_small = size < min_overlap_size_in_statistics
        aggregations = []
        published_size = report(int(size))
        for column in counts:
            if too_small:
                break
            rows = []
            audience_counts = counts[column].get((audience_type, reach))
            if audience_counts is None:
                continue
            for value, count in sorted(audience_counts.items(), key=lambda kv: (kv[0] == MISSING, str(kv[0]))):
                published = report(int(count))
                if published < min_postmatch_postround_segment_size:
                    continue
                # A base count is published once, whichever audiences show it.
                in_base = published_base((column, value), addressable[column].get(value, 0))
                share_overlap = rounded_share(published, published_size)
                share_base = rounded_share(in_base, addressable_total)
                value_affinity = round(affinity(share(published, published_size), share(in_base, addressable_total)),
                                       round_floats_to)
                rows.append([None if value == MISSING else value, value_affinity, share_overlap, share_base, in_base,
                             published])
            if rows:
                aggregations.append({
                    "id": column, "aggregation": [{"column": column, "possible_values": [r[0] for r in rows]}],
                    "audience_type": audience_type, "columns": [column, *LOOKALIKE_STATISTICS], "rows": rows})
                csv_rows += [[audience_type, _shown_reach(reach), column, *r] for r in rows]
        shown_reach = _shown_reach(reach)
        audiences.append({"audience_type": audience_type, "reach": shown_reach, "aggregations": aggregations})
        entry: dict[str, Any] = {"audience_type": audience_type, "reach": shown_reach, "too_small": bool(too_small)}
        if not too_small:
            entry["overlap_size"] = published_size
        overlap_report.append(entry)
    os.makedirs(output_dir, exist_ok=True)
    write_json(os.path.join(output_dir, INSIGHTS_FILE), {"audiences": audiences})
    write_json(os.path.join(output_dir, "overlap.json"), {
        "audiences": overlap_report, "addressable_audience_size": addressable_total,
        "min_overlap_size": min_overlap_size_in_statistics})
    if store_results_as_csv:
        import csv

        with open(os.path.join(output_dir, "segments.csv"), "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(["audience_type", "reach", "aggregation", "value", *LOOKALIKE_STATISTICS])
            writer.writerows(csv_rows)
