"""Stand-in for the container image's validation program, for the driver
script tests: validate CONFIG CSV REPORT TYPES.

Checks the number of fields of every row (schema errors) and, per column, the
null switch and the INTEGER format (cell errors). A table holding the cell
"FAIL_PROGRAM" makes the program itself fail.
"""
import csv
import json
import sys


def main(config_path, csv_path, report_path, types_path):
    with open(config_path) as f:
        columns = json.load(f)["config"]["columns"]
    cells = {index: [] for index in range(len(columns))}
    schema = []
    invalid = set()
    with open(csv_path, newline="") as f:
        for row, fields in enumerate(csv.reader(f)):
            if "FAIL_PROGRAM" in fields:
                return 3
            if len(fields) != len(columns):
                schema.append({"code": "WRONG_FIELD_COUNT", "row": row})
                invalid.add(row)
                continue
            for index, (value, column) in enumerate(zip(fields, columns)):
                bad = value == "" and not column["allowNull"]
                if value and column["formatType"] == "INTEGER":
                    bad = bad or not value.lstrip("-").isdigit()
                if bad:
                    cells[index].append({"code": "INVALID_VALUE", "location": {"row": row, "column": index}})
                    invalid.add(row)
    report = {"version": "v0", "report": {
        "columns": [{"column": i, "recordedErrors": e, "numErrorsTotal": len(e)} for i, e in cells.items() if e],
        "schema": {"recordedErrors": schema, "numErrorsTotal": len(schema)},
        "table": {"recordedErrors": [], "numErrorsTotal": 0},
        "outcome": "FAILED" if invalid else "PASSED",
        "numInvalidRowsTotal": len(invalid),
    }}
    with open(report_path, "w") as f:
        json.dump(report, f)
    with open(types_path, "w") as f:
        json.dump([c["formatType"] for c in columns], f)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
