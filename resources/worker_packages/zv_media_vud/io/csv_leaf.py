"""The CSV leaves: the form every engine takes them in, its one check, and
their rows read in chunks on the engines without a session.

A leaf is read line by line (a line ends at "\\n", "\\r" or "\\r\\n"; blank
lines hold no row). It must be UTF-8; a field is either unquoted, holding
no quote, or enclosed in quotes whole, a quote inside it written twice
(""), so that no field runs on into the next line; no field holds more
than FIELD_LIMIT characters. A leaf that breaks one of these rules is
refused before anything is read from it, on every engine, with the safe
error NOT_VALID_CSV followed by what broke and the line it broke on: no
engine reads such a leaf in part, or with a character replaced.

`check_file` scans a file here (the SQLite and pandas paths, the data-lab
statistics without a session); `spark_check` runs the same check in the
script's Spark session, partition by partition, and brings one fault per
partition at most to the driver. `frame_chunks` and `row_chunks` read a
checked leaf in chunks of at most CHUNK_FIELDS fields (fewer rows of wider
rows), so that a chunk's memory does not grow with the width of the rows.
"""
from __future__ import annotations

import csv
import re
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Optional, Sequence

from ..error import MediaVudError

if TYPE_CHECKING:
    import pandas as pd
    from pyspark.sql import DataFrame, SparkSession
    from pyspark.sql.types import StructType

__all__ = ["NOT_VALID_CSV", "FIELD_LIMIT", "NOT_UTF8", "STRAY_QUOTE", "FIELD_TOO_LONG", "CHUNK_FIELDS", "CHUNK_ROWS",
           "line_fault", "check_lines", "check_file", "spark_check", "spark_read", "refused", "first_width", "chunk_rows",
           "frame_chunks", "row_chunks"]

NOT_VALID_CSV = "A table is not valid CSV: "
# The longest field, in characters (the limit of Python's CSV reader).
FIELD_LIMIT = 131_072
NOT_UTF8 = "bytes that are not UTF-8"
STRAY_QUOTE = "a quote that does not enclose a whole field"
FIELD_TOO_LONG = f"a field longer than {FIELD_LIMIT} characters"

# A line of unquoted fields and fields enclosed whole in quotes. The
# quantifiers are possessive and a field is tried quoted first: a match
# keeps no state per character or field, so that a long line costs no
# memory to look at (only a quoted field can start with a quote).
_FIELD = r'(?:"[^"]*+(?:""[^"]*+)*+"|[^",]*+)'
_QUOTED_LINE = re.compile(f"{_FIELD}(?:,{_FIELD})*+")
_QUOTED_FIELD = re.compile(r'"([^"]*+(?:""[^"]*+)*+)"|([^",]*+)')
# The bytes read at once by check_file (a longer line is read whole).
_BLOCK = 8 * 1024 * 1024
# The fields a chunk of rows holds at most, and its rows at most.
CHUNK_FIELDS = 2_000_000
CHUNK_ROWS = 250_000


def refused(fault: str, line: int) -> MediaVudError:
    """The safe error of a leaf whose line `line` (from 1) breaks a rule."""
    return MediaVudError.from_safe(f"{NOT_VALID_CSV}{fault} (line {line})")


def line_fault(line: bytes) -> Optional[str]:
    """What breaks the rules in one line (without its line end), or None."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        return NOT_UTF8
    if '"' not in text:
        if len(text) > FIELD_LIMIT and any(len(field) > FIELD_LIMIT for field in text.split(",")):
            return FIELD_TOO_LONG
        return None
    if not _QUOTED_LINE.fullmatch(text):
        return STRAY_QUOTE
    if len(text) > FIELD_LIMIT:
        for match in _QUOTED_FIELD.finditer(text):
            quoted, plain = match.groups()
            field = quoted.replace('""', '"') if quoted is not None else plain
            if len(field) > FIELD_LIMIT:
                return FIELD_TOO_LONG
    return None


def check_lines(lines: Iterable[bytes], first: int = 1) -> Optional[tuple[int, str]]:
    """(line number, fault) of the first line that breaks a rule, the
    first line numbered `first`; None when none does."""
    for number, line in enumerate(lines, first):
        fault = line_fault(line)
        if fault is not None:
            return number, fault
    return None


def _blocks(path: str) -> Iterator[bytes]:
    """The file's bytes in blocks that end at a line end (the last block
    at the end of the file)."""
    with open(path, "rb") as f:
        rest = b""
        while True:
            data = f.read(_BLOCK)
            if not data:
                if rest:
                    yield rest
                return
            data = rest + data
            end = max(data.rfind(b"\n"), data.rfind(b"\r"))
            if end < 0:
                rest = data
                continue
            # A "\r" that ends the block may be the first half of "\r\n".
            if data[end] == 13 and end == len(data) - 1:
                end -= 1
                while end >= 0 and data[end] not in (10, 13):
                    end -= 1
                if end < 0:
                    rest = data
                    continue
            yield data[:end + 1]
            rest = data[end + 1:]


def check_file(path: str) -> None:
    """Refuses the file at `path` with the safe error of its first fault.
    Blocks of plain lines (valid UTF-8, no quote, no line longer than a
    field may be) are passed whole; only the others are looked at line by
    line."""
    number = 1
    for block in _blocks(path):
        lines = block.splitlines()
        # A line of at most FIELD_LIMIT bytes holds no longer field.
        if b'"' not in block and max(map(len, lines), default=0) <= FIELD_LIMIT:
            try:
                block.decode("utf-8")
                number += len(lines)
                continue
            except UnicodeDecodeError:
                pass
        found = check_lines(lines, number)
        if found is not None:
            raise refused(found[1], found[0])
        number += len(lines)


def _partition_fault(index: int, rows: Iterator[Any]) -> Iterator[tuple[int, int, Optional[int], Optional[str]]]:
    """(partition, its lines, the first faulty line's position in it, its
    fault) of one partition of a leaf's lines (rows of their bytes)."""
    count = 0
    for row in rows:
        fault = line_fault(bytes(row[0]))
        if fault is not None:
            yield index, count, count, fault
            return
        count += 1
    yield index, count, None, None


def spark_check(spark: SparkSession, path: str) -> None:
    """check_file in the Spark session: the leaf's lines are checked where
    they are read, as the bytes the file holds (Spark's text source keeps
    them; its CSV source would put U+FFFD in place of bytes that are not
    UTF-8), by this module's own `line_fault` (sent to the Python workers
    by value: they do not have the package); one result per partition
    reaches the driver. The partitions of one file are in its order."""
    import sys

    from pyspark import cloudpickle
    from pyspark.sql import functions as F

    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    lines = spark.read.text(path).select(F.col("value").cast("binary"))
    results = sorted(lines.rdd.mapPartitionsWithIndex(_partition_fault).collect())
    before = 0
    for _, count, position, fault in results:
        if fault is not None and position is not None:
            raise refused(fault, before + position + 1)
        before += count


def spark_read(spark: SparkSession, path: str, schema: Optional[StructType] = None) -> DataFrame:
    """A leaf that `spark_check` takes, read by Spark as every engine reads
    it: a quote written twice inside a quoted field is one quote, text
    taken as it is (no other escape), a row a line; with `schema`, its
    columns by position (fields past them not read, missing ones null),
    else as wide as its first row."""
    spark_check(spark, path)
    reader = spark.read.option("quote", '"').option("escape", '"').option("multiLine", "false")
    if schema is not None:
        return reader.csv(path, schema=schema, header=False, mode="PERMISSIVE")
    return reader.csv(path, header=False, inferSchema=False, mode="PERMISSIVE")


# ---- reading a checked leaf in chunks


def first_width(path: str) -> int:
    """The number of fields of the first row of a checked leaf (0 when it
    has none)."""
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f, strict=True):
            if row:
                return len(row)
    return 0


def chunk_rows(width: int, rows: int = CHUNK_ROWS, fields: int = CHUNK_FIELDS) -> int:
    """Rows of `width` fields a chunk holds: at most `rows`, at most
    `fields` fields, at least one."""
    return max(1, min(rows, fields // max(1, width)))


def frame_chunks(path: str, names: Sequence[str], rows: int = CHUNK_ROWS) -> Iterator[pd.DataFrame]:
    """The rows of a leaf (checked first) as frames of text with the
    columns `names`: a field a row lacks, or an empty one, is missing
    (None), fields past the columns are not read; chunks of at most `rows`
    rows and CHUNK_FIELDS fields, sized by the first row's width; none
    for a leaf without rows."""
    import pandas as pd

    check_file(path)
    size = chunk_rows(max(len(names), first_width(path)), rows)
    try:
        with pd.read_csv(path, header=None, names=list(names), usecols=range(len(names)), index_col=False,
                         dtype=str, keep_default_na=False, na_values=[""], skip_blank_lines=True,
                         chunksize=size, encoding="utf-8") as reader:
            for chunk in reader:
                yield chunk.astype(object).where(chunk.notna(), None)
    except pd.errors.EmptyDataError:
        return


def row_chunks(path: str, width: int, fields: int = CHUNK_FIELDS) -> Iterator[list[list[str]]]:
    """The rows of a checked leaf (`check_file`) as lists of fields, blank
    lines skipped, in chunks of rows of at most `fields` fields, rows taken
    as `width` wide: for rows too wide for a frame per chunk (a frame's
    cost grows with its columns)."""
    size = chunk_rows(width, CHUNK_ROWS * 2, fields)
    with open(path, newline="", encoding="utf-8") as f:
        chunk: list[list[str]] = []
        for row in csv.reader(f, strict=True):
            if row:
                chunk.append(row)
                if len(chunk) >= size:
                    yield chunk
                    chunk = []
        if chunk:
            yield chunk
