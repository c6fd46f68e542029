"""The publisher statistics of data labs, and the configuration file the
compiler writes into a data-lab room ("datalab_config.json") that names
their validated datasets.

The statistics tell a publisher whether the data lab can feed the media
rooms: how many users each dataset holds, how many remain once the datasets
are restricted to the users that carry segments (or embeddings), and how
segments and demographics are spread over them. They are computed in the
Spark session of the script where it opens one (only counts per value reach
the driver), else with pandas; both give the same figures, by the rules of
``rules.data_lab`` (the limits, the considered users, the published form).
"""
from __future__ import annotations

import dataclasses
import json
import logging
import os
from typing import TYPE_CHECKING, Any, Iterator, Mapping, Optional, Sequence, cast

from ..io import csv_leaf
from ..io.dataset_csv import read_csv_dataset
from ..io.spark import POSITION, file_location, with_position
from ..rules.data_lab import (DATASETS, NOT_AVAILABLE, considered_dataset, csv_width, limit_errors,
                              published_statistics, value_text)

if TYPE_CHECKING:
    import pandas as pd
    from pyspark.sql import Column, DataFrame, SparkSession

__all__ = ["DatasetConfig", "Config", "read_dataset", "statistics", "spark_statistics", "compute_statistics"]

logger = logging.getLogger("zv-media-vud")


@dataclasses.dataclass(frozen=True)
class DatasetConfig:
    """Where one validated dataset of the data lab is."""

    path: str


@dataclasses.dataclass(frozen=True)
class Config:
    """The datasets of one data lab; the users dataset is always there."""

    dataset_users: DatasetConfig
    dataset_segments: Optional[DatasetConfig] = None
    dataset_demographics: Optional[DatasetConfig] = None
    dataset_embeddings: Optional[DatasetConfig] = None

    @classmethod
    def from_json(cls, value: Any) -> Config:
        """The configuration of the JSON object `value` (the content of
        "datalab_config.json"); a missing users dataset or a dataset without
        a text path is refused."""
        if not isinstance(value, dict):
            raise ValueError("The data lab configuration must be a JSON object")
        fields = {}
        for key, _name, _columns in DATASETS:
            entry = value.get(key)
            if entry is None:
                continue
            if not isinstance(entry, dict) or not isinstance(entry.get("path"), str):
                raise ValueError(f"Dataset '{key}' of the data lab configuration needs a text 'path'")
            fields[key] = DatasetConfig(entry["path"])
        if "dataset_users" not in fields:
            raise ValueError("The data lab configuration has no users dataset")
        return cls(**fields)

    @classmethod
    def load(cls, path: str) -> Config:
        """The configuration in the file at `path`."""
        if not os.path.exists(path):
            raise FileNotFoundError("No data lab config provided")
        with open(path, encoding="utf-8") as f:
            return cls.from_json(json.load(f))

    def datasets(self) -> Iterator[tuple[str, str, tuple[str, ...]]]:
        """(statistics name, path, columns) of every present dataset."""
        for key, name, columns in DATASETS:
            entry = getattr(self, key)
            if entry is not None:
                yield name, entry.path, columns

    def input_files(self) -> list[str]:
        """The dataset paths: users, then embeddings, demographics and
        segments where present."""
        order = ("dataset_users", "dataset_embeddings", "dataset_demographics", "dataset_segments")
        return [entry.path for entry in (getattr(self, key) for key in order) if entry is not None]


def read_dataset(path: str, columns: Sequence[str]) -> pd.DataFrame:
    """A validated dataset (Parquet, or CSV for a path ending in .csv) with
    its columns named; columns without names are named by position. A CSV
    dataset is read by the rule of every leaf, as wide as its table (the
    embeddings as their first row), an empty field missing (None); a row
    without a user id holds no user and is left out."""
    # pandas is imported here: the package imports no data library at
    # import time.
    import pandas as pd

    if path.endswith(".csv"):
        frame = read_csv_dataset(path, tuple(columns))
    else:
        frame = pd.read_parquet(path)
    if not set(columns) <= set(frame.columns):
        names = list(columns)
        names += [f"e{k}" for k in range(len(frame.columns) - len(names))]
        frame.columns = names[: len(frame.columns)]
    return frame


def statistics(tables: Mapping[str, pd.DataFrame]) -> dict[str, Any]:
    """The statistics of the datasets in `tables` (statistics name to
    pandas DataFrame), for the scripts that open no Spark session."""
    import pandas as pd

    # A row without a user id holds no user and none of its values counts,
    # in a Parquet dataset as in a CSV one (read_dataset) and on Spark.
    tables = {name: frame[frame["user_id"].notna()] for name, frame in tables.items()}
    users = {name: pd.Index(frame["user_id"].unique()) for name, frame in tables.items()}
    everyone = pd.Index(pd.concat([pd.Series(ids) for ids in users.values()]).unique()) if users \
        else pd.Index([])
    considered_name = considered_dataset(users)
    considered = users[considered_name] if considered_name else pd.Index([])
    original = {name: len(ids) for name, ids in users.items()}
    original["all"] = len(everyone)
    filtered = {name: int(ids.isin(considered).sum()) for name, ids in users.items()}
    filtered["all"] = int(everyone.isin(considered).sum())
    demographics = tables.get("demographics")
    errors = limit_errors(
        tables["segments"]["segment"].nunique() if "segments" in tables else None,
        demographics["age"].dropna().nunique() if demographics is not None else None,
        demographics["gender"].dropna().nunique() if demographics is not None else None,
        len(tables["embeddings"].columns) - 2 if "embeddings" in tables else None,
        "matching" in tables)
    if errors:
        return published_statistics(errors, original, filtered)

    matchable = pd.Series(considered.isin(users["matching"]) if "matching" in users else False, index=considered)

    def buckets(keys: Any) -> dict[Any, tuple[int, int]]:
        """(users, matchable users) of the considered users by key."""
        grouped = pd.DataFrame({"key": keys, "matched": matchable}).groupby("key")["matched"].agg(["size", "sum"])
        return {k: (int(n), int(m)) for k, (n, m) in grouped.iterrows()}

    per_user = per_segment = distribution = None
    if "segments" in tables:
        segments = tables["segments"][tables["segments"]["user_id"].isin(considered)]
        counts = segments.groupby("user_id")["segment"].nunique()
        per_user = buckets(counts.reindex(considered, fill_value=0).astype(int))
        per_segment = segments.groupby("segment")["user_id"].nunique().to_dict()
    if demographics is not None:
        first = demographics.drop_duplicates("user_id").set_index("user_id").reindex(considered)
        distribution = buckets([f"{value_text(a)}||{value_text(g)}" for a, g in zip(first["age"], first["gender"])])
    return published_statistics(errors, original, filtered, per_user, per_segment, distribution, len(considered))


def _spark_dataset(spark: SparkSession, path: str, columns: Sequence[str]) -> DataFrame:
    """A validated dataset as a Spark frame with its columns named (as
    read_dataset names them) and the position of each row in the dataset
    (POSITION: file by file in name order, as pandas reads them)."""
    from pyspark.sql import functions as F

    if path.endswith(".csv"):
        csv_leaf.spark_check(spark, path)
        width = csv_width(tuple(columns), csv_leaf.first_width(path))
        frame = csv_leaf.spark_rows(spark, path, [f"_c{i}" for i in range(width)], checked=True)
        # By the rule of a row, as read_dataset reads it: an empty field is
        # missing (null).
        data = [F.col(c) for c in frame.columns if c != POSITION]
    else:
        frame = with_position(spark.read.parquet(path).select("*", *file_location()))
        data = [F.col(c) for c in frame.columns if c != POSITION]
    names = [c for c in frame.columns if c != POSITION]
    if not set(columns) <= set(names):
        names = list(columns) + [f"e{k}" for k in range(len(names) - len(columns))]
        names = names[: len(data)]
    return frame.select(*[d.alias(n) for d, n in zip(data, names)], POSITION)


def _spark_text(frame: DataFrame, column: str) -> Column:
    """The column as the statistics write a value (``rules.data_lab.value_text``)."""
    from pyspark.sql import functions as F
    from pyspark.sql.types import DoubleType, FloatType

    value = F.col(column)
    missing = value.isNull() | (value.cast("string") == "")
    if isinstance(frame.schema[column].dataType, (DoubleType, FloatType)):
        missing = missing | F.isnan(value)
    return F.when(missing, F.lit(NOT_AVAILABLE)).otherwise(value.cast("string"))


def spark_statistics(spark: SparkSession, config: Config) -> dict[str, Any]:
    """The statistics of the data lab `config` describes, computed in the
    Spark session: the same figures as `statistics`, with only per-value
    counts brought to the driver. The datasets are read once into one row
    per user (the datasets that hold it, its number of segments, its first
    demographics row) and a few aggregations of it."""
    from pyspark.sql import functions as F

    frames = {name: _spark_dataset(spark, path, columns) for name, path, columns in config.datasets()}
    names = list(frames)
    # The users dataset is always there, so some dataset is considered.
    considered_name = cast(str, considered_dataset(names))
    key_missing = f"{NOT_AVAILABLE}||{NOT_AVAILABLE}"
    parts = []
    for name, frame in frames.items():
        segment = F.col("segment") if name == "segments" else F.lit(None).cast("string")
        key, age, gender = (F.lit(None).cast("string"),) * 3
        if name == "demographics":
            key = F.concat(_spark_text(frame, "age"), F.lit("||"), _spark_text(frame, "gender"))
            age, gender = F.col("age").cast("string"), F.col("gender").cast("string")
        parts.append(frame.where(F.col("user_id").isNotNull()).select(
            "user_id", F.lit(name).alias("dataset"), segment.cast("string").alias("segment"), key.alias("key"),
            age.alias("age"), gender.alias("gender"), POSITION))
    rows = parts[0]
    for part in parts[1:]:
        rows = rows.unionByName(part)
    in_dataset = {name: F.max((F.col("dataset") == name).cast("int")) == 1 for name in names}
    users = rows.groupBy("user_id").agg(
        *[flag.alias(name) for name, flag in in_dataset.items()],
        F.countDistinct("segment").alias("_segments"),
        # The user's first demographics row in the dataset, as pandas keeps it.
        F.min_by("key", F.when(F.col("dataset") == "demographics", F.col(POSITION))).alias("_key")).cache()
    try:
        considered = F.col(considered_name)
        totals = users.agg(F.count(F.lit(1)).alias("all"), F.sum(considered.cast("long")).alias("all_filtered"),
                           *[F.sum(F.col(n).cast("long")).alias(n) for n in names],
                           *[F.sum((F.col(n) & considered).cast("long")).alias(n + "_filtered") for n in names]).first()
        original = {name: int(totals[name] or 0) for name in names}
        original["all"] = int(totals["all"])
        filtered = {name: int(totals[name + "_filtered"] or 0) for name in names}
        filtered["all"] = int(totals["all_filtered"] or 0)
        distinct = rows.agg(*[F.countDistinct(F.when(F.col("dataset") == dataset, F.col(column))).alias(column)
                              for dataset, column in (("segments", "segment"), ("demographics", "age"),
                                                      ("demographics", "gender"))]).first()
        errors = limit_errors(distinct["segment"] if "segments" in frames else None,
                         distinct["age"] if "demographics" in frames else None,
                         distinct["gender"] if "demographics" in frames else None,
                         len(frames["embeddings"].columns) - 3 if "embeddings" in frames else None,
                         "matching" in frames)
        if errors:
            return published_statistics(errors, original, filtered)
        matched = F.col("matching") if "matching" in frames else F.lit(False)
        # Users by (number of segments, demographics key): both distributions.
        groups = users.where(considered).groupBy("_segments", "_key").agg(
            F.count(F.lit(1)).alias("n"), F.sum(matched.cast("long")).alias("m")).collect()
        per_user: Optional[dict[int, tuple[int, int]]] = None
        per_segment: Optional[dict[str, int]] = None
        distribution: Optional[dict[str, tuple[int, int]]] = None
        if "segments" in frames:
            per_user = {}
            for r in groups:
                n, m = per_user.get(r["_segments"], (0, 0))
                per_user[r["_segments"]] = (n + r["n"], m + (r["m"] or 0))
            people = users.where(considered).select("user_id")
            per_segment = {r["segment"]: r["n"] for r in
                           rows.where((F.col("dataset") == "segments") & F.col("segment").isNotNull())
                           .join(people, "user_id", "left_semi").groupBy("segment")
                           .agg(F.countDistinct("user_id").alias("n")).collect()}
        if "demographics" in frames:
            distribution = {}
            for r in groups:
                key = r["_key"] if r["_key"] is not None else key_missing
                n, m = distribution.get(key, (0, 0))
                distribution[key] = (n + r["n"], m + (r["m"] or 0))
        return published_statistics(errors, original, filtered, per_user, per_segment, distribution,
                                    filtered[considered_name])
    finally:
        users.unpersist()


def compute_statistics(output_dir: str, session: Optional[SparkSession], config: Config) -> dict[str, Any]:
    """The statistics of the data lab `config` describes. `output_dir` is the
    container's output directory (the script writes the result there);
    `session` is the Spark session the script opened, where the statistics
    are computed, or None: then they are computed with pandas."""
    if session is not None:
        return spark_statistics(session, config)
    tables = {}
    for name, path, columns in config.datasets():
        logger.debug("reading dataset %s from %s", name, path)
        tables[name] = read_dataset(path, columns)
    return statistics(tables)
