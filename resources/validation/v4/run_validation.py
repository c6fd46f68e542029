#!/usr/bin/env python3
"""Validation driver of one uploaded table (pipeline version 4).

Runs inside the Python enclave's container as

    python /input/run_validation.py --input T --config C --bin B --output O
        --report R --types Y

1. numbers the non-empty lines of the table (a copy in /scratch);
2. runs the validation program B over the table, in one run for a table
   under 64 MiB and otherwise over 64 MiB chunks in parallel, and merges the
   chunk reports into one report;
3. checks the table's uniqueness rule itself and adds the duplicate keys to
   the report;
4. writes the validated table, as Parquet when O ends in ".parquet", else as
   CSV.

Exit status 0 means that the run completed, whatever the report's outcome.
The module also provides merge_result, which the merger shell script calls
once for every batch of finished chunks.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

CHUNK_SIZE = 64 * 1024 * 1024
MAX_RECORDED_ERRORS = 499
MAX_RECORDED_DUPLICATES = 10
ROW_NUMBER_COLUMN = "row_nr"

NUMBERED_PATH = "/scratch/dataset.csv"
DRIVER_PATH = "/tmp/run.sh"
FILTER_PATH = "/tmp/filter.sh"
MERGER_PATH = "/tmp/merge.sh"
MERGE_CURRENT = "/tmp/merge_current"
MERGE_TYPES = "/tmp/merge_types"
MERGE_LOW_WATERMARK = "/tmp/merge_low_watermark"
MERGE_ROW_OFFSET = "/tmp/merge_row_offset"

# The driver: validates the numbered table in one run or in parallel chunks.
# Arguments: program, configuration, numbered table, report, types, chunk
# size in bytes, path of this script.
DRIVER = r"""#!/bin/bash
set -euo pipefail
BIN="$1"
CONFIG="$2"
INPUT="$3"
REPORT="$4"
TYPES="$5"
CHUNK_SIZE="$6"
SCRIPT="$7"

SIZE=$(stat -c %s "$INPUT")
if [ "$SIZE" -lt "$CHUNK_SIZE" ]; then
    trap 'rm -f "$INPUT.temp"' EXIT
    cut -d, -f2- "$INPUT" > "$INPUT.temp"
    "$BIN" "$CONFIG" "$INPUT.temp" "$REPORT" "$TYPES"
    exit 0
fi

if [ -f /sys/fs/cgroup/memory.max ]; then
    MEMORY=$(cat /sys/fs/cgroup/memory.max)
elif [ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
    MEMORY=$(cat /sys/fs/cgroup/memory/memory.limit_in_bytes)
else
    echo "Cannot determine available memory"
    exit 1
fi
if [ "$MEMORY" = "max" ]; then
    # No limit: take what the machine has available.
    MEMORY=$(( $(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024 ))
fi

PARALLELISM=$(( (MEMORY - 64 * 1024 * 1024) / (128 * 1024 * 1024 + CHUNK_SIZE) ))
PROCESSORS=$(( $(nproc) - 1 ))
if [ "$PROCESSORS" -lt "$PARALLELISM" ]; then
    PARALLELISM=$PROCESSORS
fi
if [ "$PARALLELISM" -gt 12 ]; then
    PARALLELISM=12
fi
if [ "$PARALLELISM" -lt 1 ]; then
    # A single processor or very little memory: still make progress.
    PARALLELISM=1
fi
echo "Parallelism is $PARALLELISM"

rm -f /tmp/task /tmp/result /tmp/chunk_count
mkfifo /tmp/task /tmp/result
exec 3<>/tmp/task
exec 4<>/tmp/result
for _ in $(seq 1 "$PARALLELISM"); do
    echo "$BIN $CONFIG" >&3
done

bash /tmp/merge.sh "$REPORT" "$TYPES" "$SCRIPT" &
MERGER=$!
# Should splitting fail, the merger would wait for results forever.
trap 'kill "$MERGER" 2> /dev/null || :' EXIT

split -C "$CHUNK_SIZE" --filter="bash /tmp/filter.sh" "$INPUT"
echo "chunk_count $(cat /tmp/chunk_count)" >&4
wait "$MERGER"
"""

# The filter: started by split for every chunk, in chunk order, with the
# chunk on its standard input, the task fifo on descriptor 3 and the result
# fifo on descriptor 4.
FILTER = r"""#!/bin/bash
set -euo pipefail
read -r TASK <&3
if [ "$TASK" = "error" ]; then
    exit 1
fi
BIN="${TASK%% *}"
CONFIG="${TASK#* }"

if [ -f /tmp/chunk_count ]; then
    CHUNK=$(( $(cat /tmp/chunk_count) + 1 ))
else
    CHUNK=1
fi
echo "$CHUNK" > /tmp/chunk_count

cut -d, -f2- > "/tmp/input_$CHUNK.csv"

(
    if "$BIN" "$CONFIG" "/tmp/input_$CHUNK.csv" "/tmp/output_$CHUNK.json" "/tmp/types_$CHUNK" \
        && wc -l < "/tmp/input_$CHUNK.csv" > "/tmp/row_count_$CHUNK.part" \
        && mv "/tmp/row_count_$CHUNK.part" "/tmp/row_count_$CHUNK"; then
        echo "result /tmp/output_$CHUNK.json /tmp/types_$CHUNK /tmp/row_count_$CHUNK" >&4
        echo "$TASK" >&3
    else
        echo "error" >&4
        echo "error" >&3
    fi
    rm -f "/tmp/input_$CHUNK.csv"
) &
"""

# The merger: counts the chunk results and merges the chunk reports in chunk
# order, every 64 results and once at the end.
MERGER = r"""#!/bin/bash
set -euo pipefail
REPORT="$1"
TYPES="$2"
SCRIPT="$3"
SCRIPT_DIR=$(dirname "$SCRIPT")
MODULE=$(basename "$SCRIPT" .py)

merge() {
    (cd "$SCRIPT_DIR" && python3 -c "import sys; from $MODULE import merge_result; merge_result(int(sys.argv[1]))" "$1")
}

COUNT=0
CHUNKS=-1
while [ "$COUNT" -ne "$CHUNKS" ]; do
    read -r KIND VALUE <&4
    if [ "$KIND" = "chunk_count" ]; then
        CHUNKS=$VALUE
    elif [ "$KIND" = "error" ]; then
        echo "Error during validation"
        exit 1
    else
        COUNT=$(( COUNT + 1 ))
        if [ $(( COUNT % 64 )) -eq 0 ]; then
            echo "Merge high=$COUNT"
            merge "$COUNT"
        fi
    fi
done

merge "$COUNT"
mv /tmp/merge_current "$REPORT"
if [ -f /tmp/merge_types ]; then
    mv /tmp/merge_types "$TYPES"
fi
"""


class ValidationError(Exception):
    """A failure of the run, reported with its message."""


def minutes_since(start):
    return (time.time() - start) / 60


# ---------------------------------------------------------------------------
# Merging chunk reports


def empty_report():
    return {
        "version": "v0",
        "report": {
            "columns": [],
            "schema": {"recordedErrors": [], "numErrorsTotal": 0},
            "table": {"recordedErrors": [], "numErrorsTotal": 0},
            "outcome": "PASSED",
            "numInvalidRowsTotal": 0,
        },
    }


def merge_chunk_report(current, chunk, row_offset):
    """Merges one chunk's report into the current report, shifting the rows of
    the chunk's errors by the lines of all earlier chunks."""
    merged = current["report"]
    report = chunk["report"]

    columns = {entry["column"]: entry for entry in merged["columns"]}
    recorded = sum(len(entry["recordedErrors"]) for entry in merged["columns"])
    for chunk_entry in report.get("columns", []):
        entry = columns.get(chunk_entry["column"])
        if entry is None:
            entry = {"column": chunk_entry["column"], "recordedErrors": [], "numErrorsTotal": 0}
            merged["columns"].append(entry)
            columns[entry["column"]] = entry
        entry["numErrorsTotal"] += chunk_entry["numErrorsTotal"]
        for error in chunk_entry["recordedErrors"]:
            if recorded >= MAX_RECORDED_ERRORS:
                break
            error["location"]["row"] += row_offset
            entry["recordedErrors"].append(error)
            recorded += 1

    schema = report.get("schema", {"recordedErrors": [], "numErrorsTotal": 0})
    for error in schema["recordedErrors"]:
        if len(merged["schema"]["recordedErrors"]) >= MAX_RECORDED_ERRORS:
            break
        error["row"] += row_offset
        merged["schema"]["recordedErrors"].append(error)
    merged["schema"]["numErrorsTotal"] += schema["numErrorsTotal"]

    table = report.get("table", {"recordedErrors": [], "numErrorsTotal": 0})
    for error in table["recordedErrors"]:
        if len(merged["table"]["recordedErrors"]) >= MAX_RECORDED_ERRORS:
            break
        merged["table"]["recordedErrors"].append(error)
    merged["table"]["numErrorsTotal"] += table["numErrorsTotal"]

    passed = merged["outcome"] == "PASSED" and report["outcome"] == "PASSED"
    merged["outcome"] = "PASSED" if passed else "FAILED"
    merged["numInvalidRowsTotal"] += report["numInvalidRowsTotal"]


def _read_int(path, default):
    if not os.path.exists(path):
        return default
    with open(path) as f:
        return int(f.read().strip())


def _write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def merge_result(high_watermark):
    """Merges the reports of the chunks after the low watermark up to
    `high_watermark`, in chunk order, stopping at the first chunk that has not
    finished yet; the merge state lives in /tmp between calls."""
    low_watermark = _read_int(MERGE_LOW_WATERMARK, 0)
    row_offset = _read_int(MERGE_ROW_OFFSET, 0)
    if os.path.exists(MERGE_CURRENT):
        with open(MERGE_CURRENT) as f:
            current = json.load(f)
    else:
        current = empty_report()

    merged = low_watermark
    for chunk in range(low_watermark + 1, high_watermark + 1):
        report_path = f"/tmp/output_{chunk}.json"
        row_count_path = f"/tmp/row_count_{chunk}"
        types_path = f"/tmp/types_{chunk}"
        # The row count is moved into place after the report is complete.
        if not (os.path.exists(report_path) and os.path.exists(row_count_path)):
            break
        with open(report_path) as f:
            chunk_report = json.load(f)
        os.remove(report_path)
        rows = _read_int(row_count_path, 0)
        os.remove(row_count_path)
        merge_chunk_report(current, chunk_report, row_offset)
        if os.path.exists(types_path):
            shutil.copyfile(types_path, MERGE_TYPES)
            os.remove(types_path)
        row_offset += rows
        merged = chunk

    _write_text(MERGE_LOW_WATERMARK, str(merged))
    _write_text(MERGE_ROW_OFFSET, str(row_offset))
    with open(MERGE_CURRENT, "w") as f:
        json.dump(current, f)


# ---------------------------------------------------------------------------
# Files and commands


def write_shell_scripts():
    for path, text in ((DRIVER_PATH, DRIVER), (FILTER_PATH, FILTER), (MERGER_PATH, MERGER)):
        _write_text(path, text)


def add_line_numbers(input_path):
    with open(NUMBERED_PATH, "wb") as out:
        result = subprocess.run(["nl", "-v0", "-w1", "-s,", input_path], stdout=out)
    if result.returncode != 0:
        raise ValidationError("Failed to add line numbers")


def remove_line_numbers(target_path):
    with open(target_path, "wb") as out:
        result = subprocess.run(["cut", "-d,", "-f2-", NUMBERED_PATH], stdout=out)
    if result.returncode != 0:
        raise ValidationError("Failed to remove line numbers")


def load_json(path):
    with open(path) as f:
        return json.load(f)


def record_duplicates(report_path, duplicates, total):
    report = load_json(report_path)
    report["report"]["uniqueness"] = {"recordedErrors": duplicates, "numErrorsTotal": total}
    if total > 0:
        report["report"]["outcome"] = "FAILED"
    with open(report_path, "w") as f:
        json.dump(report, f, indent=2)


def duplicate_error(row, columns):
    return {"code": "DUPLICATE_KEY", "location": {"row": int(row), "columns": list(columns)}}


# ---------------------------------------------------------------------------
# Schema of the validated table


def column_names(columns):
    return [column.get("name") or f"c{index}" for index, column in enumerate(columns)]


def spark_schema(columns, with_row_number):
    from pyspark.sql import types as T

    spark_types = {"INTEGER": T.IntegerType, "FLOAT": T.FloatType}
    fields = [T.StructField(ROW_NUMBER_COLUMN, T.IntegerType(), False)] if with_row_number else []
    for name, column in zip(column_names(columns), columns):
        kind = spark_types.get(column.get("formatType"), T.StringType)
        fields.append(T.StructField(name, kind(), column.get("allowNull", True) is not False))
    return T.StructType(fields)


# ---------------------------------------------------------------------------
# Spark


def open_spark_session():
    from velmora_util.spark import spark_session

    return spark_session("/scratch", "Validation", NUMBERED_PATH)


def spark_read_numbered(session, columns):
    return session.read.csv(NUMBERED_PATH, header=False, schema=spark_schema(columns, True))


def spark_duplicates(frame, key_columns, columns):
    """Every row of a group of more than one row with equal key values, the
    first occurrence included; the first ten by row number are recorded."""
    from pyspark.sql import Window
    from pyspark.sql import functions as F

    start = time.time()
    names = column_names(columns)
    recorded = []
    total = 0
    for key in key_columns:
        key_names = [names[index] for index in key["columns"]]
        group = Window.partitionBy(*key_names)
        duplicates = frame.withColumn("__group_size", F.count(F.lit(1)).over(group)).filter("__group_size > 1")
        total += duplicates.count()
        first = duplicates.orderBy(ROW_NUMBER_COLUMN).limit(MAX_RECORDED_DUPLICATES).select(ROW_NUMBER_COLUMN)
        recorded.extend(duplicate_error(row[ROW_NUMBER_COLUMN], key["columns"]) for row in first.collect())
    print("Finding duplicates took", minutes_since(start), "min")
    return recorded, total


def spark_read_persisted(session, columns):
    """The numbered copy, kept in memory for the check and the writing."""
    start = time.time()
    frame = spark_read_numbered(session, columns).persist()
    frame.count()
    print("Persisting DF took", minutes_since(start), "min")
    return frame


def spark_with_schema(frame, columns):
    """The frame without "row_nr", declared with the configuration's schema.
    Spark's CSV reader declares every column nullable; the rows already hold
    the schema's types, so only the declaration changes (on the JVM side,
    without moving rows through Python)."""
    from pyspark.sql import DataFrame

    session = frame.sparkSession
    schema = session._jsparkSession.parseDataType(spark_schema(columns, False).json())
    rows = frame.drop(ROW_NUMBER_COLUMN)._jdf.rdd()
    return DataFrame(session._jsparkSession.createDataFrame(rows, schema), session)


def spark_write_parquet(frame, columns, output_path, passed):
    """A table that failed its validation may hold nulls where the schema
    allows none, so it keeps the nullable declaration it was read with."""
    table = spark_with_schema(frame, columns) if passed else frame.drop(ROW_NUMBER_COLUMN)
    table.write.parquet(output_path)


# ---------------------------------------------------------------------------
# Main flow


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="Validation", description="Validation of input data")
    parser.add_argument("-i", "--input", required=True)
    parser.add_argument("-c", "--config", required=True)
    parser.add_argument("-b", "--bin", required=True)
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("-r", "--report", required=True)
    parser.add_argument("-t", "--types", required=True)
    return parser.parse_args(argv)


def validate(args, script_path):
    start = time.time()
    add_line_numbers(args.input)
    print("Initial copy took", minutes_since(start), "min")
    size = os.path.getsize(args.input)

    start = time.time()
    driver = subprocess.run(["bash", DRIVER_PATH, args.bin, args.config, NUMBERED_PATH, args.report,
                             args.types, str(CHUNK_SIZE), script_path])
    if driver.returncode != 0:
        raise ValidationError("Validation command error")
    print("Validation pipeline took", minutes_since(start), "min")

    as_parquet = args.output.endswith(".parquet")
    config = load_json(args.config)["config"]
    columns = config["columns"]
    uniqueness = (config.get("table") or {}).get("uniqueness")
    key_columns = uniqueness["uniqueKeys"] if uniqueness else []

    if size == 0:
        if as_parquet:
            session = open_spark_session()
            session.createDataFrame([], spark_schema(columns, False)).write.parquet(args.output)
        else:
            remove_line_numbers(args.output)
        return

    # A failed report does not stop the uniqueness check or the writing.
    start = time.time()
    if key_columns or as_parquet:
        frame = spark_read_persisted(open_spark_session(), columns)
        if key_columns:
            duplicates, total = spark_duplicates(frame, key_columns, columns)
            record_duplicates(args.report, duplicates, total)
        if as_parquet:
            spark_write_parquet(frame, columns, args.output, load_json(args.report)["report"]["outcome"] != "FAILED")
        else:
            remove_line_numbers(args.output)
        frame.unpersist()
    else:
        remove_line_numbers(args.output)
    print("Writing out file took", minutes_since(start), "min")


def main(argv):
    args = parse_args(argv[1:])
    write_shell_scripts()
    try:
        validate(args, argv[0])
    except ValidationError as error:
        print(error, file=sys.stderr)
        return 1
    finally:
        if os.path.exists(NUMBERED_PATH):
            os.remove(NUMBERED_PATH)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
