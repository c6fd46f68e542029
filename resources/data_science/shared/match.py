"""Matching of two tables inside the enclave.

Reads the configuration "/input/matching_node_config.json":
    {"query": <expression>, "round": <int>, "epsilon": <int>,
     "sensitivity": <int>, "dependency_paths": [<path>, <path>]}
and, for every dependency path p, the table at "/input/" + p: either a CSV
file with a header row, or a directory holding "dataset.csv" (no header) and
its schema file "types" (a length-delimited compute_sql.TableColumns
message). Each table is named after its path in lower case. Exactly two
inputs are required.

The query says which columns match:
    {"var": "column"} or {"var": "table.column"}   a column reference
    {"==": [a, b]}                                  a pair of matching columns
    {"and": [pairs...]}                             a compound key
    {"or": [keys...]}                               successive stages
A reference without a table name refers to the first table on the left of a
pair and to the second on the right. The stages run one after the other as
a waterfall: a row matched at one stage takes no part in later ones. A key
with a NULL (empty) value never matches.

Writes to "/output":
- the joined rows (every column of the first table, then every column of the
  second, named "<table>_<column>") as "dataset.csv" with its schema "types",
  through the SQL data writer of velmora_util (with an empty input, only
  these two files are written, the table empty);
- "results_statistics.csv": the approximate number of matched rows per stage
  and in total, with Laplace noise of scale sensitivity / epsilon, rounded to
  a multiple of "round";
- "<table>_statistics.csv" per input: its approximate row count and matched
  row count, noised and rounded the same way.
Errors are reported through velmora_util.error.catch_safe_error.
"""
import csv
import json
import math
import os
import random

from velmora_util.error import catch_safe_error
from velmora_util.sql import write_table

INPUT_DIR = "/input"
OUTPUT_DIR = "/output"

INT64, STRING, FLOAT64 = "INT64", "STRING", "FLOAT64"
PRIMITIVE_TYPES = {0: INT64, 1: STRING, 2: FLOAT64}


class MatchError(Exception):
    pass


# ---- the schema file ------------------------------------------------------

def _varint(data, pos):
    shift = 0
    value = 0
    while True:
        if pos >= len(data):
            raise MatchError("truncated schema file")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7


def _fields(data):
    """(field number, wire type, value) of one message's fields."""
    pos = 0
    while pos < len(data):
        key, pos = _varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 2:
            size, pos = _varint(data, pos)
            value = data[pos:pos + size]
            if len(value) != size:
                raise MatchError("truncated schema file")
            pos += size
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        else:
            raise MatchError("unsupported field in schema file")
        yield number, wire, value


def read_schema(path):
    """[(name, primitive type, nullable)] of a "types" file."""
    with open(path, "rb") as f:
        data = f.read()
    size, start = _varint(data, 0)
    message = data[start:start + size]
    columns = []
    for number, wire, value in _fields(message):
        if number != 1 or wire != 2:
            continue
        name, type_code, nullable = "", 0, False
        for column_number, column_wire, column_value in _fields(value):
            if column_number == 1 and column_wire == 2:
                name = column_value.decode("utf-8")
            elif column_number == 2 and column_wire == 2:
                for format_number, _, format_value in _fields(column_value):
                    if format_number == 1:
                        type_code = format_value
                    elif format_number == 2:
                        nullable = bool(format_value)
        if type_code not in PRIMITIVE_TYPES:
            raise MatchError(f"unknown column type {type_code} of column {name!r}")
        columns.append((name, PRIMITIVE_TYPES[type_code], nullable))
    return columns


# ---- tables -------------------------------------------------------------

def _value(text, primitive_type):
    if text == "":
        return None
    if primitive_type == INT64:
        return int(text)
    if primitive_type == FLOAT64:
        return float(text)
    return text


class Table:
    def __init__(self, name, columns, rows):
        self.name = name
        self.columns = columns          # [(name, type, nullable)]
        self.rows = rows                # [[value or None]]
        self.index = {column[0]: i for i, column in enumerate(columns)}

    def column(self, reference):
        if reference not in self.index:
            raise MatchError(f"table {self.name!r} has no column {reference!r}")
        return self.index[reference]


def read_table(path):
    name = os.path.basename(os.path.normpath(path)).lower()
    full = os.path.join(INPUT_DIR, path)
    if os.path.isdir(full):
        columns = read_schema(os.path.join(full, "types"))
        with open(os.path.join(full, "dataset.csv"), newline="", encoding="utf-8") as f:
            rows = [[_value(cell, column[1]) for cell, column in zip(row, columns)] for row in csv.reader(f)]
    else:
        with open(full, newline="", encoding="utf-8") as f:
            reader = csv.reader(f)
            header = next(reader, [])
            columns = [(column, STRING, True) for column in header]
            rows = [[_value(cell, STRING) for cell in row] for row in reader]
    for row in rows:
        if len(row) != len(columns):
            raise MatchError(f"table {name!r} has a row of {len(row)} values for {len(columns)} columns")
    return Table(name, columns, rows)


# ---- the query ----------------------------------------------------------

def _single(expression):
    if not isinstance(expression, dict) or len(expression) != 1:
        raise MatchError(f"malformed query expression: {json.dumps(expression)}")
    return next(iter(expression.items()))


def _reference(expression, tables, side):
    operator, operand = _single(expression)
    if operator != "var" or not isinstance(operand, str):
        raise MatchError(f"expected a column reference, got {json.dumps(expression)}")
    table_name, dot, column = operand.partition(".")
    if dot:
        for position, table in enumerate(tables):
            if table.name == table_name.lower():
                return position, table.column(column)
    return side, tables[side].column(operand)


def _pairs(expression, tables):
    operator, operand = _single(expression)
    if operator == "==":
        if not isinstance(operand, list) or len(operand) != 2:
            raise MatchError("an equality needs exactly two column references")
        left = _reference(operand[0], tables, 0)
        right = _reference(operand[1], tables, 1)
        if left[0] == right[0]:
            raise MatchError("an equality must compare a column of each table")
        return [(left[1], right[1]) if left[0] == 0 else (right[1], left[1])]
    if operator == "and":
        return [pair for part in operand for pair in _pairs(part, tables)]
    raise MatchError(f"unexpected operator {operator!r} in a matching key")


def stages(query, tables):
    """Per stage, the (first table column, second table column) pairs."""
    operator, operand = _single(query)
    parts = operand if operator == "or" else [query]
    return [_pairs(part, tables) for part in parts]


# ---- matching -----------------------------------------------------------

def match(left, right, key_stages):
    """The joined row pairs and the number of pairs per stage."""
    left_done = set()
    right_done = set()
    joined = []
    per_stage = []
    for pairs in key_stages:
        index = {}
        for j, row in enumerate(right.rows):
            if j in right_done:
                continue
            key = tuple(row[column] for _, column in pairs)
            if any(value is None for value in key):
                continue
            index.setdefault(key, []).append(j)
        matched_left = set()
        matched_right = set()
        count = 0
        for i, row in enumerate(left.rows):
            if i in left_done:
                continue
            key = tuple(row[column] for column, _ in pairs)
            if any(value is None for value in key):
                continue
            for j in index.get(key, ()):
                joined.append((i, j))
                matched_right.add(j)
                count += 1
            if key in index:
                matched_left.add(i)
        left_done |= matched_left
        right_done |= matched_right
        per_stage.append(count)
    return joined, per_stage, left_done, right_done


class Noise:
    def __init__(self, epsilon, sensitivity, rounding):
        if epsilon <= 0:
            raise MatchError("epsilon must be positive")
        self.scale = sensitivity / epsilon
        self.rounding = max(1, int(rounding))
        self.random = random.SystemRandom()

    def __call__(self, count):
        u = self.random.random() - 0.5
        noise = -self.scale * math.copysign(1.0, u) * math.log(1 - 2 * abs(u)) if u else 0.0
        noisy = max(0.0, count + noise)
        return int(round(noisy / self.rounding)) * self.rounding


def write_csv(name, header, rows):
    with open(os.path.join(OUTPUT_DIR, name), "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)


def main():
    with open(os.path.join(INPUT_DIR, "matching_node_config.json"), encoding="utf-8") as f:
        config = json.load(f)
    paths = config["dependency_paths"]
    if len(paths) != 2:
        raise MatchError(f"matching needs exactly two inputs, got {len(paths)}")
    left, right = tables = [read_table(path) for path in paths]
    key_stages = stages(config["query"], tables)
    noise = Noise(config["epsilon"], config["sensitivity"], config["round"])

    columns = [(f"{table.name}_{column[0]}", column[1], column[2]) for table in tables for column in table.columns]
    if not left.rows or not right.rows:
        write_table(OUTPUT_DIR, columns, [])
        return

    joined, per_stage, left_done, right_done = match(left, right, key_stages)
    write_table(OUTPUT_DIR, columns, (left.rows[i] + right.rows[j] for i, j in joined))

    stage_rows = [[f"stage_{n}", noise(count)] for n, count in enumerate(per_stage)]
    write_csv("results_statistics.csv", ["stage", "matched_rows"], stage_rows + [["total", noise(len(joined))]])
    for table, done in ((left, left_done), (right, right_done)):
        write_csv(f"{table.name}_statistics.csv", ["metric", "value"],
                  [["rows", noise(len(table.rows))], ["matched_rows", noise(len(done))]])


with catch_safe_error([]):
    main()
