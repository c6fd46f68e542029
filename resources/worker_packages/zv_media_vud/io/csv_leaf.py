"""The CSV leaves: the one rule by which every engine reads them, its check,
and their rows read in chunks.

What a leaf holds, on every engine and for every table:
- A leaf is read line by line: a line ends at "\\n", "\\r" or "\\r\\n". A
  UTF-8 byte-order mark at the very start of the leaf is not part of it.
- It must be UTF-8 and hold no NUL character; a field is either unquoted,
  holding no quote, or enclosed in quotes whole (from the comma before it
  to the comma after it), a quote inside it written twice (""), so that no
  field runs on into the next line; no field holds more than FIELD_LIMIT
  characters (an unquoted one as written, a quoted one as its quotes
  enclose it). A leaf that breaks one of these rules is refused before
  anything is read from it, with the safe error NOT_VALID_CSV followed by
  what broke and the line it broke on (lines counted from 1, blank lines
  and the byte-order mark's line included): no engine reads such a leaf in
  part, or with a character replaced.
- A line that holds nothing, or nothing but spaces and tabs, is blank and
  holds no row.
- The fields of a row are separated by commas. The spaces and tabs at the
  start and end of an unquoted field are not part of it, and nothing else
  is removed (a no-break space, say, stays); a quoted field is what its
  quotes enclose, its doubled quotes one quote each, spaces included. A
  field that is empty then (an empty quoted one too) is a missing value.
- A row is taken as wide as its table: a field it lacks is missing, one
  past the table's columns is not read. The embeddings' table is as wide
  as the leaf's first row.

`read_rows` reads a leaf by this rule, checking each line as it reads it
(one pass); `check_file` only checks.
"""
#@# The build places the text of this module, but for its Spark half, into
#@# the self-contained statistics scripts of data-lab versions 0 to 2 (with
#@# the switch self_contained), after the text of ../error.py: its first
#@# half imports nothing but the standard library.
#@ not self_contained
from __future__ import annotations

#@ end
import contextlib
import gc
import re
from typing import Generator, Iterator, Optional, cast

#@ not self_contained
from typing import TYPE_CHECKING, Any, Sequence

from ..error import MediaVudError

if TYPE_CHECKING:
    from pyspark.sql import Column, DataFrame, Observation, SparkSession
#@ end

#@ not self_contained
__all__ = ["NOT_VALID_CSV", "FIELD_LIMIT", "NOT_UTF8", "NUL_CHARACTER", "STRAY_QUOTE", "FIELD_TOO_LONG", "BOM",
           "BLANKS", "CHUNK_FIELDS", "CHUNK_ROWS", "refused", "line_fault", "split_line", "is_blank", "check_file",
           "first_width", "chunk_rows", "read_rows", "SPARK_NARROW", "SPARK_FAULTS", "spark_lines", "spark_fault",
           "spark_check", "spark_raise_observed", "spark_rows", "spark_trimmed"]
#@ end

NOT_VALID_CSV = "A table is not valid CSV: "
# The longest field, in characters (the limit of Python's CSV reader).
FIELD_LIMIT = 131_072
NOT_UTF8 = "bytes that are not UTF-8"
NUL_CHARACTER = "a NUL character"
STRAY_QUOTE = "a quote that does not enclose a whole field"
FIELD_TOO_LONG = f"a field longer than {FIELD_LIMIT} characters"
BOM = "\ufeff"
_BOM_BYTES = BOM.encode()
# What an unquoted field loses at its start and end.
BLANKS = " \t"

# A field, unquoted or quoted whole, and a line of them. The quantifiers
# are possessive and a field is tried quoted first: a match keeps no state
# per character or field, so that a long line costs no memory to look at
# (only a quoted field can start with a quote). Python and Java read these
# patterns alike; `_FIELDS` finds each field at the start of the line or
# right after a comma.
_FIELD = r'(?:"[^"]*+(?:""[^"]*+)*+"|[^",]*+)'
_LINE = f"{_FIELD}(?:,{_FIELD})*+"
_QUOTED_LINE = re.compile(_LINE)
_FIELDS_PATTERN = r'(?:^|(?<=,))("[^"]*+(?:""[^"]*+)*+"|[^",]*+)'
_FIELDS = re.compile(_FIELDS_PATTERN)
# The bytes read at once (a longer line is read whole).
_BLOCK = 8 * 1024 * 1024
# The fields a chunk of rows holds at most, and its rows at most.
CHUNK_FIELDS = 2_000_000
CHUNK_ROWS = 250_000


def refused(fault: str, line: int) -> MediaVudError:
    """The safe error of a leaf whose line `line` (from 1) breaks a rule."""
    return MediaVudError.from_safe(f"{NOT_VALID_CSV}{fault} (line {line})")


def _text_fault(text: str) -> Optional[str]:
    """What breaks the rules in a line of text, or None."""
    if "\0" in text:
        return NUL_CHARACTER
    if '"' not in text:
        if len(text) > FIELD_LIMIT and any(len(field) > FIELD_LIMIT for field in text.split(",")):
            return FIELD_TOO_LONG
        return None
    if not _QUOTED_LINE.fullmatch(text):
        return STRAY_QUOTE
    if len(text) > FIELD_LIMIT:
        for match in _FIELDS.finditer(text):
            if len(_unquoted(match.group(1))) > FIELD_LIMIT:
                return FIELD_TOO_LONG
    return None


def line_fault(line: bytes) -> Optional[str]:
    """What breaks the rules in one line (its bytes, without its line end
    and, on the first line, without the byte-order mark), or None."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        return NOT_UTF8
    return _text_fault(text)


def _unquoted(field: str) -> str:
    """A field as written, its enclosing quotes and doubled quotes undone."""
    if field.startswith('"'):
        return field[1:-1].replace('""', '"')
    return field


def split_line(text: str) -> list[Optional[str]]:
    """The fields of a line that breaks no rule, by the rule of a row:
    unquoted ones without their surrounding spaces and tabs, quoted ones as
    their quotes enclose them, an empty one None."""
    if '"' not in text:
        return [field.strip(BLANKS) or None for field in text.split(",")]
    fields: list[Optional[str]] = []
    for match in _FIELDS.finditer(text):
        field = match.group(1)
        fields.append((field[1:-1].replace('""', '"') if field.startswith('"') else field.strip(BLANKS)) or None)
    return fields


def is_blank(text: str) -> bool:
    """Whether a line is blank: empty, or only spaces and tabs."""
    return not text.strip(BLANKS)


def _blocks(path: str) -> Iterator[bytes]:
    """The file's bytes in blocks that end at a line end (the last block
    at the end of the file), the byte-order mark at its start left out."""
    with open(path, "rb") as f:
        rest = f.read(len(_BOM_BYTES))
        if rest == _BOM_BYTES:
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


def _plain_lines(block: bytes) -> Optional[list[str]]:
    """The lines of a block when every one is plain (UTF-8, no NUL, no
    quote, no longer than a field may be), else None (to be read line by
    line)."""
    if b'"' in block or b"\0" in block:
        return None
    try:
        text = block.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if "\r" in text:
        text = text.replace("\r\n", "\n").replace("\r", "\n")
    if text.endswith("\n"):
        text = text[:-1]
    lines = text.split("\n") if text else []
    # A line of at most FIELD_LIMIT characters holds no longer field.
    if max(map(len, lines), default=0) > FIELD_LIMIT:
        return None
    return lines


def _lines(path: str) -> Generator[tuple[list[str], bool, int], None, None]:
    """The leaf's lines in blocks: (lines, plain, number of the first),
    every line checked; the first fault is raised where it is met."""
    number = 1
    for block in _blocks(path):
        lines = _plain_lines(block)
        if lines is not None:
            yield lines, True, number
            number += len(lines)
            continue
        texts: list[str] = []
        for line in block.splitlines():
            fault = line_fault(line)
            if fault is not None:
                raise refused(fault, number + len(texts))
            texts.append(line.decode("utf-8"))
        yield texts, False, number
        number += len(texts)


def check_file(path: str) -> None:
    """Refuses the leaf at `path` with the safe error of its first fault."""
    for _ in _lines(path):
        pass


def first_width(path: str) -> int:
    """The number of fields of the first row of the leaf (0 when it has
    none), its lines checked up to that row."""
    for lines, _, _ in _lines(path):
        for line in lines:
            if not is_blank(line):
                return len(split_line(line))
    return 0


def chunk_rows(width: int, rows: int = CHUNK_ROWS, fields: int = CHUNK_FIELDS) -> int:
    """Rows of `width` fields a chunk holds: at most `rows`, at most
    `fields` fields, at least one."""
    return max(1, min(rows, fields // max(1, width)))


def read_rows(path: str, width: int, rows: int = CHUNK_ROWS,
              fields: int = CHUNK_FIELDS) -> Iterator[list[list[Optional[str]]]]:
    """The rows of the leaf at `path` by the rule, each `width` fields wide,
    in chunks of at most `rows` rows and `fields` fields; the leaf's lines
    are checked as they are read, and the first fault is raised where it is
    met (a step writes into a staged output, which a fault removes).

    Python's cycle collector is paused while a block of the leaf is read
    and split, and only then: the rows are lists of texts, which hold no
    cycles, and a collection started by their allocation would walk every
    row read so far (it took more than half the time of a read). The
    caller's work on a chunk, and an abandoned or failed read, run with
    the collector as the caller had it."""
    size = chunk_rows(width, rows, fields)
    lacking: list[Optional[str]] = [None] * width
    chunk: list[list[Optional[str]]] = []
    blocks = _lines(path)
    try:
        while True:
            with _collector_paused():
                block = next(blocks, None)
                if block is None:
                    break
                full = _split_block(block, width, lacking, size, chunk)
            yield from full
    finally:
        blocks.close()
    if chunk:
        yield chunk


@contextlib.contextmanager
def _collector_paused() -> Iterator[None]:
    """Python's cycle collector paused for the block, as it was after."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _split_block(block: tuple[list[str], bool, int], width: int, lacking: list[Optional[str]], size: int,
                 chunk: list[list[Optional[str]]]) -> list[list[list[Optional[str]]]]:
    """Appends the rows of a block of `_lines` to `chunk`, `width` fields
    each; returns the chunks of `size` rows it filled (and empties `chunk`
    of them)."""
    lines, plain, _ = block
    full: list[list[list[Optional[str]]]] = []
    for line in lines:
        if not plain:
            if is_blank(line):
                continue
            row: list[Optional[str]] = split_line(line)[:width]
        elif " " in line or "\t" in line:
            if is_blank(line):
                continue
            row = [f.strip(BLANKS) or None for f in line.split(",", width)[:width]]
        elif not line:
            continue
        else:
            # Nothing to trim: only an empty field becomes a missing value.
            row = cast("list[Optional[str]]", line.split(",", width)[:width])
            if "" in row:
                row = [f or None for f in row]
        if len(row) < width:
            row += lacking[len(row):]
        chunk.append(row)
        if len(chunk) >= size:
            full.append(chunk[:])
            chunk.clear()
    return full


#@ not self_contained
# ---- the same rule in the script's Spark session
#
# `spark_rows` reads a leaf in the script's Spark session with Spark's own
# functions: the same rule, written in Spark's expressions (which the tests
# hold against `split_line` leaf by leaf). The check is one pass over the
# leaf's lines in the JVM (`spark_check`), or is observed in the pass of the
# action that reads the rows (`spark_raise_observed`).

# Arrays of at most this many fields are written out field by field, which
# Spark compiles to code; wider ones go through its higher-order functions,
# which it runs element by element (and whose plan does not grow with the
# width).
SPARK_NARROW = 64
SPARK_FAULTS = (NOT_UTF8, NUL_CHARACTER, STRAY_QUOTE, FIELD_TOO_LONG)


def spark_lines(spark: SparkSession, path: str) -> DataFrame:
    """The leaf's lines: "line" (the line's bytes as text, unchecked) and
    the rows' positions (``spark.POSITION``). Spark's text source splits
    lines at "\\n", "\\r" and "\\r\\n", keeps their bytes as the file holds
    them and leaves out the byte-order mark at the very start of the file,
    as the rule does (a second one is part of the first line). A leaf is
    one file, and each partition reads one block of it."""
    from pyspark.sql import functions as F

    from .spark import POSITION, file_location, with_position

    frame = with_position(spark.read.text(path).select("value", *file_location()))
    return frame.select(F.col("value").alias("line"), POSITION)


def _raw_fields(line: Column) -> Column:
    """The fields of a checked line as written (quoted ones with their quotes)."""
    from pyspark.sql import functions as F

    return F.when(line.contains('"'), F.regexp_extract_all(line, F.lit(_FIELDS_PATTERN), 1)) \
        .otherwise(F.split(line, ",", -1))


def spark_fault(line: Column) -> Column:
    """The fault of a line (an index into SPARK_FAULTS), or null: the checks
    of `line_fault`, in its order."""
    from pyspark.sql import functions as F

    unquoted = F.exists(_raw_fields(line), lambda f: F.length(
        F.when(f.startswith('"'), F.replace(F.substr(f, F.lit(2), F.length(f) - 2), F.lit('""'), F.lit('"')))
        .otherwise(f)) > FIELD_LIMIT)
    return F.when(~F.is_valid_utf8(line), F.lit(0)) \
        .when(F.instr(line, "\0") > 0, F.lit(1)) \
        .when(line.contains('"') & ~line.rlike(f"\\A{_LINE}\\z"), F.lit(2)) \
        .when((F.length(line) > FIELD_LIMIT) & unquoted, F.lit(3))


def _raise_first(spark: SparkSession, path: str, first: Any) -> None:
    """Refuses the leaf with the safe error of its first fault, `first` a
    row (at: the fault's position, fault: its index): the leaf is read
    again, to number the fault's line."""
    from pyspark.sql import functions as F

    from .spark import POSITION

    at = first["at"]
    before = spark_lines(spark, path).where(
        F.col(POSITION) < F.struct(*[F.lit(at[name]).alias(name) for name in at.__fields__]))
    raise refused(SPARK_FAULTS[first["fault"]], before.count() + 1)


def _first_fault() -> Column:
    """The aggregate of the first fault of the lines (at, fault), by position."""
    from pyspark.sql import functions as F

    from .spark import POSITION

    fault = spark_fault(F.col("line"))
    return F.min(F.when(fault.isNotNull(), F.struct(F.col(POSITION).alias("at"), fault.alias("fault"))))


def spark_check(spark: SparkSession, path: str) -> None:
    """`check_file` in the Spark session: one pass over the leaf's lines in
    the JVM brings its first fault (by position) to the driver; only a leaf
    that has one is read again, to number its line."""
    first = spark_lines(spark, path).agg(_first_fault().alias("first")).first()["first"]
    if first is not None:
        _raise_first(spark, path, first)


def spark_raise_observed(spark: SparkSession, path: str, check: Observation) -> None:
    """After the action that read the leaf through `spark_rows(check=...)`:
    refuses it with the safe error of its first fault, as `spark_check`
    would have (only a leaf that has one is read again, to number its
    line)."""
    from py4j.protocol import Py4JJavaError

    try:
        first = check.get.get("first")
    except Py4JJavaError:
        # Spark's adaptive execution drops the observing node from a plan
        # whose rows all went (an empty table): its figures are lost, and
        # the leaf is checked in a pass of its own.
        spark_check(spark, path)
        return
    if first is not None:
        _raise_first(spark, path, first)


def _field(raw: Column) -> Column:
    """A field by the rule, from the field as written: unquoted without its
    surrounding spaces and tabs, quoted as its quotes enclose it, null when
    empty."""
    from pyspark.sql import functions as F

    text = F.when(raw.startswith('"'), F.replace(F.substr(raw, F.lit(2), F.length(raw) - 2), F.lit('""'),
                                                 F.lit('"'))).otherwise(F.btrim(raw, F.lit(BLANKS)))
    return F.nullif(text, F.lit(""))


def spark_rows(spark: SparkSession, path: str, columns: Sequence[str], array: Optional[tuple[str, int, int]] = None,
               checked: bool = False, check: Optional[Observation] = None) -> DataFrame:
    """The rows of the leaf at `path` by the rule (checked first, unless
    `checked`), blank lines left out: the text columns `columns` (the first
    fields), with `array` = (name, first, count) also the fields first to
    first + count - 1 as one array column (missing ones null), and the
    rows' positions (``spark.POSITION``). With `check`, the leaf is checked
    in the same pass as the action that reads it: the first fault is
    observed there, and `spark_raise_observed` refuses the leaf after the
    action."""
    from pyspark.sql import functions as F

    from .spark import POSITION

    lines = spark_lines(spark, path)
    if check is not None:
        lines = lines.observe(check, _first_fault().alias("first"))
    elif not checked:
        spark_check(spark, path)
    line = F.col("line")
    frame = lines.where(F.btrim(line, F.lit(BLANKS)) != "").select(_raw_fields(line).alias("_fields"), POSITION)
    fields = F.col("_fields")
    selected = [_field(F.get(fields, i)).alias(name) for i, name in enumerate(columns)]
    if array is not None:
        # The fields taken and padded to `count` outside the lambda, which
        # Spark would otherwise run the line's split in once per field.
        name, first, count = array
        if count <= SPARK_NARROW:
            selected.append(F.array(*[_field(F.get(fields, first + i)) for i in range(count)]).alias(name))
        else:
            taken = F.slice(fields, first + 1, count)
            padded = F.concat(taken, F.array_repeat(F.lit(None).cast("string"),
                                                    F.greatest(F.lit(0), F.lit(count) - F.size(taken))))
            selected.append(F.transform(padded, _field).alias(name))
    return frame.select(*selected, POSITION)


def spark_trimmed(text: Column) -> Column:
    """A text value of a table that is not a leaf (the validated Parquet
    audiences) by the rule of an unquoted field: no surrounding spaces or
    tabs, null when empty."""
    from pyspark.sql import functions as F

    return F.nullif(F.btrim(text, F.lit(BLANKS)), F.lit(""))
#@ end
