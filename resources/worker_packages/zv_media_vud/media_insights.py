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
Versions that keep SQLite databases open no session: the same entry points
work on database files (one per table, ".db") with pandas and sqlite3
(`_media_insights_sqlite`). Both ways share the rules of this module: the
statistics with their minimum sizes and noise, the segment features, the
model training and evaluation, the activation of audiences.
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


def _session(name, spark):
    """The session to work in, for the versions that keep Parquet tables."""
    if spark is None:
        raise MediaVudError(f"zv_media_vud.media_insights.{name} needs the Spark session of its script")
    return spark


def _sqlite(name, spark):
    """The module of the SQLite tables when this call works on them: a
    version that keeps SQLite databases, called without a session."""
    if spark is not None or _release().INTERMEDIATE_FORMAT != "sqlite":
        return None
    from . import _media_insights_sqlite

    return _media_insights_sqlite


def _noise():
    import random

    generator = random.SystemRandom()
    # The difference of two exponential draws is Laplace distributed.
    return lambda: NOISE_SCALE * (generator.expovariate(1.0) - generator.expovariate(1.0))


RELEVANT_USERS_NEED_FEATURES = "Computation of relevant users requires segments or embeddings"
TRAINING_NEEDS_FEATURES = "Lookalike training requires segments, embeddings or demographics"


def _report_count(count, noise):
    """A count as a room publishes it: with Laplace noise when `noise` is
    given (one draw per published count), never negative."""
    return max(0, int(round(count + noise()))) if noise else int(count)


def _published_counts(publish):
    """A function of (key, true count) giving the published count of a key
    (`publish` of its true count): each key is published once, however
    often its count is shown."""
    published = {}

    def count(key, true_count):
        if key not in published:
            published[key] = publish(true_count)
        return published[key]

    return count


def _share(part, whole):
    """A published share, of published counts: at most 1, and 0 of nothing."""
    return min(1.0, part / whole) if whole else 0.0


def _affinity(share, base_share):
    """How much more often a value is found in an audience than in the base."""
    return share / base_share if base_share else 0.0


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
    lite = _sqlite("ingest_demographics", spark)
    if lite:
        return lite.ingest_demographics(output_dir=output_dir, csv_path=csv_path)
    spark = _session("ingest_demographics", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "age", "gender"]).dropDuplicates(["user_id"])
    _write(frame, output_dir, "demographics.parquet")


def ingest_segments(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the segments table at csv_path into output_dir."""
    lite = _sqlite("ingest_segments", spark)
    if lite:
        return lite.ingest_segments(output_dir=output_dir, csv_path=csv_path)
    spark = _session("ingest_segments", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "segment"]).dropDuplicates()
    _write(frame, output_dir, "segments.parquet")


def ingest_embeddings(*, output_dir, csv_path, spark=None, temp_dir=None):
    """Reads the embeddings table at csv_path into output_dir: user_id, scope
    and the numbers as e0, e1, ..."""
    lite = _sqlite("ingest_embeddings", spark)
    if lite:
        return lite.ingest_embeddings(output_dir=output_dir, csv_path=csv_path)
    spark = _session("ingest_embeddings", spark)
    _write(_read_embeddings(spark, csv_path), output_dir, "embeddings.parquet")


def _read_embeddings(spark, csv_path):
    """The embeddings table at csv_path as a frame: user_id, scope and the
    numbers as e0, e1, ..., one row per user and scope."""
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
    """Reads the validated audiences table at path into output_dir (a
    Parquet table, or the CSV file of the validation for the versions that
    keep SQLite tables), with the advertiser's ingestion report (see
    write_ingestion_report)."""
    lite = _sqlite("ingest_audiences", spark)
    if lite:
        read, dropped, sizes = lite.ingest_audiences(output_dir=output_dir, path=path)
        return write_ingestion_report(output_dir, read, dropped, sizes)
    from pyspark.sql import functions as F

    spark = _session("ingest_audiences", spark)
    frame = spark.read.parquet(path)
    missing = [c for c in ("matching_id", "audience_type") if c not in frame.columns]
    if missing:
        raise MediaVudError.from_safe(f"The audiences table has no column {missing[0]}")
    frame = frame.select(F.col("matching_id").cast("string"), F.col("audience_type").cast("string"))
    totals = frame.agg(F.count(F.lit(1)).alias("read"),
                       F.sum(F.col("matching_id").isNull().cast("long")).alias("without_id")).first()
    _write(frame.where(F.col("matching_id").isNotNull()).dropDuplicates(), output_dir, "audiences.parquet")
    ingested = spark.read.parquet(os.path.join(output_dir, "audiences.parquet"))
    sizes = {r["audience_type"]: r["n"] for r in
             ingested.groupBy("audience_type").agg(F.countDistinct("matching_id").alias("n")).collect()}
    without_id = totals["without_id"] or 0
    write_ingestion_report(output_dir, totals["read"], [
        (DROPPED_WITHOUT_MATCHING_ID, without_id),
        (DROPPED_DUPLICATE, totals["read"] - without_id - ingested.count())], sizes)


# The advertiser's ingestion report, "report.json" beside the ingested
# audiences table (the room's report node hands it to the advertiser), and
# the reasons a row of the validated table is not ingested.
INGESTION_REPORT = "report.json"
DROPPED_WITHOUT_MATCHING_ID = "no matching id"
DROPPED_WITHOUT_AUDIENCE_TYPE = "no audience type"
DROPPED_DUPLICATE = "duplicate row"


def _type_order(audience_type):
    return (audience_type is None, audience_type or "")


def write_ingestion_report(output_dir, read, dropped, sizes):
    """report.json of an audiences ingestion, in the form of every media
    family: the rows read, ingested and dropped; per reason (`dropped`:
    (reason, rows) of each check the ingestion makes, in order) the rows
    dropped; per audience type (`sizes`) its number of distinct matching
    ids."""
    dropped = [(reason, int(rows)) for reason, rows in dropped]
    total = sum(rows for _, rows in dropped)
    _write_json(os.path.join(output_dir, INGESTION_REPORT), {
        "num_rows_read": int(read), "num_rows_ingested": int(read) - total, "num_rows_dropped": total,
        "dropped": [{"reason": reason, "num_rows": rows} for reason, rows in dropped],
        "audiences": [{"audience_type": t, "num_matching_ids": int(sizes[t])} for t in sorted(sizes, key=_type_order)]})


def ingest_matching(*, output_dir, csv_path=None, spark=None, temp_dir=None,
                    audiences_db_path=None, matching_csv_path=None):
    """Reads the matching table (csv_path, or matching_csv_path next to the
    audiences database audiences_db_path) into output_dir."""
    lite = _sqlite("ingest_matching", spark)
    if lite:
        return lite.ingest_matching(output_dir=output_dir, audiences_db_path=audiences_db_path,
                                    matching_csv_path=matching_csv_path or csv_path)
    spark = _session("ingest_matching", spark)
    frame = _read_csv(spark, csv_path, ["user_id", "matching_id"]).where("matching_id IS NOT NULL")
    _write(frame.dropDuplicates(), output_dir, "matching.parquet")


def compute_relevant_users(*, output_dir, segments_path, embeddings_path, temp_dir=None, spark=None,
                           db_path=None):
    """The users with segments or embeddings (either path may be None)."""
    if not (segments_path or embeddings_path):
        raise MediaVudError.from_safe(RELEVANT_USERS_NEED_FEATURES)
    lite = _sqlite("compute_relevant_users", spark)
    if lite:
        return lite.compute_relevant_users(output_dir=output_dir, db_path=db_path, segments_path=segments_path,
                                           embeddings_path=embeddings_path)
    spark = _session("compute_relevant_users", spark)
    parts = [spark.read.parquet(p).select("user_id") for p in (segments_path, embeddings_path) if p]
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
    lite = _sqlite("overlap_basic", spark)
    if lite:
        sizes, overlaps = lite.overlap_basic(audiences_path=audiences_path, matching_path=matching_path,
                                             output_dir=output_dir)
        return _write_overlap_statistics(output_dir, sizes, overlaps, min_overlap_size_in_statistics, add_noise,
                                         hide_absolute_values_from_insights)
    spark = _session("overlap_basic", spark)
    sizes, overlaps = _overlap(spark, spark.read.parquet(audiences_path), spark.read.parquet(matching_path),
                               output_dir)
    _write_overlap_statistics(output_dir, sizes, overlaps, min_overlap_size_in_statistics, add_noise,
                              hide_absolute_values_from_insights)


def _overlap(spark, audiences, matching, output_dir):
    """Writes overlap.parquet (user_id, audience_type) of the publisher users
    whose matching id is in an advertiser audience; returns the audiences'
    sizes and the overlap sizes by audience type."""
    from pyspark.sql import functions as F

    overlap = matching.join(audiences, "matching_id").select("user_id", "audience_type").distinct()
    _write(overlap, output_dir, "overlap.parquet")
    overlap = spark.read.parquet(os.path.join(output_dir, "overlap.parquet"))
    sizes = {r["audience_type"]: r["n"] for r in
             audiences.groupBy("audience_type").agg(F.countDistinct("matching_id").alias("n")).collect()}
    overlaps = {r["audience_type"]: r["n"] for r in overlap.groupBy("audience_type").count()
                .withColumnRenamed("count", "n").collect()}
    return sizes, overlaps


def _write_overlap_statistics(output_dir, sizes, overlaps, min_overlap_size_in_statistics, add_noise,
                              hide_absolute_values_from_insights):
    """overlap.json from the advertiser's audience sizes and the overlap
    sizes, by audience type."""
    entries = _overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, _noise() if add_noise else None,
                               hide_absolute_values_from_insights)
    _write_json(os.path.join(output_dir, "overlap.json"), {
        "audiences": entries, "min_overlap_size": min_overlap_size_in_statistics, "noise": bool(add_noise),
        "absolute_values_hidden": bool(hide_absolute_values_from_insights)})


def _overlap_entries(sizes, overlaps, min_overlap_size_in_statistics, noise, hide_absolute_values_from_insights):
    """The overlap statistics of each audience type, in type order: too
    small below the minimum size (on the true overlap), else the share and,
    unless hidden, the sizes, noised by `noise` when given."""
    entries = []
    for audience_type in sorted(sizes, key=lambda t: (t is None, t or "")):
        size, overlap_size = sizes[audience_type], overlaps.get(audience_type, 0)
        entry = {"audience_type": audience_type}
        if overlap_size < min_overlap_size_in_statistics:
            entry["too_small"] = True
        else:
            reported_size, reported_overlap = _report_count(size, noise), _report_count(overlap_size, noise)
            entry["too_small"] = False
            entry["overlap_share"] = round(_share(reported_overlap, reported_size), 6)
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


# The features of the lookalike models, as training_data.json lists them:
# the MAX_SEGMENT_FEATURES most frequent segments (most users first, then by
# name) as 0/1, the embedding values averaged over the scopes, and the
# first MAX_DEMOGRAPHIC_LEVELS values (in order) of age and gender one-hot.
# A user without a feature's source has 0 there.
MAX_DEMOGRAPHIC_LEVELS = 50
DEMOGRAPHIC_COLUMNS = ("age", "gender")


def segment_features(top_segments):
    return [{"feature": f"seg_{i}", "segment": segment} for i, segment in enumerate(top_segments)]


def embedding_features(value_columns):
    """value_columns: the embedding columns e0, e1, ... of the ingested table."""
    return [{"feature": f"emb_{c[1:]}", "embedding": int(c[1:])} for c in value_columns]


def demographic_features(column, levels):
    return [{"feature": f"{column}_{i}", column: level} for i, level in enumerate(levels)]


def embedding_value_columns(columns):
    return [c for c in columns if c.startswith("e") and c[1:].isdigit()]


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
    lite = _sqlite("prepare_training_data", spark)
    if lite:
        described, training_seeds, in_overlap = lite.prepare_training_data(
            output_dir=output_dir, db_path=db_path, relevant_users_path=relevant_users_path,
            overlap_path=overlap_path, embeddings_path=embeddings_path, demographics_path=demographics_path,
            segments_path=segments_path)
        return _write_training_data_info(output_dir, described, training_seeds, in_overlap)
    spark = _session("prepare_training_data", spark)
    users = spark.read.parquet(relevant_users_path).select("user_id")
    frame, described = _feature_table(spark, users, segments_path, embeddings_path, demographics_path)
    _write(frame, output_dir, TRAINING_DATA)
    overlap = spark.read.parquet(overlap_path)
    seeds = overlap.join(users, "user_id").select("user_id", "audience_type").distinct()
    _write(seeds, output_dir, SEEDS)
    seeds = spark.read.parquet(os.path.join(output_dir, SEEDS))
    training_seeds = {r["audience_type"]: r["count"] for r in seeds.groupBy("audience_type").count().collect()}
    in_overlap = {r["audience_type"]: r["count"] for r in
                  overlap.select("user_id", "audience_type").distinct().groupBy("audience_type").count().collect()}
    _write_training_data_info(output_dir, described, training_seeds, in_overlap)


def _feature_table(spark, users, segments_path, embeddings_path, demographics_path):
    """(frame, described features): one row per user of `users`, user_id and
    the numeric features of the given tables (any path may be None), 0 where
    a user has no value."""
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
        values = embedding_value_columns(embeddings.columns)
        frame = frame.join(embeddings.groupBy("user_id").agg(*[F.avg(c).alias(f"emb_{c[1:]}") for c in values]),
                           "user_id", "left")
        described += embedding_features(values)
    if demographics_path:
        demographics = spark.read.parquet(demographics_path)
        for column in DEMOGRAPHIC_COLUMNS:
            levels = sorted(r[column] for r in demographics.select(column).distinct().collect()
                            if r[column] is not None)[:MAX_DEMOGRAPHIC_LEVELS]
            for d in demographic_features(column, levels):
                demographics = demographics.withColumn(d["feature"], (F.col(column) == d[column]).cast("double"))
                described.append(d)
        frame = frame.join(demographics.drop("age", "gender"), "user_id", "left")
    features = [d["feature"] for d in described]
    if not features:
        raise MediaVudError.from_safe(TRAINING_NEEDS_FEATURES)
    return frame.fillna(0.0, subset=features), described


# How the seed audience size of a lookalike audience is counted, as each
# release states it (media_insights_release.SEED_AUDIENCE_SIZE): all users
# of the advertiser audience in the overlap, or only those of them that
# have segments or embeddings (the seeds the models train on).
SEED_SIZE_IN_OVERLAP = "the users of the advertiser audience in the overlap"
SEED_SIZE_WITH_FEATURES = "the matched users of the advertiser audience that have segments or embeddings"


def _seed_sizes(training_seeds, in_overlap):
    """The seed audience sizes that the training data and the reports
    carry, by the release's rule."""
    rule = _release().SEED_AUDIENCE_SIZE
    if rule == SEED_SIZE_WITH_FEATURES:
        return dict(training_seeds)
    if rule == SEED_SIZE_IN_OVERLAP:
        return {t: in_overlap.get(t, n) for t, n in training_seeds.items()}
    raise MediaVudError(f"Unknown seed audience size rule {rule!r}")


def _write_training_data_info(output_dir, described, training_seeds, in_overlap):
    """training_data.json: the features, the audiences' seed sizes (by the
    release's rule) and the numbers of their seeds in the training data."""
    _write_json(os.path.join(output_dir, TRAINING_DATA_INFO), {
        "features": described, "seed_sizes": _seed_sizes(training_seeds, in_overlap),
        "training_seeds": training_seeds})


def _sample(frame, count, limit, seed):
    from pyspark.sql import functions as F

    if count <= limit:
        return frame
    return frame.sample(fraction=min(1.0, 1.2 * limit / count), seed=seed).orderBy(F.rand(seed)).limit(limit)


def _scoring_plan(seed_sizes, total):
    """(number, audience type, seed size, positives wanted, negatives
    wanted) of every audience that a model is trained for: at least
    MIN_CLASS_SIZE seeds and as many other users; at most MAX_POSITIVES
    seeds and NEGATIVE_RATIO negatives per seed (MAX_NEGATIVES at most).
    The number seeds the audience's random samples."""
    from . import _models

    plan = []
    for number, (audience_type, seed_size) in enumerate(sorted(seed_sizes.items())):
        if seed_size < _models.MIN_CLASS_SIZE or total - seed_size < _models.MIN_CLASS_SIZE:
            continue
        positives = min(seed_size, _models.MAX_POSITIVES)
        negatives = min(_models.MAX_NEGATIVES, _models.NEGATIVE_RATIO * positives)
        plan.append((number, audience_type, seed_size, positives, negatives))
    return plan


def _wants_roc_curve(model_evaluation_config):
    settings = model_evaluation_config or {}
    if hasattr(settings, "as_dict"):
        settings = settings.as_dict()
    return "ROC_CURVE" in (settings.get("postScopeMerge") or []) + (settings.get("preScopeMerge") or [])


def _model_name(model_type):
    return getattr(model_type, "value", model_type)


def _labelled(positives, negatives):
    """(features, labels) of a training sample: the feature arrays of the
    seeds (label 1) and of the other users (label 0)."""
    import numpy as np

    x = np.concatenate([positives, negatives]).astype(np.float32, copy=False)
    y = np.concatenate([np.ones(len(positives), dtype=np.int32), np.zeros(len(negatives), dtype=np.int32)])
    return x, y


def _train(model_type, x, y, with_curve, out_of_fold=False):
    """(model, evaluation) of one model type on a labelled sample; the ROC
    curve is kept only when asked for."""
    from . import _models

    model, evaluation = _models.train(model_type, x, y, out_of_fold)
    if not with_curve:
        evaluation.pop("roc_curve")
    return model, evaluation


def _train_audience(audience_type, seed_size, positives, negatives, model_types, with_curve, out_of_fold=False):
    """The models of one audience, trained on the feature arrays of its
    sampled seeds and other users, and their evaluations. With out_of_fold
    the first model, the one that scores, scores the sample's users out of
    fold (_models.OutOfFold)."""
    x, y = _labelled(positives, negatives)
    models, evaluations = [], []
    for number, model_type in enumerate(model_types):
        model, evaluation = _train(model_type, x, y, with_curve, out_of_fold and number == 0)
        evaluations.append({"audience_type": audience_type, "model_type": _model_name(model_type),
                            "seed_size": seed_size, **evaluation})
        models.append(model)
    return models, evaluations


def _training_sample(data, features, audience_seeds, seed_size, total, number, wanted_positives, wanted_negatives):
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
    positives, negatives = (part.select("user_id", *features).toPandas() for part in (positives, negatives))
    return (positives[features].to_numpy(dtype=np.float32), negatives[features].to_numpy(dtype=np.float32), others,
            np.concatenate([positives["user_id"].to_numpy(), negatives["user_id"].to_numpy()]))


def _scores(frame, features, model, audience_type, sample_ids=None):
    """The users of `frame` scored by `model` on the Spark workers: a frame
    of user_id, audience_type and score. With an out-of-fold model and the
    user ids of its sample's rows, the sample's users are scored out of
    fold."""
    import numpy as np
    import pandas as pd
    from pyspark.sql import functions as F
    from pyspark.sql.types import DoubleType, StringType, StructField, StructType

    from . import _models

    columns = ["user_id", *features]
    # The workers get the estimators themselves (their libraries are in the
    # workers' environment, the package is not): the whole model at -1,
    # fold k's model at k.
    models = {-1: model}
    if isinstance(model, _models.OutOfFold):
        models = {-1: model.model}
        if sample_ids is not None:
            models.update(enumerate(model.fold_models))
            folds = frame.sparkSession.createDataFrame(pd.DataFrame({"user_id": sample_ids, "_fold": model.fold_of}))
            frame = frame.join(F.broadcast(folds), "user_id", "left").fillna(-1, subset=["_fold"])
            columns.append("_fold")

    def score(batches):
        for batch in batches:
            values = batch[features].to_numpy(dtype=np.float32)
            folds = batch["_fold"].to_numpy() if "_fold" in batch else np.full(len(batch), -1)
            probabilities = np.zeros(len(batch))
            for fold, estimator in models.items():
                rows = np.flatnonzero(folds == fold)
                if len(rows):
                    probabilities[rows] = estimator.predict_proba(values[rows])[:, 1]
            yield pd.DataFrame({"user_id": batch["user_id"], "audience_type": audience_type,
                                "score": probabilities.astype(float)})

    schema = StructType([StructField("user_id", StringType()), StructField("audience_type", StringType()),
                         StructField("score", DoubleType())])
    return frame.select(*columns).mapInPandas(score, schema)


def _skipped(info, plan, model_types):
    """The audiences of the training data that get no model (too few seeds
    or other users), as the scoring lists them: an entry per model type
    with the reason in the model evaluation (and so in the model-quality
    report), and one per audience beside the scored audiences."""
    from . import _models

    planned = {entry[1] for entry in plan}
    audiences = [{"audience_type": t, "seed_size": info["seed_sizes"].get(t, n), "reason": _models.TOO_FEW_TO_TRAIN}
                 for t, n in sorted(info["training_seeds"].items(), key=lambda item: _type_order(item[0]))
                 if t not in planned]
    return {"audiences": audiences,
            "evaluations": [{"audience_type": a["audience_type"], "model_type": _model_name(m),
                             "seed_size": a["seed_size"], "error": a["reason"]} for a in audiences for m in model_types]}


def _write_scoring(output_dir, evaluations, scored, store_scored_users, skipped):
    _write_json(os.path.join(output_dir, MODEL_EVALUATION), {"evaluations": evaluations})
    if store_scored_users:
        _write_json(os.path.join(output_dir, SCORED_AUDIENCES), {"audiences": scored, "skipped": skipped})


def score_users(*, output_dir, training_data_dir_path, model_evaluation_config, model_types, store_scored_users,
                spark=None):
    """Trains the models of model_types and scores the users.

    For every audience with enough seed users each model type is trained
    and evaluated (model_evaluation.json: AUC and, when the evaluation
    settings ask for "ROC_CURVE", the ROC curve on held-out users). With
    store_scored_users the first model type scores every relevant user that
    is not a seed of the audience (scored_users.parquet, or the table
    scored_users of scored_users.db: user_id, audience_type, score) and
    scored_audiences.json lists the audiences.
    """
    if not model_types:
        raise MediaVudError.from_safe("No model type to train")
    info_path = os.path.join(training_data_dir_path, TRAINING_DATA_INFO)
    if not os.path.isfile(info_path):
        raise MediaVudError.from_safe("The lookalike training data is missing")
    info = _read_json(info_path)
    with_curve = _wants_roc_curve(model_evaluation_config)
    lite = _sqlite("score_users", spark)
    if lite:
        evaluations, scored, plan = lite.score_users(
            output_dir=output_dir, training_data_dir_path=training_data_dir_path, info=info,
            model_types=model_types, with_curve=with_curve, store_scored_users=store_scored_users)
        skipped = _skipped(info, plan, model_types)
        return _write_scoring(output_dir, evaluations + skipped["evaluations"], scored, store_scored_users,
                              skipped["audiences"])

    from pyspark.sql import functions as F

    spark = _session("score_users", spark)
    features = [d["feature"] for d in info["features"]]
    data = spark.read.parquet(os.path.join(training_data_dir_path, TRAINING_DATA))
    seeds = spark.read.parquet(os.path.join(training_data_dir_path, SEEDS))
    total = data.count()
    evaluations, scored = [], []
    scored_path = os.path.join(output_dir, SCORED_USERS)
    plan = _scoring_plan(info["training_seeds"], total)
    for number, audience_type, seed_count, wanted_positives, wanted_negatives in plan:
        seed_size = info["seed_sizes"][audience_type]
        audience_seeds = seeds.where(F.col("audience_type") == audience_type).select("user_id")
        positives, negatives, others, sample_ids = _training_sample(
            data, features, audience_seeds, seed_count, total, number, wanted_positives, wanted_negatives)
        models, audience_evaluations = _train_audience(audience_type, seed_size, positives, negatives, model_types,
                                                       with_curve, out_of_fold=store_scored_users)
        evaluations += audience_evaluations
        scored.append({"audience_type": audience_type, "seed_size": seed_size,
                       "model_type": _model_name(model_types[0])})
        if store_scored_users:
            _scores(others, features, models[0], audience_type, sample_ids).write \
                .mode("append" if len(scored) > 1 else "overwrite").parquet(scored_path)
    skipped = _skipped(info, plan, model_types)
    _write_scoring(output_dir, evaluations + skipped["evaluations"], scored, store_scored_users, skipped["audiences"])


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
    lite = _sqlite("compute_data_insights", spark)
    if lite:
        counts = lite.insight_counts(db_path=db_path, segments_path=segments_path,
                                     demographics_path=demographics_path, overlap_path=overlap_path,
                                     drop_na_segments=drop_na_segments)
    else:
        counts = _spark_insight_counts(spark, segments_path, demographics_path, overlap_path, drop_na_segments)
    _write_insights(output_dir, *counts, round_floats_to=round_floats_to,
                    min_postmatch_postround_segment_size=min_postmatch_postround_segment_size,
                    min_overlap_size_in_statistics=min_overlap_size_in_statistics, add_noise=add_noise,
                    store_results_as_csv=store_results_as_csv,
                    hide_absolute_values_from_insights=hide_absolute_values_from_insights)


def _spark_insight_counts(spark, segments_path, demographics_path, overlap_path, drop_na_segments):
    """(users with segments, their count per (dimension, value), the
    audience sizes among them, (audience type, dimension, value, count)
    rows)."""
    from pyspark.sql import functions as F

    spark = _session("compute_data_insights", spark)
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
        values = values.where(F.col("value").isNotNull() & (F.trim(F.col("value")) != ""))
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


def _write_insights(output_dir, base_size, base, audience_sizes, counts, *, round_floats_to,
                    min_postmatch_postround_segment_size, min_overlap_size_in_statistics, add_noise,
                    store_results_as_csv, hide_absolute_values_from_insights, round_audience=None,
                    round_segment=None):
    """insights.json (and insights.csv) from the insight counts (see
    compute_data_insights). round_audience and round_segment, when given,
    round the reported audience and segment counts after the noise: the
    shares are those of the noised counts, the minimum segment size applies
    to the rounded count. Every count that is shown, or that a share is
    computed from, is published by one rule: noised once (with add_noise),
    then rounded where a rounding is given."""
    noise = _noise() if add_noise else None
    round_audience = round_audience or (lambda n: n)
    round_segment = round_segment or (lambda n: n)
    # The base is published as the audiences are: noised counts, shares of them.
    published_base = _published_counts(lambda n: _report_count(n, noise))
    published_base_size = _report_count(base_size, noise)
    by_audience = {}
    for audience_type, dimension, value, count in counts:
        by_audience.setdefault(audience_type, []).append({"dimension": dimension, "value": value, "count": count})
    result = []
    for audience_type in sorted(audience_sizes, key=lambda t: (t is None, t or "")):
        size = audience_sizes[audience_type]
        entry = {"audience_type": audience_type}
        if size < min_overlap_size_in_statistics:
            entry["too_small"] = True
            result.append(entry)
            continue
        noised_size = _report_count(size, noise)
        reported_size = round_audience(noised_size)
        rows = []
        for r in sorted(by_audience.get(audience_type, []), key=lambda r: (r["dimension"], r["value"] or "")):
            noised_count = _report_count(r["count"], noise)
            count = round_segment(noised_count)
            if count < min_postmatch_postround_segment_size:
                continue
            key = (r["dimension"], r["value"])
            share = _share(noised_count, noised_size)
            base_share = _share(published_base(key, base[key]), published_base_size)
            row = {"dimension": r["dimension"], "value": r["value"],
                   "share_in_audience": round(share, round_floats_to),
                   "share_in_base": round(base_share, round_floats_to),
                   "affinity": round(_affinity(share, base_share), round_floats_to)}
            if not hide_absolute_values_from_insights:
                row["users_in_audience"] = count
            rows.append(row)
        entry.update({"too_small": False, "insights": rows})
        if not hide_absolute_values_from_insights:
            entry["audience_size"] = reported_size
        result.append(entry)
    _write_json(os.path.join(output_dir, "insights.json"), {"audiences": result})
    if store_results_as_csv:
        import csv

        with open(os.path.join(output_dir, "insights.csv"), "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(["audience_type", "dimension", "value", "share_in_audience", "share_in_base", "affinity"])
            for entry in result:
                for row in entry.get("insights", ()):
                    writer.writerow([entry["audience_type"], row["dimension"], row["value"],
                                     row["share_in_audience"], row["share_in_base"], row["affinity"]])


def compute_available_audiences(*, scored_users_dir, overlap_path, matching_path, enable_lookalike,
                                enable_retargeting, enable_exclusion_targeting, output_dir, temp_dir=None,
                                spark=None):
    """available_audiences.json: the audiences the advertiser can activate:
    for retargeting and exclusion targeting those that overlap the
    publisher's users, for lookalike targeting those that were scored."""
    lite = _sqlite("compute_available_audiences", spark)
    available = {"retarget": [], "exclusion_targeting": [], "lookalike": []}
    if (enable_retargeting or enable_exclusion_targeting) and overlap_path:
        if lite:
            overlapping = lite.overlapping_audiences(overlap_path)
        else:
            overlapping = sorted(r["audience_type"] for r in _session("compute_available_audiences", spark).read
                                 .parquet(overlap_path).select("audience_type").distinct().collect()
                                 if r["audience_type"] is not None)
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


def _reach_count(scored_count, share):
    """How many of the best-scored users a lookalike audience of this reach holds."""
    import math

    return math.ceil(scored_count * share)


def create_activated_audiences(*, output_dir, scored_users_dir, activated_audiences_path, spark=None):
    """The users of every activated lookalike audience: the best-scored
    share `reach` percent of the scored users of its audience, one user
    file per audience (users_001.parquet, ... written by Spark, or
    users_001.csv, one id a line, from the SQLite tables), listed in
    activated_audience_users.json (audience type, reach, users file and
    its number of users)."""
    lite = _sqlite("create_activated_audiences", spark)
    if lite:
        write_best_scored = lite.best_scored_users(scored_users_dir)
    else:
        write_best_scored = _spark_best_scored_users(_session("create_activated_audiences", spark),
                                                     scored_users_dir)
    result = []
    for audience in _activated(activated_audiences_path):
        if audience.get("activation_type") != "lookalike":
            continue
        name = f"users_{len(result) + 1:03d}" + (".csv" if lite else ".parquet")
        size = write_best_scored(audience["audience_type"], _reach_share(audience.get("reach")),
                                 os.path.join(output_dir, name))
        result.append({"audience_type": audience["audience_type"], "reach": audience["reach"], "users_file": name,
                       "size": size})
    _write_json(os.path.join(output_dir, "activated_audience_users.json"), {"activated_audiences": result})


def _spark_best_scored_users(spark, scored_users_dir):
    """A function of (audience type, share, path) that writes the best-scored
    share of the audience's scored users as a Parquet table (user_id) at
    path (none when nothing was scored) and gives their number."""
    from pyspark.sql import functions as F

    scored_path = os.path.join(scored_users_dir, SCORED_USERS)

    def best(audience_type, share, path):
        if os.path.exists(scored_path):
            scored = spark.read.parquet(scored_path).where(F.col("audience_type") == audience_type)
            wanted = _reach_count(scored.count(), share)
            users = scored.orderBy(F.desc("score"), "user_id").limit(wanted).select("user_id")
        else:
            users = spark.createDataFrame([], "user_id string")
        users.write.mode("overwrite").parquet(path)
        return spark.read.parquet(path).count()

    return best


def _user_file(directory, name):
    """The path of a user file that activated_audience_users.json names: a
    plain name in its directory, nothing else."""
    if not isinstance(name, str) or os.path.basename(name) != name or name in ("", ".", ".."):
        raise MediaVudError.from_safe("An activated audience names an invalid users file")
    return os.path.join(directory, name)


def _stream_users(spark, path):
    """The user ids of a user file in id order, one at a time: a Parquet
    table read by Spark and brought to the driver a partition at a time, or
    a text file of one id a line."""
    if path.endswith(".csv"):
        with open(path, encoding="utf-8") as f:
            yield from (line.rstrip("\n") for line in f)
        return
    for row in spark.read.parquet(path).select("user_id").orderBy("user_id").toLocalIterator():
        yield row["user_id"]


def retrieve_model_quality_report(*, output_dir, scored_users_dir):
    """The model-quality report of the evaluated models
    (model_quality_report.json): per audience and model type, its seed
    size, AUC and ROC curve."""
    path = os.path.join(scored_users_dir, MODEL_EVALUATION)
    if not os.path.exists(path):
        raise MediaVudError.from_safe("No model evaluation to report on")
    _write_json(os.path.join(output_dir, "model_quality_report.json"),
                _quality_report(_read_json(path)["evaluations"]))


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
    lite = _sqlite("get_activated_audience", spark)
    if wanted.activation_type == "lookalike":
        path = os.path.join(lookalike_audiences_dir, lookalike_audience_users_file)
        if not os.path.exists(path):
            raise MediaVudError.from_safe("No lookalike audience users were computed")
        users_file = None
        for entry in _read_json(path)["activated_audiences"]:
            if entry["audience_type"] == found["audience_type"] and entry["reach"] == found.get("reach"):
                users_file = _user_file(lookalike_audiences_dir, entry["users_file"])
        if users_file is None or not os.path.exists(users_file):
            raise MediaVudError.from_safe("The users of the requested lookalike audience were not computed")
        users = _stream_users(None if lite else _session("get_activated_audience", spark), users_file)
    elif wanted.activation_type in ("retarget", "exclusion_targeting"):
        overlap_path = overlap_db_path if lite else overlap_path
        matching_path = matching_db_path if lite else matching_path
        excluded = wanted.activation_type == "exclusion_targeting"
        if not overlap_path or not os.path.exists(overlap_path):
            raise MediaVudError.from_safe("The requested audience needs the overlap of the audiences")
        if excluded and (not matching_path or not os.path.exists(matching_path)):
            raise MediaVudError.from_safe("The requested audience needs the publisher's matching table")
        if lite:
            users = lite.audience_users(overlap_path, matching_path, wanted.audience_type, excluded)
        else:
            users = _spark_audience_users(_session("get_activated_audience", spark), overlap_path, matching_path,
                                          wanted.audience_type, excluded)
    else:
        raise MediaVudError.from_safe(f"Unknown activation type {wanted.activation_type}")
    with open(output_csv_path, "w", encoding="utf-8") as f:
        for user in users:
            f.write(f"{user}\n")


def _spark_audience_users(spark, overlap_path, matching_path, audience_type, excluded):
    """The ids of the audience's matched users, or with excluded of the
    publisher's users outside it, in id order, one at a time (sorted by
    Spark and brought to the driver a partition at a time)."""
    from pyspark.sql import functions as F

    members = spark.read.parquet(overlap_path).where(F.col("audience_type") == audience_type) \
        .select("user_id").distinct()
    if excluded:
        members = spark.read.parquet(matching_path).select("user_id").distinct().join(members, "user_id", "left_anti")
    for row in members.orderBy("user_id").toLocalIterator():
        yield row["user_id"]
