"""Uploads for the validation runs, generated from the seed
(enclave/generated.py), holding every distinction that the rules of a
validation configuration make, and the configuration they are checked by.

The configuration (`rules`): a text id that must be there and is unique,
a whole number that may be missing, within [0, 100], and unique together
with an email (a column without a name) that may be missing; a number
that must be there, within (-1, 1); a whole number that must be there; a
text of digits that may be missing. The table may
not be empty and has a number-of-rows rule whose bounds the caller sets
(at, below or above the upload's rows).

`failing(rng)` holds every check false and true: a missing id, ids
repeated (twice, three times) and ids that a comparison tells apart
(generated.IDS_APART, one of each pair kept unique), whole numbers at each
bound of their range and one step past it, written alike ("007" and "7",
"-0" and "0": one value as a number, two as texts), a key pair repeated
with its email missing on both rows, numbers at the exclusive bounds and
inside them, values not of their format (a fraction, a word, a sign) in
each numeric column, a missing value where one is required and where one
is allowed, and rows with a field too few and (`wide`) one too many.
`passing(rng)` holds only values that meet every rule, the allowed missing
ones and those at the inclusive bounds among them. The rows are shuffled
by the seed; the planted ones are kept.
"""
import functools
import json

from enclave import generated
from enclave.harness import resource_text
from enclave.strict_json import typed

RANGE_N = {"greaterThanEquals": 0.0, "greaterThan": None, "lessThan": None, "lessThanEquals": 100.0}
RANGE_X = {"greaterThanEquals": None, "greaterThan": -1.0, "lessThan": 1.0, "lessThanEquals": None}
COLUMNS = [
    {"name": "id", "formatType": "STRING", "allowNull": False},
    {"name": "n", "formatType": "INTEGER", "allowNull": True, "inRange": RANGE_N},
    {"name": "x", "formatType": "FLOAT", "allowNull": False, "inRange": RANGE_X},
    {"formatType": "EMAIL", "allowNull": True},
    {"name": "m", "formatType": "INTEGER", "allowNull": False},
    {"name": "code", "formatType": "STRING", "allowNull": True},
]
WIDTH = len(COLUMNS)
KEYS = [[0], [1, 3]]
def rules(at_least=None, at_most=None, keys=KEYS, allow_empty=False):
    table = {"allowEmpty": allow_empty, "uniqueness": {"uniqueKeys": [{"columns": k} for k in keys]}}
    if at_least is not None or at_most is not None:
        table["numRows"] = {k: v for k, v in (("atLeast", at_least), ("atMost", at_most)) if v is not None}
    return {"version": "v0", "config": {"columns": COLUMNS, "table": table}}


def config_text(config):
    return json.dumps(config, separators=(",", ":"))


def _ids(rng, long_ids):
    ids = []
    for pair in generated.IDS_APART:
        if not long_ids and max(map(len, pair)) > 40:
            continue
        ids += list(pair)
    return ids


def _field(value):
    if value is None:
        return ""
    return generated.quoted(value) if generated.needs_quotes(value) else value


def text_of(rows):
    """The CSV text of the rows, each followed by a code: a text of digits
    (a whole number to an engine that infers types, "007" and "7" among
    them)."""
    rows = [tuple(row) + (("007", "7", "12", "0", "0042")[n % 5],) for n, row in enumerate(rows)]
    return "".join(",".join(_field(v) for v in row) + "\n" for row in rows).encode()


def passing_rows(rng, long_ids=True):
    """Rows that meet every rule, every key unique."""
    ids = _ids(rng, long_ids)
    ns = ["0", "100", "7", "007", "-0", "42", None, "0"]
    xs = ["0", "-0.999", "0.999", "0.5", "-.25", "1e-1", "0."]
    rows = []
    for i, id_ in enumerate(ids):
        # (n, email) unique: an email of the row's own, missing once
        email = None if i == 6 else f"e{i}@x.io"
        rows.append((id_, ns[i % len(ns)], xs[i % len(xs)], email, str(rng.randrange(-50, 50))))
    rng.shuffle(rows)
    return rows


def _planted(rng, rows, planted):
    rows = list(rows)
    for row in planted:
        rows.insert(rng.randrange(len(rows) + 1), row)
    return rows


# Keys repeated, every value valid: an id twice, three times and twelve
# times (more than are recorded), a key pair with its email missing twice,
# one whole number in two spellings with one email.
REPEATED = ([("dup2", "2", "0.2", None, "2")] * 2 + [("dup3", "4", "0.4", None, "4")] * 3
            + [(f"many", str(10 + i), "0.1", f"many{i}@x.io", "1") for i in range(12)]
            + [("k1", "9", "0.1", None, "7"), ("k2", "9", "0.1", None, "8"),
               ("k3", "007", "0.1", "same@x.io", "9"), ("k4", "7", "0.1", "same@x.io", "10")])


def duplicate_rows(rng, long_ids=True):
    """Rows that meet every rule of their own, with repeated keys."""
    return _planted(rng, passing_rows(rng, long_ids), REPEATED)


def failing_rows(rng, wide=True, long_ids=True):
    """Rows that break every rule of a row, with repeated keys and rows
    that meet every rule."""
    planted = [
        (None, "1", "0.1", None, "1"),            # a missing required text
        ("r1", "-1", "0.1", "r1@x.io", "11"),      # whole numbers past their bounds
        ("r2", "101", "0.1", "r2@x.io", "12"),
        ("x1", "20", "-1", "x1@x.io", "15"),       # numbers at the exclusive bounds
        ("x2", "21", "1", "x2@x.io", "16"),
        ("x3", "22", "abc", "x3@x.io", "17"),      # not a number
        ("x4", "23", None, "x4@x.io", "18"),       # a missing required number
        ("m1", "24", "0.2", "m1@x.io", "+7"),      # not whole numbers: a sign, a fraction, a word
        ("m2", "25", "0.2", "m2@x.io", "1.0"),
        ("m3", "26", "0.2", "m3@x.io", "x7"),
        ("m4", "27", "0.2", "m4@x.io", None),      # a missing required whole number
        ("s1", "28", "0.2", "s1@x.io"),            # a field too few
    ]
    if wide:
        planted.append(("s2", "29", "0.2", "s2@x.io", "1", "extra"))  # a field too many
    return _planted(rng, duplicate_rows(rng, long_ids), planted)


# ---- comparing what a run wrote with the reference


def read_parquet(path):
    """(fields, rows) of a Parquet output, a single file or a directory of
    part files: fields as (name, Arrow type name, nullable)."""
    import pyarrow.parquet as pq

    table = pq.read_table(path)
    fields = [(f.name, str(f.type), f.nullable) for f in table.schema]
    return fields, [list(row) for row in zip(*(table.column(i).to_pylist() for i in range(table.num_columns)))]


def check_written(output, wanted, report, table_name):
    """The report (as strict_json reads it) and the table file `output /
    table_name` against the reference's Outcome `wanted`: the report whole,
    every figure with its JSON type (a count or a row number a whole
    number, a column's index too)."""
    from enclave.reference import validation as reference

    assert typed(report) == typed(wanted.report), (report, wanted.report)
    path = output / table_name
    if not wanted.written:
        assert not path.exists(), f"{table_name} written although the table failed"
        return
    if table_name.endswith(".parquet"):
        fields, rows = read_parquet(path)
        assert fields == [(n, reference.ARROW_TYPES[k], nullable) for n, k, nullable in wanted.fields], fields
        if not any(t == "float32" for _, t, _ in wanted.fields):
            assert rows == wanted.rows, (rows, wanted.rows)
        assert len(rows) == len(wanted.rows) and all(
            reference.same_value(a, b) for r, w in zip(rows, wanted.rows) for a, b in zip(r, w)), (rows, wanted.rows)
        return
    if wanted.text is not None:
        assert path.read_bytes() == wanted.text
    else:
        assert reference.csv_rows(path.read_text()) == wanted.rows


def chunked_rows(rng, count, wide=True):
    """The failing rows (no long id: a line must fit a chunk) followed by
    `count` rows of which every other one lacks a field and every other of
    the rest breaks a cell's rule (a whole number's format, a number's
    range, in turn): more schema and more cell errors than are recorded."""
    rows = failing_rows(rng, wide, long_ids=False)
    for i in range(count):
        row = [f"c{i}", str(i % 101), "0.5", f"e{i}@x.io", "1"]
        if i % 2 == 0:
            row.pop()
        elif i % 4 == 1:
            row[4] = "x7"
        else:
            row[2] = "1"
        rows.append(tuple(row))
    return rows


# ---- the pipeline a room's table runs

PACKAGE_SCRIPT = "validation/v8_to_v15/run_validation.py"
DRIVER_TEMPLATE = "validation/driver/run_validation.py.in"


@functools.cache
def _run_scripts():
    """{placed run script text: pipeline version} (the package's wrapper as
    version 15: versions 8 to 15 run the same)."""
    texts = {resource_text((DRIVER_TEMPLATE, v)).encode(): v for v in range(2, 8)}
    texts[resource_text(PACKAGE_SCRIPT).encode()] = 15
    return texts


def pipeline_version(room, table):
    """The pipeline version whose run script the table's run node mounts."""
    script = dict(room.mounts(table + "_validation"))["run_validation.py"]
    return _run_scripts()[room.content(script)]


def table_format(room, table):
    arguments = table + "_validation_args"
    if arguments in room.by_id:
        return "parquet" if json.loads(room.content(arguments))["should_write_parquet"] else "csv"
    return "parquet" if "/output/dataset.parquet" in room.image(table + "_validation").command else "csv"


@functools.lru_cache(maxsize=64)
def _expected(config, data, version, output, drop):
    """The reference's outcome, once for the rooms of a test worker that
    validate the same upload alike (the versions of a family share them)."""
    from enclave.reference import validation as reference

    return reference.expected(config, data, version, output=output, drop_invalid_rows=drop)


def check_room_validation(enclave, table, data):
    """The report and the validated table that a room's run of the table's
    validation wrote, against the reference, for the upload `data`."""
    room = enclave.room
    arguments = table + "_validation_args"
    drop = arguments in room.by_id and json.loads(room.content(arguments))["should_drop_invalid_rows"]
    output = table_format(room, table)
    wanted = _expected(bytes(room.content(table + "_validation_config")), bytes(data), pipeline_version(room, table),
                       output, bool(drop))
    check_written(enclave.outputs[table + "_validation"], wanted, enclave.json(table + "_validation",
                  "validation-report.json"), f"dataset.{output}")


def check_every_room_validation(enclave):
    """Every table validation a room run ran (its report and its validated
    table) against the reference, for the upload the run was given; the
    report node's copy is the run's report. Returns the tables checked."""
    tables = [n[:-len("_validation")] for n in enclave.ran if n.endswith("_validation")]
    assert tables, "the run validated no table"
    for table in tables:
        leaf, = {d for _, d in enclave.room.mounts(table + "_validation") if enclave.kind(d) == "Leaf"}
        data = enclave.data[leaf]
        check_room_validation(enclave, table, data.encode() if isinstance(data, str) else data)
        if table + "_validation_report" in enclave.outputs:
            assert typed(enclave.json(table + "_validation_report", "validation-report.json")) == \
                typed(enclave.json(table + "_validation", "validation-report.json")), table
    return tables
