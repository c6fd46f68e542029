"""The audiences an advertiser can activate, the user lists of the
activated lookalike audiences, and the user list of a requested audience.

A lookalike audience of reach r holds the best-scored r percent of its
audience's scored users (``rules.publication.reach_count``, ties by user
id). User lists that grow with the users never come to the Spark driver:
Spark writes them, and a retrieval has Spark sort them into text files
that the driver appends to its output.

- The media insights rooms: `write_available_audiences`,
  `write_activated_audiences` and `write_requested_audience_users`, on the
  Parquet tables of the script's Spark session or on the SQLite files
  (`on_sqlite`).
- The lookalike rooms (pandas): `pandas_activated_audiences`,
  `pandas_audience_sizes` and `copy_published_audience_users`.
"""
from __future__ import annotations

import collections
import contextlib
import dataclasses
import json
import math
import os
import shutil
import tempfile
from fractions import Fraction
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator, Optional

from ..error import MediaVudError
from ..io import frames, sql, sqlite
from ..io.files import file_in, read_json, write_json
from ..io.spark import best_scored, require_session, write_sorted_lines
from ..rules.publication import reach_count, reach_share
from ..rules.rounding import AUDIENCE_ROUNDING, round_down
from .scoring import SCORED_AUDIENCES, SCORED_USERS

if TYPE_CHECKING:
    import sqlite3

    from pyspark.sql import DataFrame, SparkSession

__all__ = [
    "ACTIVATED_AUDIENCE_USERS", "LOOKALIKE_REACH_LEVELS", "RequestedAudience", "activated_audiences",
    "write_available_audiences", "write_activated_audiences", "write_requested_audience_users",
    "pandas_activated_audiences", "pandas_audience_sizes", "copy_published_audience_users",
]

ACTIVATED_AUDIENCE_USERS = "activated_audience_users.json"
# The reach levels (percent of the scored users) of the lookalike rooms'
# audience sizes.
LOOKALIKE_REACH_LEVELS = tuple(range(1, 31))

# A function of (audience type, share, path) that writes the best-scored
# share of the audience's scored users at path and gives their number.
BestScored = Callable[[str, Fraction, str], int]


@dataclasses.dataclass(frozen=True)
class RequestedAudience:
    """The audience that a user-list request names (requested_audience.json)."""

    audience_type: str
    activation_type: str
    reach: Optional[float] = None

    @classmethod
    def from_dict(cls, values: Any) -> RequestedAudience:
        """The request of the JSON object `values`; anything else is a safe error."""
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
    def from_file(cls, path: str) -> RequestedAudience:
        """The request of the JSON file at `path`."""
        with open(path, encoding="utf-8") as f:
            try:
                values = json.load(f)
            except ValueError as error:
                raise MediaVudError.from_safe(f"The requested audience is not valid JSON: {error}") from error
        return cls.from_dict(values)


def activated_reach(audience: Any) -> Any:
    """The reach of an activated lookalike audience as written: a number
    (not a boolean), or None where it is missing (which `reach_share`
    refuses); a reach of any other type is a safe error that names the
    audience, so that a text, a list, an object or a boolean is never read
    as a number."""
    reach = audience.get("reach") if isinstance(audience, dict) else None
    if reach is None or (isinstance(reach, (int, float)) and not isinstance(reach, bool)):
        return reach
    raise MediaVudError.from_safe(f"The reach of the activated lookalike audience {audience.get('audience_type')!r} "
                                  "is not a number")


def _audience_type(audience: Any) -> str:
    """The type of an activated audience; an entry without a text type is a
    safe error."""
    if not isinstance(audience, dict) or not isinstance(audience.get("audience_type"), str):
        raise MediaVudError.from_safe("An activated audience has no audience type")
    return str(audience["audience_type"])


def activated_audiences(path: str) -> list[Any]:
    """The entries of the activated audiences file at `path` (none when it
    is missing or empty); a malformed file is a safe error."""
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    try:
        value = read_json(path)
    except ValueError as error:
        raise MediaVudError.from_safe("The activated audiences file is not valid JSON") from error
    audiences = value.get("activated_audiences") if isinstance(value, dict) else None
    if not isinstance(audiences, list):
        raise MediaVudError.from_safe("The activated audiences file has no list 'activated_audiences'")
    return audiences


# ---- the media insights rooms


def _session(entry_point: str, spark: Optional[SparkSession]) -> SparkSession:
    return require_session(f"zv_media_vud.families.media_insights.{entry_point}", spark)


def write_available_audiences(output_dir: str, scored_users_dir: Optional[str], overlap_path: Optional[str],
                              enable_lookalike: bool, enable_retargeting: bool, enable_exclusion_targeting: bool,
                              spark: Optional[SparkSession], on_sqlite: bool) -> None:
    """available_audiences.json: the audiences the advertiser can activate:
    for retargeting and exclusion targeting those that overlap the
    publisher's users, for lookalike targeting those that were scored."""
    available: dict[str, list[Any]] = {"retarget": [], "exclusion_targeting": [], "lookalike": []}
    if (enable_retargeting or enable_exclusion_targeting) and overlap_path:
        if on_sqlite:
            with sqlite.attached(overlap=overlap_path) as connection:
                overlapping = [r[0] for r in connection.execute(sql.OVERLAPPING_AUDIENCES)]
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
            available["lookalike"] = sorted(a["audience_type"] for a in read_json(path)["audiences"])
    write_json(os.path.join(output_dir, "available_audiences.json"), {"available_audiences": available})


def _spark_best_scored_users(spark: SparkSession, scored_users_dir: str) -> BestScored:
    """Writes the best-scored users of an audience as a Parquet table
    (user_id) at the path (none when nothing was scored)."""
    from pyspark.sql import functions as F

    scored_path = os.path.join(scored_users_dir, SCORED_USERS)

    def best(audience_type: str, share: Fraction, path: str) -> int:
        if os.path.exists(scored_path):
            scored = spark.read.parquet(scored_path).where(F.col("audience_type") == audience_type)
            count = scored.count()
            users = best_scored(scored, reach_count(count, share), count)
        else:
            users = spark.createDataFrame([], "user_id string")
        users.write.mode("overwrite").parquet(path)
        return int(spark.read.parquet(path).count())

    return best


def _sqlite_best_scored_users(scored_users_dir: str) -> BestScored:
    """Writes the best-scored users of an audience to the path, one id a
    line, in id order."""
    source = sqlite.table_file(scored_users_dir, "scored_users")

    def best(audience_type: str, share: Fraction, path: str) -> int:
        written = 0
        with open(path, "w", encoding="utf-8") as f:
            if os.path.isfile(source):
                with sqlite.attached(scored_users=source) as connection:
                    wanted = reach_count(sqlite.scalar(connection, sql.SCORED_COUNT, (audience_type,)), share)
                    for (user,) in connection.execute(sql.BEST_SCORED, (audience_type, wanted)):
                        f.write(f"{user}\n")
                        written += 1
        return written

    return best


def write_activated_audiences(output_dir: str, scored_users_dir: str, activated_audiences_path: str,
                              spark: Optional[SparkSession], on_sqlite: bool) -> None:
    """The users of every activated lookalike audience: the best-scored
    share `reach` percent of the scored users of its audience, one user
    file per audience (users_001.parquet, ... written by Spark, or
    users_001.csv, one id a line, from the SQLite tables), listed in
    activated_audience_users.json (audience type, reach, users file and
    its number of users)."""
    if on_sqlite:
        write_best_scored = _sqlite_best_scored_users(scored_users_dir)
    else:
        write_best_scored = _spark_best_scored_users(_session("create_activated_audiences", spark),
                                                     scored_users_dir)
    result: list[dict[str, Any]] = []
    lookalike = [a for a in activated_audiences(activated_audiences_path)
                 if isinstance(a, dict) and a.get("activation_type") == "lookalike"]
    # Every reach is checked before any list is written.
    reaches = [(_audience_type(a), activated_reach(a)) for a in lookalike]
    shares = [(audience_type, reach, reach_share(reach)) for audience_type, reach in reaches]
    for audience_type, reach, share in shares:
        name = f"users_{len(result) + 1:03d}" + (".csv" if on_sqlite else ".parquet")
        size = write_best_scored(audience_type, share, os.path.join(output_dir, name))
        result.append({"audience_type": audience_type, "reach": reach, "users_file": name, "size": size})
    write_json(os.path.join(output_dir, ACTIVATED_AUDIENCE_USERS), {"activated_audiences": result})


def _spark_audience_users(spark: SparkSession, overlap_path: str, matching_path: Optional[str], audience_type: str,
                          excluded: bool) -> DataFrame:
    """The frame (user_id) of the audience's matched users, or with excluded
    of the publisher's users outside it."""
    from pyspark.sql import functions as F

    members = spark.read.parquet(overlap_path).where(F.col("audience_type") == audience_type) \
        .select("user_id").distinct()
    if excluded:
        members = spark.read.parquet(matching_path).select("user_id").distinct().join(members, "user_id", "left_anti")
    return members


def _lines(path: str) -> Iterator[str]:
    """The lines of a user file of one id a line, one at a time."""
    with open(path, encoding="utf-8") as f:
        yield from (line.rstrip("\n") for line in f)


def _sqlite_audience_users(overlap_path: str, matching_path: Optional[str], audience_type: str,
                           excluded: bool) -> Iterator[str]:
    """The ids of the audience's users (or those outside it), in id order,
    one at a time."""
    with sqlite.attached(overlap=overlap_path, matching=matching_path if excluded else None) as connection:
        query = sql.PUBLISHER_USERS_OUTSIDE_AUDIENCE if excluded else sql.AUDIENCE_MEMBERS
        for (user,) in connection.execute(query, (audience_type,)):
            yield user


def write_requested_audience_users(requested_audience: RequestedAudience, activated_audiences_path: str,
                                   lookalike_audiences_dir: str, lookalike_audience_users_file: str,
                                   output_csv_path: str, require_is_published: bool, overlap_path: Optional[str],
                                   matching_path: Optional[str], spark: Optional[SparkSession],
                                   on_sqlite: bool, temp_dir: Optional[str] = None) -> None:
    """The users of the requested audience, one id per line, in
    output_csv_path: for retargeting the matched users of the audience, for
    exclusion targeting the publisher's other users, for a lookalike
    audience its activated users. The audience must have been activated
    and, with require_is_published, published."""
    wanted = requested_audience
    found = None
    for audience in activated_audiences(activated_audiences_path):
        if not isinstance(audience, dict) or audience.get("audience_type") != wanted.audience_type or \
                audience.get("activation_type") != wanted.activation_type:
            continue
        if wanted.activation_type == "lookalike" and wanted.reach is not None and \
                float(activated_reach(audience) or 0) != wanted.reach:
            continue
        found = audience
        break
    if found is None:
        raise MediaVudError.from_safe(f"The requested audience has not been activated: {_described(wanted)} is not "
                                      "among the activated audiences")
    if require_is_published and not found.get("is_published"):
        raise MediaVudError.from_safe("The requested audience has not been published")
    users: Optional[Iterator[str]] = None
    frame: Optional[DataFrame] = None
    if wanted.activation_type == "lookalike":
        path = os.path.join(lookalike_audiences_dir, lookalike_audience_users_file)
        if not os.path.exists(path):
            raise MediaVudError.from_safe("No lookalike audience users were computed")
        users_file = None
        for entry in read_json(path)["activated_audiences"]:
            if entry["audience_type"] == found["audience_type"] and entry["reach"] == found.get("reach"):
                users_file = file_in(lookalike_audiences_dir, entry["users_file"],
                                     "An activated audience names an invalid users file")
        if users_file is None or not os.path.exists(users_file):
            raise MediaVudError.from_safe("The users of the requested lookalike audience were not computed")
        if users_file.endswith(".csv"):
            users = _lines(users_file)
        else:
            frame = _session("get_activated_audience", spark).read.parquet(users_file).select("user_id")
    elif wanted.activation_type in ("retarget", "exclusion_targeting"):
        excluded = wanted.activation_type == "exclusion_targeting"
        if not overlap_path or not os.path.exists(overlap_path):
            raise MediaVudError.from_safe("The requested audience needs the overlap of the audiences")
        if excluded and (not matching_path or not os.path.exists(matching_path)):
            raise MediaVudError.from_safe("The requested audience needs the publisher's matching table")
        if on_sqlite:
            users = _sqlite_audience_users(overlap_path, matching_path, wanted.audience_type, excluded)
        else:
            frame = _spark_audience_users(_session("get_activated_audience", spark), overlap_path, matching_path,
                                          wanted.audience_type, excluded)
    else:
        raise MediaVudError.from_safe(f"Unknown activation type {wanted.activation_type}")
    if frame is not None:
        # Sorted and written by Spark; the driver only appends its files.
        write_sorted_lines(frame, "user_id", output_csv_path, temp_dir)
        return
    assert users is not None
    with open(output_csv_path, "w", encoding="utf-8") as f:
        for user in users:
            f.write(f"{user}\n")


def _described(audience: RequestedAudience) -> str:
    """The requested audience as an error names it."""
    reach = f" at reach {audience.reach:g}" if audience.activation_type == "lookalike" and audience.reach is not None \
        else ""
    return f"the {audience.activation_type} audience {audience.audience_type!r}{reach}"


# ---- the lookalike rooms (pandas)


def _scored_users(scored_users_dir: str) -> str:
    """The path of the scores (scored_users.parquet), which must be there."""
    path = os.path.join(scored_users_dir, SCORED_USERS)
    if not os.path.exists(path):
        raise MediaVudError.from_safe("The scored users are missing: score_users has not run")
    return path


# Scored users read at once, and users of a list written at once.
_SCORED_CHUNK_ROWS = 250_000
_WRITTEN_ROWS = 65_536
# The users that the activated lists of one step hold together at most in
# arrays (their ids and scores, with the sort's own arrays about 90 bytes
# a user): longer lists are sorted in a database on disk.
LISTS_IN_MEMORY = 500_000
# The order of a lookalike list: best score first, ties by user id; a
# missing score and a NaN alike come after every number (the arrays hold
# both as NaN, the database on disk both as NULL), among them by user id.
_LIST_ORDER = [("score", "descending"), ("user_id", "ascending")]


def _scored_counts(scored_path: str) -> collections.Counter[Any]:
    """The number of scored users of each audience type (one that has one),
    counted a chunk at a time."""
    import pyarrow.compute as pc

    counts: collections.Counter[Any] = collections.Counter()
    for batch in frames.parquet_batches(scored_path, ["audience_type"], _SCORED_CHUNK_ROWS):
        found = pc.value_counts(batch.column(0))
        counts.update({t: n for t, n in zip(found.field("values").to_pylist(), found.field("counts").to_pylist())
                       if t is not None})
    return counts


def _best_scored(scored_path: str, wanted: dict[str, int]) -> dict[str, Any]:
    """The `wanted[t]` best-scored users of each audience type t, as arrow
    tables (user_id, score) in the list's order. The scores are read a
    chunk at a time, and of each chunk only the users that can still be
    among an audience's best are kept beside those kept before (those
    scored at least as well as the last of a full list; a missing score
    is held as a NaN, so that both come after every number and among
    them by user id, as the database orders them): nothing holds more
    than a chunk besides the lists."""
    import pyarrow as pa
    import pyarrow.compute as pc

    kept: dict[str, Any] = {}
    for batch in frames.parquet_batches(scored_path, ["audience_type", "user_id", "score"], _SCORED_CHUNK_ROWS):
        chunk = pa.Table.from_batches([batch])
        # The sort places a NaN before a null: one kind of missing score.
        chunk = chunk.set_column(chunk.schema.get_field_index("score"), "score",
                                 pc.fill_null(chunk.column("score"), math.nan))
        types, scores = chunk.column("audience_type"), chunk.column("score")
        for audience_type, count in wanted.items():
            wanted_rows = pc.equal(types, audience_type)
            before = kept.get(audience_type)
            last = before.column("score")[-1].as_py() if before is not None and before.num_rows >= count else None
            if last is not None and last == last:  # a full list whose last score is a number
                wanted_rows = pc.and_(wanted_rows, pc.greater_equal(scores, last))
            rows = chunk.select(["user_id", "score"]).filter(wanted_rows)
            if before is not None:
                rows = pa.concat_tables([before, rows])
            kept[audience_type] = rows.take(pc.sort_indices(rows, sort_keys=_LIST_ORDER)[:count])
    return kept


# The bins of the scores' histogram that prunes the rows a database of
# lists holds.
_SCORE_BINS = 4096


def _bin_edges(low: float, high: float) -> Any:
    """The _SCORE_BINS + 1 edges of equal bins from `low` to `high` (finite,
    low <= high), never decreasing. They are interpolated term by term, so
    that no range overflows (from the lowest double to the highest) and
    none is too narrow (scores a few units in the last place apart, or all
    one score: edges that round to one value leave empty bins between
    them)."""
    import numpy as np

    t = np.linspace(0.0, 1.0, _SCORE_BINS + 1)
    with np.errstate(over="ignore"):  # a sum next to the highest double may round past it: clipped
        edges = np.clip(low * (1.0 - t) + high * t, low, high)
    edges[0], edges[-1] = low, high
    return np.maximum.accumulate(edges)


def _binned(values: Any, edges: Any) -> Any:
    """The number of `values` (finite, within the edges) in each bin: a value
    is in the last bin whose lower edge it reaches."""
    import numpy as np

    bins = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, _SCORE_BINS - 1)
    return np.bincount(bins, minlength=_SCORE_BINS)


def _score_floors(scored_path: str, wanted: dict[str, int]) -> dict[str, float]:
    """For each audience type of `wanted` that has enough finite scores, a
    score that at least `wanted[t]` of its users reach: no user below it
    is on the list. Two reads of the scores: their range, then a
    histogram of each audience type's scores over it (every user of a bin
    reaches its lower edge)."""
    import numpy as np
    import pyarrow.compute as pc

    def finite_scores(batch: Any, audience_type: str) -> Any:
        values = batch.column(1).filter(pc.equal(batch.column(0), audience_type)).to_numpy(zero_copy_only=False)
        return values[np.isfinite(values)]

    ranges: dict[str, list[float]] = {}
    for batch in frames.parquet_batches(scored_path, ["audience_type", "score"], _SCORED_CHUNK_ROWS):
        for audience_type in wanted:
            values = finite_scores(batch, audience_type)
            if len(values):
                low, high = ranges.setdefault(audience_type, [math.inf, -math.inf])
                ranges[audience_type] = [min(low, float(values.min())), max(high, float(values.max()))]
    edges = {t: _bin_edges(low, high) for t, (low, high) in ranges.items()}
    counts: dict[str, Any] = {t: np.zeros(_SCORE_BINS, dtype=np.int64) for t in ranges}
    for batch in frames.parquet_batches(scored_path, ["audience_type", "score"], _SCORED_CHUNK_ROWS):
        for audience_type in ranges:
            counts[audience_type] += _binned(finite_scores(batch, audience_type), edges[audience_type])
    floors = {}
    for audience_type in ranges:
        # From the best bin down: the first whose users and the better ones are enough.
        reached = np.cumsum(counts[audience_type][::-1])
        enough = int(np.searchsorted(reached, wanted[audience_type]))
        if enough < _SCORE_BINS:
            floors[audience_type] = float(edges[audience_type][_SCORE_BINS - 1 - enough])
    return floors


def _scores_db(scored_path: str, scratch: str, wanted: dict[str, int]) -> sqlite3.Connection:
    """A database (a file in `scratch`) of the scores that can be on a list
    of `wanted` (an audience's users at or above its `_score_floors`),
    indexed by audience type, score (best first) and user id: a list is
    read from it in its order, and nothing here holds more than a chunk of
    the scores."""
    import pyarrow as pa
    import pyarrow.compute as pc

    floors = _score_floors(scored_path, wanted)
    db = sqlite.connect(os.path.join(scratch, "scores.db"))
    sqlite.create_table(db, "scores", [("audience_type", "TEXT"), ("user_id", "TEXT"), ("score", "REAL")])
    for batch in frames.parquet_batches(scored_path, ["audience_type", "user_id", "score"], _SCORED_CHUNK_ROWS):
        for audience_type in wanted:
            rows = batch.filter(pc.equal(batch.column(0), audience_type))
            if audience_type in floors:
                rows = rows.filter(pc.greater_equal(rows.column(2), pa.scalar(floors[audience_type], pa.float64())))
            sqlite.insert_rows(db, "scores", ["audience_type", "user_id", "score"],
                               zip(*(rows.column(i).to_pylist() for i in range(3))))
    db.execute('CREATE INDEX "scores_order" ON "scores" ("audience_type", "score" DESC, "user_id")')
    return db


@contextlib.contextmanager
def _database_lists(scored_path: str, wanted: dict[str, int]) -> Iterator[Callable[[str, int], Iterator[list[Any]]]]:
    """The lists of `_best_scored`, sorted in a database on disk: a function
    of (audience type, size) that gives the list's first `size` user ids
    in chunks."""
    with tempfile.TemporaryDirectory(prefix="activated-audiences-") as scratch:
        db = _scores_db(scored_path, scratch, wanted)
        try:
            def users(audience_type: str, size: int) -> Iterator[list[Any]]:
                for rows in sqlite.batches(db, 'SELECT "user_id" FROM "scores" WHERE "audience_type" = ? '
                                               'ORDER BY "score" DESC, "user_id" LIMIT ?', (audience_type, size)):
                    yield [u for (u,) in rows]

            yield users
        finally:
            db.close()


@contextlib.contextmanager
def _memory_lists(scored_path: str, wanted: dict[str, int]) -> Iterator[Callable[[str, int], Iterator[list[Any]]]]:
    """The lists of `_best_scored`, held in arrays, as `_database_lists` gives them."""
    best = _best_scored(scored_path, wanted)

    def users(audience_type: str, size: int) -> Iterator[list[Any]]:
        ids = best[audience_type].column("user_id").slice(0, size)
        for start in range(0, len(ids), _WRITTEN_ROWS):
            yield ids.slice(start, _WRITTEN_ROWS).to_pylist()

    yield users


def pandas_activated_audiences(output_dir: str, scored_users_dir: str, activated_audiences_path: str,
                               config_output_path: str) -> None:
    """One user list per activated (audience type, reach): the best-scored
    reach percent of the audience's scored users, one id per line, in
    users_001.csv, users_002.csv, ...; config_output_path lists them
    ("activated_audiences": audience_type, reach, users_file, size). An
    audience that was not scored gets an empty list. The scores are read a
    chunk at a time: the lists are chosen from the best of each chunk in
    arrays (`_best_scored`) where they hold at most LISTS_IN_MEMORY users
    together, longer ones sorted in a database on disk, so that the step's
    memory does not grow with the users."""
    scored = _scored_users(scored_users_dir)
    created: list[dict[str, Any]] = []
    seen = set()
    pairs = []
    for audience in activated_audiences(activated_audiences_path):
        pair = (_audience_type(audience), activated_reach(audience))
        if pair not in seen:
            seen.add(pair)
            pairs.append(pair)
    if pairs:
        # An invalid reach is refused before the scores are read.
        shares = [reach_share(reach) for _, reach in pairs]
        counts = _scored_counts(scored)
        sizes = [reach_count(counts.get(audience_type, 0), share) for (audience_type, _), share in zip(pairs, shares)]
        wanted: dict[str, int] = {}
        for (audience_type, _), size in zip(pairs, sizes):
            if size > 0:
                wanted[audience_type] = max(size, wanted.get(audience_type, 0))
        lists = _memory_lists if sum(wanted.values()) <= LISTS_IN_MEMORY else _database_lists
        with lists(scored, wanted) as users:
            for (audience_type, reach), size in zip(pairs, sizes):
                name = f"users_{len(created) + 1:03d}.csv"
                written = 0
                with open(os.path.join(output_dir, name), "w", encoding="utf-8") as f:
                    for chunk in users(audience_type, size) if size else ():
                        f.writelines(f"{u}\n" for u in chunk)
                        written += len(chunk)
                created.append({"audience_type": audience_type, "reach": reach, "users_file": name,
                                "size": written})
    write_json(config_output_path, {"activated_audiences": created})


def pandas_audience_sizes(scored_users_dir: str, output_dir: str) -> None:
    """audience_sizes.json: for every scored audience type the number of
    users at each reach level (1 to 30 percent of its scored users), as a
    multiple of the audience rounding (rounded down)."""
    counts = _scored_counts(_scored_users(scored_users_dir))
    sizes = []
    for audience_type, count in sorted(counts.items()):
        levels = []
        for reach in LOOKALIKE_REACH_LEVELS:
            size = reach_count(count, reach_share(reach))
            levels.append({"reach": reach, "size": round_down(size, AUDIENCE_ROUNDING)})
        sizes.append({"audience_type": audience_type, "audience_sizes": levels})
    os.makedirs(output_dir, exist_ok=True)
    write_json(os.path.join(output_dir, "audience_sizes.json"), {"audience_sizes": sizes})


def copy_published_audience_users(activated_audiences_path: str, requested_audience_path: str,
                                  created_audiences_dir: str, output_path: str) -> None:
    """Copies the user list of the requested activated audience, which
    pandas_activated_audiences wrote, to output_path: the file that
    ACTIVATED_AUDIENCE_USERS in created_audiences_dir names for the pair
    ("audienceType", "reach") of the request (the JSON object at
    requested_audience_path). The pair must be that of an entry of the
    activated audiences whose "is_published" is true (a missing or empty
    activation file publishes none), and its users file must be there;
    else a safe error says which."""
    requested = read_json(requested_audience_path)
    pair = (requested["audienceType"], requested["reach"])
    published = {(entry["audience_type"], activated_reach(entry))
                 for entry in activated_audiences(activated_audiences_path) if entry.get("is_published", False)}
    if pair not in published:
        raise MediaVudError.from_safe("The requested (audience, reach) is not in the list of published audiences")
    created = read_json(os.path.join(created_audiences_dir, ACTIVATED_AUDIENCE_USERS))
    users_path = None
    for entry in created.get("activated_audiences") or []:
        if (entry["audience_type"], entry["reach"]) == pair:
            users_path = file_in(created_audiences_dir, entry["users_file"],
                                 "An activated audience names an invalid users file")
            break
    if users_path is None:
        raise MediaVudError.from_safe(f"No users were created for the requested audience {pair[0]!r} at reach "
                                      f"{pair[1]}: create_activated_audiences lists no such audience")
    if not os.path.exists(users_path):
        raise MediaVudError.from_safe(f"No file '{users_path}' containing the requested audience users")
    shutil.copyfile(users_path, output_path)
