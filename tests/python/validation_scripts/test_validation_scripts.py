"""The run script of the zv_validation-based pipelines and the check script,
run as the enclave would run them, against a stand-in validation package."""
import json
import logging

import pyarrow.parquet as pq
import pytest

from enclave import generated
from enclave.reference import validation as reference
from enclave.validation import Container
from . import uploads

RUN_SCRIPT = "validation/v8_to_v15/run_validation.py"
CHECK_SCRIPT = "validation/check_validation.py"
RUN_PATHS = ("/input/input_data", "/input/validation_config", "/input/args.json",
             "/output/validation-report.json", "/output/types",
             "/output/dataset.{suffix}", "/scratch")
CHECK_PATHS = ("/input/validation/validation-report.json",)

CONFIG = {"version": "v0", "config": {"columns": [
    {"name": "id", "formatType": "INTEGER", "allowNull": False},
    {"name": "email", "formatType": "EMAIL", "allowNull": True},
]}}
GOOD_ROWS = "1,a@x.io\n2,\n3,c@x.io\n"
BAD_ROWS = "1,a@x.io\n,b@x.io\nthree,c@x.io\n4,d@x.io\n"


def args(parquet=False, spark=False, drop=False):
    return {"should_write_parquet": parquet, "force_spark_validation": spark,
            "should_drop_invalid_rows": drop}


def run_validation(tmp_path, rows, run_args, config=CONFIG):
    box = Container(tmp_path / "run")
    script = box.install_script(RUN_SCRIPT, "run_validation.py", RUN_PATHS)
    box.mount("input_data", rows)
    box.mount("validation_config", json.dumps(config, separators=(",", ":")))
    box.mount("args.json", json.dumps(run_args, separators=(",", ":")))
    record = tmp_path / "call.json"
    result = box.run(script, {"ZV_STAND_IN_RECORD": str(record)})
    call = json.loads(record.read_text()) if record.exists() else None
    return box, result, call


def run_check(tmp_path, validation_output):
    box = Container(tmp_path / "check")
    script = box.install_script(CHECK_SCRIPT, "check_validation.py", CHECK_PATHS)
    box.mount("validation", validation_output)
    return box.run(script)


@pytest.mark.parametrize(
    "rows, run_args, outcome, dataset, kept_ids, check_status",
    [
        (GOOD_ROWS, args(), "PASSED", "dataset.csv", ["1", "2", "3"], 0),
        (GOOD_ROWS, args(parquet=True), "PASSED", "dataset.parquet", [1, 2, 3], 0),
        (BAD_ROWS, args(), "FAILED", "dataset.csv", ["1", "", "three", "4"], 1),
        (BAD_ROWS, args(drop=True), "PASSED", "dataset.csv", ["1", "4"], 0),
        (BAD_ROWS, args(parquet=True, drop=True, spark=True), "PASSED", "dataset.parquet", [1, 4], 0),
    ],
)
def test_run_then_check(tmp_path, rows, run_args, outcome, dataset, kept_ids, check_status):
    box, result, call = run_validation(tmp_path, rows, run_args)
    assert result.returncode == 0, result.stderr

    # The package is called once, with the fixed paths and the run's switches.
    kwargs = call["kwargs"]
    assert kwargs["input_path"] == str(box.path("/input/input_data"))
    assert kwargs["config_path"] == str(box.path("/input/validation_config"))
    assert kwargs["types_path"] == str(box.path("/output/types"))
    assert kwargs["report_path"] == str(box.path("/output/validation-report.json"))
    assert kwargs["output_path"] == str(box.path("/output/" + dataset))
    assert (kwargs["force_spark"], kwargs["drop_invalid_rows"]) == (
        run_args["force_spark_validation"], run_args["should_drop_invalid_rows"])
    assert (call["threads"], call["channel"]) == ("30", "60")
    assert call["log_level"] == logging.INFO
    # A fresh temporary directory below /scratch, removed afterwards.
    assert call["temp_dir_exists"]
    assert kwargs["temp_dir"].startswith(str(box.path("/scratch")) + "/")
    assert list(box.path("/scratch").iterdir()) == []

    assert box.read_json("/output/validation-report.json")["report"]["outcome"] == outcome
    assert box.path("/output/types").exists()
    written = box.path("/output/" + dataset)
    if dataset.endswith(".parquet"):
        assert pq.read_table(written).column("id").to_pylist() == kept_ids
    else:
        assert [line.split(",")[0] for line in written.read_text().splitlines()] == kept_ids

    check = run_check(tmp_path, box.path("/output"))
    assert check.returncode == check_status
    assert check.stderr == ("" if check_status == 0 else "Validation failed\n")


@pytest.mark.parametrize("broken", [
    {"should_write_parquet": False, "force_spark_validation": False},
    {"should_write_parquet": False, "should_drop_invalid_rows": False},
    {"force_spark_validation": False, "should_drop_invalid_rows": False},
])
def test_run_fails_on_incomplete_args(tmp_path, broken):
    box, result, call = run_validation(tmp_path, GOOD_ROWS, broken)
    assert result.returncode != 0
    assert call is None
    assert not box.path("/output/validation-report.json").exists()


def test_run_fails_when_the_package_fails(tmp_path):
    # An unreadable configuration makes the package raise; so must the script.
    box = Container(tmp_path / "run")
    script = box.install_script(RUN_SCRIPT, "run_validation.py", RUN_PATHS)
    box.mount("input_data", GOOD_ROWS)
    box.mount("validation_config", "{not json")
    box.mount("args.json", json.dumps(args()))
    assert box.run(script).returncode != 0
    assert list(box.path("/scratch").iterdir()) == []


@pytest.mark.parametrize("report, status, message", [
    ({"version": "v0", "report": {"outcome": "PASSED", "columns": []}}, 0, ""),
    ({"report": {"outcome": "FAILED"}}, 1, "Validation failed\n"),
    ({"report": {"outcome": "passed"}}, 1, "Validation failed\n"),
    ({"report": {"outcome": None}}, 1, "Validation failed\n"),
    ({"version": "v0"}, 1, "Cannot parse outcome of validation report\n"),
    ({"report": {"columns": []}}, 1, "Cannot parse outcome of validation report\n"),
    ({"report": None}, 1, "Cannot parse outcome of validation report\n"),
    ({"outcome": "PASSED"}, 1, "Cannot parse outcome of validation report\n"),
    (["report"], 1, "Cannot parse outcome of validation report\n"),
])
def test_check_gates_on_the_outcome(tmp_path, report, status, message):
    output = tmp_path / "validation"
    output.mkdir()
    (output / "validation-report.json").write_text(json.dumps(report))
    result = run_check(tmp_path, output)
    assert (result.returncode, result.stderr) == (status, message)


def test_check_fails_without_a_report(tmp_path):
    output = tmp_path / "validation"
    output.mkdir()
    assert run_check(tmp_path, output).returncode != 0


@pytest.mark.parametrize("parquet, drop, bounds", [(False, False, "below"), (False, True, "at"), (True, True, "above"),
                                                    (True, False, "at")])
def test_generated_upload_gives_the_reference_report_and_table(tmp_path, parquet, drop, bounds):
    """Every figure of the report and every row of the dataset as the
    reference has them, on an upload with every check true and false, rows
    dropped or not, either format."""
    rows = uploads.failing_rows(generated.rng("validation/package"))
    count = len(rows)
    config = uploads.rules(*{"at": (count, count), "below": (count + 1, None), "above": (None, count - 1)}[bounds])
    data = uploads.text_of(rows)
    box, result, call = run_validation(tmp_path, data, args(parquet=parquet, drop=drop), config)
    assert result.returncode == 0, result.stderr
    output = "parquet" if parquet else "csv"
    wanted = reference.expected(config, data, 15, output=output, drop_invalid_rows=drop)
    uploads.check_written(box.path("/output"), wanted, box.read_json("/output/validation-report.json"),
                          f"dataset.{output}")
