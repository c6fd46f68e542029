"""The training data of the lookalike models: one row of features per
relevant user (the features of ``rules.features``), the seeds of every
audience (its relevant users), and training_data.json describing them.

- `spark_training_data`: Parquet tables in the script's Spark session
  (media insights versions 4 and 5); `spark_feature_table` is also the
  audience builder's (`write_spark_features`).
- `sqlite_training_data`: the SQLite files of media insights versions 0
  to 3 (the features of a user as a blob of 32-bit floats, built in batches
  of users).
- `pandas_training_data`: the lookalike rooms' Parquet files, built with
  pandas a chunk of users at a time from their SQLite files, with the
  embeddings per scope for the evaluations before the scopes are merged.

The seed audience size that the media insights reports carry follows the
release's rule (`seed_sizes`).
"""
from __future__ import annotations

import functools
import os
import tempfile
from typing import TYPE_CHECKING, Any, Callable, Iterator, Mapping, Optional, Sequence

from ..error import MediaVudError
from ..io import frames, ingestion, sql, sqlite
from ..io.files import read_json_file, write_json
from ..io.spark import write_parquet
from ..rules.features import (DEMOGRAPHIC_COLUMNS, MAX_DEMOGRAPHIC_LEVELS, MAX_SEGMENT_FEATURES,
                              TRAINING_NEEDS_FEATURES, Feature, demographic_features, demographic_levels,
                              embedding_features, segment_features)

if TYPE_CHECKING:
    import sqlite3

    import numpy as np
    import pandas as pd
    from pyspark.sql import DataFrame, SparkSession

    from ..releases import SeedAudienceSize

__all__ = [
    "TRAINING_DATA", "SEEDS", "TRAINING_DATA_INFO", "SCOPE_EMBEDDINGS", "FEATURE_BATCH_USERS", "seed_sizes",
    "write_training_data_info", "spark_feature_table", "spark_training_data", "write_spark_features",
    "training_sample", "spark_feature_columns", "feature_matrix", "EMBEDDING_AVERAGES", "read_spark_training_data", "sqlite_training_data", "pandas_training_data",
]

TRAINING_DATA = "training_data.parquet"
SEEDS = "seeds.parquet"
TRAINING_DATA_INFO = "training_data.json"
# The column of the Spark training data that holds the embedding averages
# (the features emb_0, emb_1, ... in their order) as one array: a table of
# a column per value does not scale to the widths a data lab allows.
EMBEDDING_AVERAGES = "embedding_averages"
_EMBEDDING_FEATURE = "emb_"
SCOPE_EMBEDDINGS = "scope_embeddings.parquet"
# Relevant users per feature batch of the SQLite training data (fewer with
# many features: sqlite.rows_per_batch).
FEATURE_BATCH_USERS = 100_000
# Relevant users per chunk of the lookalike rooms' training data, and the
# features (of wide embeddings) a chunk holds at most: fewer users then.
TRAINING_CHUNK_USERS = 50_000
TRAINING_CHUNK_VALUES = 10_000_000


def seed_sizes(rule: SeedAudienceSize, training_seeds: Mapping[Any, int],
               in_overlap: Mapping[Any, int]) -> dict[Any, int]:
    """The seed audience sizes that the training data and the reports carry:
    with the rule "with_features" the audience's seeds in the training data
    (its matched users with segments or embeddings), with "in_overlap" all
    users of the advertiser audience in the overlap."""
    if rule == "with_features":
        return dict(training_seeds)
    if rule == "in_overlap":
        return {t: in_overlap.get(t, n) for t, n in training_seeds.items()}
    raise MediaVudError(f"Unknown seed audience size rule {rule!r}")


def write_training_data_info(output_dir: str, described: list[Feature], training_seeds: Mapping[Any, int],
                             in_overlap: Mapping[Any, int], rule: SeedAudienceSize) -> None:
    """training_data.json: the features, the audiences' seed sizes (by the
    release's rule) and the numbers of their seeds in the training data."""
    write_json(os.path.join(output_dir, TRAINING_DATA_INFO), {
        "features": described, "seed_sizes": seed_sizes(rule, training_seeds, in_overlap),
        "training_seeds": training_seeds})


# ---- Spark


def _spark_segment_features(spark: SparkSession, segments_path: str) -> tuple[Optional[DataFrame], list[Feature]]:
    """(frame of user_id and a 0/1 column per top segment, or None without
    segments; the features)."""
    from pyspark.sql import functions as F

    segments = spark.read.parquet(segments_path).where(F.col("segment").isNotNull())
    top = [r["segment"] for r in segments.groupBy("segment").count()
           .orderBy(F.desc("count"), "segment").limit(MAX_SEGMENT_FEATURES).collect()]
    if not top:
        return None, []
    described = segment_features(top)
    names = [d["feature"] for d in described]
    mapping = F.create_map(*[x for i, s in enumerate(top) for x in (F.lit(s), F.lit(i))])
    indexed = segments.select("user_id", mapping[F.col("segment")].alias("i")).where(F.col("i").isNotNull())
    # One pivot: a column per top segment, 1.0 where the user has it (left
    # empty otherwise, and filled with 0 with the other features).
    frame = indexed.groupBy("user_id").pivot("i", list(range(len(top)))).agg(F.max(F.lit(1.0)))
    return frame.select("user_id", *[F.col(f"`{i}`").alias(n) for i, n in enumerate(names)]), described


def _spark_embedding_averages(spark: SparkSession, embeddings_path: str) -> tuple[DataFrame, int]:
    """(user_id and EMBEDDING_AVERAGES, the values per row): each user's
    embedding values averaged over its scopes, value by value (a value that
    no scope holds is null), from the ingested table's arrays
    (``ingestion.EMBEDDING``, whose width its metadata gives). A user's
    scopes are few: its arrays are gathered and averaged in one pass,
    however wide they are."""
    from pyspark.sql import functions as F

    embeddings = spark.read.parquet(embeddings_path)
    width = ingestion.spark_embedding_width(embeddings)
    gathered = embeddings.groupBy("user_id").agg(F.collect_list(ingestion.EMBEDDING).alias("_rows"))

    def average(i: Any) -> Any:
        held = F.filter(F.transform("_rows", lambda row: F.get(row, i)), lambda v: v.isNotNull())
        return F.when(F.size(held) > 0, F.aggregate(held, F.lit(0.0), lambda total, v: total + v) / F.size(held))

    values = F.transform(F.sequence(F.lit(0), F.lit(width - 1)), average) if width else \
        F.array_repeat(F.lit(0.0), 0)
    return gathered.select("user_id", values.alias(EMBEDDING_AVERAGES)), width


def spark_feature_table(spark: SparkSession, users: DataFrame, segments_path: Optional[str],
                        embeddings_path: Optional[str],
                        demographics_path: Optional[str]) -> tuple[DataFrame, list[Feature]]:
    """(frame, described features): one row per user of `users`, user_id and
    the numeric features of the given tables (any path may be None), 0 where
    a user has no value."""
    from pyspark.sql import functions as F

    described: list[Feature] = []
    frame = users
    if segments_path:
        segments, named = _spark_segment_features(spark, segments_path)
        if segments is not None:
            frame = frame.join(segments, "user_id", "left")
            described += named
    embedded = 0
    if embeddings_path:
        averages, embedded = _spark_embedding_averages(spark, embeddings_path)
        frame = frame.join(averages, "user_id", "left")
        described += embedding_features(f"e{i}" for i in range(embedded))
    if demographics_path:
        demographics = spark.read.parquet(demographics_path)
        for column in DEMOGRAPHIC_COLUMNS:
            levels = demographic_levels(r[column] for r in demographics.select(column).distinct().collect())
            for d in demographic_features(column, levels):
                demographics = demographics.withColumn(d["feature"], (F.col(column) == d[column]).cast("double"))
                described.append(d)
        frame = frame.join(demographics.drop("age", "gender"), "user_id", "left")
    features = [d["feature"] for d in described if "embedding" not in d]
    if not described:
        raise MediaVudError.from_safe(TRAINING_NEEDS_FEATURES)
    if embeddings_path:
        zeros = F.array_repeat(F.lit(0.0), embedded)
        frame = frame.withColumn(EMBEDDING_AVERAGES, F.coalesce(
            F.transform(EMBEDDING_AVERAGES, lambda v: F.coalesce(v, F.lit(0.0))), zeros))
    return frame.fillna(0.0, subset=features) if features else frame, described


def spark_training_data(spark: SparkSession, output_dir: str, relevant_users_path: str, overlap_path: str,
                        segments_path: Optional[str], embeddings_path: Optional[str],
                        demographics_path: Optional[str], rule: SeedAudienceSize) -> None:
    """training_data.parquet (user_id and the features of every relevant
    user), seeds.parquet (user_id, audience_type: the relevant users of each
    audience of the overlap) and training_data.json."""
    users = spark.read.parquet(relevant_users_path).select("user_id")
    frame, described = spark_feature_table(spark, users, segments_path, embeddings_path, demographics_path)
    write_parquet(frame, os.path.join(output_dir, TRAINING_DATA))
    overlap = spark.read.parquet(overlap_path)
    seeds = overlap.join(users, "user_id").select("user_id", "audience_type").distinct()
    write_parquet(seeds, os.path.join(output_dir, SEEDS))
    seeds = spark.read.parquet(os.path.join(output_dir, SEEDS))
    training_seeds = {r["audience_type"]: r["count"] for r in seeds.groupBy("audience_type").count().collect()}
    in_overlap = {r["audience_type"]: r["count"] for r in
                  overlap.select("user_id", "audience_type").distinct().groupBy("audience_type").count().collect()}
    write_training_data_info(output_dir, described, training_seeds, in_overlap, rule)


def write_spark_features(spark: SparkSession, output_dir: str, relevant_users_path: str,
                         segments_path: Optional[str], embeddings_path: Optional[str],
                         demographics_path: Optional[str]) -> None:
    """training_data.parquet (user_id and the features of every relevant
    user) and training_data.json (the features), without seeds: the
    audience builder's seeds come later, from the audience user list or the
    overlap."""
    users = spark.read.parquet(relevant_users_path).select("user_id")
    frame, described = spark_feature_table(spark, users, segments_path, embeddings_path, demographics_path)
    write_parquet(frame, os.path.join(output_dir, TRAINING_DATA))
    write_json(os.path.join(output_dir, TRAINING_DATA_INFO), {"features": described})


def _sample(frame: DataFrame, count: int, limit: int, seed: int) -> DataFrame:
    """A random sample of at most `limit` of the frame's `count` rows."""
    from pyspark.sql import functions as F

    if count <= limit:
        return frame
    return frame.sample(fraction=min(1.0, 1.2 * limit / count), seed=seed).orderBy(F.rand(seed)).limit(limit)


def training_sample(data: DataFrame, features: Sequence[str], audience_seeds: DataFrame, seed_size: int, total: int,
                    number: int, wanted_positives: int,
                    wanted_negatives: int) -> tuple[np.ndarray, np.ndarray, DataFrame, np.ndarray]:
    """(positives, negatives, others, sample ids) of an audience in the
    Spark session: the feature arrays of a sample of at most
    wanted_positives of its seeds and wanted_negatives of the other users
    (seeded by number), the frame of the users of `data` that are not
    seeds, and the user ids of the sample's rows (positives, then
    negatives). The sample is bounded by those sizes, not by the users."""
    import numpy as np

    positives = _sample(data.join(audience_seeds, "user_id"), seed_size, wanted_positives, number)
    others = data.join(audience_seeds, "user_id", "left_anti")
    negatives = _sample(others, total - seed_size, wanted_negatives, number + 1)
    positive_rows, negative_rows = (part.select("user_id", *spark_feature_columns(features)).toPandas()
                                    for part in (positives, negatives))
    return (feature_matrix(positive_rows, features), feature_matrix(negative_rows, features), others,
            np.concatenate([positive_rows["user_id"].to_numpy(), negative_rows["user_id"].to_numpy()]))


def spark_feature_columns(features: Sequence[str]) -> list[str]:
    """The columns of the Spark training data that hold `features`: a
    column each, but for the embedding averages (emb_0, emb_1, ...), which
    are one array (EMBEDDING_AVERAGES) in their order."""
    columns = [f for f in features if not f.startswith(_EMBEDDING_FEATURE)]
    return columns + [EMBEDDING_AVERAGES] if len(columns) < len(features) else columns


def feature_matrix(rows: pd.DataFrame, features: Sequence[str]) -> np.ndarray:
    """The float32 matrix (rows x `features`, in their order) of rows of the
    Spark training data's columns (`spark_feature_columns`). The embedding
    averages are consecutive features, as training_data.json lists them."""
    import numpy as np

    embedded = [i for i, f in enumerate(features) if f.startswith(_EMBEDDING_FEATURE)]
    if not embedded:
        return rows[list(features)].to_numpy(dtype=np.float32)
    # (spark_scores writes this out for the Spark workers.)
    first, last = embedded[0], embedded[-1] + 1
    averages: np.ndarray = np.zeros((len(rows), last - first), dtype=np.float32)
    for i, values in enumerate(rows[EMBEDDING_AVERAGES]):
        averages[i] = values
    return np.hstack([rows[list(features[:first])].to_numpy(dtype=np.float32), averages,
                      rows[list(features[last:])].to_numpy(dtype=np.float32)])


def read_spark_training_data(spark: SparkSession, training_data_dir_path: str) -> tuple[DataFrame, list[str]]:
    """(frame, feature names) of the training data in the directory."""
    info = read_json_file(os.path.join(training_data_dir_path, TRAINING_DATA_INFO), "training data")
    features = [d["feature"] for d in info["features"]]
    return spark.read.parquet(os.path.join(training_data_dir_path, TRAINING_DATA)), features


# ---- SQLite


def sqlite_training_data(output_dir: str, db_path: Optional[str], relevant_users_path: str, overlap_path: str,
                         embeddings_path: Optional[str], demographics_path: Optional[str],
                         segments_path: Optional[str], rule: SeedAudienceSize) -> None:
    """training_data.db (tables training_data and seeds) and
    training_data.json, from the SQLite tables."""
    import numpy as np

    sources = {"relevant_users": relevant_users_path, "overlap": overlap_path, "segments": segments_path,
               "embeddings": embeddings_path, "demographics": demographics_path}
    sqlite.require(**sources)
    with sqlite.working_db(db_path) as work:
        for table, source in sources.items():
            if source:
                sqlite.attach(work, source, table + "_db")
        described: list[Feature] = []
        top = 0
        embedding_width = 0
        levels: dict[str, dict[str, int]] = {}
        if segments_path:
            sqlite.create_table(work, "top_segments", sql.TABLES["top_segments"])
            work.execute(sql.TOP_SEGMENTS, (MAX_SEGMENT_FEATURES,))
            segments = [r[0] for r in work.execute(sql.TOP_SEGMENT_NAMES)]
            described += segment_features(segments)
            top = len(segments)
        if embeddings_path:
            embedding_width = ingestion.sqlite_embedding_width(work)
            described += embedding_features(f"e{i}" for i in range(embedding_width))
        if demographics_path:
            for column in DEMOGRAPHIC_COLUMNS:
                found = [r[0] for r in work.execute(sql.demographic_levels(column), (MAX_DEMOGRAPHIC_LEVELS,))]
                levels[column] = {level: len(described) + i for i, level in enumerate(found)}
                described += demographic_features(column, found)
        if not described:
            raise MediaVudError.from_safe(TRAINING_NEEDS_FEATURES)
        output = sqlite.new_table_file(output_dir, "training_data")
        try:
            sqlite.create_table(output, "seeds", sql.TABLES["seeds"])
            last = None
            batch_users = sqlite.rows_per_batch(len(described), rows=FEATURE_BATCH_USERS)
            while True:
                if last is None:
                    users = [r[0] for r in work.execute(sql.FIRST_USERS, (batch_users,))]
                else:
                    users = [r[0] for r in work.execute(sql.NEXT_USERS, (last, batch_users))]
                if not users:
                    break
                last = users[-1]
                span = (users[0], users[-1])
                index = {u: i for i, u in enumerate(users)}
                features: np.ndarray = np.zeros((len(users), len(described)), dtype="<f4")
                if top:
                    rows = [(index[u], p) for u, p in work.execute(sql.USER_SEGMENT_POSITIONS, span) if u in index]
                    if rows:
                        r, c = np.array(rows).T
                        features[r, c] = 1.0
                if embedding_width:
                    for user, averages in ingestion.sqlite_embedding_averages(work, *span, embedding_width):
                        i = index.get(user)
                        if i is not None:
                            features[i, top:top + embedding_width] = averages
                if levels:
                    for user, age, gender in work.execute(sql.USER_DEMOGRAPHICS, span):
                        i = index.get(user)
                        if i is None:
                            continue
                        for column, level in (("age", age), ("gender", gender)):
                            position = levels[column].get(level)
                            if position is not None:
                                features[i, position] = 1.0
                sqlite.insert_rows(output, "training_data", ["user_id", "features"],
                                   zip(users, (row.tobytes() for row in features)))
            sqlite.create_index(output, "training_data", ["user_id"])
            sqlite.attach(output, relevant_users_path, "relevant_users_db")
            sqlite.attach(output, overlap_path, "overlap_db")
            output.execute(sql.SEEDS)
            sqlite.create_index(output, "seeds", ["audience_type", "user_id"])
            training_seeds = dict(output.execute(sql.SEED_SIZES).fetchall())
            in_overlap = dict(output.execute(sql.OVERLAP_SEED_SIZES).fetchall())
        finally:
            output.close()
    write_training_data_info(output_dir, described, training_seeds, in_overlap, rule)


# ---- pandas (the lookalike rooms)


def _one_hot(users: pd.Index, frame: pd.DataFrame, column: str, codes_of: Mapping[Any, int],
             width: int) -> np.ndarray:
    """A float32 matrix (users x width) with a 1 where the user has the coded value."""
    import numpy as np

    matrix: np.ndarray = np.zeros((len(users), width), dtype=np.float32)
    rows = users.get_indexer(frame["user_id"])
    cols = frame[column].map(codes_of)
    keep = (rows >= 0) & cols.notna().to_numpy()
    matrix[rows[keep], cols[keep].astype(int).to_numpy()] = 1.0
    return matrix


def _one_hot_of(column: str, codes_of: Mapping[Any, int], users: pd.Index, frame: pd.DataFrame) -> np.ndarray:
    """The one-hot block of the coded values of `column` of a chunk of users."""
    return _one_hot(users, frame, column, codes_of, len(codes_of))


def _parquet_writer(path: str, columns: Sequence[tuple[str, Any]]) -> Any:
    """A Parquet file written a chunk of rows at a time (`write(frame)`),
    of the columns (name, Arrow type)."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    schema = pa.schema(list(columns))

    class Writer:
        def __init__(self) -> None:
            self.file = pq.ParquetWriter(path, schema)

        def write(self, frame: pd.DataFrame) -> None:
            self.file.write_table(pa.Table.from_pandas(frame, schema=schema, preserve_index=False)
                                  .replace_schema_metadata(None))

        def __enter__(self) -> Writer:
            return self

        def __exit__(self, *_: Any) -> None:
            self.file.close()

    return Writer()


def _embedding_values(rows: pd.DataFrame, values: Sequence[str]) -> pd.DataFrame:
    """The values of the blobs in the column "embedding" of `rows`, as
    float64 columns named `values`, on the rows' index."""
    import pandas as pd

    matrix = ingestion.embedding_matrix(list(rows["embedding"]), len(values))
    return pd.DataFrame(matrix, columns=list(values), index=rows.index)


def _user_spans(db: sqlite3.Connection, relevant: str, size: int) -> Iterator[pd.Index]:
    """The relevant users in order of their ids, `size` at a time."""
    import pandas as pd

    for rows in sqlite.batches(db, f'SELECT DISTINCT "user_id" FROM {relevant} ORDER BY "user_id"', size=size):
        yield pd.Index([r[0] for r in rows], name="user_id", dtype=object)


def _rows_of(db: sqlite3.Connection, table: str, columns: Sequence[str], users: pd.Index,
             where: str = "") -> pd.DataFrame:
    """The rows (`columns`) of the table whose user is in the range of
    `users`, by user and in the table's order."""
    import pandas as pd

    listed = ", ".join(f'"{c}"' for c in columns)
    cursor = db.execute(f'SELECT {listed} FROM {table} WHERE "user_id" BETWEEN ? AND ?{where} '
                        'ORDER BY "user_id", rowid', (users[0], users[-1]))
    return pd.DataFrame.from_records(cursor.fetchall(), columns=list(columns))


def pandas_training_data(output_dir: str, demographics_path: Optional[str], embeddings_path: Optional[str],
                         segments_path: Optional[str], relevant_users_path: str, overlap_path: str) -> None:
    """The lookalike training data, as the media insights rooms build it:
    training_data.parquet, one row per relevant user: user_id and the
    features; seeds.parquet: the relevant users of each audience of the
    overlap (which holds the matched users already);
    scope_embeddings.parquet: the embeddings per scope, for the evaluations
    before the scopes are merged; training_data.json: the features, scopes
    and seed sizes. The users are read and written TRAINING_CHUNK_USERS at
    a time, in order of their ids, from the SQLite files of the nodes
    before."""
    import numpy as np
    import pandas as pd
    import pyarrow as pa

    with tempfile.TemporaryDirectory(prefix="lookalike-training-") as scratch, \
            frames.database(os.path.join(scratch, "work.db")) as db:
        relevant = frames.attach(db, relevant_users_path, "relevant_users", "relevant users")
        # Per feature source: (table, its columns read, extra condition, the
        # block of features of a chunk of users from its rows).
        sources: list[tuple[str, list[str], str, Callable[[pd.Index, pd.DataFrame], np.ndarray]]] = []
        described: list[Feature] = []
        scopes: list[Any] = []
        values: list[str] = []
        embeddings = None
        if segments_path:
            segments = frames.attach(db, segments_path, "segments", "segments")
            top = [r[0] for r in db.execute(
                f'SELECT "segment" FROM {segments} WHERE "segment" IS NOT NULL GROUP BY "segment" '
                'ORDER BY COUNT(*) DESC, "segment" LIMIT ?', (MAX_SEGMENT_FEATURES,))]
            if top:
                codes = {s: i for i, s in enumerate(top)}
                sources.append((segments, ["user_id", "segment"], ' AND "segment" IS NOT NULL',
                                functools.partial(_one_hot_of, "segment", codes)))
                described += segment_features(top)
        if embeddings_path:
            embeddings = frames.attach(db, embeddings_path, "embeddings", "embeddings")
            width = ingestion.sqlite_embedding_width(db)
            values = [f"e{i}" for i in range(width)]
            scopes = [r[0] for r in db.execute(
                f'SELECT DISTINCT "scope" FROM {embeddings} WHERE "scope" IS NOT NULL ORDER BY "scope"')]

            def averages(users: pd.Index, rows: pd.DataFrame) -> np.ndarray:
                merged = _embedding_values(rows, values).groupby(rows["user_id"].to_numpy()).mean()
                return merged.reindex(users).fillna(0.0).to_numpy(dtype=np.float32)

            sources.append((embeddings, ["user_id", "scope", "embedding"], "", averages))
            described += embedding_features(values)
        if demographics_path:
            demographics = frames.attach(db, demographics_path, "demographics", "demographics")
            for column in DEMOGRAPHIC_COLUMNS:
                levels = demographic_levels(r[0] for r in db.execute(f'SELECT DISTINCT "{column}" FROM {demographics}'))
                if levels:
                    sources.append((demographics, ["user_id", column], "",
                                    functools.partial(_one_hot_of, column, {v: i for i, v in enumerate(levels)})))
                    described += demographic_features(column, levels)
        if not described:
            raise MediaVudError.from_safe(TRAINING_NEEDS_FEATURES)
        features = [d["feature"] for d in described]
        os.makedirs(output_dir, exist_ok=True)
        with _parquet_writer(os.path.join(output_dir, TRAINING_DATA),
                             [("user_id", pa.string())] + [(f, pa.float32()) for f in features]) as training:
            for users in _user_spans(db, relevant, sqlite.rows_per_batch(len(features), TRAINING_CHUNK_VALUES,
                                                                         TRAINING_CHUNK_USERS)):
                blocks = [block(users, _rows_of(db, table, columns, users, where))
                          for table, columns, where, block in sources]
                frame = pd.DataFrame(np.hstack(blocks), columns=features)
                frame.insert(0, "user_id", users.to_numpy())
                training.write(frame)
        if embeddings is not None:
            # The embeddings of the relevant users, per scope, in the table's
            # order, as columns e0, e1, ...
            with _parquet_writer(os.path.join(output_dir, SCOPE_EMBEDDINGS),
                                 [("user_id", pa.string()), ("scope", pa.string())]
                                 + [(v, pa.float64()) for v in values]) as scoped:
                for rows in sqlite.batches(db, f'SELECT "user_id", "scope", "embedding" FROM {embeddings} '
                                               f'WHERE "user_id" IN (SELECT "user_id" FROM {relevant}) ORDER BY rowid',
                                           size=sqlite.rows_per_batch(len(values), TRAINING_CHUNK_VALUES,
                                                                      TRAINING_CHUNK_USERS)):
                    frame = pd.DataFrame.from_records(rows, columns=["user_id", "scope", "embedding"])
                    scoped.write(pd.concat([frame[["user_id", "scope"]], _embedding_values(frame, values)], axis=1))
        overlap = frames.attach(db, overlap_path, "overlap", "overlap")
        seeds_query = (f'SELECT "user_id", "audience_type" FROM {overlap} '
                       f'WHERE "user_id" IN (SELECT "user_id" FROM {relevant}) '
                       'GROUP BY "user_id", "audience_type" ORDER BY MIN(rowid)')
        with _parquet_writer(os.path.join(output_dir, SEEDS),
                             [("user_id", pa.string()), ("audience_type", pa.string())]) as seeds:
            for rows in sqlite.batches(db, seeds_query, size=frames.CHUNK_ROWS):
                seeds.write(pd.DataFrame.from_records(rows, columns=["user_id", "audience_type"]))
        seed_sizes = {t: int(n) for t, n in db.execute(
            f'SELECT "audience_type", COUNT(*) FROM ({seeds_query}) WHERE "audience_type" IS NOT NULL '
            'GROUP BY "audience_type" ORDER BY "audience_type"')}
    write_json(os.path.join(output_dir, TRAINING_DATA_INFO), {
        "features": described, "scopes": scopes, "seed_sizes": seed_sizes})
