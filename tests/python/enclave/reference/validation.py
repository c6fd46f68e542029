"""The validation report and the validated table that each validation
pipeline version (2 to 15) must write for an upload, from the table's
validation configuration (its JSON, as a compiled room holds it in the
table's "<table>_validation_config" node) and the upload's bytes.

    expected(config, data, version, output="csv", drop_invalid_rows=False)
        -> Outcome(report, rows, fields, text, written)
    expected_report(config, data, version, drop_invalid_rows=False)
    validated_rows(config, data, version, output="csv", drop_invalid_rows=False)
    passes(config, data, version, drop_invalid_rows=False)

`version` is the pipeline version whose run script the room places
(validation_scripts/uploads.py: `pipeline_version`, `check_room_validation`
read it and the table's format from a compiled room); the report is the
whole report as the run node writes it, every count and row number a
whole number (compare it whole with its JSON types: strict_json.typed of
the report as strict_json reads it).

What the pipelines' scripts do, as their rules state it:

- Versions 2 and 3 hand the upload to the validation program; versions 4
  to 7 number its non-empty lines first (from 0, "<n>,"), hand the program
  the lines without their numbers and read the numbered copy themselves.
  A copy (numbered or not) smaller than the chunk size is one run of the
  program, whose report is the final one; otherwise it is cut into chunks
  of whole lines of at most the chunk size, each a run of its own, and the
  chunks' reports are merged in chunk order: a chunk's rows shifted by the
  lines of the chunks before it, the totals added, at most CAP recorded
  cell errors (over all columns), CAP schema and CAP table errors, the
  outcome "PASSED" only where every chunk passed, only the members the
  merge knows.
- Versions 2 to 7 then check the uniqueness rule themselves ("uniqueKeys"
  not empty, the table not empty; versions 5 to 7 only where the program
  passed the table): for each key set in turn, the rows whose key values
  another row holds too are duplicates, at most DUPLICATES_RECORDED
  recorded per key set in row order, every one counted; any duplicate fails
  the table. Versions 2 and 3 count a key's later rows only and compare
  values by the column's type inferred from its values (so "1" and "01"
  are one whole number); versions 4 to 7 count every row of a repeated key
  and compare the key texts (Spark: the values as the column's type reads
  them). A missing key value is a value like any other (rows missing the
  same key values are duplicates).
- The validated table: versions 2 and 3 copy the upload unchanged; versions
  4 to 7 write its lines (each ended by a line feed) as CSV, or as Parquet
  the configuration's schema (INTEGER a 32-bit integer, FLOAT a 32-bit
  float, other formats text; nullable unless "allowNull" is false; a
  column without a name "c<index>") holding the values converted (an empty
  field null); versions 5 to 7 write nothing when the program failed the
  table, version 4 writes it all the same, every field of a failed table
  declared nullable (it may hold nulls where the schema allows none).
  The pandas path of versions 5 and 6 without a uniqueness rule reads the
  table with inferred column types before converting it (so the text
  "007" of a column of whole numbers becomes "7"); version 7 reads texts.
- Versions 8 to 15 hand everything to the validation package, with the
  drop switch: the package's report and dataset are the final ones.

The validation program and the validation package are the platform's: the
rules fix their arguments and the members of their reports, and leave
their checks to the implementer. Here they are the test doubles of
enclave/validation_stand_in, whose checks (zv_validation/checks.py, the
same for both) give what the program reports for the rows it is handed:
the reference says which rows those are and what the scripts make of the
reports. How the doubles read a CSV file is theirs too: the program reads
rows as Python's csv module reads them; the package the same, without
empty lines, a short row padded with missing values.

Left to the implementer, so not compared: the bytes of a CSV table beyond
its rows where the rules write it anew (Parquet, the package's dataset);
the order of the members of a report; the Spark engine's reading of a
value its column's type cannot read (the uploads that take the Spark path
hold none in a key column). The uploads hold no blank line (the program's
reading of one is its own), no spelling pandas reads as a missing value
("NA", "null", ...) in the columns that versions 2 and 3 infer, and, in the
uploads of versions 2 and 3 with a uniqueness rule, no row wider than its
table (pandas refuses it, failing the run).
"""
import csv
import dataclasses
import io
import json
import math
import pathlib
import re
import struct
import sys

STAND_IN = pathlib.Path(__file__).resolve().parents[1] / "validation_stand_in"
if str(STAND_IN) not in sys.path:
    sys.path.insert(0, str(STAND_IN))
from zv_validation.checks import NUMBER, WHOLE, check  # noqa: E402  (the doubles' checks)

CHUNK_SIZE = 64 * 1024 * 1024
CAP = 499
DUPLICATES_RECORDED = 10
INT32 = (-2 ** 31, 2 ** 31 - 1)


@dataclasses.dataclass(frozen=True)
class Traits:
    """What one pipeline version's scripts do."""

    driver: str                # "plain" (the upload as it is), "numbered", "package"
    first_is_duplicate: bool   # every row of a repeated key counts, not only the later ones
    typed_keys: bool           # key values compared by their inferred type (versions 2 and 3)
    unique_when_failed: bool   # uniqueness checked and the table written after a failed program run
    spark_only: bool           # the Spark engine whatever the size (version 4)
    inferred_parquet: bool     # the pandas path without uniqueness reads inferred types (versions 5, 6)
    parquet: bool              # the table may be written as Parquet
    drops: bool                # takes the drop-invalid-rows switch


_PLAIN = Traits("plain", False, True, True, False, False, False, False)
_NUMBERED = Traits("numbered", True, False, False, False, False, True, False)
_PACKAGE = Traits("package", False, False, False, False, False, True, True)

# The versions' differences, one switch table.
VERSIONS = {
    2: _PLAIN,
    3: _PLAIN,
    4: dataclasses.replace(_NUMBERED, unique_when_failed=True, spark_only=True),
    5: dataclasses.replace(_NUMBERED, inferred_parquet=True),
    6: dataclasses.replace(_NUMBERED, inferred_parquet=True),
    7: _NUMBERED,
    **{v: _PACKAGE for v in range(8, 16)},
}


def rules(config):
    """The "config" member of a configuration (JSON text, bytes or the
    parsed object)."""
    if isinstance(config, (bytes, str)):
        config = json.loads(config)
    return config["config"]


def unique_keys(inner):
    """The key sets of the uniqueness rule, or [] where none applies."""
    table = inner.get("table") or {}
    return [k["columns"] for k in ((table.get("uniqueness") or {}).get("uniqueKeys") or [])]


def csv_rows(text):
    """Rows as the doubles (and pandas, for these uploads) read CSV text."""
    return list(csv.reader(io.StringIO(text, newline="")))


def lines_of(text):
    """The lines of a text, without their line feeds."""
    lines = text.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def numbered(text):
    """The numbered copy: each non-empty line prefixed with its number among
    the non-empty lines and a comma (an empty line gets two blanks)."""
    out, number = [], 0
    for line in lines_of(text):
        if line:
            out.append(f"{number},{line}\n")
            number += 1
        else:
            out.append("  \n")
    return "".join(out)


def unnumbered(line):
    return line.split(",", 1)[1] if "," in line else line


def chunks(copy, size):
    """The chunks of whole lines of at most `size` bytes each."""
    found, current, length = [], [], 0
    for line in copy.splitlines(keepends=True):
        n = len(line.encode())
        assert n <= size, "a line longer than a chunk is cut by split; the uploads hold none"
        if current and length + n > size:
            found.append(current)
            current, length = [], 0
        current.append(line)
        length += n
    if current:
        found.append(current)
    return found


def empty_report():
    return {"version": "v0", "report": {"columns": [], "schema": {"recordedErrors": [], "numErrorsTotal": 0},
                                        "table": {"recordedErrors": [], "numErrorsTotal": 0}, "outcome": "PASSED",
                                        "numInvalidRowsTotal": 0}}


def _shifted(error, offset, key):
    error = json.loads(json.dumps(error))
    (error["location"] if key == "location" else error)["row"] += offset
    return error


def merge(current, chunk, offset):
    """A chunk's report merged into the report merged so far."""
    into, part = current["report"], chunk["report"]
    recorded = sum(len(c["recordedErrors"]) for c in into["columns"])
    by_column = {c["column"]: c for c in into["columns"]}
    for entry in part.get("columns", []):
        target = by_column.get(entry["column"])
        if target is None:
            target = by_column[entry["column"]] = {"column": entry["column"], "recordedErrors": [],
                                                   "numErrorsTotal": 0}
            into["columns"].append(target)
        target["numErrorsTotal"] += entry["numErrorsTotal"]
        room = max(0, CAP - recorded)
        taken = [_shifted(e, offset, "location") for e in entry["recordedErrors"][:room]]
        target["recordedErrors"] += taken
        recorded += len(taken)
    for member, shift in (("schema", True), ("table", False)):
        errors = part[member]["recordedErrors"]
        room = max(0, CAP - len(into[member]["recordedErrors"]))
        into[member]["recordedErrors"] += [_shifted(e, offset, "row") if shift else e for e in errors[:room]]
        into[member]["numErrorsTotal"] += part[member]["numErrorsTotal"]
    into["outcome"] = "PASSED" if into["outcome"] == part["outcome"] == "PASSED" else "FAILED"
    into["numInvalidRowsTotal"] += part["numInvalidRowsTotal"]
    return current


def program_report(inner, text):
    return check(inner, csv_rows(text))[0]


def driver_report(inner, text, traits, chunk_size):
    """The report of the driver (the program's runs, merged)."""
    copy = numbered(text) if traits.driver == "numbered" else text
    if len(copy.encode()) < chunk_size:
        return program_report(inner, "".join(unnumbered(line) for line in copy.splitlines(keepends=True))
                              if traits.driver == "numbered" else copy)
    report, offset = empty_report(), 0
    for lines in chunks(copy, chunk_size):
        body = "".join(unnumbered(line) for line in lines) if traits.driver == "numbered" else "".join(lines)
        merge(report, program_report(inner, body), offset)
        offset += sum(line.endswith("\n") for line in lines)
    return report


def inferred(values):
    """A column's values as pandas infers their type: whole numbers, else
    numbers, else texts (a missing value None)."""
    present = [v for v in values if v is not None]
    if present and all(WHOLE.fullmatch(v) for v in present):
        return [None if v is None else int(v) for v in values]
    if present and all(NUMBER.fullmatch(v) for v in present):
        return [None if v is None else float(v) for v in values]
    return values


def float32(text):
    return struct.unpack("f", struct.pack("f", float(text)))[0]


def spark_value(value, column):
    """A value as Spark reads it under its column's type (None: missing or
    not of the type)."""
    if value is None:
        return None
    kind = column.get("formatType")
    if kind == "INTEGER":
        return int(value) if WHOLE.fullmatch(value) and INT32[0] <= int(value) <= INT32[1] else None
    if kind == "FLOAT":
        return float32(value) if NUMBER.fullmatch(value) else None
    return value


def key_rows(inner, text, traits, spark):
    """(row number, values) of the rows the uniqueness check reads."""
    width = len(inner["columns"])
    if traits.driver == "plain":
        rows = [[f or None for f in r] for r in csv_rows(text) if r]
        rows = [(r + [None] * width)[:width] if len(r) < width else r for r in rows]
        columns = [inferred([r[i] if i < len(r) else None for r in rows]) for i in range(width)]
        return [(n, [c[n] for c in columns]) for n in range(len(rows))]
    found = []
    for line in lines_of(numbered(text)):
        if not line.strip():
            continue
        number, _, rest = line.partition(",")
        fields = [f or None for f in csv_rows(rest + "\n")[0]] if rest else [None]
        fields = (fields + [None] * width)[:width]
        if spark:
            fields = [spark_value(v, c) for v, c in zip(fields, inner["columns"])]
        found.append((int(number) if spark else len(found), fields))
    return found


def duplicates(inner, rows, traits):
    """(total, recorded) of the uniqueness rule over the key rows."""
    total, recorded = 0, []
    for key in unique_keys(inner):
        groups = {}
        for number, values in rows:
            groups.setdefault(tuple(values[i] for i in key), []).append(number)
        found = sorted(n for numbers in groups.values() if len(numbers) > 1
                       for n in (numbers if traits.first_is_duplicate else numbers[1:]))
        total += len(found)
        recorded += [{"code": "DUPLICATE_KEY", "location": {"row": n, "columns": key}}
                     for n in found[:DUPLICATES_RECORDED]]
    return total, recorded


def uses_spark(data, traits, force_spark):
    return traits.spark_only or (traits.driver == "numbered" and force_spark)


def package_rows(text, width):
    if text.startswith("\ufeff"):
        text = text[1:]
    rows = [r for r in csv_rows(text) if r]
    return [r + [""] * (width - len(r)) if len(r) < width else r for r in rows]


@dataclasses.dataclass
class Outcome:
    """What a run writes: the report, and the table (None where none is
    written): `rows` of values (texts, or the Parquet values) and, for
    Parquet, `fields` [(name, "int32"/"float32"/"int64"/"float64"/"string",
    nullable)]; `text`, the exact bytes of a CSV table that the rules fix."""

    report: dict
    rows: list = None
    fields: list = None
    text: bytes = None
    written: bool = True


def _driver_outcome(inner, data, traits, output, chunk_size, force_spark):
    text = data.decode()
    report = driver_report(inner, text, traits, chunk_size)
    failed = report["report"]["outcome"] == "FAILED"
    keys = unique_keys(inner)
    spark = uses_spark(data, traits, force_spark)
    empty = len(data) == 0
    if failed and not traits.unique_when_failed and not empty:
        return Outcome(report, written=False)
    if keys and not empty:
        total, recorded = duplicates(inner, key_rows(inner, text, traits, spark), traits)
        report["report"]["uniqueness"] = {"recordedErrors": recorded, "numErrorsTotal": total}
        if total:
            report["report"]["outcome"] = "FAILED"
    if traits.driver == "plain":
        return Outcome(report, rows=csv_rows(text), text=data)
    if output == "csv":
        copy = "".join(unnumbered(line) for line in numbered(text).splitlines(keepends=True))
        return Outcome(report, rows=csv_rows(copy), text=copy.encode())
    # A table written although it failed (version 4) may hold nulls where
    # the schema allows none: every field of it is declared nullable.
    failed = traits.unique_when_failed and report["report"]["outcome"] == "FAILED"
    fields = [(c.get("name") or f"c{i}", {"INTEGER": "int32", "FLOAT": "float32"}.get(c.get("formatType"), "string"),
               failed or c.get("allowNull", True) is not False) for i, c in enumerate(inner["columns"])]
    width = len(fields)
    rows = [[f or None for f in r] for r in csv_rows(text) if r]
    rows = [(r + [None] * width)[:width] for r in rows]
    if traits.inferred_parquet and not spark and not keys:
        columns = [inferred([r[i] for r in rows]) for i in range(width)]
        rows = [[None if c[n] is None else str(c[n]) for c in columns] for n in range(len(rows))]
    rows = [[spark_value(v, c) if c.get("formatType") in ("INTEGER", "FLOAT") else v
             for v, c in zip(r, inner["columns"])] for r in rows]
    return Outcome(report, rows=rows, fields=fields)


def _package_outcome(inner, data, output, drop):
    width = len(inner["columns"])
    rows = package_rows(data.decode(), width)
    report, invalid = check(inner, rows)
    if drop:
        rows = [r for n, r in enumerate(rows) if n not in invalid]
        if not report["report"]["table"]["numErrorsTotal"]:
            report["report"]["outcome"] = "PASSED"
    if output == "csv":
        return Outcome(report, rows=rows)
    fields, values = [], []
    for i, c in enumerate(inner["columns"]):
        kind = {"INTEGER": "int64", "FLOAT": "float64"}.get(c.get("formatType"), "string")
        fields.append((c.get("name") or f"c{i}", kind, True))
        pattern = {"int64": WHOLE, "float64": NUMBER}.get(kind)
        convert = {"int64": int, "float64": float}.get(kind, str)
        values.append([None if r[i] == "" or (pattern and not pattern.fullmatch(r[i])) else convert(r[i]) for r in rows])
    return Outcome(report, rows=[list(r) for r in zip(*values)] if values else [], fields=fields)


def expected(config, data, version, output="csv", drop_invalid_rows=False, chunk_size=CHUNK_SIZE,
             force_spark=False):
    """What the run node of `version` writes for the upload `data` (bytes)
    validated by `config`, the table as `output` ("csv" or "parquet"):
    an Outcome."""
    traits = VERSIONS[version]
    inner = rules(config)
    assert output == "csv" or traits.parquet, f"version {version} writes no Parquet"
    assert not drop_invalid_rows or traits.drops, f"version {version} drops no rows"
    if traits.driver == "package":
        return _package_outcome(inner, data, output, drop_invalid_rows)
    return _driver_outcome(inner, data, traits, output, chunk_size, force_spark)


def expected_report(config, data, version, drop_invalid_rows=False, chunk_size=CHUNK_SIZE):
    """The report the validation of `version` writes for the upload."""
    return expected(config, data, version, drop_invalid_rows=drop_invalid_rows, chunk_size=chunk_size).report


def validated_rows(config, data, version, output="csv", drop_invalid_rows=False):
    """The rows of the validated table (None where none is written)."""
    found = expected(config, data, version, output=output, drop_invalid_rows=drop_invalid_rows)
    return found.rows if found.written else None


def passes(config, data, version, drop_invalid_rows=False):
    """Whether the check node lets the table through."""
    return expected_report(config, data, version, drop_invalid_rows)["report"]["outcome"] == "PASSED"


def same_value(found, wanted):
    """A Parquet value against the reference's (floats as stored)."""
    if isinstance(wanted, float) and isinstance(found, float):
        return found == wanted or (math.isnan(found) and math.isnan(wanted))
    return found == wanted


# The Arrow types of the fields, by the names above.
ARROW_TYPES = {"int32": "int32", "float32": "float", "int64": "int64", "float64": "double", "string": "string"}
__all__ = ["VERSIONS", "Traits", "Outcome", "expected", "expected_report", "validated_rows", "passes",
           "CHUNK_SIZE", "CAP", "DUPLICATES_RECORDED", "rules", "unique_keys", "ARROW_TYPES", "same_value"]
