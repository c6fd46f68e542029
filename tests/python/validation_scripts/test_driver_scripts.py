"""The validation drivers that older pipeline versions carry as their run
script, run over small tables with a stand-in validation program. Their
Spark paths run on a local Spark session through the stand-in
velmora_util.spark layer; versions that also have a pandas path for small
tables must give the same outputs on both."""
import importlib.util
import json
from dataclasses import dataclass

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from enclave import generated, strict_json
from enclave.reference import validation as reference
from enclave.strict_json import typed
from enclave.validation import DriverContainer
from . import uploads

SPREAD = "tests"  # the test workers take these tests one by one
RUN_SECONDS = 16  # rough time of the longest unit of work here (the workers start it early)


@dataclass(frozen=True)
class Driver:
    version: int
    numbered: bool           # validates a line-numbered copy in /scratch
    pandas: bool             # small tables go through pandas (no Spark needed)
    first_is_duplicate: bool  # the first occurrence of a repeated key counts
    writes_when_failed: bool  # the table is written although the report failed
    missing_input: str

    @property
    def resource(self):
        return ("validation/driver/run_validation.py.in", self.version)


DRIVERS = [
    Driver(2, False, False, False, True, "Validation command error"),
    Driver(3, False, False, False, True, "Validation command error"),
    Driver(4, True, False, True, True, "Failed to add line numbers"),
    Driver(5, True, True, True, False, "Input file does not exist"),
    Driver(6, True, True, True, False, "Input file does not exist"),
    Driver(7, True, True, True, False, "Input file does not exist"),
]


def config(columns, unique_keys=None):
    table = {"uniqueness": {"uniqueKeys": [{"columns": k} for k in unique_keys]}} if unique_keys is not None else None
    inner = {"columns": columns}
    if table is not None:
        inner["table"] = table
    return {"version": "v0", "config": inner}


ID_NAME = [{"name": "id", "formatType": "INTEGER", "allowNull": False},
           {"formatType": "STRING", "allowNull": True}]


@pytest.fixture(params=DRIVERS, ids=lambda d: f"v{d.version}")
def kind(request):
    return request.param


@pytest.fixture
def driver(kind, tmp_path):
    return lambda **kw: DriverContainer(tmp_path / "c", kind.resource, **kw)


@pytest.fixture
def parquet_kind(kind):
    if not kind.numbered:
        pytest.skip("this version writes no Parquet")
    return kind


def test_valid_table_is_written_unchanged(kind, driver):
    box = driver()
    rows = "1,a\n2,\n3,c\n"
    result = box.run(rows, config(ID_NAME))
    assert result.returncode == 0, result.stderr
    assert box.report()["report"]["outcome"] == "PASSED"
    assert box.output("dataset.csv").read_text() == rows
    assert typed(strict_json.loads(box.output("types").read_text())) == typed(["INTEGER", "STRING"])
    assert list((box.root / "scratch").iterdir()) == []


def test_parquet_follows_the_configured_schema(parquet_kind, driver):
    box = driver()
    # Only empty fields are nulls: "NA" is a value like any other.
    result = box.run("1,NA\n2,\n", config(ID_NAME), output="dataset.parquet")
    assert result.returncode == 0, result.stderr
    table = pq.read_table(box.output("dataset.parquet"))
    assert table.schema.names == ["id", "c1"]
    assert table.schema.field("id").type == pa.int32()
    assert not table.schema.field("id").nullable and table.schema.field("c1").nullable
    assert table.to_pydict() == {"id": [1, 2], "c1": ["NA", None]}


def test_failed_report_stops_the_run_from_version_5(kind, driver):
    box = driver()
    result = box.run("1,a\nx,b\n", config(ID_NAME))
    assert result.returncode == 0, result.stderr
    assert box.report()["report"]["outcome"] == "FAILED"
    assert box.output("dataset.csv").exists() == kind.writes_when_failed


def test_failed_report_runs_no_uniqueness_check(kind, driver):
    if not kind.pandas:
        pytest.skip("earlier versions check uniqueness whatever the report says")
    box = driver()
    assert box.run("1,a\nx,b\n1,c\n", config(ID_NAME, [[0]])).returncode == 0
    assert "uniqueness" not in box.report()["report"]


# Each case: the key sets, the rows, then the duplicates counted and recorded
# when every occurrence counts (versions 4 to 7) and when the first
# occurrence does not (versions 2 and 3).
DUPLICATE_CASES = [
    ([[0]], ["1,a", "2,b", "1,c", "1,d"],
     (3, [(0, [0]), (2, [0]), (3, [0])]), (2, [(2, [0]), (3, [0])])),
    # More than ten: the ten lowest rows are recorded, all are counted.
    ([[1]], [f"{i},same" for i in range(12)],
     (12, [(i, [1]) for i in range(10)]), (11, [(i, [1]) for i in range(1, 11)])),
    # Each key set in turn, with its own recorded rows.
    ([[0], [0, 1]], ["1,a", "1,b", "2,c", "2,c"],
     (6, [(0, [0]), (1, [0]), (2, [0]), (3, [0]), (2, [0, 1]), (3, [0, 1])]),
     (3, [(1, [0]), (3, [0]), (3, [0, 1])])),
    # Exactly one repeated key (one value held by two rows, every other
    # value of either key set unique): it fails the table as more do.
    ([[0], [0, 1]], ["1,a", "2,b", "3,c", "2,d"], (2, [(1, [0]), (3, [0])]), (1, [(3, [0])])),
    ([[0, 1]], ["1,a", "1,b"], (0, []), (0, [])),
]


def spark_only(kind):
    return kind.numbered and not kind.pandas


# Version 4 finds duplicates with Spark only, and a Spark run costs a JVM:
# its path leaves out the first case, whose rule the third one holds too.
@pytest.mark.parametrize("kind, keys, rows, every, later", [
    pytest.param(kind, *case, id=f"v{kind.version}-{number}")
    for kind in DRIVERS for number, case in enumerate(DUPLICATE_CASES)
    if not (spark_only(kind) and number == 0)
])
def test_duplicates_are_recorded(kind, tmp_path, keys, rows, every, later):
    total, recorded = every if kind.first_is_duplicate else later
    box = DriverContainer(tmp_path / "c", kind.resource)
    result = box.run("".join(r + "\n" for r in rows), config(ID_NAME, keys))
    assert result.returncode == 0, result.stderr
    text = (box.output("validation-report.json")).read_text()
    report = strict_json.loads(text)["report"]
    assert typed(report["uniqueness"]) == typed({
        "recordedErrors": [{"code": "DUPLICATE_KEY", "location": {"row": r, "columns": c}} for r, c in recorded],
        "numErrorsTotal": total})
    assert report["outcome"] == ("FAILED" if total else "PASSED")
    assert text.startswith('{\n  "version"')
    assert box.output("dataset.csv").exists()


def test_whole_numbers_are_compared_by_value_in_versions_2_and_3(kind, driver):
    if kind.numbered:
        pytest.skip("later versions compare the key texts")
    box = driver()
    assert box.run("1,a\n01,b\n", config(ID_NAME, [[0]])).returncode == 0
    report = box.report()["report"]
    assert report["uniqueness"]["numErrorsTotal"] == 1 and report["outcome"] == "FAILED"


def test_every_line_end_in_versions_2_and_3(kind, driver):
    """Lines that end in a lone "\r" and in "\r\n" beside "\n", some fields
    quoted or padded: versions 2 and 3 find the duplicates of such a table
    by its lines, as of one whose lines all end in "\n" (pandas' own reading
    of its bytes fails on a lone "\r" before a blank)."""
    if kind.numbered:
        pytest.skip("later versions number the lines first")
    box = driver()
    result = box.run('1,"a"\r 2,b\r\n"1",c\n3,"d"\r 2,e\n', config(ID_NAME, [[0]]))
    assert result.returncode == 0, result.stderr
    assert typed(box.report()["report"]["uniqueness"]) == typed({"numErrorsTotal": 2, "recordedErrors": [
        {"code": "DUPLICATE_KEY", "location": {"row": row, "columns": [0]}} for row in (2, 4)]})


def test_empty_uniqueness_list_runs_no_check(kind, driver):
    box = driver()
    assert box.run("1,a\n1,a\n", config(ID_NAME, [])).returncode == 0
    assert "uniqueness" not in box.report()["report"]


@pytest.mark.parametrize("output", ["dataset.csv", "dataset.parquet"])
def test_empty_table(kind, driver, output):
    if output.endswith(".parquet") and not kind.numbered:
        pytest.skip("this version writes no Parquet")
    box = driver()
    result = box.run("", config(ID_NAME, [[0]]), output=output)
    assert result.returncode == 0, result.stderr
    assert "uniqueness" not in box.report()["report"]
    if output.endswith(".parquet"):
        table = pq.read_table(box.output(output))
        assert table.num_rows == 0 and table.schema.names == ["id", "c1"]
    else:
        assert box.output(output).read_bytes() == b""


@pytest.mark.parametrize("rows", [None, "1,FAIL_PROGRAM\n"])
def test_failures(kind, driver, rows):
    box = driver()
    result = box.run(rows, config(ID_NAME))
    assert result.returncode != 0
    assert (kind.missing_input if rows is None else "Validation command error") in result.stderr
    assert list((box.root / "scratch").iterdir()) == []


def test_chunked_run_merges_reports_in_chunk_order(kind, driver):
    # Small chunks: about 70 of them, so that one merge happens after 64
    # results and one at the end; errors are shifted by the earlier chunks,
    # more cell and schema errors than are recorded, and a table error (too
    # many rows) from every chunk.
    traits = reference.VERSIONS[kind.version]
    rows = uploads.chunked_rows(generated.rng("validation/chunked"), 1100, wide=traits.driver != "plain")
    data = uploads.text_of(rows)
    config = uploads.rules(at_most=5)
    chunk_size = len(data) // 70
    box = driver(chunk_size=chunk_size)
    result = box.run(data.decode(), config)
    assert result.returncode == 0, result.stderr
    assert "Merge high=64" in result.stdout
    wanted = reference.expected(config, data, kind.version, chunk_size=chunk_size)
    report = wanted.report["report"]
    assert sum(len(c["recordedErrors"]) for c in report["columns"]) == reference.CAP
    assert len(report["schema"]["recordedErrors"]) == reference.CAP < report["schema"]["numErrorsTotal"]
    assert len(report["table"]["recordedErrors"]) > 60
    uploads.check_written(box.root / "output", wanted, box.report(), "dataset.csv")
    assert typed(strict_json.loads(box.output("types").read_text())) == typed(
        [c["formatType"] for c in uploads.COLUMNS])


def test_chunked_run_without_memory_limit_fails(driver):
    box = driver(chunk_size=48, memory_limit=None)
    result = box.run("".join(f"{i},x\n" for i in range(40)), config(ID_NAME))
    assert result.returncode != 0
    assert "Cannot determine available memory" in result.stdout
    assert "Validation command error" in result.stderr


def load_driver_module(box):
    spec = importlib.util.spec_from_file_location("driver_under_test", box.script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def chunk_report(cells=(), schema=(), outcome="PASSED", table=0, column=0):
    return {"version": "v0", "report": {
        "columns": [{"column": column, "recordedErrors": [{"location": {"row": r}} for r in cells],
                     "numErrorsTotal": len(cells)}],
        "schema": {"recordedErrors": [{"row": r} for r in schema], "numErrorsTotal": len(schema)},
        "table": {"recordedErrors": [{"code": "TOO_MANY_ROWS", "chunk": i} for i in range(table)],
                  "numErrorsTotal": table},
        "outcome": outcome, "numInvalidRowsTotal": len(cells) + len(schema)}}


def test_merge_caps_recorded_errors_and_waits_for_earlier_chunks(driver):
    box = driver()
    module = load_driver_module(box)
    tmp = box.root / "tmp"

    def finish(chunk, report, rows):
        (tmp / f"output_{chunk}.json").write_text(json.dumps(report))
        (tmp / f"row_count_{chunk}").write_text(f"{rows}\n")

    # Chunk 2 finishes first: nothing can be merged before chunk 1.
    finish(2, chunk_report(cells=range(300), schema=[5], outcome="FAILED"), 300)
    module.merge_result(2)
    assert typed(strict_json.loads((tmp / "merge_current").read_text())) == typed(reference.empty_report())
    finish(1, chunk_report(cells=range(300)), 1000)
    finish(3, chunk_report(cells=[0]), 1)
    module.merge_result(3)

    report = strict_json.loads((tmp / "merge_current").read_text())["report"]
    rows = [e["location"]["row"] for e in report["columns"][0]["recordedErrors"]]
    assert len(rows) == 499 and report["columns"][0]["numErrorsTotal"] == 601
    assert rows[:300] == list(range(300)) and rows[300:] == list(range(1000, 1199))
    assert typed(report["schema"]) == typed({"recordedErrors": [{"row": 1005}], "numErrorsTotal": 1})
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 602
    assert (tmp / "merge_low_watermark").read_text() == "3"
    assert (tmp / "merge_row_offset").read_text() == "1301"
    assert not list(tmp.glob("output_*"))


def test_merge_gives_the_reference_merge(driver):
    """Three chunks merged in one call: more recorded table errors, cell
    errors of two columns and schema errors than the caps keep, against the
    reference's merge."""
    box = driver()
    module = load_driver_module(box)
    tmp = box.root / "tmp"
    chunks = [(chunk_report(cells=range(0, 400, 2), schema=range(1, 400, 1), table=300, column=1), 400),
              (chunk_report(cells=range(250), schema=range(250), outcome="FAILED", table=250, column=0), 500),
              (chunk_report(cells=range(90), schema=range(3), table=2, column=1), 90)]
    wanted = reference.empty_report()
    offset = 0
    for chunk, (report, rows) in enumerate(chunks, start=1):
        (tmp / f"output_{chunk}.json").write_text(json.dumps(report))
        (tmp / f"row_count_{chunk}").write_text(f"{rows}\n")
        reference.merge(wanted, json.loads(json.dumps(report)), offset)
        offset += rows
    module.merge_result(3)
    assert typed(strict_json.loads((tmp / "merge_current").read_text())) == typed(wanted)
    merged = wanted["report"]
    assert [len(merged[m]["recordedErrors"]) for m in ("schema", "table")] == [reference.CAP] * 2
    assert sum(len(c["recordedErrors"]) for c in merged["columns"]) == reference.CAP


def read_parquet(path):
    """A Parquet output, a single file or a directory of part files."""
    table = pq.read_table(path)
    return table.schema.remove_metadata(), table.to_pydict()


@pytest.mark.parametrize("kind", [d for d in DRIVERS if d.pandas], ids=lambda d: f"v{d.version}")
def test_spark_path_gives_the_outputs_of_the_pandas_path(kind, tmp_path):
    """Versions 5 to 7 take Spark for large tables: forced onto it, a small
    table gets the same report and the same Parquet table as on pandas."""
    columns = [{"name": "id", "formatType": "INTEGER", "allowNull": False},
               {"name": "score", "formatType": "FLOAT", "allowNull": True},
               {"formatType": "STRING", "allowNull": True}]
    rows = "1,0.5,a\n2,,b\n1,1.25,NA\n3,2,b\n4,,\n"
    cfg = config(columns, [[0], [2], [0, 2]])
    outputs = {}
    for engine, extra in (("pandas", ()), ("spark", ("--force-spark",))):
        box = DriverContainer(tmp_path / engine, kind.resource)
        result = box.run(rows, cfg, output="dataset.parquet", extra=extra)
        assert result.returncode == 0, result.stderr
        outputs[engine] = box.output("validation-report.json").read_text(), read_parquet(box.output("dataset.parquet"))
    assert box.output("dataset.parquet").is_dir()  # Spark writes a dataset of part files
    assert outputs["spark"] == outputs["pandas"]
    report = strict_json.loads(outputs["spark"][0])["report"]
    assert report["uniqueness"]["numErrorsTotal"] == 4


# Each generated case: the upload, its number-of-rows bounds against its
# rows (at, one below, one above), the table's format. Versions 5 to 7 stop
# at a failed program run: their uniqueness and their table are run on
# the upload whose rows pass the program (the repeated keys only), and
# without key sets (their other way of writing Parquet).
GENERATED = {
    2: [("failing", "at", "csv")],
    3: [("failing", "below", "csv")],
    4: [("failing", "above", "csv"), ("repeated", "at", "parquet")],
    5: [("failing", "below", "csv"), ("repeated", "at", "parquet"), ("unkeyed", "at", "parquet")],
    6: [("failing", "above", "csv"), ("repeated", "at", "parquet"), ("unkeyed", "at", "parquet")],
    7: [("failing", "at", "csv"), ("repeated", "at", "parquet"), ("unkeyed", "at", "parquet")],
}


def generated_upload(kind, bounds, wide):
    rng = generated.rng(f"validation/{kind}")
    rows = {"failing": lambda: uploads.failing_rows(rng, wide), "repeated": lambda: uploads.duplicate_rows(rng),
            "unkeyed": lambda: uploads.duplicate_rows(rng)}[kind]()
    count = len(rows)
    at_least, at_most = {"at": (count, count), "below": (count + 1, None), "above": (None, count - 1)}[bounds]
    # "unkeyed": an empty list of key sets, no uniqueness check.
    keys = [] if kind == "unkeyed" else uploads.KEYS
    return uploads.rules(at_least, at_most, keys), uploads.text_of(rows)


@pytest.mark.parametrize("kind, case", [pytest.param(k, c, id=f"v{k.version}-{'-'.join(c)}")
                                        for k in DRIVERS for c in GENERATED[k.version]])
def test_generated_uploads_give_the_reference_report_and_table(kind, case, tmp_path):
    """Every figure of the report and every row of the table as the
    reference has them, on an upload with every check true and false."""
    upload, bounds, output = case
    traits = reference.VERSIONS[kind.version]
    config, data = generated_upload(upload, bounds, wide=traits.driver != "plain")
    wanted = reference.expected(config, data, kind.version, output=output)
    box = DriverContainer(tmp_path / "c", kind.resource)
    result = box.run(data.decode(), config, output=f"dataset.{output}")
    assert result.returncode == 0, result.stderr
    uploads.check_written(box.root / "output", wanted, box.report(), f"dataset.{output}")
