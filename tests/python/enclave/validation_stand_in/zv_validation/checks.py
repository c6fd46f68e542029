"""The checks of the stand-ins of the validation program and the validation
package (the platform's own are not ours to know): each row against the
rules of its table's validation configuration, in one report.

- A row with another number of fields than the table has columns is a
  schema error ("WRONG_FIELD_COUNT", its row), its cells unchecked.
- A cell: an empty field is a missing value, an error ("NULL_VALUE")
  where its column does not allow nulls; a value of an "INTEGER" column
  must be a whole number ("-" and ASCII digits), of a "FLOAT" column a
  decimal number (sign, digits with a point, an exponent), else
  "INVALID_FORMAT"; a number outside its column's "inRange" bounds is
  "OUT_OF_RANGE". Values of every other format are taken as they are.
- The table: no rows where "allowEmpty" is false ("EMPTY_TABLE"), fewer
  rows than "numRows" "atLeast" ("TOO_FEW_ROWS") or more than "atMost"
  ("TOO_MANY_ROWS"), the rows counted as read.
- A row with a schema or a cell error is invalid; the outcome is "PASSED"
  when no row is invalid and the table has no error.

Every error is recorded; a column without errors has no entry.
"""
import re

WHOLE = re.compile(r"-?[0-9]+")
NUMBER = re.compile(r"-?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?")


def cell_error(value, column):
    """The code of a cell's error, or None."""
    if value == "":
        return None if column.get("allowNull", True) else "NULL_VALUE"
    kind = column.get("formatType")
    pattern = {"INTEGER": WHOLE, "FLOAT": NUMBER}.get(kind)
    if pattern is None:
        return None
    if not pattern.fullmatch(value):
        return "INVALID_FORMAT"
    bounds = column.get("inRange") or {}
    number = float(value)
    for key, inside in (("greaterThanEquals", lambda b: number >= b), ("greaterThan", lambda b: number > b),
                        ("lessThan", lambda b: number < b), ("lessThanEquals", lambda b: number <= b)):
        if bounds.get(key) is not None and not inside(bounds[key]):
            return "OUT_OF_RANGE"
    return None


def table_errors(count, table):
    table = table or {}
    rows = table.get("numRows") or {}
    errors = []
    if count == 0 and table.get("allowEmpty") is False:
        errors.append({"code": "EMPTY_TABLE"})
    if rows.get("atLeast") is not None and count < rows["atLeast"]:
        errors.append({"code": "TOO_FEW_ROWS", "rows": count})
    if rows.get("atMost") is not None and count > rows["atMost"]:
        errors.append({"code": "TOO_MANY_ROWS", "rows": count})
    return errors


def check(config, rows):
    """(report, invalid row numbers) of `rows` (lists of fields) under the
    validation configuration `config` (its "config" member)."""
    columns = config["columns"]
    cells = {}
    schema, invalid = [], set()
    for row, fields in enumerate(rows):
        if len(fields) != len(columns):
            schema.append({"code": "WRONG_FIELD_COUNT", "row": row})
            invalid.add(row)
            continue
        for index, (value, column) in enumerate(zip(fields, columns)):
            code = cell_error(value, column)
            if code:
                cells.setdefault(index, []).append({"code": code, "location": {"row": row, "column": index}})
                invalid.add(row)
    table = table_errors(len(rows), config.get("table"))
    report = {"version": "v0", "report": {
        "columns": [{"column": i, "recordedErrors": cells[i], "numErrorsTotal": len(cells[i])} for i in sorted(cells)],
        "schema": {"recordedErrors": schema, "numErrorsTotal": len(schema)},
        "table": {"recordedErrors": table, "numErrorsTotal": len(table)},
        "outcome": "FAILED" if invalid or table else "PASSED",
        "numInvalidRowsTotal": len(invalid),
    }}
    return report, invalid
