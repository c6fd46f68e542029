# Gates later computations on a table's validation: succeeds only when the
# validation report's outcome is "PASSED".
import json
import sys

REPORT_PATH = "/input/validation/validation-report.json"


def main():
    with open(REPORT_PATH) as report_file:
        report = json.load(report_file)
    inner = report.get("report") if isinstance(report, dict) else None
    if not isinstance(inner, dict) or "outcome" not in inner:
        sys.stderr.write("Cannot parse outcome of validation report\n")
        sys.exit(1)
    if inner["outcome"] == "PASSED":
        sys.exit(0)
    sys.stderr.write("Validation failed\n")
    sys.exit(1)


if __name__ == "__main__":
    main()
