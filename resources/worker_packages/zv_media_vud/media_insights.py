"""The computations of media insights rooms, one function per enclave script.

The tables of a room, as the validated leaves hold them (CSV without a
header line, or the validated Parquet table of the advertiser):
- matching: user_id, matching_id (the publisher's users and their ids)
- segments: user_id, segment
- demographics: user_id, age, gender
- embeddings: user_id, scope, then one number per column
- audiences: matching_id, audience_type (the advertiser's audiences)

Versions that keep their intermediate tables as Parquet files (stated by
media_insights_release, the one module that differs between the archives of
the versions) do all table work in the Spark session the script hands over.
Versions that keep SQLite databases open no session; their table work is not
built yet and raises NotImplementedError without writing any output.
"""
import dataclasses
import enum
import json
import os
from typing import Optional

from .error import MediaVudError


class ModelType(enum.Enum):
    XGB = "XGB"
    LOGIT = "LOGIT"
    KNN = "KNN"


# The evaluation of the model-quality report: the ROC curve after the merge
# of the scopes only. Same shape as "modelEvaluation" of the room
# configuration.
MODEL_QUALITY_EVALUATION = {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}


@dataclasses.dataclass(frozen=True)
class RequestedAudience:
    """The audience that a user-list request names (requested_audience.json)."""

    audience_type: str
    activation_type: str
    reach: Optional[float] = None

    @classmethod
    def from_dict(cls, values):
        if not isinstance(values, dict):
            raise MediaVudError.from_safe("The requested audience is not a JSON object")
        for key in ("audience_type", "activation_type"):
            if not isinstance(values.get(key), str):
                raise MediaVudError.from_safe(f"The requested audience has no text {key!r}")
        reach = values.get("reach")
        if reach is not None and (isinstance(reach, bool) or not isinstance(reach, (int, float))):
            raise MediaVudError.from_safe("The requested audience's 'reach' is not a number")
        return cls(values["audience_type"], values["activation_type"], None if reach is None else float(reach))

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as f:
            try:
                values = json.load(f)
            except ValueError as error:
                raise MediaVudError.from_safe(f"The requested audience is not valid JSON: {error}") from error
        return cls.from_dict(values)



# Statistics: Laplace noise of this scale is added to every count a room
# reports when the script asks for noise; the minimum sizes are checked on
# the true counts, before any noise.
NOISE_SCALE = 2.0
# The most frequent segments that become features of the lookalike models.
MAX_SEGMENT_FEATURES = 200
TRAINING_DATA = "training_data.parquet"
SEEDS = "seeds.parquet"
TRAINING_DATA_INFO = "training_data.json"
SCORED_USERS = "scored_users.parquet"
MODEL_EVALUATION = "model_evaluation.json"
SCORED_AUDIENCES = "scored_audiences.json"


def _release():
    # The release part is in the media insights archives only: the package
    # tree is shared with the other media families' archives.
    from . import media_insights_release as release

    return release


def _not_built(name):
    release = _release()
    raise NotImplementedError(
        f"zv_media_vud.media_insights.{name} is not built yet in this worker package "
        f"(media insights compute {release.COMPUTE_VERSION}, tables kept as {release.INTERMEDIATE_FORMAT}); "
        "it does no work and writes no output"
    )


def _session(name, spark):
    """The session to work in; versions without one are not built yet."""
    if spark is None or _release().INTERMEDIATE_FORMAT != "parquet":
        _not_built(name)
    return spark


def _noise():
    import random

    generator = random.SystemRandom()
    # The difference of two exponential draws is Laplace distributed.
    return lambda: NOISE_SCALE * (generator.expovariate(1.0) - generator.expovariate(1.0))


def _report_count(count, noise):
    return max(0, int(round(count + noise()))) if noise else int(count)


def _write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, separators=(",", ":"), sort_keys=True)


def _read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _read_csv(spark, csv_path, columns):
    from pyspark.sql import functions as F
    from pyspark.sql.types import StringType, StructField, StructType

    schema = StructType([StructField(c, StringType(), True) for c in columns])
    frame = spark.read.csv(csv_path, schema=schema, header=False, mode="PERMISSIVE")
    # Ids are kept as given, without surrounding blanks; a row without a
    # user id identifies nobody and is dropped.
    frame = frame.select(*[F.trim(F.col(c)).alias(c) for c in columns])
    return frame.where(F.col(columns[0]).isNotNull() & (F.col(columns[0]) != ""))


def _write(frame, output_dir, name):
    frame.write.mode("overwrite").parquet(os.path.join(output_dir, name))


def ingest_demographics(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the demographics table at csv_path into output_dir."""
    spark = _session("ingest_demographics", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "age", "gender"]).dropDuplicates(["user_id"])
    _write(frame, output_dir, "demographics.parquet")


def ingest_segments(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the segments table at csv_path into output_dir."""
    spark = _session("ingest_segments", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "segment"]).dropDuplicates()
    _write(frame, output_dir, "segments.parquet")


def ingest_embeddings(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the embeddings table at csv_path into output_dir: user_id, scope
    and the numbers as e0, e1, ..."""
    spark = _session("ingest_embeddings", spark)
    _write(_read_embeddings(spark, csv_path), output_dir, "embeddings.parquet")


def _read_embeddings(spark, csv_path):
    from pyspark.sql import functions as F

    raw = spark.read.csv(csv_path, header=False, inferSchema=False)
    if len(raw.columns) < 3:
        raise MediaVudError.from_safe("The embeddings table needs a user id, a scope and at least one value per row")
    values = raw.columns[2:]
    frame = raw.select(F.trim(F.col(raw.columns[0])).alias("user_id"), F.trim(F.col(raw.columns[1])).alias("scope"),
                       *[F.col(c).cast("double").alias(f"e{i}") for i, c in enumerate(values)])
    frame = frame.where(F.col("user_id").isNotNull() & (F.col("user_id") != ""))
    return frame.dropDuplicates(["user_id", "scope"])


def ingest_audiences(*, output_dir, path, spark=None, temp_dir=None):
    """Reads the validated audiences table at path into output_dir."""
    from pyspark.sql import functions as F

    spark = _session("ingest_audiences", spark)
    frame = spark.read.parquet(path)
    missing = [c for c in ("matching_id", "audience_type") if c not in frame.columns]
    if missing:
        raise MediaVudError.from_safe(f"The audiences table has no column {missing[0]}")
    frame = frame.select(F.col("matching_id").cast("string"), F.col("audience_type").cast("string"))
    _write(frame.where(F.col("matching_id").isNotNull()).dropDuplicates(), output_dir, "audiences.parquet")


def ingest_matching(*, output_dir, csv_path=None, spark=None, temp_dir=None,
                    audiences_db_path=None, matching_csv_path=None):
    """Reads the matching table (csv_path, or matching_csv_path next to the
    audiences database audiences_db_path) into output_dir."""
    spark = _session("ingest_matching", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "matching_id"]).where("matching_id IS NOT NULL")
    _write(frame.dropDuplicates(), output_dir, "matching.parquet")


def compute_relevant_users(*, output_dir, segments_path, embeddings_path, temp_dir=None, spark=None,
                           db_path=None):
    """The users with segments or embeddings (either path may be None)."""
    spark = _session("compute_relevant_users", spark)
    parts = [spark.read.parquet(p).select("user_id") for p in (segments_path, embeddings_path) if p]
    if not parts:
        raise MediaVudError.from_safe("Computation of relevant users requires segments or embeddings")
    users = parts[0]
    for part in parts[1:]:
        users = users.unionByName(part)
    _write(users.distinct(), output_dir, "relevant_users.parquet")


def overlap_basic(*, audiences_path, matching_path, output_dir, min_overlap_size_in_statistics, add_noise,
                  hide_absolute_values_from_insights, temp_dir=None, spark=None):
    """The overlap of the audiences with the matching table and its
    statistics (overlap.json).

    overlap.parquet holds (user_id, audience_type) of every publisher user
    whose matching id is in an advertiser audience. overlap.json has, per
    audience type, the advertiser's audience size, the overlap size and the
    overlap's share of the audience; an audience whose overlap is smaller
    than min_overlap_size_in_statistics is listed as too small, without
    figures; with hide_absolute_values_from_insights only the share is given.
    """
    spark = _session("overlap_basic", spark)
    audiences = spark.read.parquet(audiences_path)
    sizes, overlaps = _overlap(spark, audiences, spark.read.parquet(matching_path), output_dir)
    entries = _overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, _noise() if add_noise else None,
                               hide_absolute_values_from_insights)
    _write_json(os.path.join(output_dir, "overlap.json"), {
        "audiences": entries, "min_overlap_size": min_overlap_size_in_statistics, "noise": bool(add_noise),
        "absolute_values_hidden": bool(hide_absolute_values_from_insights)})


def _overlap(spark, audiences, matching, output_dir):
    """Writes overlap.parquet (user_id, audience_type) of the publisher users
    whose matching id is in an advertiser audience; returns the audiences'
    sizes and overlap sizes by audience type."""
    from pyspark.sql import functions as F

    overlap = matching.join(audiences, "matching_id").select("user_id", "audience_type").distinct()
    _write(overlap, output_dir, "overlap.parquet")
    overlap = spark.read.parquet(os.path.join(output_dir, "overlap.parquet"))
    sizes = {r["audience_type"]: r["n"] for r in
             audiences.groupBy("audience_type").agg(F.countDistinct("matching_id").alias("n")).collect()}
    overlaps = {r["audience_type"]: r["n"] for r in overlap.groupBy("audience_type").count()
                .withColumnRenamed("count", "n").collect()}
    return sizes, overlaps


def _overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, noise, hide_absolute_values_from_insights):
    """The overlap statistics of each audience type, in type order."""
    entries = []
    for audience_type in sorted(sizes, key=lambda t: (t is None, t or "")):
        size, overlap_size = sizes[audience_type], overlaps.get(audience_type, 0)
        entry = {"audience_type": audience_type}
        if overlap_size < min_overlap_size_in_statistics:
            entry["too_small"] = True
        else:
            reported_size, reported_overlap = _report_count(size, noise), _report_count(overlap_size, noise)
            entry["too_small"] = False
            entry["overlap_share"] = round(min(1.0, reported_overlap / reported_size) if reported_size else 0.0, 6)
            if not hide_absolute_values_from_insights:
                entry["audience_size"] = reported_size
                entry["overlap_size"] = reported_overlap
        entries.append(entry)
    return entries


def _segment_features(spark, segments_path):
    from pyspark.sql import functions as F

    segments = spark.read.parquet(segments_path).where(F.col("segment").isNotNull())
    top = [r["segment"] for r in segments.groupBy("segment").count()
           .orderBy(F.desc("count"), "segment").limit(MAX_SEGMENT_FEATURES).collect()]
    names = [f"seg_{i}" for i in range(len(top))]
    if not top:
        return None, []
    mapping = F.create_map(*[x for i, s in enumerate(top) for x in (F.lit(s), F.lit(i))])
    indexed = segments.select("user_id", mapping[F.col("segment")].alias("i")).where(F.col("i").isNotNull())
    frame = indexed.groupBy("user_id").agg(
        *[F.max(F.when(F.col("i") == i, 1.0).otherwise(0.0)).alias(n) for i, n in enumerate(names)])
    return frame, [{"feature": n, "segment": s} for n, s in zip(names, top)]


def prepare_training_data(*, output_dir, relevant_users_path, overlap_path, matching_path, embeddings_path,
                          demographics_path, segments_path, overlap_statistics_path=None, temp_dir=None,
                          spark=None, db_path=None):
    """The lookalike training data (the feature tables may be None).

    training_data.parquet: one row per relevant user, user_id and numeric
    features (the most frequent segments as 0/1, the embedding values
    averaged over the scopes, the demographics one-hot); seeds.parquet: the
    relevant users of each audience (user_id, audience_type);
    training_data.json: the features and the audiences' seed sizes.
    """
    spark = _session("prepare_training_data", spark)
    users = spark.read.parquet(relevant_users_path).select("user_id")
    frame, described = _feature_table(spark, users, segments_path, embeddings_path, demographics_path)
    _write(frame, output_dir, TRAINING_DATA)
    seeds = spark.read.parquet(overlap_path).join(users, "user_id").select("user_id", "audience_type").distinct()
    _write(seeds, output_dir, SEEDS)
    seeds = spark.read.parquet(os.path.join(output_dir, SEEDS))
    seed_sizes = {r["audience_type"]: r["count"] for r in seeds.groupBy("audience_type").count().collect()}
    _write_json(os.path.join(output_dir, TRAINING_DATA_INFO), {
        "features": described, "seed_sizes": seed_sizes})


def _feature_table(spark, users, segments_path, embeddings_path, demographics_path):
    """(frame, described features): one row per user of `users`, user_id and
    the numeric features of the given tables (any path may be None)."""
    from pyspark.sql import functions as F

    described = []
    frame = users
    if segments_path:
        segments, named = _segment_features(spark, segments_path)
        if segments is not None:
            frame = frame.join(segments, "user_id", "left")
            described += named
    if embeddings_path:
        embeddings = spark.read.parquet(embeddings_path)
        values = [c for c in embeddings.columns if c.startswith("e") and c[1:].isdigit()]
        frame = frame.join(embeddings.groupBy("user_id").agg(*[F.avg(c).alias(f"emb_{c[1:]}") for c in values]),
                           "user_id", "left")
        described += [{"feature": f"emb_{c[1:]}", "embedding": int(c[1:])} for c in values]
    if demographics_path:
        demographics = spark.read.parquet(demographics_path)
        for column in ("age", "gender"):
            levels = sorted(r[column] for r in demographics.select(column).distinct().collect()
                            if r[column] is not None)[:50]
            for i, level in enumerate(levels):
                name = f"{column}_{i}"
                demographics = demographics.withColumn(name, (F.col(column) == level).cast("double"))
                described.append({"feature": name, column: level})
        frame = frame.join(demographics.drop("age", "gender"), "user_id", "left")
    features = [d["feature"] for d in described]
    if not features:
        raise MediaVudError.from_safe("Lookalike training requires segments, embeddings or demographics")
    return frame.fillna(0.0, subset=features), described


def _sample(frame, count, limit, seed):
    from pyspark.sql import functions as F

    if count <= limit:
        return frame
    return frame.sample(fraction=min(1.0, 1.2 * limit / count), seed=seed).orderBy(F.rand(seed)).limit(limit)


def _with_roc_curve(model_evaluation_config):
    """Whether the evaluation settings (a mapping of "preScopeMerge" and
    "postScopeMerge" lists, or a room configuration) ask for the ROC curve."""
    evaluation_settings = model_evaluation_config or {}
    if hasattr(evaluation_settings, "as_dict"):
        evaluation_settings = evaluation_settings.as_dict()
    return "ROC_CURVE" in (evaluation_settings.get("postScopeMerge") or []) + \
        (evaluation_settings.get("preScopeMerge") or [])


def _training_sample(data, features, audience_seeds, seed_size, total, number):
    """(features, labels, others): a bounded sample of the audience's seeds
    (label 1) and of the other users (label 0), as arrays, and the frame of
    the users that are not seeds."""
    import numpy as np
    import pandas as pd

    from . import _models

    positives = _sample(data.join(audience_seeds, "user_id"), seed_size, _models.MAX_POSITIVES, number)
    others = data.join(audience_seeds, "user_id", "left_anti")
    wanted = min(_models.MAX_NEGATIVES, _models.NEGATIVE_RATIO * min(seed_size, _models.MAX_POSITIVES))
    negatives = _sample(others, total - seed_size, wanted, number + 1)
    sample = pd.concat([positives.select(*features).toPandas().assign(_label=1),
                        negatives.select(*features).toPandas().assign(_label=0)], ignore_index=True)
    x = sample[features].to_numpy(dtype=np.float32)
    y = sample["_label"].to_numpy(dtype=np.int32)
    return x, y, others


def _train(model_type, x, y, with_curve):
    """(model, evaluation) of one model type; the ROC curve is kept only
    when asked for."""
    from . import _models

    model, evaluation = _models.train(model_type, x, y)
    if not with_curve:
        evaluation.pop("roc_curve")
    return model, evaluation


def _scores(frame, features, model, audience_type):
    """The users of `frame` scored by `model` on the Spark workers: a frame
    of user_id, audience_type and score."""
    import numpy as np
    import pandas as pd
    from pyspark.sql.types import DoubleType, StringType, StructField, StructType

    def score(batches):
        for batch in batches:
            values = batch[features].to_numpy(dtype=np.float32)
            yield pd.DataFrame({"user_id": batch["user_id"], "audience_type": audience_type,
                                "score": model.predict_proba(values)[:, 1].astype(float)})

    schema = StructType([StructField("user_id", StringType()), StructField("audience_type", StringType()),
                         StructField("score", DoubleType())])
    return frame.select("user_id", *features).mapInPandas(score, schema)


def score_users(*, output_dir, training_data_dir_path, model_evaluation_config, model_types, store_scored_users,
                spark=None):
    """Trains the models of model_types and scores the users.

    For every audience with enough seed users each model type is trained
    and evaluated (model_evaluation.json: AUC and, when the evaluation
    settings ask for "ROC_CURVE", the ROC curve on held-out users). With
    store_scored_users the first model type scores every relevant user that
    is not a seed of the audience (scored_users.parquet: user_id,
    audience_type, score) and scored_audiences.json lists the audiences.
    """
    from pyspark.sql import functions as F

    from . import _models

    spark = _session("score_users", spark)
    if not model_types:
        raise MediaVudError.from_safe("No model type to train")
    info = _read_json(os.path.join(training_data_dir_path, TRAINING_DATA_INFO))
    features = [d["feature"] for d in info["features"]]
    data = spark.read.parquet(os.path.join(training_data_dir_path, TRAINING_DATA))
    seeds = spark.read.parquet(os.path.join(training_data_dir_path, SEEDS))
    total = data.count()
    with_curve = _with_roc_curve(model_evaluation_config)
    evaluations, scored = [], []
    scored_path = os.path.join(output_dir, SCORED_USERS)
    for number, (audience_type, seed_size) in enumerate(sorted(info["seed_sizes"].items())):
        if seed_size < _models.MIN_CLASS_SIZE or total - seed_size < _models.MIN_CLASS_SIZE:
            continue
        audience_seeds = seeds.where(F.col("audience_type") == audience_type).select("user_id")
        x, y, others = _training_sample(data, features, audience_seeds, seed_size, total, number)
        models = []
        for model_type in model_types:
            model, evaluation = _train(model_type, x, y, with_curve)
            evaluations.append({"audience_type": audience_type, "model_type": getattr(model_type, "value", model_type),
                                "seed_size": seed_size, **evaluation})
            models.append(model)
        scored.append({"audience_type": audience_type, "seed_size": seed_size,
                       "model_type": getattr(model_types[0], "value", model_types[0])})
        if store_scored_users:
            _scores(others, features, models[0], audience_type).write \
                .mode("append" if len(scored) > 1 else "overwrite").parquet(scored_path)
    _write_json(os.path.join(output_dir, MODEL_EVALUATION), {"evaluations": evaluations})
    if store_scored_users:
        _write_json(os.path.join(output_dir, SCORED_AUDIENCES), {"audiences": scored})


def compute_data_insights(*, output_dir, segments_path, demographics_path, overlap_path, audiences_path,
                          matching_path, relevant_users_path, round_floats_to, min_postmatch_postround_segment_size,
                          min_overlap_size_in_statistics, add_noise, drop_na_segments, store_results_as_csv,
                          hide_absolute_values_from_insights, temp_dir=None, spark=None, db_path=None):
    """The segment insights of the overlapping audiences (insights.json).

    For every audience whose overlap with the users that have segments is at
    least min_overlap_size_in_statistics, and every segment (and age and
    gender value, when demographics are given) that at least
    min_postmatch_postround_segment_size of its users have once noise is
    added and counts are rounded: the share of the audience that has it,
    the share of all users with segments that have it, and their ratio (the
    affinity). Shares are rounded to round_floats_to digits; with
    hide_absolute_values_from_insights the user counts are left out; with
    drop_na_segments empty or missing values are left out.
    """
    spark = _session("compute_data_insights", spark)
    result = _insights(spark, segments_path, demographics_path, overlap_path, round_floats_to,
                       min_postmatch_postround_segment_size, min_overlap_size_in_statistics,
                       _noise() if add_noise else None, drop_na_segments, hide_absolute_values_from_insights)
    _write_json(os.path.join(output_dir, "insights.json"), {"audiences": result})
    if store_results_as_csv:
        _write_insights_csv(os.path.join(output_dir, "insights.csv"), result)


def _write_insights_csv(path, result):
    import csv

    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["audience_type", "dimension", "value", "share_in_audience", "share_in_base", "affinity"])
        for entry in result:
            for row in entry.get("insights", ()):
                writer.writerow([entry["audience_type"], row["dimension"], row["value"],
                                 row["share_in_audience"], row["share_in_base"], row["affinity"]])


def _insights(spark, segments_path, demographics_path, overlap_path, round_floats_to, min_segment_size,
              min_overlap_size, noise, drop_na_segments, hide_absolute_values, round_audience=None,
              round_segment=None):
    """The insights entries of every audience type of the overlap (see
    compute_data_insights); round_audience and round_segment, when given,
    round the reported audience and segment counts after the noise (the
    shares are those of the noised counts, the minimum segment size applies
    to the rounded count)."""
    from pyspark.sql import functions as F

    round_audience = round_audience or (lambda n: n)
    round_segment = round_segment or (lambda n: n)
    users = spark.read.parquet(segments_path).select("user_id").distinct()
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
        values = values.where(F.col("value").isNotNull() & (F.trim(F.col("value")) != ""))
    values = values.join(users, "user_id").distinct()
    audience = spark.read.parquet(overlap_path).join(users, "user_id").select("user_id", "audience_type").distinct()
    base_size = users.count()
    base = {(r["dimension"], r["value"]): r["count"] for r in values.groupBy("dimension", "value").count().collect()}
    audience_sizes = {r["audience_type"]: r["count"] for r in audience.groupBy("audience_type").count().collect()}
    counts = values.join(audience, "user_id").groupBy("audience_type", "dimension", "value").count().collect()
    by_audience = {}
    for r in counts:
        by_audience.setdefault(r["audience_type"], []).append(r)
    result = []
    for audience_type in sorted(audience_sizes, key=lambda t: (t is None, t or "")):
        size = audience_sizes[audience_type]
        entry = {"audience_type": audience_type}
        if size < min_overlap_size:
            entry["too_small"] = True
            result.append(entry)
            continue
        noised_size = _report_count(size, noise)
        reported_size = round_audience(noised_size)
        rows = []
        for r in sorted(by_audience.get(audience_type, []), key=lambda r: (r["dimension"], r["value"] or "")):
            noised_count = _report_count(r["count"], noise)
            count = round_segment(noised_count)
            if count < min_segment_size:
                continue
            base_count = base[(r["dimension"], r["value"])]
            share = min(1.0, noised_count / noised_size) if noised_size else 0.0
            base_share = base_count / base_size
            row = {"dimension": r["dimension"], "value": r["value"],
                   "share_in_audience": round(share, round_floats_to),
                   "share_in_base": round(base_share, round_floats_to),
                   "affinity": round(share / base_share, round_floats_to)}
            if not hide_absolute_values:
                row["users_in_audience"] = count
            rows.append(row)
        entry.update({"too_small": False, "insights": rows})
        if not hide_absolute_values:
            entry["audience_size"] = reported_size
        result.append(entry)
    return result


def compute_available_audiences(*, scored_users_dir, overlap_path, matching_path, enable_lookalike,
                                enable_retargeting, enable_exclusion_targeting, output_dir, temp_dir=None,
                                spark=None):
    """available_audiences.json: the audiences the advertiser can activate:
    for retargeting and exclusion targeting those that overlap the
    publisher's users, for lookalike targeting those that were scored."""
    spark = _session("compute_available_audiences", spark)
    available = {"retarget": [], "exclusion_targeting": [], "lookalike": []}
    if (enable_retargeting or enable_exclusion_targeting) and overlap_path:
        overlapping = sorted(r["audience_type"] for r in spark.read.parquet(overlap_path)
                             .select("audience_type").distinct().collect() if r["audience_type"] is not None)
        if enable_retargeting:
            available["retarget"] = overlapping
        if enable_exclusion_targeting:
            available["exclusion_targeting"] = overlapping
    if enable_lookalike and scored_users_dir:
        path = os.path.join(scored_users_dir, SCORED_AUDIENCES)
        if os.path.exists(path):
            available["lookalike"] = sorted(a["audience_type"] for a in _read_json(path)["audiences"])
    _write_json(os.path.join(output_dir, "available_audiences.json"), {"available_audiences": available})


def _activated(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    try:
        value = _read_json(path)
    except ValueError as error:
        raise MediaVudError.from_safe("The activated audiences file is not valid JSON") from error
    audiences = value.get("activated_audiences") if isinstance(value, dict) else None
    if not isinstance(audiences, list):
        raise MediaVudError.from_safe("The activated audiences file has no list 'activated_audiences'")
    return audiences


def _reach_share(reach):
    if reach is None or not 0 < float(reach) <= 100:
        raise MediaVudError.from_safe("The reach of a lookalike audience must be a percentage above 0 and at most 100")
    return float(reach) / 100.0


def create_activated_audiences(*, output_dir, scored_users_dir, activated_audiences_path, spark=None):
    """The users of every activated lookalike audience
    (activated_audience_users.json): the best-scored share `reach` percent
    of the scored users of its audience."""
    import math

    from pyspark.sql import functions as F

    spark = _session("create_activated_audiences", spark)
    scored_path = os.path.join(scored_users_dir, SCORED_USERS)
    result = []
    for audience in _activated(activated_audiences_path):
        if audience.get("activation_type") != "lookalike":
            continue
        share = _reach_share(audience.get("reach"))
        users = []
        if os.path.exists(scored_path):
            scored = spark.read.parquet(scored_path).where(F.col("audience_type") == audience["audience_type"])
            wanted = math.ceil(scored.count() * share)
            users = sorted(r["user_id"] for r in scored.orderBy(F.desc("score"), "user_id").limit(wanted).collect())
        result.append({"audience_type": audience["audience_type"], "reach": audience["reach"], "users": users})
    _write_json(os.path.join(output_dir, "activated_audience_users.json"), {"activated_audiences": result})


def retrieve_model_quality_report(*, output_dir, scored_users_dir):
    """The model-quality report of the evaluated models
    (model_quality_report.json): per audience and model type, its seed
    size, AUC and ROC curve."""
    if _release().INTERMEDIATE_FORMAT != "parquet":
        _not_built("retrieve_model_quality_report")
    path = os.path.join(scored_users_dir, MODEL_EVALUATION)
    if not os.path.exists(path):
        raise MediaVudError.from_safe("No model evaluation to report on")
    _write_json(os.path.join(output_dir, "model_quality_report.json"), _quality_report(_read_json(path)["evaluations"]))


def _quality_report(evaluations):
    """The report of model evaluations: per audience, its seed size and the
    models' AUC and ROC curve (or why a model was not evaluated)."""
    report = {}
    for e in evaluations:
        report.setdefault(e["audience_type"], {"audience_type": e["audience_type"], "seed_size": e["seed_size"],
                                               "models": []})["models"].append(
            {k: e[k] for k in ("model_type", "auc", "roc_curve", "error") if k in e})
    return {"audiences": [report[k] for k in sorted(report)]}


def get_activated_audience(*, requested_audience, activated_audiences_path, lookalike_audiences_dir,
                           lookalike_audience_users_file, output_csv_path, output_dir, require_is_published,
                           overlap_path=None, matching_path=None, overlap_db_path=None, matching_db_path=None,
                           temp_dir=None, spark=None):
    """The users of the requested audience, one id per line, in
    output_csv_path: for retargeting the matched users of the audience, for
    exclusion targeting the publisher's other users, for a lookalike
    audience its activated users."""
    from pyspark.sql import functions as F

    spark = _session("get_activated_audience", spark)
    wanted = requested_audience
    found = None
    for audience in _activated(activated_audiences_path):
        if audience.get("audience_type") == wanted.audience_type and \
                audience.get("activation_type") == wanted.activation_type and \
                (wanted.activation_type != "lookalike" or wanted.reach is None
                 or float(audience.get("reach") or 0) == wanted.reach):
            found = audience
            break
    if found is None:
        raise MediaVudError.from_safe("The requested audience has not been activated")
    if require_is_published and not found.get("is_published"):
        raise MediaVudError.from_safe("The requested audience has not been published")
    if wanted.activation_type == "lookalike":
        path = os.path.join(lookalike_audiences_dir, lookalike_audience_users_file)
        if not os.path.exists(path):
            raise MediaVudError.from_safe("No lookalike audience users were computed")
        users = None
        for entry in _read_json(path)["activated_audiences"]:
            if entry["audience_type"] == found["audience_type"] and entry["reach"] == found.get("reach"):
                users = entry["users"]
        if users is None:
            raise MediaVudError.from_safe("The users of the requested lookalike audience were not computed")
    elif wanted.activation_type in ("retarget", "exclusion_targeting"):
        if not overlap_path or not os.path.exists(overlap_path):
            raise MediaVudError.from_safe("The requested audience needs the overlap of the audiences")
        members = spark.read.parquet(overlap_path).where(F.col("audience_type") == wanted.audience_type) \
            .select("user_id").distinct()
        if wanted.activation_type == "exclusion_targeting":
            members = spark.read.parquet(matching_path).select("user_id").distinct().join(members, "user_id",
                                                                                          "left_anti")
        users = sorted(r["user_id"] for r in members.collect())
    else:
        raise MediaVudError.from_safe(f"Unknown activation type {wanted.activation_type}")
    with open(output_csv_path, "w", encoding="utf-8") as f:
        f.writelines(f"{u}\n" for u in users)
