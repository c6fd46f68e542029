"""The Spark session of the scripts that open one, and the tables read and
written in it.

The media insights scripts of versions 4 and 5 open the enclave's own
session (``velmora_util.spark``) with the settings of `get_spark_config`;
the audience builder and data-lab scripts open the package's
(`spark_session`; the audience builder releases of versions 0 to 6 size it
by the files a job reads, `session_sized_by`). The data-lab statistics are
computed in the package's session where the enclave image ships Spark (with
pandas where it does not, and the session is None).
"""
from __future__ import annotations

import contextlib
import logging
import math
import os
import re
import shutil
import tempfile
from typing import TYPE_CHECKING, Any, ContextManager, Iterable, Iterator, Optional, Sequence

from ..error import MediaVudError

if TYPE_CHECKING:
    from pyspark.sql import Column, DataFrame, SparkSession

__all__ = [
    "spark_session", "session_sized_by", "get_spark_config", "input_size", "require_session", "write_parquet",
    "write_sorted_lines", "POSITION", "ROW_BITS", "file_location", "with_position", "first_rows", "best_scored",
    "cut_row", "cut_rows",
]

# The column of a row's position in the files it was read from (`with_position`).
POSITION = "_position"
_LOCATION = ("_file", "_block")

logger = logging.getLogger("zv-media-vud")

# Spark settings by total input size: the smallest tier whose limit the
# inputs do not exceed.
_MIB = 1024 * 1024
_TIERS: tuple[tuple[Optional[int], dict[str, str]], ...] = (
    (256 * _MIB, {"spark.sql.shuffle.partitions": "8"}),
    (4096 * _MIB, {"spark.sql.shuffle.partitions": "64"}),
    (None, {"spark.sql.shuffle.partitions": "256"}),
)
_COMMON = {
    "spark.sql.execution.arrow.pyspark.enabled": "true",
    "spark.sql.session.timeZone": "UTC",
    # PySpark records the Python call site of every column expression for
    # the context of error messages: an RPC and a stack walk per call, and
    # the first one imports IPython where it is installed (a second or more
    # of a step's time). The scripts report their own errors.
    "spark.python.sql.dataFrameDebugging.enabled": "false",
}

def input_size(input_files: Iterable[str]) -> int:
    """Total size in bytes of the given files or directories (missing ones
    count as empty)."""
    total = 0
    for path in input_files:
        if os.path.isdir(path):
            for root, _dirs, files in os.walk(path):
                total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
        elif os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def get_spark_config(input_files: Iterable[str]) -> list[tuple[str, str]]:
    """The Spark settings for a job that reads `input_files`, as a list of
    (key, value) pairs."""
    size = input_size(input_files)
    for limit, tier in _TIERS:
        if limit is None or size <= limit:
            settings = dict(_COMMON)
            settings.update(tier)
            return sorted(settings.items())
    raise AssertionError("unreachable")


@contextlib.contextmanager
def spark_session(name: str = "zv-media-vud",
                  config: Optional[Iterable[tuple[str, str]]] = None) -> Iterator[Optional[SparkSession]]:
    """Yields a Spark session named `name`, with the (key, value) settings
    of `config`, when pyspark is installed, else None; the session is
    stopped when the block ends."""
    try:
        from pyspark.sql import SparkSession  # noqa: F811
    except ImportError:
        logger.debug("pyspark is not installed; running without a Spark session")
        yield None
        return
    builder = SparkSession.builder.appName(name)
    for key, value in config or ():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    try:
        yield session
    finally:
        session.stop()


def session_sized_by(input_files: Sequence[str] = ()) -> ContextManager[Optional[SparkSession]]:
    """The package's Spark session, configured for a job reading
    ``input_files`` (a list of paths; missing ones count as empty)."""
    return spark_session(config=get_spark_config(list(input_files)))


def require_session(entry_point: str, spark: Optional[SparkSession]) -> SparkSession:
    """The session an entry point works in, for the versions that keep
    Parquet tables: the one its script handed over."""
    if spark is None:
        raise MediaVudError(f"{entry_point} needs the Spark session of its script")
    return spark


def write_parquet(frame: DataFrame, path: str) -> None:
    """Writes the frame as the Parquet table at `path`, replacing an older one."""
    frame.write.mode("overwrite").parquet(path)


# The part files of a table written by Spark: the task's partition, then
# the file's number within the task.
_PART_FILE = re.compile(r"part-(\d+)(?:.*-c(\d+)(?:\.|$))?")


def _part_files(directory: str) -> list[str]:
    """The part files of the table in `directory` in the order of its rows."""
    parts = []
    for name in os.listdir(directory):
        match = _PART_FILE.match(name)
        if match:
            parts.append(((int(match.group(1)), int(match.group(2) or 0)), name))
    return [os.path.join(directory, name) for _, name in sorted(parts)]


def write_sorted_lines(frame: DataFrame, column: str, path: str, scratch_dir: Optional[str] = None) -> None:
    """Writes the values of the frame's `column`, sorted, one a line, to the
    text file at `path`. Spark sorts them and writes them as text
    (in a directory of its own under `scratch_dir`, or beside `path`), and
    the part files are appended to `path` in partition order: the driver
    copies bytes a buffer at a time, and holds no rows, however many there
    are."""
    from pyspark.sql import functions as F

    target = os.path.abspath(path)
    with tempfile.TemporaryDirectory(prefix=".lines-", dir=scratch_dir or os.path.dirname(target)) as scratch:
        lines = os.path.join(scratch, "lines")
        frame.orderBy(column).select(F.col(column).cast("string")).write \
            .option("compression", "none").option("lineSep", "\n").text(lines)
        with open(target, "wb") as out:
            for part in _part_files(lines):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)


def file_location() -> list[Column]:
    """The columns of a row's file and of the start of its file's block
    (`_LOCATION`): to be selected in the first projection of a frame read
    from files, the only one that sees the files' metadata."""
    from pyspark.sql import functions as F

    return [F.col("_metadata.file_path").alias(_LOCATION[0]), F.col("_metadata.file_block_start").alias(_LOCATION[1])]


def with_position(frame: DataFrame) -> DataFrame:
    """The frame (with the columns of `file_location`) with the position of
    each row in its files instead (POSITION): its file's path, the start of
    its block, then its place in the block. Within the partition that reads a
    block the ids grow with the rows, so the positions order the rows as a
    reader of the files one by one in name order meets them, and they are
    computed per partition."""
    from pyspark.sql import functions as F

    position = F.struct(*[F.col(c) for c in _LOCATION], F.monotonically_increasing_id().alias("_row"))
    return frame.withColumn(POSITION, position).drop(*_LOCATION)


def first_rows(frame: DataFrame, keys: Sequence[str]) -> DataFrame:
    """The first row (by POSITION) of each value of `keys`, without POSITION."""
    from pyspark.sql import Window
    from pyspark.sql import functions as F

    order = F.row_number().over(Window.partitionBy(*keys).orderBy(POSITION))
    return frame.withColumn("_first", order).where(F.col("_first") == 1).drop("_first", POSITION)


# The rank error (a share of the rows) of the score quantile that narrows
# the search for the cut of a best-scored list.
_CUT_RANK_ERROR = 0.001
# A position of monotonically_increasing_id: the partition above these bits,
# the row's number within its partition below.
ROW_BITS = 33


def cut_row(frame: DataFrame, wanted: int, total: int) -> Any:
    """The row (user_id, score) at rank `wanted` (from 1; 0 < wanted <=
    `total`, the frame's rows) of ``frame.orderBy(desc("score"),
    "user_id")`` (`cut_rows`)."""
    return cut_rows(frame, [wanted], total)[0]


def cut_rows(frame: DataFrame, ranks: Sequence[int], total: int) -> list[Any]:
    """The rows (user_id, score) at the `ranks` (each from 1 to `total`, the
    frame's rows) of ``frame.orderBy(desc("score"), "user_id")``, found
    without one task holding the rows: an approximate quantile of the
    scores narrows each rank to a band of a few rows in a thousand (all the
    rows when the quantile misses it); Spark sorts the bands together,
    which spills like any sort, and the row at a rank is found from the
    number of rows in each of the sorted partitions. A few jobs, whatever
    the number of ranks."""
    from pyspark.sql import functions as F

    score = F.col("score")
    probabilities = []
    for wanted in ranks:
        below = 1 - wanted / total
        probabilities += [max(0.0, below - 2 * _CUT_RANK_ERROR), min(1.0, below + 2 * _CUT_RANK_ERROR)]
    bounds = frame.approxQuantile("score", probabilities, _CUT_RANK_ERROR)
    bands: list[Optional[tuple[float, float]]] = []
    for k in range(len(ranks)):
        pair = bounds[2 * k:2 * k + 2]
        usable = len(pair) == 2 and not any(b is None or math.isnan(b) for b in pair)
        bands.append((float(pair[0]), float(pair[1])) if usable else None)

    def in_band(band: tuple[float, float]) -> Any:
        return (score >= F.lit(band[0])) & (score <= F.lit(band[1]))

    in_union = F.lit(False)
    for kept in bands:
        if kept is not None:
            in_union = in_union | in_band(kept)
    # Per band: the rows above it, from its low bound on, and those of the
    # bands' rows above it.
    columns = []
    for k, counted in enumerate(bands):
        if counted is not None:
            high = F.lit(counted[1])
            columns += [F.count_if(score > high).alias(f"above_{k}"),
                        F.count_if(score >= F.lit(counted[0])).alias(f"from_low_{k}"),
                        F.count_if((score > high) & in_union).alias(f"union_above_{k}")]
    counts = frame.agg(*columns).first() if columns else None
    # The position (from 1) of each rank in the sorted bands, or None where
    # its band misses it (fewer rows than wanted above it, enough from it on).
    positions: list[Optional[int]] = []
    for k, (wanted, found_band) in enumerate(zip(ranks, bands)):
        if found_band is not None and counts is not None and counts[f"above_{k}"] < wanted <= counts[f"from_low_{k}"]:
            positions.append(int(counts[f"union_above_{k}"]) + wanted - int(counts[f"above_{k}"]))
        else:
            positions.append(None)
    found: dict[int, Any] = {}
    if any(p is not None for p in positions):
        found.update(_rows_at(frame.where(in_union), {k: p for k, p in enumerate(positions) if p is not None}))
    missed = {k: wanted for k, wanted in enumerate(ranks) if k not in found}
    if missed:
        found.update(_rows_at(frame, missed))
    return [found[k] for k in range(len(ranks))]


def _rows_at(frame: DataFrame, positions: dict[int, int]) -> dict[int, Any]:
    """{key: the row at its position (from 1)} of ``frame.orderBy(desc("score"),
    "user_id")``: the frame sorted once, each position found from the
    number of rows in each sorted partition."""
    from pyspark import StorageLevel
    from pyspark.sql import functions as F

    ranked = frame.select("user_id", "score").orderBy(F.desc("score"), "user_id") \
        .withColumn("position", F.monotonically_increasing_id()) \
        .select("user_id", "score", F.shiftright("position", ROW_BITS).alias("part"),
                F.col("position").bitwiseAND((1 << ROW_BITS) - 1).alias("row")) \
        .persist(StorageLevel.MEMORY_AND_DISK)
    try:
        parts = sorted((r["part"], r["count"]) for r in ranked.groupBy("part").count().collect())
        wanted = {}
        for key, position in positions.items():
            rank = position
            for part, count in parts:
                if rank <= count:
                    wanted[key] = (part, rank - 1)
                    break
                rank -= count
            else:
                raise AssertionError("the sorted rows hold the position")
        chosen = F.lit(False)
        for part, row in set(wanted.values()):
            chosen = chosen | ((F.col("part") == part) & (F.col("row") == row))
        rows = {(r["part"], r["row"]): r for r in ranked.where(chosen).collect()}
    finally:
        ranked.unpersist()
    return {key: rows[at] for key, at in wanted.items()}


def best_scored(frame: DataFrame, wanted: int, count: Optional[int] = None) -> DataFrame:
    """The frame (user_id) of the `wanted` best-scored rows of `frame`
    (user_id, score; one row per user, `count` rows when given): the rows
    that ``frame.orderBy(desc("score"), "user_id").limit(wanted)`` keeps
    (ties by user id, NaN above every number, a missing score below all),
    chosen without one task holding them: every row above the list's last
    row (`cut_row`) in that order is in."""
    from pyspark.sql import functions as F

    total = frame.count() if count is None else count
    if wanted <= 0:
        return frame.where(F.lit(False)).select("user_id")
    if wanted >= total:
        return frame.select("user_id")
    score, user = F.col("score"), F.col("user_id")
    cut = cut_row(frame, wanted, total)
    # NaN is compared by isnan: Parquet's statistics leave NaN out, and a
    # comparison with it pushed down to the reader would skip its rows.
    up_to_cut = user <= F.lit(cut["user_id"])
    if cut["score"] is None:
        chosen = score.isNotNull() | up_to_cut
    elif math.isnan(cut["score"]):
        chosen = F.isnan(score) & up_to_cut
    else:
        cut_score = F.lit(float(cut["score"]))
        chosen = F.isnan(score) | (score > cut_score) | ((score == cut_score) & up_to_cut)
    return frame.where(chosen).select("user_id")
