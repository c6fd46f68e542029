"""The table work of the media insights entry points for the versions that
keep their intermediate tables in SQLite database files and open no Spark
session (pandas and sqlite3 only).

Each ingested or computed table lives in its own database file in the
container's output directory ("matching.db" holds the table "matching",
...); the containers after it attach those files read-only. The entry
points of `media_insights` call these functions and keep every rule they
share with the Spark tables: what is written here are the table reads,
joins and counts, in SQL where the data is large, and the reading of the
CSV leaves with pandas.
"""
from __future__ import annotations

import contextlib
import os
import sqlite3
import tempfile
from typing import TYPE_CHECKING, Any, Callable, Iterator, Optional, Sequence

from . import db, sql
from .error import MediaVudError

if TYPE_CHECKING:
    import numpy as np
    import pandas as pd

# (audience type, segment-or-demographic dimension, value, users) rows.
InsightCount = tuple[str, str, str, int]

# Rows of a CSV leaf read at once, and relevant users per feature batch.
CSV_CHUNK_ROWS = 500_000
FEATURE_BATCH_USERS = 100_000


def _database(output_dir: str, table: str) -> str:
    """The database file of a table in a directory."""
    return os.path.join(output_dir, f"{table}.db")


def _new_table_db(output_dir: str, table: str,
                  column_types: Optional[Sequence[tuple[str, str]]] = None) -> sqlite3.Connection:
    """A new database file with the empty table, replacing an old file."""
    os.makedirs(output_dir, exist_ok=True)
    path = _database(output_dir, table)
    if os.path.exists(path):
        os.remove(path)
    connection = db.connect(path)
    db.create_table(connection, table, column_types or sql.TABLES[table])
    return connection


def _require(**paths: Optional[str]) -> None:
    """Refuses a computation whose input databases are missing, before it
    writes anything."""
    for table, path in paths.items():
        if path and not os.path.isfile(path):
            raise MediaVudError.from_safe(f"A table this computation needs is missing: {table}")


@contextlib.contextmanager
def _attached(**paths: Optional[str]) -> Iterator[sqlite3.Connection]:
    """A scratch connection with each existing database attached read-only
    under the schema named after its table ("segments" -> "segments_db")."""
    connection = db.connect(":memory:")
    try:
        for table, path in paths.items():
            if path:
                db.attach(connection, path, table + "_db")
        yield connection
    finally:
        connection.close()


@contextlib.contextmanager
def _working_db(db_path: Optional[str]) -> Iterator[sqlite3.Connection]:
    """The container's working database (removed by the script at the end);
    a temporary file when no path is given."""
    made = None
    if not db_path:
        handle, made = tempfile.mkstemp(suffix=".db")
        os.close(handle)
        db_path = made
    elif os.path.exists(db_path):
        os.remove(db_path)
    connection = db.connect(db_path)
    try:
        yield connection
    finally:
        connection.close()
        if made:
            os.remove(made)


def _csv_width(csv_path: str) -> int:
    """The number of fields of the first row of a CSV file (0 when empty)."""
    import csv

    with open(csv_path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if row:
                return len(row)
    return 0


def _csv_chunks(csv_path: str, names: Sequence[str]) -> Iterator[pd.DataFrame]:
    """The rows of a CSV leaf without a header line, as frames of text with
    the columns names (missing fields as None, further fields dropped),
    chunk by chunk."""
    import pandas as pd

    try:
        with pd.read_csv(csv_path, header=None, names=names, usecols=range(len(names)), dtype=str,
                         keep_default_na=False, na_values=[""], chunksize=CSV_CHUNK_ROWS, encoding="utf-8") as reader:
            for chunk in reader:
                yield chunk.astype(object).where(chunk.notna(), None)
    except pd.errors.EmptyDataError:
        return
    except (pd.errors.ParserError, UnicodeDecodeError) as error:
        raise MediaVudError.from_safe(f"A table is not valid CSV: {error}") from error


def _trimmed(chunk: pd.DataFrame, columns: Sequence[str]) -> pd.DataFrame:
    """Ids without surrounding blanks; a row without a user id identifies
    nobody and is dropped."""
    for column in columns:
        chunk[column] = chunk[column].str.strip()
    first = chunk[columns[0]]
    return chunk[first.notna() & (first != "")]


def _ingest_csv(output_dir: str, csv_path: str, table: str, keys: Optional[Sequence[str]], trim: bool = True,
                required: Sequence[str] = ()) -> tuple[int, int, int]:
    """Ingests a CSV leaf into its table; returns the rows read, those
    without the first column's id and the rows kept."""
    _require(**{table: csv_path})
    column_types = sql.TABLES[table]
    columns = [name for name, _ in column_types]
    connection = _new_table_db(output_dir, table)
    read = without_id = 0
    try:
        for chunk in _csv_chunks(csv_path, columns):
            read += len(chunk)
            kept = _trimmed(chunk, columns) if trim else chunk[chunk[columns[0]].notna()]
            without_id += len(chunk) - len(kept)
            chunk = kept
            for column in required:
                chunk = chunk[chunk[column].notna()]
            db.insert_rows(connection, table, columns, db.frame_rows(chunk, columns))
        connection.execute(sql.deduplicate(table, keys or columns))
        db.create_index(connection, table, [columns[0]])
        kept = db.scalar(connection, sql.row_count(table))
    finally:
        connection.close()
    return read, without_id, kept


def ingest_demographics(*, output_dir: str, csv_path: str) -> None:
    """demographics.db: the first row of each user of the CSV leaf."""
    _ingest_csv(output_dir, csv_path, "demographics", ["user_id"])


def ingest_segments(*, output_dir: str, csv_path: str) -> None:
    """segments.db: the distinct (user, segment) rows of the CSV leaf."""
    _ingest_csv(output_dir, csv_path, "segments", None)


def ingest_audiences(*, output_dir: str, path: str) -> tuple[int, list[tuple[str, int]], dict[str, int]]:
    """Ingests the validated table, as the validation wrote it (kept as
    given); returns what its ingestion report needs: the rows read, the
    dropped rows by reason and the audience sizes."""
    from . import media_insights as mi

    read, without_id, kept = _ingest_csv(output_dir, path, "audiences", None, trim=False)
    connection = db.connect(_database(output_dir, "audiences"))
    try:
        db.create_index(connection, "audiences", ["matching_id", "audience_type"])
        sizes = dict(connection.execute(sql.INGESTED_AUDIENCE_SIZES).fetchall())
    finally:
        connection.close()
    return read, [(mi.DROPPED_WITHOUT_MATCHING_ID, without_id),
                  (mi.DROPPED_DUPLICATE, read - without_id - kept)], sizes


def ingest_matching(*, output_dir: str, audiences_db_path: Optional[str], matching_csv_path: str) -> None:
    """matching.db: the distinct (user, matching id) rows of the CSV leaf
    that have a matching id."""
    # The audiences are ingested first: their database must hold the table.
    if audiences_db_path:
        _require(audiences=audiences_db_path)
        with _attached(audiences=audiences_db_path) as connection:
            if not db.has_table(connection, "audiences", "audiences_db"):
                raise MediaVudError.from_safe("The ingested audiences hold no audiences table")
    _ingest_csv(output_dir, matching_csv_path, "matching", None, required=("matching_id",))
    connection = db.connect(_database(output_dir, "matching"))
    try:
        db.create_index(connection, "matching", ["matching_id"])
    finally:
        connection.close()


def ingest_embeddings(*, output_dir: str, csv_path: str) -> None:
    """embeddings.db: the first row of each (user, scope) of the CSV leaf,
    its values as numbers (e0, e1, ... as many as the first row has)."""
    import pandas as pd

    _require(embeddings=csv_path)
    # As many values as the first row has: user id, scope, e0, e1, ...
    width = _csv_width(csv_path)
    if width < 3:
        raise MediaVudError.from_safe("The embeddings table needs a user id, a scope and at least one value per row")
    values = [f"e{i}" for i in range(width - 2)]
    columns = ["user_id", "scope"] + values
    connection = _new_table_db(output_dir, "embeddings", sql.EMBEDDING_KEYS + [(v, "REAL") for v in values])
    try:
        for chunk in _csv_chunks(csv_path, columns):
            chunk = _trimmed(chunk, ["user_id", "scope"])
            for v in values:
                chunk[v] = pd.to_numeric(chunk[v], errors="coerce")
            db.insert_rows(connection, "embeddings", columns, db.frame_rows(chunk, columns))
        connection.execute(sql.deduplicate("embeddings", ["user_id", "scope"]))
        db.create_index(connection, "embeddings", ["user_id"])
    finally:
        connection.close()


def compute_relevant_users(*, output_dir: str, db_path: Optional[str], segments_path: Optional[str],
                           embeddings_path: Optional[str]) -> None:
    """relevant_users.db (or db_path): the distinct users of the segments
    and embeddings databases given."""
    _require(segments=segments_path, embeddings=embeddings_path)
    path = db_path or _database(output_dir, "relevant_users")
    if os.path.exists(path):
        os.remove(path)
    connection = db.connect(path)
    try:
        sources = {"segments": segments_path, "embeddings": embeddings_path}
        for table, source in sources.items():
            if source:
                db.attach(connection, source, table + "_db")
        db.create_table(connection, "relevant_users", sql.TABLES["relevant_users"])
        connection.execute(sql.relevant_users([t for t, source in sources.items() if source]))
        db.create_index(connection, "relevant_users", ["user_id"])
    finally:
        connection.close()


def overlap_basic(*, audiences_path: str, matching_path: str,
                  output_dir: str) -> tuple[dict[str, int], dict[str, int]]:
    """Writes overlap.db; returns the audience sizes and overlap sizes by
    audience type."""
    _require(audiences=audiences_path, matching=matching_path)
    connection = _new_table_db(output_dir, "overlap")
    try:
        db.attach(connection, audiences_path, "audiences_db")
        db.attach(connection, matching_path, "matching_db")
        connection.execute(sql.OVERLAP)
        db.create_index(connection, "overlap", ["audience_type", "user_id"])
        db.create_index(connection, "overlap", ["user_id"])
        sizes = dict(connection.execute(sql.AUDIENCE_SIZES).fetchall())
        overlaps = dict(connection.execute(sql.OVERLAP_SIZES).fetchall())
    finally:
        connection.close()
    return sizes, overlaps


def prepare_training_data(*, output_dir: str, db_path: Optional[str], relevant_users_path: str, overlap_path: str,
                          embeddings_path: Optional[str], demographics_path: Optional[str],
                          segments_path: Optional[str]
                          ) -> tuple[list[dict[str, Any]], dict[str, int], dict[str, int]]:
    """Writes training_data.db (tables training_data and seeds); returns the
    features as training_data.json lists them, the numbers of seeds in the
    training data and of the audiences' users in the overlap."""
    import numpy as np

    from . import media_insights as mi

    sources = {"relevant_users": relevant_users_path, "overlap": overlap_path, "segments": segments_path,
               "embeddings": embeddings_path, "demographics": demographics_path}
    _require(**sources)
    with _working_db(db_path) as work:
        for table, source in sources.items():
            if source:
                db.attach(work, source, table + "_db")
        described: list[dict[str, Any]] = []
        top = 0
        values: list[str] = []
        levels: dict[str, dict[str, int]] = {}
        if segments_path:
            db.create_table(work, "top_segments", sql.TABLES["top_segments"])
            work.execute(sql.TOP_SEGMENTS, (mi.MAX_SEGMENT_FEATURES,))
            segments = [r[0] for r in work.execute(sql.TOP_SEGMENT_NAMES)]
            described += mi.segment_features(segments)
            top = len(segments)
        if embeddings_path:
            values = mi.embedding_value_columns(db.columns(work, "embeddings", "embeddings_db"))
            described += mi.embedding_features(values)
        if demographics_path:
            for column in mi.DEMOGRAPHIC_COLUMNS:
                found = [r[0] for r in work.execute(sql.demographic_levels(column), (mi.MAX_DEMOGRAPHIC_LEVELS,))]
                levels[column] = {level: len(described) + i for i, level in enumerate(found)}
                described += mi.demographic_features(column, found)
        if not described:
            raise MediaVudError.from_safe(mi.TRAINING_NEEDS_FEATURES)
        output = _new_table_db(output_dir, "training_data")
        try:
            db.create_table(output, "seeds", sql.TABLES["seeds"])
            last = None
            while True:
                if last is None:
                    users = [r[0] for r in work.execute(sql.FIRST_USERS, (FEATURE_BATCH_USERS,))]
                else:
                    users = [r[0] for r in work.execute(sql.NEXT_USERS, (last, FEATURE_BATCH_USERS))]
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
                if values:
                    for user, *averages in work.execute(sql.embedding_averages(values), span):
                        i = index.get(user)
                        if i is not None:
                            features[i, top:top + len(values)] = [0.0 if a is None else a for a in averages]
                if levels:
                    for user, age, gender in work.execute(sql.USER_DEMOGRAPHICS, span):
                        i = index.get(user)
                        if i is None:
                            continue
                        for column, level in (("age", age), ("gender", gender)):
                            position = levels[column].get(level)
                            if position is not None:
                                features[i, position] = 1.0
                db.insert_rows(output, "training_data", ["user_id", "features"],
                               zip(users, (row.tobytes() for row in features)))
            db.create_index(output, "training_data", ["user_id"])
            db.attach(output, relevant_users_path, "relevant_users_db")
            db.attach(output, overlap_path, "overlap_db")
            output.execute(sql.SEEDS)
            db.create_index(output, "seeds", ["audience_type", "user_id"])
            training_seeds = dict(output.execute(sql.SEED_SIZES).fetchall())
            in_overlap = dict(output.execute(sql.OVERLAP_SEED_SIZES).fetchall())
        finally:
            output.close()
    return described, training_seeds, in_overlap


def _feature_batches(connection: sqlite3.Connection,
                     width: int) -> Iterator[tuple[np.ndarray, list[str], np.ndarray]]:
    """(row ids, user ids, feature matrix) of the training data, batch by batch."""
    import numpy as np

    for rows in db.batches(connection, sql.TRAINING_FEATURES):
        row_ids = np.fromiter((r[0] for r in rows), dtype=np.int64, count=len(rows))
        matrix = np.frombuffer(b"".join(r[2] for r in rows), dtype="<f4").reshape(len(rows), width)
        yield row_ids, [r[1] for r in rows], matrix


def score_users(*, output_dir: str, training_data_dir_path: str, info: dict[str, Any], model_types: Sequence[Any],
                with_curve: bool, store_scored_users: bool
                ) -> tuple[list[dict[str, Any]], list[dict[str, Any]], list[tuple[int, str, int, int, int]]]:
    """Trains and evaluates the models of every audience of the plan, and
    with store_scored_users writes scored_users.db; returns the evaluations
    and the scored audiences."""
    import numpy as np

    from . import _models
    from . import media_insights as mi

    width = len(info["features"])
    path = _database(training_data_dir_path, "training_data")
    if not os.path.isfile(path):
        raise MediaVudError.from_safe("The lookalike training data is missing")
    with _attached(training_data=path) as connection:
        total = db.scalar(connection, sql.TRAINING_ROWS)
        plan = mi._scoring_plan(info["training_seeds"], total)
        every_row = np.fromiter((r[0] for r in connection.execute(sql.TRAINING_ROW_IDS)), dtype=np.int64)
        audiences: list[dict[str, Any]] = []
        for number, audience_type, _seed_count, wanted_positives, wanted_negatives in plan:
            seeds = np.fromiter((r[0] for r in connection.execute(sql.SEED_ROW_IDS, (audience_type,))),
                                dtype=np.int64)
            others = np.setdiff1d(every_row, seeds, assume_unique=True)
            rng = np.random.default_rng(_models.SEED + number)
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
            positives, negatives = (np.concatenate(p) if p else np.zeros((0, width), "<f4") for p in audience["x"])
            audience["models"], audience_evaluations = mi._train_audience(
                audience["audience_type"], audience["seed_size"], positives, negatives, model_types, with_curve,
                out_of_fold=store_scored_users)
            audience["x"] = None
            evaluations += audience_evaluations
            scored.append({"audience_type": audience["audience_type"], "seed_size": audience["seed_size"],
                           "model_type": mi._model_name(model_types[0])})
        if store_scored_users:
            # The first model of each audience scores every user that is not
            # one of the audience's seeds, in a second pass; the sampled
            # other users out of fold.
            output = _new_table_db(output_dir, "scored_users")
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
                        db.insert_rows(output, "scored_users", ["user_id", "audience_type", "score"],
                                       zip(kept, [audience["audience_type"]] * len(kept), scores.tolist()))
                db.create_index(output, "scored_users", ["audience_type", "score"])
            finally:
                output.close()
    return evaluations, scored, plan


def insight_counts(*, db_path: Optional[str], segments_path: str, demographics_path: Optional[str], overlap_path: str,
                   drop_na_segments: bool
                   ) -> tuple[int, dict[tuple[str, str], int], dict[str, int], list[InsightCount]]:
    """The counts of the segment insights, as the Spark tables give them."""
    _require(segments=segments_path, overlap=overlap_path, demographics=demographics_path)
    with _working_db(db_path) as work:
        db.attach(work, segments_path, "segments_db")
        db.attach(work, overlap_path, "overlap_db")
        if demographics_path:
            db.attach(work, demographics_path, "demographics_db")
        for table, column_types in sql.INSIGHT_TABLES.items():
            db.create_table(work, table, column_types)
        work.execute(sql.INSIGHT_USERS)
        work.execute(sql.insight_values(bool(demographics_path), drop_na_segments))
        work.execute(sql.INSIGHT_AUDIENCE)
        db.create_index(work, "insight_values", ["user_id"])
        db.create_index(work, "insight_audience", ["user_id"])
        base_size = db.scalar(work, sql.INSIGHT_BASE_SIZE)
        base = {(d, v): n for d, v, n in work.execute(sql.INSIGHT_BASE_COUNTS)}
        audience_sizes = dict(work.execute(sql.INSIGHT_AUDIENCE_SIZES).fetchall())
        counts = work.execute(sql.INSIGHT_COUNTS).fetchall()
    return base_size, base, audience_sizes, counts


def overlapping_audiences(overlap_path: str) -> list[str]:
    """The audience types of the overlap database, in order."""
    with _attached(overlap=overlap_path) as connection:
        return [r[0] for r in connection.execute(sql.OVERLAPPING_AUDIENCES)]


def best_scored_users(scored_users_dir: str) -> Callable[[str, float, str], int]:
    """A function of (audience type, share, path) that writes the
    best-scored users of an audience, as media_insights asks for them, to
    path (one id a line, in id order) and gives their number."""
    from . import media_insights as mi

    source = _database(scored_users_dir, "scored_users")

    def best(audience_type: str, share: float, path: str) -> int:
        written = 0
        with open(path, "w", encoding="utf-8") as f:
            if os.path.isfile(source):
                with _attached(scored_users=source) as connection:
                    wanted = mi._reach_count(db.scalar(connection, sql.SCORED_COUNT, (audience_type,)), share)
                    for (user,) in connection.execute(sql.BEST_SCORED, (audience_type, wanted)):
                        f.write(f"{user}\n")
                        written += 1
        return written

    return best


def audience_users(overlap_path: str, matching_path: Optional[str], audience_type: str,
                   excluded: bool) -> Iterator[str]:
    """The ids of the audience's users (or those outside it), in id order,
    one at a time."""
    with _attached(overlap=overlap_path, matching=matching_path if excluded else None) as connection:
        query = sql.PUBLISHER_USERS_OUTSIDE_AUDIENCE if excluded else sql.AUDIENCE_MEMBERS
        for (user,) in connection.execute(query, (audience_type,)):
            yield user
