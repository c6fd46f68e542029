"""How every engine reads a CSV leaf, as the worker package's README states
the rule, for the reference: `read_leaf` gives the rows of a leaf's bytes,
or the refusal the rule gives it.

- A line ends at "\\n", "\\r" or "\\r\\n"; a UTF-8 byte-order mark at the
  very start of the leaf is dropped (anywhere else it is a character).
- Refused whole ("A table is not valid CSV: <fault> (line N)", lines
  counted from 1, blank ones included): bytes that are not UTF-8, a NUL
  character, a quote that does not enclose a whole field from the comma
  before it to the comma after it, a field longer than FIELD_LIMIT
  characters (an unquoted one as written, blanks included; a quoted one as
  its quotes enclose it, a doubled quote one character).
- A line that is empty or holds only spaces and tabs holds no row.
- Fields are separated by commas; an unquoted field loses the spaces and
  tabs at its start and end (nothing else), a quoted one is what its quotes
  enclose, a doubled quote one quote; a field that is then empty is missing
  (None).
- A row is as wide as its table: a field it lacks is missing, one past the
  table's columns is not read. The embeddings' table is as wide as the
  leaf's first row.

The rule does not say which fault a line that breaks two rules is refused
with: `Refused.faults` holds every fault of the first line that breaks one.
"""
import dataclasses
import re
from typing import Optional

NOT_VALID_CSV = "A table is not valid CSV: "
FIELD_LIMIT = 131_072
NOT_UTF8 = "bytes that are not UTF-8"
NUL_CHARACTER = "a NUL character"
STRAY_QUOTE = "a quote that does not enclose a whole field"
FIELD_TOO_LONG = f"a field longer than {FIELD_LIMIT} characters"
BOM = "\ufeff"
BLANKS = " \t"


@dataclasses.dataclass(frozen=True)
class Refused:
    """A leaf the rule refuses: its first line that breaks a rule, and
    every rule that line breaks."""

    line: int
    faults: frozenset

    def texts(self):
        """The safe errors the leaf may be refused with."""
        return {f"{NOT_VALID_CSV}{fault} (line {self.line})" for fault in self.faults}


def lines_of(data: bytes):
    """The leaf's lines (bytes, without their ends), the byte-order mark of
    the first left out."""
    if data.startswith(BOM.encode()):
        data = data[len(BOM.encode()):]
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines and lines[-1] == b"":
        lines.pop()  # the end of the last line
    return lines


def fields_of(text: str):
    """(fields, faults) of one line of text: each field as the rule reads
    it (None where missing), or the faults of the line's fields."""
    fields, faults, at = [], set(), 0
    while True:
        if text.startswith('"', at):
            end = at + 1
            while True:
                close = text.find('"', end)
                if close < 0:
                    faults.add(STRAY_QUOTE)
                    return fields, faults
                if text.startswith('"', close + 1):
                    end = close + 2
                    continue
                break
            value = text[at + 1:close].replace('""', '"')
            if len(value) > FIELD_LIMIT:
                faults.add(FIELD_TOO_LONG)
            after = close + 1
            if after < len(text) and text[after] != ",":
                faults.add(STRAY_QUOTE)
                return fields, faults
            fields.append(value or None)
        else:
            comma = text.find(",", at)
            after = len(text) if comma < 0 else comma
            written = text[at:after]
            if '"' in written:
                faults.add(STRAY_QUOTE)
            if len(written) > FIELD_LIMIT:
                faults.add(FIELD_TOO_LONG)
            fields.append(written.strip(BLANKS) or None)
        if after >= len(text):
            return fields, faults
        at = after + 1


def read_leaf(data: bytes, width: Optional[int] = None, keyed: bool = False):
    """The rows of a leaf (tuples of `width` fields; without a width, as wide
    as its first row), or a Refused. With `keyed`, a row without a first
    field (the user id) is dropped."""
    rows = []
    for number, line in enumerate(lines_of(data), start=1):
        faults = set()
        try:
            text = line.decode("utf-8")
        except UnicodeDecodeError:
            text = line.decode("utf-8", "replace")
            faults.add(NOT_UTF8)
        if "\0" in text:
            faults.add(NUL_CHARACTER)
        fields, field_faults = fields_of(text)
        faults |= field_faults
        if faults:
            return Refused(number, frozenset(faults))
        if not text.strip(BLANKS):
            continue
        rows.append(fields)
    if width is None:
        width = len(rows[0]) if rows else 0
    shaped = [tuple((row + [None] * width)[:width]) for row in rows]
    return [row for row in shaped if row[0] is not None] if keyed else shaped
