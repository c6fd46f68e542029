"""Stand-in for the container image's validation program, for the driver
script tests: validate CONFIG CSV REPORT TYPES.

Reads the CSV rows as Python's csv module reads them (an empty line is a
row of no fields) and checks them by the rules of zv_validation/checks.py:
schema errors, cell errors and table errors, every error recorded. The
types file is the list of the columns' formats. A table holding the cell
"FAIL_PROGRAM" makes the program itself fail.
"""
import csv
import json
import sys

from zv_validation.checks import check


def main(config_path, csv_path, report_path, types_path):
    with open(config_path) as f:
        config = json.load(f)["config"]
    with open(csv_path, newline="") as f:
        rows = list(csv.reader(f))
    if any("FAIL_PROGRAM" in fields for fields in rows):
        return 3
    report, _ = check(config, rows)
    with open(report_path, "w") as f:
        json.dump(report, f)
    with open(types_path, "w") as f:
        json.dump([c["formatType"] for c in config["columns"]], f)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
