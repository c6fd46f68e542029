"""Entry points of the lookalike media rooms' enclave scripts.

The scripts call these with keyword arguments and the enclave's fixed paths.
The configuration of the room ("lm_vud_config.json": "modelEvaluation" and
"enableDebugMode") is loaded here.

These scripts open no Spark session: the tables are pandas frames, kept
between the nodes as SQLite databases (lookalike_db) and, for the wide
numeric training data and the scores, as Parquet files. The tables of a
room, as its leaves hold them (CSV without a header line):
- matching: user_id, matching_id (the publisher's users and their ids)
- segments: user_id, segment
- demographics: user_id, age, gender
- embeddings: user_id, scope, then one number per column
- audiences (validated): matching_id, audience_type (the advertiser's)

The statistics and models are those of the media insights rooms: the same
noise, minimum sizes, features, training samples, estimators and ROC curve.
"""
import json
import math
import os

__all__ = [
    "init_from_path",
    "init_from_config",
    "current_config",
    "ingest_demographics",
    "ingest_segments",
    "ingest_embeddings",
    "ingest_audiences",
    "ingest_matching",
    "compute_relevant_users",
    "compute_overlap_basic",
    "prepare_advertiser_data",
    "prepare_advertiser_data_for_created_audiences",
    "compute_data_insights",
    "prepare_training_data",
    "score_users",
    "create_activated_audiences",
    "retrieve_model_quality_report",
    "compute_audience_sizes",
]

MODEL_EVALUATION_TYPES = ("ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD")

_config = None


def init_from_config(config):
    """Checks and keeps the room configuration."""
    from .error import MediaVudError

    if not isinstance(config, dict) or set(config) != {"modelEvaluation", "enableDebugMode"}:
        raise MediaVudError("The room configuration must hold modelEvaluation and enableDebugMode")
    evaluation = config["modelEvaluation"]
    if evaluation is not None:
        for key in ("preScopeMerge", "postScopeMerge"):
            values = evaluation.get(key) if isinstance(evaluation, dict) else None
            if not isinstance(values, list) or any(v not in MODEL_EVALUATION_TYPES for v in values):
                raise MediaVudError(f"Invalid model evaluation list {key}")
    if config["enableDebugMode"] not in (True, False, None):
        raise MediaVudError("enableDebugMode must be a boolean")
    global _config
    _config = dict(config)
    return _config


def init_from_path(config_path):
    with open(config_path) as f:
        return init_from_config(json.load(f))


def current_config():
    return _config


# --- shared helpers -------------------------------------------------------

# The one model type of lookalike rooms: their configuration names none.
MODEL_TYPE = "XGB"
# The reach levels (percent of the scored users) of the audience sizes.
REACH_LEVELS = tuple(range(1, 31))
# The share of the best-scored candidates that the distance and Jaccard
# evaluations compare with all candidates, and the pairs they sample.
TOP_SHARE = 0.1
EVALUATION_PAIRS = 2000
SCOPE_EMBEDDINGS = "scope_embeddings.parquet"
INSIGHTS_FILE = "segments.json"
OVERLAP_FILE = "overlap.json"
SCORING_BATCH = 250_000


def _error(message):
    from .error import MediaVudError

    return MediaVudError.from_safe(message)


def _mi():
    # The media insights module holds the statistics and file names that
    # both families use; it needs no Spark session for them.
    from . import media_insights

    return media_insights


def _read_csv(csv_path, columns, what, counts=None):
    """A header-less CSV leaf as text columns: ids trimmed, empty fields
    as missing, rows without the first column dropped (with `counts`, a
    dict, the rows read and those dropped are recorded in it as "read" and
    "without_id")."""
    import pandas as pd

    if not csv_path or not os.path.isfile(csv_path):
        raise _error(f"The {what} table is missing")
    try:
        frame = pd.read_csv(csv_path, header=None, dtype=str, keep_default_na=False, na_values=[""],
                            skip_blank_lines=True)
    except pd.errors.EmptyDataError:
        frame = pd.DataFrame(columns=range(len(columns or ())))
    except (ValueError, pd.errors.ParserError) as error:
        raise _error(f"The {what} table is not a valid CSV file: {error}") from error
    if columns is not None:
        if frame.shape[1] < len(columns):
            raise _error(f"The {what} table needs {len(columns)} columns ({', '.join(columns)})")
        frame = frame.iloc[:, :len(columns)]
        frame.columns = columns
    for column in frame.columns:
        frame[column] = frame[column].str.strip().replace("", None)
    first = frame.columns[0]
    kept = frame[frame[first].notna()].reset_index(drop=True)
    if counts is not None:
        counts.update(read=len(frame), without_id=len(frame) - len(kept))
    return kept


def _db(output_dir, name):
    os.makedirs(output_dir, exist_ok=True)
    return os.path.join(output_dir, name)


def _count_reporter(count_handling):
    """The published value of a true count: rounded down to a multiple of
    round_counts_to (version 2), or with Laplace noise when add_noise is set
    (version 3)."""
    from . import lookalike_version
    from .rounding import round_down

    lookalike_version.check_count_handling(count_handling)
    step = count_handling.get("round_counts_to")
    if step is not None:
        if step <= 0:
            raise ValueError("round_counts_to must be positive")
        return lambda count: round_down(count, step)
    noise = _mi()._noise() if count_handling.get("add_noise") else None
    return lambda count: _mi()._report_count(count, noise)


# --- ingestion ------------------------------------------------------------

def ingest_demographics(*, output_dir, csv_path):
    """demographics.db: user_id, age, gender (one row per user)."""
    from . import lookalike_db

    frame = _read_csv(csv_path, ["user_id", "age", "gender"], "demographics")
    lookalike_db.write_table(_db(output_dir, "demographics.db"), "demographics",
                             frame.drop_duplicates("user_id"))


def ingest_segments(*, output_dir, csv_path):
    """segments.db: user_id, segment (distinct pairs; a missing segment is
    kept as NULL, for the insights to drop or show)."""
    from . import lookalike_db

    frame = _read_csv(csv_path, ["user_id", "segment"], "segments")
    lookalike_db.write_table(_db(output_dir, "segments.db"), "segments", frame.drop_duplicates())


def ingest_embeddings(*, output_dir, csv_path):
    """embeddings.db: user_id, scope and the numbers as e0, e1, ... (one row
    per user and scope)."""
    import pandas as pd

    from . import lookalike_db

    frame = _read_csv(csv_path, None, "embeddings")
    if frame.shape[1] < 3:
        raise _error("The embeddings table needs a user id, a scope and at least one value per row")
    values = frame.iloc[:, 2:].apply(pd.to_numeric, errors="coerce")
    if values.isna().any().any():
        raise _error("The embeddings table holds a value that is not a number")
    table = pd.concat([frame.iloc[:, :2].set_axis(["user_id", "scope"], axis=1),
                       values.astype(float).set_axis([f"e{i}" for i in range(values.shape[1])], axis=1)], axis=1)
    lookalike_db.write_table(_db(output_dir, "embeddings.db"), "embeddings",
                             table.drop_duplicates(["user_id", "scope"]))


def ingest_audiences(*, output_dir, csv_path):
    """audiences.db: matching_id, audience_type (distinct pairs, both
    present) of the validated audiences table, and the advertiser's
    ingestion report (media_insights.write_ingestion_report)."""
    from . import lookalike_db

    mi = _mi()
    counts = {}
    frame = _read_csv(csv_path, ["matching_id", "audience_type"], "audiences", counts)
    typed = frame[frame["audience_type"].notna()]
    kept = typed.drop_duplicates()
    lookalike_db.write_table(_db(output_dir, "audiences.db"), "audiences", kept)
    mi.write_ingestion_report(output_dir, counts["read"], [
        (mi.DROPPED_WITHOUT_MATCHING_ID, counts["without_id"]),
        (mi.DROPPED_WITHOUT_AUDIENCE_TYPE, len(frame) - len(typed)),
        (mi.DROPPED_DUPLICATE, len(typed) - len(kept))],
        kept.groupby("audience_type")["matching_id"].nunique().to_dict())


def ingest_matching(*, output_dir, audiences_db_path, matching_csv_path):
    """matching.db: user_id, matching_id (distinct pairs) of the publisher's
    matching table; the ingested audiences must be there, since the
    matching is only of use against them."""
    from . import lookalike_db

    lookalike_db.read_table(audiences_db_path, "audiences", "ingested audiences")
    frame = _read_csv(matching_csv_path, ["user_id", "matching_id"], "matching")
    frame = frame[frame["matching_id"].notna()].drop_duplicates()
    lookalike_db.write_table(_db(output_dir, "matching.db"), "matching", frame)


# --- relevant users and overlap -------------------------------------------

def compute_relevant_users(*, output_path, segments_path, embeddings_path):
    """relevant_users.db: the publisher's users with segments or (when the
    embeddings database is given) embeddings."""
    import pandas as pd

    from . import lookalike_db

    if not segments_path and not embeddings_path:
        raise _error("Computation of relevant users requires segments or embeddings")
    parts = [lookalike_db.read_table(segments_path, "segments", "segments", ["user_id"])]
    if embeddings_path:
        parts.append(lookalike_db.read_table(embeddings_path, "embeddings", "embeddings", ["user_id"]))
    users = pd.concat(parts, ignore_index=True).drop_duplicates().sort_values("user_id")
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    lookalike_db.write_table(output_path, "relevant_users", users)


def _matched_users(audiences_path, matching_path):
    """(user_id, audience_type) of the publisher users whose matching id is
    in an advertiser audience."""
    from . import lookalike_db

    audiences = lookalike_db.read_table(audiences_path, "audiences", "ingested audiences")
    matching = lookalike_db.read_table(matching_path, "matching", "ingested matching")
    return matching.merge(audiences, on="matching_id")[["user_id", "audience_type"]].drop_duplicates()


def compute_overlap_basic(*, output_dir, overlap_db_path, relevant_users_path, audiences_path, matching_path):
    """overlap.db: (user_id, audience_type) of the relevant publisher users
    in every advertiser audience; overlap.json: per audience the number of
    its matching ids, of its matched users and of those that are relevant
    (true counts: the node's output stays in the room)."""
    from . import lookalike_db

    audiences = lookalike_db.read_table(audiences_path, "audiences", "ingested audiences")
    matched = _matched_users(audiences_path, matching_path)
    relevant = lookalike_db.read_table(relevant_users_path, "relevant_users", "relevant users")
    overlap = matched.merge(relevant, on="user_id")
    os.makedirs(output_dir, exist_ok=True)
    lookalike_db.write_table(overlap_db_path, "overlap", overlap.sort_values(["audience_type", "user_id"]))
    sizes = audiences.groupby("audience_type")["matching_id"].nunique()
    matched_sizes = matched.groupby("audience_type").size()
    overlap_sizes = overlap.groupby("audience_type").size()
    _mi()._write_json(os.path.join(output_dir, OVERLAP_FILE), {"audiences": [
        {"audience_type": t, "audience_size": int(sizes[t]), "matched_users": int(matched_sizes.get(t, 0)),
         "overlap_size": int(overlap_sizes.get(t, 0))} for t in sorted(sizes.index)]})


# --- insights -------------------------------------------------------------

def prepare_advertiser_data(*, db_path, audiences_path, matching_path):
    """The working database's advertiser_users: the matched publisher users
    of every advertiser audience (reach NULL)."""
    from . import lookalike_db

    users = _matched_users(audiences_path, matching_path).assign(reach=None)
    lookalike_db.write_table(db_path, "advertiser_users", users)


def prepare_advertiser_data_for_created_audiences(*, db_path, output_dir, created_audiences_dir,
                                                  created_audiences_config_path):
    """The working database's advertiser_users: the users of every created
    (activated) audience, with its type and reach, from the user lists of
    create_activated_audiences."""
    import pandas as pd

    from . import lookalike_db

    if not os.path.isfile(created_audiences_config_path):
        raise _error("The created audiences are missing: no activated audience users were computed")
    created = _mi()._read_json(created_audiences_config_path).get("activated_audiences") or []
    parts = []
    for audience in created:
        name = audience.get("users_file")
        # The lists lie in the directory itself; a name that leads elsewhere
        # is refused.
        if not isinstance(name, str) or os.path.basename(name) != name or name in ("", ".", ".."):
            raise _error("A created audience names an invalid users file")
        path = os.path.join(created_audiences_dir, name)
        if not os.path.isfile(path):
            raise _error(f"The users file of the created audience {audience.get('audience_type')!r} is missing")
        users = _read_users(path)
        parts.append(pd.DataFrame({"user_id": users, "audience_type": audience["audience_type"],
                                   "reach": int(audience["reach"])}))
    frame = pd.concat(parts, ignore_index=True) if parts else \
        pd.DataFrame({"user_id": [], "audience_type": [], "reach": []})
    os.makedirs(output_dir, exist_ok=True)
    lookalike_db.write_table(db_path, "advertiser_users", frame)


def _read_users(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def _aggregation_values(segments_path, demographics_path, relevant, drop_na_segments):
    """{column: frame (user_id, value)} of the relevant users, one row per
    user and value."""
    from . import lookalike_db

    segments = lookalike_db.read_table(segments_path, "segments", "segments")
    columns = {"segment": segments.rename(columns={"segment": "value"})}
    if demographics_path:
        demographics = lookalike_db.read_table(demographics_path, "demographics", "demographics")
        for column in ("age", "gender"):
            columns[column] = demographics[["user_id", column]].rename(columns={column: "value"})
    result = {}
    for column, frame in columns.items():
        frame = frame[frame["user_id"].isin(relevant)]
        if drop_na_segments:
            frame = frame[frame["value"].notna()]
        result[column] = frame.drop_duplicates()
    return result


# A missing value of an aggregated column, while grouping (shown as null).
MISSING = "\0missing"
STATISTICS = ("affinity_ratio", "share_in_overlap", "share_in_addressable_audience", "addressable_audience_size",
              "count_users_overlap")


def compute_data_insights(*, db_path, output_dir, segments_path, relevant_users_path, demographics_path,
                          round_floats_to, min_postmatch_postround_segment_size, min_overlap_size_in_statistics,
                          drop_na_segments, store_results_as_csv, **count_handling):
    """The segment (and age and gender) insights of every audience of the
    working database's advertiser_users: segments.json and overlap.json.

    The addressable audience is the publisher's relevant users; the overlap
    of an audience its relevant users. An audience whose true overlap is
    below min_overlap_size_in_statistics gets no aggregations. A value is
    shown when its published count in the overlap is at least
    min_postmatch_postround_segment_size; every published count is rounded
    (round_counts_to, version 2) or noised (add_noise, version 3), and the
    shares and affinities are computed from the published counts and
    rounded to round_floats_to digits. With drop_na_segments missing values
    are left out. With store_results_as_csv every row is also written to
    segments.csv.
    """
    from . import lookalike_db

    report = _count_reporter(count_handling)
    if not segments_path or not os.path.isfile(segments_path):
        raise _error("Computation of data insights requires segments information")
    relevant = lookalike_db.read_table(relevant_users_path, "relevant_users", "relevant users")["user_id"]
    users = lookalike_db.read_table(db_path, "advertiser_users", "advertiser audiences")
    users = users[users["user_id"].isin(relevant)].drop_duplicates()
    # The advertiser's own audiences have no reach: -1 stands for it while grouping.
    users["reach"] = users["reach"].fillna(-1).astype(int)
    values = _aggregation_values(segments_path, demographics_path, relevant, drop_na_segments)
    addressable_total = report(len(relevant))
    published_base = _mi()._published_counts(report)
    keys = ["audience_type", "reach"]
    overlap_sizes = users.groupby(keys).size()
    counts = {}
    for column, frame in values.items():
        frame = frame.assign(value=frame["value"].fillna(MISSING))
        grouped = frame.merge(users, on="user_id").groupby(keys + ["value"]).size()
        counts[column] = {key: part.droplevel([0, 1]) for key, part in grouped.groupby(level=[0, 1])}
    addressable = {column: frame["value"].fillna(MISSING).value_counts() for column, frame in values.items()}

    def share(part, whole):
        return round(_mi()._share(part, whole), round_floats_to)

    audiences, overlap_report, csv_rows = [], [], []
    for (audience_type, reach), size in sorted(overlap_sizes.items()):
        too_small = size < min_overlap_size_in_statistics
        aggregations = []
        published_size = report(int(size))
        for column in values:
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
                in_base = published_base((column, value), int(addressable[column].get(value, 0)))
                share_overlap, share_base = share(published, published_size), share(in_base, addressable_total)
                affinity = round(_mi()._affinity(_mi()._share(published, published_size),
                                                 _mi()._share(in_base, addressable_total)), round_floats_to)
                rows.append([None if value == MISSING else value, affinity, share_overlap, share_base, in_base,
                             published])
            if rows:
                aggregations.append({
                    "id": column, "aggregation": [{"column": column, "possible_values": [r[0] for r in rows]}],
                    "audience_type": audience_type, "columns": [column, *STATISTICS], "rows": rows})
                csv_rows += [[audience_type, None if reach < 0 else int(reach), column, *r] for r in rows]
        reach = None if reach < 0 else int(reach)
        audiences.append({"audience_type": audience_type, "reach": reach, "aggregations": aggregations})
        entry = {"audience_type": audience_type, "reach": reach, "too_small": bool(too_small)}
        if not too_small:
            entry["overlap_size"] = published_size
        overlap_report.append(entry)
    os.makedirs(output_dir, exist_ok=True)
    _mi()._write_json(os.path.join(output_dir, INSIGHTS_FILE), {"audiences": audiences})
    _mi()._write_json(os.path.join(output_dir, OVERLAP_FILE), {
        "audiences": overlap_report, "addressable_audience_size": addressable_total,
        "min_overlap_size": min_overlap_size_in_statistics})
    if store_results_as_csv:
        import csv

        with open(os.path.join(output_dir, "segments.csv"), "w", newline="", encoding="utf-8") as f:
            writer = csv.writer(f)
            writer.writerow(["audience_type", "reach", "aggregation", "value", *STATISTICS])
            writer.writerows(csv_rows)


# --- lookalike model ------------------------------------------------------

def _one_hot(users, frame, column, codes_of, width):
    """A float32 matrix (users x width) with a 1 where the user has the coded value."""
    import numpy as np

    matrix = np.zeros((len(users), width), dtype=np.float32)
    rows = users.get_indexer(frame["user_id"])
    cols = frame[column].map(codes_of)
    keep = (rows >= 0) & cols.notna().to_numpy()
    matrix[rows[keep], cols[keep].astype(int).to_numpy()] = 1.0
    return matrix


def prepare_training_data(*, db_path, output_dir, demographics_path, embeddings_path, segments_path, matching_path,
                          relevant_users_path, overlap_path):
    """The lookalike training data, as the media insights rooms build it:
    training_data.parquet, one row per relevant user: user_id and the
    features (the most frequent segments as 0/1, the embedding values
    averaged over the scopes, the demographics one-hot); seeds.parquet: the
    relevant users of each audience; scope_embeddings.parquet: the
    embeddings per scope, for the evaluations before the scopes are merged;
    training_data.json: the features, scopes and seed sizes. The working
    database db_path and the matching are not needed: the overlap holds the
    matched users already."""
    import numpy as np
    import pandas as pd

    from . import lookalike_db

    mi = _mi()
    relevant = lookalike_db.read_table(relevant_users_path, "relevant_users", "relevant users")["user_id"]
    users = pd.Index(relevant.drop_duplicates().sort_values(), name="user_id")
    blocks, described, scopes = [], [], []
    if segments_path:
        segments = lookalike_db.read_table(segments_path, "segments", "segments").dropna()
        top = segments.groupby("segment").size().reset_index(name="n") \
            .sort_values(["n", "segment"], ascending=[False, True])["segment"].head(mi.MAX_SEGMENT_FEATURES).tolist()
        if top:
            blocks.append(_one_hot(users, segments, "segment", {s: i for i, s in enumerate(top)}, len(top)))
            described += mi.segment_features(top)
    os.makedirs(output_dir, exist_ok=True)
    if embeddings_path:
        embeddings = lookalike_db.read_table(embeddings_path, "embeddings", "embeddings")
        values = mi.embedding_value_columns(embeddings.columns)
        merged = embeddings.groupby("user_id")[values].mean().reindex(users).fillna(0.0)
        blocks.append(merged.to_numpy(dtype=np.float32))
        described += mi.embedding_features(values)
        scopes = sorted(embeddings["scope"].dropna().unique().tolist())
        embeddings[embeddings["user_id"].isin(users)].to_parquet(os.path.join(output_dir, SCOPE_EMBEDDINGS),
                                                                 index=False)
    if demographics_path:
        demographics = lookalike_db.read_table(demographics_path, "demographics", "demographics")
        for column in mi.DEMOGRAPHIC_COLUMNS:
            levels = sorted(demographics[column].dropna().unique().tolist())[:mi.MAX_DEMOGRAPHIC_LEVELS]
            if levels:
                blocks.append(_one_hot(users, demographics, column, {v: i for i, v in enumerate(levels)},
                                       len(levels)))
                described += mi.demographic_features(column, levels)
    if not described:
        raise _error("Lookalike training requires segments, embeddings or demographics")
    features = [d["feature"] for d in described]
    frame = pd.DataFrame(np.hstack(blocks), columns=features)
    frame.insert(0, "user_id", users.to_numpy())
    frame.to_parquet(os.path.join(output_dir, mi.TRAINING_DATA), index=False)
    overlap = lookalike_db.read_table(overlap_path, "overlap", "overlap")
    seeds = overlap[overlap["user_id"].isin(users)].drop_duplicates()
    seeds.to_parquet(os.path.join(output_dir, mi.SEEDS), index=False)
    mi._write_json(os.path.join(output_dir, mi.TRAINING_DATA_INFO), {
        "features": described, "scopes": scopes,
        "seed_sizes": {t: int(n) for t, n in seeds.groupby("audience_type").size().items()}})


def _sample_indices(rng, indices, limit):
    return indices if len(indices) <= limit else rng.choice(indices, size=limit, replace=False)


def _distance_to_embedding(embedding, seed_rows, candidate_rows, scores):
    """Mean distance to the seeds' embedding centroid of the best-scored
    candidates and of all candidates."""
    import numpy as np

    if embedding is None or not len(seed_rows) or not len(candidate_rows):
        return {"available": False}
    centroid = embedding[seed_rows].mean(axis=0)
    distances = np.linalg.norm(embedding[candidate_rows] - centroid, axis=1)
    top = np.argsort(-scores, kind="stable")[:max(1, int(len(scores) * TOP_SHARE))]
    return {"available": True, "mean_distance_top_candidates": round(float(distances[top].mean()), 6),
            "mean_distance_all_candidates": round(float(distances.mean()), 6)}


def _jaccard(segment_matrix, seed_rows, candidate_rows, scores, rng):
    """Mean Jaccard similarity of the segment sets of (candidate, seed)
    pairs: best-scored candidates against random ones."""
    import numpy as np

    if segment_matrix is None or not len(seed_rows) or not len(candidate_rows):
        return {"available": False}
    top = candidate_rows[np.argsort(-scores, kind="stable")[:max(1, int(len(scores) * TOP_SHARE))]]

    def mean_similarity(pool):
        a = segment_matrix[rng.choice(pool, EVALUATION_PAIRS)] > 0
        b = segment_matrix[rng.choice(seed_rows, EVALUATION_PAIRS)] > 0
        union = (a | b).sum(axis=1)
        both = (a & b).sum(axis=1)
        return round(float(np.where(union > 0, both / np.maximum(union, 1), 0.0).mean()), 6)

    return {"available": True, "mean_jaccard_top_candidates": mean_similarity(top),
            "mean_jaccard_random_candidates": mean_similarity(candidate_rows)}


def score_users(*, output_dir, training_data_dir, pre_scope_merge_evaluations, post_scope_merge_evaluations):
    """Trains the lookalike model of every audience with enough seeds and
    scores the other relevant users.

    The model (XGB) is trained, as in the media insights rooms, on the
    audience's seeds and a sample of the other users and evaluated on a
    held-out share. scored_users.parquet: user_id, audience_type, score of
    every relevant user that is not a seed of the audience;
    scored_audiences.json: the scored audiences; model_evaluation.json: the
    evaluations asked for ("ROC_CURVE": AUC and ROC curve;
    "DISTANCE_TO_EMBEDDING": distance of the best-scored candidates to the
    seeds' embedding centroid; "JACCARD": segment-set similarity of the
    best-scored candidates to the seeds), after the merge of the embedding
    scopes and, per scope, before it. Without evaluation settings the ROC
    curve after the merge is computed.
    """
    # The model libraries' worker threads wait for work without spinning:
    # a worker shares its cores, and spinning threads slow the training
    # down many times over when the cores are busy. Set before the OpenMP
    # runtime loads with the libraries.
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
    import numpy as np
    import pandas as pd

    from . import _models

    mi = _mi()
    if pre_scope_merge_evaluations is None and post_scope_merge_evaluations is None:
        pre_scope_merge_evaluations = mi.MODEL_QUALITY_EVALUATION["preScopeMerge"]
        post_scope_merge_evaluations = mi.MODEL_QUALITY_EVALUATION["postScopeMerge"]
    pre, post = list(pre_scope_merge_evaluations or []), list(post_scope_merge_evaluations or [])
    info_path = os.path.join(training_data_dir, mi.TRAINING_DATA_INFO)
    if not os.path.isfile(info_path):
        raise _error("The training data are missing: prepare_training_data has not run")
    info = mi._read_json(info_path)
    features = [d["feature"] for d in info["features"]]
    data = pd.read_parquet(os.path.join(training_data_dir, mi.TRAINING_DATA))
    seeds = pd.read_parquet(os.path.join(training_data_dir, mi.SEEDS))
    users = pd.Index(data["user_id"])
    x_all = data[features].to_numpy(dtype=np.float32)
    del data
    segment_columns = [i for i, d in enumerate(info["features"]) if "segment" in d]
    embedding_columns = [i for i, d in enumerate(info["features"]) if "embedding" in d]
    base_columns = [i for i in range(len(features)) if i not in set(embedding_columns)]
    segment_matrix = x_all[:, segment_columns] if segment_columns else None
    merged_embedding = x_all[:, embedding_columns] if embedding_columns else None
    scope_path = os.path.join(training_data_dir, SCOPE_EMBEDDINGS)
    by_scope = {}
    if pre and info.get("scopes") and os.path.isfile(scope_path):
        scoped = pd.read_parquet(scope_path)
        values = [c for c in scoped.columns if c.startswith("e") and c[1:].isdigit()]
        for scope, part in scoped.groupby("scope"):
            rows = users.get_indexer(part["user_id"])
            embedding = np.zeros((len(users), len(values)), dtype=np.float32)
            embedding[rows] = part[values].to_numpy(dtype=np.float32)
            has = np.zeros(len(users), dtype=bool)
            has[rows] = True
            by_scope[scope] = (embedding, has)
    rng = np.random.default_rng(_models.SEED)
    evaluations, scored_audiences, skipped, scored_parts = [], [], [], []
    total = len(users)
    for audience_type, seed_users in sorted(seeds.groupby("audience_type")["user_id"]):
        seed_rows = np.unique(users.get_indexer(seed_users))
        seed_rows = seed_rows[seed_rows >= 0]
        is_seed = np.zeros(total, dtype=bool)
        is_seed[seed_rows] = True
        candidate_rows = np.flatnonzero(~is_seed)
        if len(seed_rows) < _models.MIN_CLASS_SIZE or len(candidate_rows) < _models.MIN_CLASS_SIZE:
            skipped.append({"audience_type": audience_type, "seed_size": int(len(seed_rows)),
                            "reason": _models.TOO_FEW_TO_TRAIN})
            continue
        positives = _sample_indices(rng, seed_rows, _models.MAX_POSITIVES)
        negatives = _sample_indices(rng, candidate_rows, min(_models.MAX_NEGATIVES,
                                                             _models.NEGATIVE_RATIO * len(positives)))
        sample = np.concatenate([positives, negatives])
        labels = np.concatenate([np.ones(len(positives), np.int32), np.zeros(len(negatives), np.int32)])
        model, roc = _models.train(MODEL_TYPE, x_all[sample], labels, out_of_fold=True)
        # The sampled other users are scored out of fold.
        fold = np.full(total, -1)
        fold[sample] = model.fold_of
        scores = np.concatenate([model.predict_proba(x_all[rows], fold[rows])[:, 1] for rows in
                                 (candidate_rows[i:i + SCORING_BATCH]
                                  for i in range(0, len(candidate_rows), SCORING_BATCH))]).astype(float)
        scored_parts.append(pd.DataFrame({"user_id": users[candidate_rows], "audience_type": audience_type,
                                          "score": scores}))
        scored_audiences.append({"audience_type": audience_type, "seed_size": int(len(seed_rows)),
                                 "scored_users": int(len(candidate_rows)), "model_type": MODEL_TYPE})

        def evaluate(kind, embedding, seed_part, candidate_mask, roc_value):
            if kind == "ROC_CURVE":
                return roc_value
            candidates = candidate_rows[candidate_mask]
            part_scores = scores[candidate_mask]
            if kind == "DISTANCE_TO_EMBEDDING":
                return _distance_to_embedding(embedding, seed_part, candidates, part_scores)
            return _jaccard(segment_matrix, seed_part, candidates, part_scores, rng)

        everyone = np.ones(len(candidate_rows), dtype=bool)
        entry = {"audience_type": audience_type, "model_type": MODEL_TYPE, "seed_size": int(len(seed_rows)),
                 "post_scope_merge": {kind: evaluate(kind, merged_embedding, seed_rows, everyone, roc)
                                      for kind in post},
                 "pre_scope_merge": []}
        for scope, (embedding, has) in sorted(by_scope.items()):
            scope_result = {"scope": scope}
            scope_sample = sample[has[sample]]
            scope_labels = labels[has[sample]]
            scope_roc = None
            if "ROC_CURVE" in pre:
                # The model of the scope alone: the features without the
                # merged embeddings, with this scope's embedding values.
                x_scope = np.hstack([x_all[scope_sample][:, base_columns], embedding[scope_sample]])
                try:
                    scope_roc = _models.train(MODEL_TYPE, x_scope, scope_labels)[1]
                except Exception as error:  # too few users of the scope in one class
                    if not getattr(error, "safe", False):
                        raise
                    scope_roc = {"available": False, "reason": str(error)}
            for kind in pre:
                scope_result[kind] = evaluate(kind, embedding, seed_rows[has[seed_rows]], has[candidate_rows],
                                              scope_roc)
            entry["pre_scope_merge"].append(scope_result)
        evaluations.append(entry)
    os.makedirs(output_dir, exist_ok=True)
    scored = pd.concat(scored_parts, ignore_index=True) if scored_parts else \
        pd.DataFrame({"user_id": pd.Series([], dtype=str), "audience_type": pd.Series([], dtype=str),
                      "score": pd.Series([], dtype=float)})
    scored.to_parquet(os.path.join(output_dir, mi.SCORED_USERS), index=False)
    mi._write_json(os.path.join(output_dir, mi.SCORED_AUDIENCES), {"audiences": scored_audiences,
                                                                    "skipped": skipped})
    mi._write_json(os.path.join(output_dir, mi.MODEL_EVALUATION), {
        "pre_scope_merge": pre, "post_scope_merge": post, "evaluations": evaluations})


# --- audiences ------------------------------------------------------------

def _scored_users(scored_users_dir):
    import pandas as pd

    path = os.path.join(scored_users_dir, _mi().SCORED_USERS)
    if not os.path.exists(path):
        raise _error("The scored users are missing: score_users has not run")
    return pd.read_parquet(path)


def _best(scored, audience_type, reach):
    """The best-scored reach percent of the audience's scored users, best
    first (ties by user id)."""
    share = _mi()._reach_share(reach)
    users = scored[scored["audience_type"] == audience_type]
    wanted = math.ceil(len(users) * share)
    return users.sort_values(["score", "user_id"], ascending=[False, True])["user_id"].head(wanted).tolist()


def create_activated_audiences(*, output_dir, scored_users_dir, activated_audiences_path, config_output_path):
    """One user list per activated (audience type, reach): the best-scored
    reach percent of the audience's scored users, one id per line, in
    users_001.csv, users_002.csv, ...; config_output_path lists them
    ("activated_audiences": audience_type, reach, users_file, size). An
    audience that was not scored gets an empty list."""
    scored = _scored_users(scored_users_dir)
    created, seen = [], set()
    for audience in _mi()._activated(activated_audiences_path):
        if not isinstance(audience, dict) or not isinstance(audience.get("audience_type"), str):
            raise _error("An activated audience has no audience type")
        pair = (audience["audience_type"], audience.get("reach"))
        if pair in seen:
            continue
        seen.add(pair)
        users = _best(scored, *pair)
        name = f"users_{len(created) + 1:03d}.csv"
        with open(os.path.join(output_dir, name), "w", encoding="utf-8") as f:
            f.writelines(f"{u}\n" for u in users)
        created.append({"audience_type": pair[0], "reach": pair[1], "users_file": name, "size": len(users)})
    _mi()._write_json(config_output_path, {"activated_audiences": created})


def compute_audience_sizes(*, scored_users_dir, output_dir):
    """audience_sizes.json: for every scored audience type the number of
    users at each reach level (1 to 30 percent of its scored users), as a
    multiple of the audience rounding (rounded down)."""
    from .rounding import AUDIENCE_ROUNDING, round_down

    scored = _scored_users(scored_users_dir)
    counts = scored.groupby("audience_type").size()
    sizes = []
    for audience_type, count in sorted(counts.items()):
        levels = []
        for reach in REACH_LEVELS:
            size = math.ceil(count * _mi()._reach_share(reach))
            levels.append({"reach": reach, "size": round_down(size, AUDIENCE_ROUNDING)})
        sizes.append({"audience_type": audience_type, "audience_sizes": levels})
    os.makedirs(output_dir, exist_ok=True)
    _mi()._write_json(os.path.join(output_dir, "audience_sizes.json"), {"audience_sizes": sizes})


def retrieve_model_quality_report(*, output_dir, scored_users_dir):
    """model_quality_report.json: per scored audience its seed size and the
    model's evaluations (before and after the merge of the scopes)."""
    path = os.path.join(scored_users_dir, _mi().MODEL_EVALUATION)
    if not os.path.exists(path):
        raise _error("No model evaluation to report on")
    evaluation = _mi()._read_json(path)
    report = [{"audience_type": e["audience_type"], "seed_size": e["seed_size"], "model_type": e["model_type"],
               "post_scope_merge": e["post_scope_merge"], "pre_scope_merge": e["pre_scope_merge"]}
              for e in sorted(evaluation["evaluations"], key=lambda e: e["audience_type"])]
    os.makedirs(output_dir, exist_ok=True)
    _mi()._write_json(os.path.join(output_dir, "model_quality_report.json"), {"audiences": report})
