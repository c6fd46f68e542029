"""Stand-in for the platform's validation package, for the script tests.

Implements the one entry point the run script calls, with a small subset of
the column rules, and records every call (its keyword arguments, the
environment switches it may read and the level of its logger) in the JSON
file named by ZV_STAND_IN_RECORD.
"""
import json
import logging
import os

import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq

_ARROW_TYPES = {"INTEGER": pa.int64(), "FLOAT": pa.float64()}


def _cell_ok(value, column):
    if value is None or value == "":
        return column.get("allowNull", True)
    fmt = column.get("formatType", "STRING")
    try:
        if fmt == "INTEGER":
            int(value)
        elif fmt == "FLOAT":
            float(value)
    except ValueError:
        return False
    return True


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
        columns = json.load(f)["config"]["columns"]
    names = [c.get("name") or f"c{i}" for i, c in enumerate(columns)]
    if os.path.getsize(input_path) == 0:
        table = pd.DataFrame({n: pd.Series(dtype=object) for n in names})
    else:
        table = pd.read_csv(input_path, header=None, dtype=str, keep_default_na=False)
    table.columns = names[: len(table.columns)]

    bad_rows = set()
    column_reports = []
    for index, column in enumerate(columns):
        errors = [row for row, value in enumerate(table[names[index]])
                  if not _cell_ok(value, column)]
        bad_rows.update(errors)
        column_reports.append({
            "column": index,
            "recordedErrors": [{"location": {"row": r}} for r in errors],
            "numErrorsTotal": len(errors),
        })
    if drop_invalid_rows:
        table = table.drop(index=sorted(bad_rows)).reset_index(drop=True)
    outcome = "FAILED" if bad_rows and not drop_invalid_rows else "PASSED"

    with open(report_path, "w") as f:
        json.dump({"version": "v0", "report": {
            "columns": column_reports, "outcome": outcome,
            "numInvalidRowsTotal": len(bad_rows)}}, f)
    with open(types_path, "w") as f:
        json.dump([c.get("formatType") for c in columns], f)
    if output_path.endswith(".parquet"):
        arrays = [pa.array([None if v == "" else v for v in table[n]]).cast(
                      _ARROW_TYPES.get(c.get("formatType"), pa.string()))
                  for n, c in zip(names, columns)]
        pq.write_table(pa.Table.from_arrays(arrays, names=names), output_path)
    else:
        table.to_csv(output_path, header=False, index=False)
