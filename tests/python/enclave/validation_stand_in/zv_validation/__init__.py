"""Stand-in for the platform's validation package, for the script tests.

Implements the one entry point the run script calls and records every call
(its keyword arguments, the environment switches it may read and the level
of its logger) in the JSON file named by ZV_STAND_IN_RECORD.

Reads the table's rows as Python's csv module reads them, an empty line
holding no row and a row shorter than the table's columns padded with
missing values, a byte-order mark at the start dropped; checks them by the
rules of checks.py; with drop_invalid_rows, the invalid rows are left out
of the dataset and the outcome is that of the table's errors alone. The
dataset holds the values as read: as CSV, written by the csv module; as
Parquet, the first fields of a row as wide as the table, a "INTEGER"
column as 64-bit integers, a "FLOAT" column as 64-bit floats, every other
column as text, and a missing value or one not of its column's format
null. The types file is the list of the columns' formats.
"""
import csv
import json
import logging
import os

from .checks import NUMBER, WHOLE, check


def read_rows(input_path, width):
    with open(input_path, newline="", encoding="utf-8-sig") as f:
        rows = [fields for fields in csv.reader(f) if fields]
    return [fields + [""] * (width - len(fields)) if len(fields) < width else fields for fields in rows]


def run(*, input_path, config_path, types_path, output_path, report_path,
        force_spark, drop_invalid_rows, temp_dir):
    record = os.environ.get("ZV_STAND_IN_RECORD")
    if record:
        with open(record, "w") as f:
            json.dump({
                "kwargs": {
                    "input_path": input_path, "config_path": config_path,
                    "types_path": types_path, "output_path": output_path,
                    "report_path": report_path, "force_spark": force_spark,
                    "drop_invalid_rows": drop_invalid_rows, "temp_dir": temp_dir,
                },
                "temp_dir_exists": os.path.isdir(temp_dir),
                "threads": os.environ.get("VALIDATION_N_CONCURRENT_THREADS"),
                "channel": os.environ.get("VALIDATION_DATA_CHANNEL_SIZE"),
                "log_level": logging.getLogger("zv_validation").level,
            }, f)

    with open(config_path) as f:
        config = json.load(f)["config"]
    columns = config["columns"]
    names = [c.get("name") or f"c{i}" for i, c in enumerate(columns)]
    rows = read_rows(input_path, len(columns))
    report, invalid = check(config, rows)
    if drop_invalid_rows:
        rows = [fields for row, fields in enumerate(rows) if row not in invalid]
        if not report["report"]["table"]["numErrorsTotal"]:
            report["report"]["outcome"] = "PASSED"

    with open(report_path, "w") as f:
        json.dump(report, f)
    with open(types_path, "w") as f:
        json.dump([c.get("formatType") for c in columns], f)
    if output_path.endswith(".parquet"):
        import pyarrow as pa
        import pyarrow.parquet as pq

        kinds = {"INTEGER": (pa.int64(), int, WHOLE), "FLOAT": (pa.float64(), float, NUMBER)}
        arrays = []
        for index, column in enumerate(columns):
            kind, convert, pattern = kinds.get(column.get("formatType"), (pa.string(), str, None))
            values = [fields[index] for fields in rows]
            arrays.append(pa.array([None if v == "" or (pattern and not pattern.fullmatch(v)) else convert(v)
                                    for v in values], type=kind))
        pq.write_table(pa.Table.from_arrays(arrays, names=names), output_path)
    else:
        with open(output_path, "w", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(rows)
