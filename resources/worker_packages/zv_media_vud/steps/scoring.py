"""The scoring of the publisher's users by the lookalike models: per
audience with enough seeds, the models of ``models`` are trained on a
bounded sample (its seeds and other users) and evaluated on a held-out
share; the first model type scores every user that is not a seed (the
sampled other users out of fold, by the models trained without them).

- `spark_score_audiences`: the media insights audiences in the script's
  Spark session; the sample (bounded by the sample sizes, not by the
  users) comes to the driver, the model goes to the Spark workers, which
  score the users (`spark_scores`). `spark_score_seed_audience` scores the
  audience builder's seed audience so.
- `sqlite_score_audiences`: the same from the SQLite training data (two
  passes: the samples, then every user to score).
- `pandas_score_audiences`: the lookalike rooms' scoring from their
  Parquet training data (the sample's rows, then a row group at a time),
  with the evaluations they ask for (``evaluation``).
"""
from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, Iterator, Mapping, Optional, Sequence

from ..error import MediaVudError
from ..io import sql, sqlite
from ..io.files import read_json, read_json_file, write_json
from ..io.spark import cut_rows, write_parquet
from ..rules.publication import reach_of_users, type_order
from . import models
from .evaluation import MODEL_EVALUATION, distance_to_embedding, jaccard
from .training import (EMBEDDING_AVERAGES, SCOPE_EMBEDDINGS, SEEDS, TRAINING_DATA, TRAINING_DATA_INFO,
                       read_spark_training_data, spark_feature_columns, training_sample)

if TYPE_CHECKING:
    import sqlite3

    import numpy as np
    import pandas as pd
    from pyspark.sql import DataFrame, SparkSession

__all__ = [
    "SCORED_USERS", "SCORED_AUDIENCES", "SEED_USERS", "SCORED_USERS_INFO", "REACH_LEVELS",
    "SCORING_BATCH", "training_info", "spark_scores", "skipped_audiences", "write_scoring",
    "spark_score_audiences", "sqlite_score_audiences", "spark_score_seed_audience", "pandas_score_audiences",
]

SCORED_USERS = "scored_users.parquet"
SCORED_AUDIENCES = "scored_audiences.json"
# The audience builder's scoring of its seed audience.
SEED_USERS = "seed_users.parquet"
SCORED_USERS_INFO = "scored_users.json"
# The reach levels (percent of the publisher's users) the audience
# builder's lookalike statistics describe.
REACH_LEVELS = (1, 2, 5, 10, 15, 20, 25, 30, 40, 50)
# Users scored at once by the pandas scoring.
SCORING_BATCH = 250_000


def training_info(training_data_dir_path: str, model_types: Sequence[Any]) -> dict[str, Any]:
    """training_data.json of the training data in the directory, for the
    scoring of `model_types` (safe errors without model types or training
    data)."""
    if not model_types:
        raise MediaVudError.from_safe("No model type to train")
    info_path = os.path.join(training_data_dir_path, TRAINING_DATA_INFO)
    if not os.path.isfile(info_path):
        raise MediaVudError.from_safe("The lookalike training data is missing")
    info: dict[str, Any] = read_json(info_path)
    return info


def spark_scores(frame: DataFrame, features: Sequence[str], model: Any, audience_type: Any,
                 sample_ids: Optional[np.ndarray] = None) -> DataFrame:
    """The users of `frame` scored by `model` on the Spark workers: a frame
    of user_id, audience_type and score. With an out-of-fold model and the
    user ids of its sample's rows, the sample's users are scored out of
    fold."""
    import numpy as np
    import pandas as pd
    from pyspark.sql import functions as F
    from pyspark.sql.types import DoubleType, StringType, StructField, StructType

    columns = ["user_id", *spark_feature_columns(features)]
    # The workers get the estimators themselves (their libraries are in the
    # workers' environment, the package is not): the whole model at -1,
    # fold k's model at k.
    by_fold = {-1: model}
    if isinstance(model, models.OutOfFold):
        by_fold = {-1: model.model}
        if sample_ids is not None:
            by_fold.update(enumerate(model.fold_models))
            folds = frame.sparkSession.createDataFrame(pd.DataFrame({"user_id": sample_ids, "_fold": model.fold_of}))
            frame = frame.join(F.broadcast(folds), "user_id", "left").fillna(-1, subset=["_fold"])
            columns.append("_fold")
    # The features' columns (`training.feature_matrix`, written out here: the
    # workers do not have the package): those before the embedding
    # averages, the averages' array, those after it.
    embedded = [i for i, f in enumerate(features) if f.startswith("emb_")]
    first, last = (embedded[0], embedded[-1] + 1) if embedded else (len(features), len(features))
    before, after = list(features[:first]), list(features[last:])

    def score(batches: Iterator[pd.DataFrame]) -> Iterator[pd.DataFrame]:
        for batch in batches:
            averages: np.ndarray = np.zeros((len(batch), last - first), dtype=np.float32)
            if last > first:
                for i, row in enumerate(batch[EMBEDDING_AVERAGES]):
                    averages[i] = row
            values = np.hstack([batch[before].to_numpy(dtype=np.float32), averages,
                                batch[after].to_numpy(dtype=np.float32)])
            fold_of = batch["_fold"].to_numpy() if "_fold" in batch else np.full(len(batch), -1)
            probabilities = np.zeros(len(batch))
            for fold, estimator in by_fold.items():
                rows = np.flatnonzero(fold_of == fold)
                if len(rows):
                    probabilities[rows] = estimator.predict_proba(values[rows])[:, 1]
            yield pd.DataFrame({"user_id": batch["user_id"], "audience_type": audience_type,
                                "score": probabilities.astype(float)})

    schema = StructType([StructField("user_id", StringType()), StructField("audience_type", StringType()),
                         StructField("score", DoubleType())])
    return frame.select(*columns).mapInPandas(score, schema)


def skipped_audiences(info: Mapping[str, Any], plan: Sequence[models.PlannedAudience],
                      model_types: Sequence[Any]) -> dict[str, list[dict[str, Any]]]:
    """The audiences of the training data that get no model (too few seeds
    or other users), as the scoring lists them: an entry per model type
    with the reason in the model evaluation (and so in the model-quality
    report), and one per audience beside the scored audiences."""
    planned = {entry[1] for entry in plan}
    audiences = [{"audience_type": t, "seed_size": info["seed_sizes"].get(t, n), "reason": models.TOO_FEW_TO_TRAIN}
                 for t, n in sorted(info["training_seeds"].items(), key=lambda item: type_order(item[0]))
                 if t not in planned]
    return {"audiences": audiences,
            "evaluations": [{"audience_type": a["audience_type"], "model_type": models.model_name(m),
                             "seed_size": a["seed_size"], "error": a["reason"]} for a in audiences for m in model_types]}


def write_scoring(output_dir: str, evaluations: list[dict[str, Any]], scored: list[dict[str, Any]],
                  store_scored_users: bool, info: Mapping[str, Any], plan: Sequence[models.PlannedAudience],
                  model_types: Sequence[Any]) -> None:
    """model_evaluation.json (the evaluations, then those of the skipped
    audiences) and, with store_scored_users, scored_audiences.json."""
    skipped = skipped_audiences(info, plan, model_types)
    write_json(os.path.join(output_dir, MODEL_EVALUATION), {"evaluations": evaluations + skipped["evaluations"]})
    if store_scored_users:
        write_json(os.path.join(output_dir, SCORED_AUDIENCES), {"audiences": scored,
                                                                "skipped": skipped["audiences"]})


# ---- Spark


def spark_score_audiences(spark: SparkSession, output_dir: str, training_data_dir_path: str, info: Mapping[str, Any],
                          model_types: Sequence[Any], with_curve: bool, store_scored_users: bool) -> None:
    """The models of every audience of the Parquet training data, their
    evaluations (model_evaluation.json) and, with store_scored_users, the
    scores (scored_users.parquet: user_id, audience_type, score) and
    scored_audiences.json."""
    from pyspark.sql import functions as F

    features = [d["feature"] for d in info["features"]]
    data = spark.read.parquet(os.path.join(training_data_dir_path, TRAINING_DATA))
    seeds = spark.read.parquet(os.path.join(training_data_dir_path, SEEDS))
    total = data.count()
    evaluations: list[dict[str, Any]] = []
    scored: list[dict[str, Any]] = []
    scored_path = os.path.join(output_dir, SCORED_USERS)
    plan = models.training_plan(info["training_seeds"], total)
    for number, audience_type, seed_count, wanted_positives, wanted_negatives in plan:
        seed_size = info["seed_sizes"][audience_type]
        audience_seeds = seeds.where(F.col("audience_type") == audience_type).select("user_id")
        positives, negatives, others, sample_ids = training_sample(
            data, features, audience_seeds, seed_count, total, number, wanted_positives, wanted_negatives)
        audience_models, audience_evaluations = models.train_audience(
            audience_type, seed_size, positives, negatives, model_types, with_curve, out_of_fold=store_scored_users)
        evaluations += audience_evaluations
        scored.append({"audience_type": audience_type, "seed_size": seed_size,
                       "model_type": models.model_name(model_types[0])})
        if store_scored_users:
            spark_scores(others, features, audience_models[0], audience_type, sample_ids).write \
                .mode("append" if len(scored) > 1 else "overwrite").parquet(scored_path)
    write_scoring(output_dir, evaluations, scored, store_scored_users, info, plan, model_types)


def spark_score_seed_audience(spark: SparkSession, output_dir: str, seed_audience_path: str,
                              training_data_dir_path: str, model_types: Sequence[Any], with_curve: bool,
                              store_scored_users: bool, users_metadata: str) -> None:
    """The audience builder's lookalike model of the seed audience (the
    user list of the audience creation node, described by its
    `users_metadata` file): each model type trained and evaluated
    (model_evaluation.json); with store_scored_users the first scores every
    relevant user (scored_users.parquet: user_id, audience_type = the seed's
    id, score; the sampled users, seeds included, out of fold), the seeds
    kept as seed_users.parquet and scored_users.json describing the scoring
    and the audience size at each of REACH_LEVELS."""
    for model_type in model_types:
        error = models.model_type_error(model_type)
        if error:
            raise MediaVudError.from_safe(error)
    seed_info = read_json_file(os.path.join(os.path.dirname(seed_audience_path), users_metadata), "seed audience")
    seed_ref = seed_info["target_ref"]
    data, features = read_spark_training_data(spark, training_data_dir_path)
    seeds_path = os.path.join(output_dir, SEED_USERS)
    write_parquet(spark.read.parquet(seed_audience_path).select("user_id").distinct()
                  .join(data.select("user_id"), "user_id", "left_semi"), seeds_path)
    seeds = spark.read.parquet(seeds_path)
    seed_size, total = seeds.count(), data.count()
    plan = models.training_plan({seed_ref: seed_size}, total)
    if not plan:
        raise MediaVudError.from_safe(
            f"The seed audience is too small to train a lookalike model: the training data holds {seed_size} of its "
            f"users and {total - seed_size} other users, and at least {models.MIN_CLASS_SIZE} of each are needed")
    number, _, _, wanted_positives, wanted_negatives = plan[0]
    positives, negatives, _others, sample_ids = training_sample(data, features, seeds, seed_size, total, number,
                                                                wanted_positives, wanted_negatives)
    seed_models, evaluations = models.train_audience(seed_ref, seed_size, positives, negatives, model_types,
                                                     with_curve, out_of_fold=store_scored_users)
    write_json(os.path.join(output_dir, MODEL_EVALUATION), {"evaluations": evaluations})
    if not store_scored_users:
        return
    scored_path = os.path.join(output_dir, SCORED_USERS)
    # The sampled users (seeds included) are scored out of fold.
    write_parquet(spark_scores(data, features, seed_models[0], seed_ref, sample_ids), scored_path)
    scored = spark.read.parquet(scored_path)
    # The lowest score of a level's users: that of its last user (the
    # best-scored first, ties by id); none for a level without users.
    users = [reach_of_users(total, level) for level in REACH_LEVELS]
    held = [n for n in users if n > 0]
    lowest = dict(zip(held, (row["score"] for row in cut_rows(scored, held, total)))) if held else {}
    levels = [{"reach": level, "users": n, "min_score": None if lowest.get(n) is None else float(lowest[n])}
              for level, n in zip(REACH_LEVELS, users)]
    write_json(os.path.join(output_dir, SCORED_USERS_INFO), {
        "seed_ref": seed_ref, "seed_size": seed_size, "publisher_users": total,
        "model_type": model_types[0].value, "auc": evaluations[0]["auc"], "reach_levels": levels})


# ---- SQLite


def _feature_batches(connection: sqlite3.Connection,
                     width: int) -> Iterator[tuple[np.ndarray, list[str], np.ndarray]]:
    """(row ids, user ids, feature matrix) of the training data, batch by batch."""
    import numpy as np

    for rows in sqlite.batches(connection, sql.TRAINING_FEATURES, size=sqlite.rows_per_batch(width)):
        row_ids = np.fromiter((r[0] for r in rows), dtype=np.int64, count=len(rows))
        matrix = np.frombuffer(b"".join(r[2] for r in rows), dtype="<f4").reshape(len(rows), width)
        yield row_ids, [r[1] for r in rows], matrix


def sqlite_score_audiences(output_dir: str, training_data_dir_path: str, info: Mapping[str, Any],
                           model_types: Sequence[Any], with_curve: bool, store_scored_users: bool) -> None:
    """The models of every audience of the SQLite training data, their
    evaluations (model_evaluation.json) and, with store_scored_users,
    scored_users.db and scored_audiences.json."""
    import numpy as np

    width = len(info["features"])
    path = sqlite.table_file(training_data_dir_path, "training_data")
    if not os.path.isfile(path):
        raise MediaVudError.from_safe("The lookalike training data is missing")
    with sqlite.attached(training_data=path) as connection:
        total = sqlite.scalar(connection, sql.TRAINING_ROWS)
        plan = models.training_plan(info["training_seeds"], total)
        every_row = np.fromiter((r[0] for r in connection.execute(sql.TRAINING_ROW_IDS)), dtype=np.int64)
        audiences: list[dict[str, Any]] = []
        for number, audience_type, _seed_count, wanted_positives, wanted_negatives in plan:
            seeds = np.fromiter((r[0] for r in connection.execute(sql.SEED_ROW_IDS, (audience_type,))),
                                dtype=np.int64)
            others = np.setdiff1d(every_row, seeds, assume_unique=True)
            rng = np.random.default_rng(models.SEED + number)
            positives = seeds if len(seeds) <= wanted_positives else \
                np.sort(rng.choice(seeds, wanted_positives, replace=False))
            negatives = others if len(others) <= wanted_negatives else \
                np.sort(rng.choice(others, wanted_negatives, replace=False))
            audiences.append({"audience_type": audience_type, "seed_size": info["seed_sizes"][audience_type],
                              "seeds": seeds,
                              "positives": positives, "negatives": negatives, "x": ([], [])})
        # One pass over the training data collects every audience's sample.
        if audiences:
            for row_ids, _users, matrix in _feature_batches(connection, width):
                for audience in audiences:
                    for part, rows in zip(audience["x"], (audience["positives"], audience["negatives"])):
                        part.append(matrix[np.isin(row_ids, rows, assume_unique=True)])
        evaluations: list[dict[str, Any]] = []
        scored: list[dict[str, Any]] = []
        for audience in audiences:
            positive_rows, negative_rows = (np.concatenate(p) if p else np.zeros((0, width), "<f4")
                                            for p in audience["x"])
            audience["models"], audience_evaluations = models.train_audience(
                audience["audience_type"], audience["seed_size"], positive_rows, negative_rows, model_types,
                with_curve, out_of_fold=store_scored_users)
            audience["x"] = None
            evaluations += audience_evaluations
            scored.append({"audience_type": audience["audience_type"], "seed_size": audience["seed_size"],
                           "model_type": models.model_name(model_types[0])})
        if store_scored_users:
            # The first model of each audience scores every user that is not
            # one of the audience's seeds, in a second pass; the sampled
            # other users out of fold.
            output = sqlite.new_table_file(output_dir, "scored_users")
            try:
                for row_ids, users, matrix in _feature_batches(connection, width):
                    for audience in audiences:
                        keep = ~np.isin(row_ids, audience["seeds"], assume_unique=True)
                        if not keep.any():
                            continue
                        model, negatives = audience["models"][0], audience["negatives"]
                        kept_rows = row_ids[keep]
                        folds = np.full(len(kept_rows), -1)
                        if len(negatives):
                            at = np.searchsorted(negatives, kept_rows).clip(0, len(negatives) - 1)
                            sampled = negatives[at] == kept_rows
                            folds[sampled] = model.fold_of[len(audience["positives"]) + at[sampled]]
                        scores = model.predict_proba(matrix[keep], folds)[:, 1].astype(float)
                        kept = [u for u, k in zip(users, keep) if k]
                        sqlite.insert_rows(output, "scored_users", ["user_id", "audience_type", "score"],
                                           zip(kept, [audience["audience_type"]] * len(kept), scores.tolist()))
                sqlite.create_index(output, "scored_users", ["audience_type", "score"])
            finally:
                output.close()
    write_scoring(output_dir, evaluations, scored, store_scored_users, info, plan, model_types)


# ---- pandas (the lookalike rooms)


def _sample_indices(rng: np.random.Generator, indices: np.ndarray, limit: int) -> np.ndarray:
    return indices if len(indices) <= limit else rng.choice(indices, size=limit, replace=False)


class _FeatureFile:
    """The feature matrix of training_data.parquet (users x features, in the
    file's order of users), read a row group at a time: the scoring holds a
    row group and the rows it asks for, never the whole matrix."""

    def __init__(self, path: str, features: Sequence[str]) -> None:
        import numpy as np
        import pyarrow.parquet as pq

        self.file = pq.ParquetFile(path)
        self.features = list(features)
        sizes = [self.file.metadata.row_group(g).num_rows for g in range(self.file.num_row_groups)]
        self.starts = np.concatenate([[0], np.cumsum(sizes, dtype=np.int64)])

    def users(self) -> Any:
        """The user ids of the rows, as one Arrow array (compact: no Python
        string per user)."""
        return self.file.read(columns=["user_id"]).column(0).combine_chunks()

    def _block(self, group: int, columns: Sequence[int]) -> np.ndarray:
        import numpy as np

        table = self.file.read_row_group(group, columns=[self.features[c] for c in columns])
        return np.column_stack([table.column(i).to_numpy(zero_copy_only=False) for i in range(len(columns))]) \
            .astype(np.float32, copy=False).reshape(table.num_rows, len(columns))

    def batches(self) -> Iterator[tuple[int, pd.Series, np.ndarray]]:
        """(first row, user ids, features) of each row group."""
        everything = range(len(self.features))
        for group in range(self.file.num_row_groups):
            users = self.file.read_row_group(group, columns=["user_id"]).column(0).to_pandas()
            yield int(self.starts[group]), users, self._block(group, everything)

    def rows(self, positions: np.ndarray, columns: Optional[Sequence[int]] = None) -> np.ndarray:
        """The features (`columns`, all when None) of the rows at
        `positions`, in their order."""
        import numpy as np

        columns = range(len(self.features)) if columns is None else columns
        positions = np.asarray(positions, dtype=np.int64)
        result: np.ndarray = np.zeros((len(positions), len(columns)), dtype=np.float32)
        groups = np.searchsorted(self.starts, positions, side="right") - 1
        for group in np.unique(groups):
            wanted = np.flatnonzero(groups == group)
            result[wanted] = self._block(int(group), columns)[positions[wanted] - self.starts[group]]
        return result

    def columns(self, columns: Sequence[int]) -> Optional[_FeatureColumns]:
        """The matrix of some feature columns, indexed by row positions (None
        without columns)."""
        return _FeatureColumns(self, columns) if columns else None


def _positions(users: Any, ids: Any) -> np.ndarray:
    """The row of each id among the (distinct) `users`, -1 for an id that
    is not one of them."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    found = pc.index_in(pa.array(ids, pa.string()), value_set=users)
    return found.fill_null(-1).to_numpy(zero_copy_only=False).astype(np.int64)


class _FeatureColumns:
    """Some columns of a _FeatureFile, as a matrix read by rows (`m[rows]`)."""

    def __init__(self, file: _FeatureFile, columns: Sequence[int]) -> None:
        self.file, self.selected = file, list(columns)

    def __getitem__(self, positions: np.ndarray) -> np.ndarray:
        return self.file.rows(positions, self.selected)


def pandas_score_audiences(output_dir: str, training_data_dir: str, pre: Sequence[str], post: Sequence[str],
                           model_type: str) -> None:
    """Trains the lookalike model (`model_type`) of every audience with
    enough seeds and scores the other relevant users.

    The model is trained, as in the media insights rooms, on the audience's
    seeds and a sample of the other users (at most models.MAX_POSITIVES and
    models.MAX_NEGATIVES: only the sample's rows are read) and evaluated on
    a held-out share; the other users are scored a row group of the
    training data at a time. scored_users.parquet: user_id, audience_type,
    score of every relevant user that is not a seed of the audience;
    scored_audiences.json: the scored audiences; model_evaluation.json: the
    evaluations `post` after the merge of the embedding scopes and `pre`
    per scope before it (``evaluation.EVALUATION_TYPES``)."""
    # The model libraries' worker threads wait for work without spinning:
    # a worker shares its cores, and spinning threads slow the training
    # down many times over when the cores are busy. Set before the OpenMP
    # runtime loads with the libraries.
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    import numpy as np
    import pandas as pd
    import pyarrow as pa
    import pyarrow.parquet as pq

    info_path = os.path.join(training_data_dir, TRAINING_DATA_INFO)
    if not os.path.isfile(info_path):
        raise MediaVudError.from_safe("The training data are missing: prepare_training_data has not run")
    info = read_json(info_path)
    features = [d["feature"] for d in info["features"]]
    data = _FeatureFile(os.path.join(training_data_dir, TRAINING_DATA), features)
    seeds = pd.read_parquet(os.path.join(training_data_dir, SEEDS))
    users = data.users()
    segment_columns = [i for i, d in enumerate(info["features"]) if "segment" in d]
    embedding_columns = [i for i, d in enumerate(info["features"]) if "embedding" in d]
    embedded = set(embedding_columns)
    base_columns = [i for i in range(len(features)) if i not in embedded]
    segment_matrix = data.columns(segment_columns)
    merged_embedding = data.columns(embedding_columns)
    scope_path = os.path.join(training_data_dir, SCOPE_EMBEDDINGS)
    by_scope: dict[str, tuple[np.ndarray, np.ndarray]] = {}
    if pre and info.get("scopes") and os.path.isfile(scope_path):
        from ..rules.features import embedding_value_columns

        values = embedding_value_columns(pq.read_schema(scope_path).names)
        wanted = set(info["scopes"])
        # One pass over the file, a row group at a time, each scope's rows
        # into its matrix (a wide file's columns are costly to read).
        scope_file = pq.ParquetFile(scope_path)
        for group in range(scope_file.num_row_groups):
            part = scope_file.read_row_group(group).to_pandas()
            for scope, rows_of_scope in part.groupby("scope", sort=True):
                if scope not in wanted:
                    continue
                if scope not in by_scope:
                    by_scope[scope] = (np.zeros((len(users), len(values)), dtype=np.float32),
                                       np.zeros(len(users), dtype=bool))
                embedding, has = by_scope[scope]
                rows = _positions(users, rows_of_scope["user_id"])
                embedding[rows] = rows_of_scope[values].to_numpy(dtype=np.float32)
                has[rows] = True
            del part
        by_scope = {scope: by_scope[scope] for scope in info["scopes"] if scope in by_scope}
    rng = np.random.default_rng(models.SEED)
    evaluations: list[dict[str, Any]] = []
    scored_audiences: list[dict[str, Any]] = []
    skipped: list[dict[str, Any]] = []
    total = len(users)
    os.makedirs(output_dir, exist_ok=True)
    scored_schema = pa.schema([("user_id", pa.string()), ("audience_type", pa.string()), ("score", pa.float64())])
    scored_file = pq.ParquetWriter(os.path.join(output_dir, SCORED_USERS), scored_schema)
    try:
        for audience_type, seed_users in sorted(seeds.groupby("audience_type")["user_id"]):
            seed_rows = np.unique(_positions(users, seed_users))
            seed_rows = seed_rows[seed_rows >= 0]
            is_seed: np.ndarray = np.zeros(total, dtype=bool)
            is_seed[seed_rows] = True
            candidate_rows = np.flatnonzero(~is_seed)
            sizes = models.sample_sizes(len(seed_rows), total)
            if sizes is None:
                skipped.append({"audience_type": audience_type, "seed_size": int(len(seed_rows)),
                                "reason": models.TOO_FEW_TO_TRAIN})
                continue
            positives = _sample_indices(rng, seed_rows, sizes[0])
            negatives = _sample_indices(rng, candidate_rows, sizes[1])
            sample = np.concatenate([positives, negatives])
            labels = np.concatenate([np.ones(len(positives), np.int32), np.zeros(len(negatives), np.int32)])
            x_sample = data.rows(sample)
            model, roc = models.train(model_type, x_sample, labels, out_of_fold=True)
            # The sampled other users are scored out of fold.
            fold: np.ndarray = np.full(total, -1, dtype=np.int8)
            fold[sample] = model.fold_of
            parts = []
            for start, batch_users, block in data.batches():
                rows = np.flatnonzero(~is_seed[start:start + len(block)])
                if not len(rows):
                    continue
                part_scores = model.predict_proba(block[rows], fold[start + rows])[:, 1].astype(float)
                parts.append(part_scores)
                scored_file.write_table(pa.table({
                    "user_id": pa.array(batch_users.to_numpy()[rows], pa.string()),
                    "audience_type": pa.array([audience_type] * len(rows), pa.string()),
                    "score": pa.array(part_scores, pa.float64())}, schema=scored_schema))
            scores = np.concatenate(parts) if parts else np.zeros(0)
            scored_audiences.append({"audience_type": audience_type, "seed_size": int(len(seed_rows)),
                                     "scored_users": int(len(candidate_rows)), "model_type": model_type})

            def evaluate(kind: str, embedding: Any, seed_part: np.ndarray, candidate_mask: np.ndarray,
                         roc_value: Any) -> Any:
                if kind == "ROC_CURVE":
                    return roc_value
                candidates = candidate_rows[candidate_mask]
                part_scores = scores[candidate_mask]
                if kind == "DISTANCE_TO_EMBEDDING":
                    return distance_to_embedding(embedding, seed_part, candidates, part_scores)
                return jaccard(segment_matrix, seed_part, candidates, part_scores, rng)  # type: ignore[arg-type]

            everyone: np.ndarray = np.ones(len(candidate_rows), dtype=bool)
            entry: dict[str, Any] = {
                "audience_type": audience_type, "model_type": model_type, "seed_size": int(len(seed_rows)),
                "post_scope_merge": {kind: evaluate(kind, merged_embedding, seed_rows, everyone, roc)
                                     for kind in post},
                "pre_scope_merge": []}
            for scope, (embedding, has) in sorted(by_scope.items()):
                scope_result: dict[str, Any] = {"scope": scope}
                in_scope = has[sample]
                scope_sample = sample[in_scope]
                scope_labels = labels[in_scope]
                scope_roc = None
                if "ROC_CURVE" in pre:
                    # The model of the scope alone: the features without the
                    # merged embeddings, with this scope's embedding values.
                    x_scope = np.hstack([x_sample[in_scope][:, base_columns], embedding[scope_sample]])
                    try:
                        scope_roc = models.train(model_type, x_scope, scope_labels, keep_model=False)[1]
                    except Exception as error:  # too few users of the scope in one class
                        if not getattr(error, "safe", False):
                            raise
                        scope_roc = {"available": False, "reason": str(error)}
                for kind in pre:
                    scope_result[kind] = evaluate(kind, embedding, seed_rows[has[seed_rows]], has[candidate_rows],
                                                  scope_roc)
                entry["pre_scope_merge"].append(scope_result)
            evaluations.append(entry)
    finally:
        scored_file.close()
    write_json(os.path.join(output_dir, SCORED_AUDIENCES), {"audiences": scored_audiences, "skipped": skipped})
    write_json(os.path.join(output_dir, MODEL_EVALUATION), {
        "pre_scope_merge": list(pre), "post_scope_merge": list(post), "evaluations": evaluations})
