"""The publisher statistics of data labs, run as the enclave runs them: the
statistics script, the configuration file and the package archives of a
compiled room, over small validated datasets, with a stand-in for the
enclave's own utility package."""
import ast
import json
import pathlib
import re
import subprocess

import pandas as pd
import pytest

import data_labs as L
from enclave import strict_json
from enclave.harness import Container, load_renderer, moved_roots, resource_text, unpack
from enclave.planted import COLUMNS, csv_text
from enclave.reference import data_lab as R
from enclave.strict_json import typed
from worker_import import imported_from

SPREAD = "tests"  # the test workers take these tests one by one
RUN_SECONDS = 30  # rough time of the longest unit of work here (the workers start it early)

PACKAGE_ROOT = L.RESOURCES / "worker_packages"
SCRIPT_NODE = "publisher_data_statistics_script"

# A small data lab: u1 carries two matching ids; u7 has segments but is not
# in the users table; u5 has demographics but no segments.
USERS = [("u1", "a@x"), ("u1", "b@x"), ("u2", "c@x"), ("u3", "d@x"), ("u4", "e@x"), ("u5", "f@x"), ("u6", "g@x")]
SEGMENTS = [("u1", "s0"), ("u1", "s1"), ("u1", "s2"), ("u2", "s3")] + [("u3", f"s{k}") for k in range(4, 10)] \
    + [("u7", "s0")]
DEMOGRAPHICS = [("u1", "30-40", "f"), ("u2", "", "m"), ("u5", "20-30", "f")]
TABLES = {"matching": USERS, "segments": SEGMENTS, "demographics": DEMOGRAPHICS}

# Considered users: those with segments (u1, u2, u3, u7); u7 is not matchable.
EXPECTED = {
    "errors": [],
    "original_number_of_unique_users": {"matching": 6, "segments": 4, "demographics": 3, "all": 7},
    "filtered_number_of_unique_users": {"matching": 3, "segments": 4, "demographics": 2, "all": 4},
    "segments_per_user_distributions": {
        "0": [0.0, 0.0], "1": [0.5, 0.25], "2": [0.0, 0.0], "3": [0.25, 0.25], "4": [0.0, 0.0],
        "5": [0.0, 0.0], "6": [0.25, 0.25]},
    "share_of_users_per_segment_distribution": {"s0": 0.5, **{f"s{k}": 0.25 for k in range(1, 10)}},
    "demographics_distributions": {"30-40||f": [0.25, 0.25], "n/a||m": [0.25, 0.25], "n/a||n/a": [0.5, 0.25]},
}


def frame(table, rows=None):
    return pd.DataFrame(rows if rows is not None else TABLES[table], columns=COLUMNS[table])


class DataLabContainer(Container):
    """The statistics container of a compiled room: its mounted script,
    configuration and archives, with the fixed roots rewritten into a
    temporary directory."""

    def __init__(self, root, nodes, messages):
        super().__init__(root)
        (self.root / "tmp").mkdir()
        self.nodes, self.messages = nodes, messages
        for node, name in (("zv_media_vud", "zv_media_vud.tar.gz"), ("zv_media_vud_api", "zv_media_vud_api.tar.gz")):
            if node in nodes:
                self.mount(name, L.static_content(messages, nodes[node]))
        text = L.static_content(messages, nodes[SCRIPT_NODE]).decode()
        for required in ('"/input/datalab_config.json"', '"/output/statistics.json"', "PDS_CONFIG_PATH",
                         "PDS_RESULT_PATH"):
            assert required in text
        text = moved_roots(text, self.root, ('"/input/', '"/output/', '"/scratch"', '"/tmp/'))
        self.mount("publisher_data_statistics.py", text)
        self.script = self.path("/input/publisher_data_statistics.py")

    def config(self):
        """The room's configuration file, its dataset paths moved into the container."""
        config = json.loads(L.static_content(self.messages, self.nodes["data_lab_config"]))
        for entry in config.values():
            if entry is not None:
                entry["path"] = str(self.path(entry["path"]))
        return config

    def place(self, config_key, data):
        """Writes a dataset where the configuration file says it is."""
        path = pathlib.Path(self.config()[config_key]["path"])
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            path.write_text(data)
        else:
            data.to_parquet(path, index=False)

    def run_statistics(self, config=None, env_paths=True):
        config_path = self.root / "config.json"
        config_path.write_text(json.dumps(config if config is not None else self.config()))
        extra = {"PDS_CONFIG_PATH": str(config_path), "PDS_RESULT_PATH": str(self.root / "result.json")}
        if not env_paths:
            (self.path("/input/datalab_config.json")).write_text(config_path.read_text())
            extra = {}
        return self.run(self.script, extra)

    def result(self, env_paths=True):
        """The statistics the script wrote, its JSON types kept apart."""
        path = self.root / "result.json" if env_paths else self.path("/output/statistics.json")
        return strict_json.loads(path.read_text())


def container(tmp_path, kvl, messages, version, *provides):
    room = L.compile_room(kvl, messages, L.data_lab(version, provides=provides))
    return DataLabContainer(tmp_path, L.by_id(room), messages)


# One version per distinct pair of statistics script and package build
# (from version 11 on the package opens a real Spark session where pyspark
# is installed).
@pytest.mark.parametrize("version", [3, 5, 6, 11, 13, 15])
def test_package_scripts_on_a_small_data_lab(tmp_path, kvl, messages, version):
    c = container(tmp_path, kvl, messages, version, "SEGMENTS_DATA", "DEMOGRAPHICS_DATA")
    for key, table in (("dataset_users", "matching"), ("dataset_segments", "segments"),
                       ("dataset_demographics", "demographics")):
        c.place(key, frame(table))
    run = c.run_statistics(env_paths=version % 2 == 0)
    assert run.returncode == 0, run.stderr
    assert typed(c.result(env_paths=version % 2 == 0)) == typed(EXPECTED)
    session = c.root / "scratch" / "spark_session.json"
    if version <= 10:  # the enclave's own session, opened over the datasets
        opened = json.loads(session.read_text())
        files = [c.config()[k]["path"] for k in ("dataset_users", "dataset_demographics", "dataset_segments")]
        assert opened["name"] == "DataLab"
        if version <= 4:
            assert (opened["input_files"], opened["config"]) == (files, None)
        else:
            assert opened["input_files"] is None and ["spark.sql.shuffle.partitions", "8"] in opened["config"]
    else:
        assert not session.exists()
    # The package and, from version 13, the API package were unpacked.
    assert (c.root / "tmp" / "zv-media-vud" / "zv_media_vud" / "families" / "data_lab.py").is_file()
    assert (c.root / "tmp" / "zv-media-vud-api" / "zv_media_vud_api" / "__init__.py").is_file() == (version >= 13)


@pytest.mark.parametrize("version", [0, 1, 2])
@pytest.mark.parametrize("stored_as", ["parquet", "csv"])
def test_self_contained_scripts_on_a_small_data_lab(tmp_path, kvl, messages, version, stored_as):
    c = container(tmp_path, kvl, messages, version, "SEGMENTS_DATA", "DEMOGRAPHICS_DATA")
    for key, table in (("dataset_users", "matching"), ("dataset_segments", "segments"),
                       ("dataset_demographics", "demographics")):
        c.place(key, frame(table) if stored_as == "parquet" else csv_text(TABLES[table]))
    run = c.run_statistics()
    assert run.returncode == 0, run.stderr
    assert typed(c.result()) == typed(EXPECTED)


NOT_CSV = "safe error: A table is not valid CSV: "


# The self-contained scripts read a CSV dataset by the rule of every leaf of
# the worker package: a leaf that breaks it is refused whole, with the same
# safe error, never read in part; fields lose only surrounding spaces and
# tabs, a row's extra fields are not read.
@pytest.mark.parametrize("segments, outcome", [
    ('u1,"s0\nu2,s3\n', NOT_CSV + "a quote that does not enclose a whole field (line 1)"),
    ("u1,s0\nu2,s\xff3\n".encode("latin-1"), NOT_CSV + "bytes that are not UTF-8 (line 2)"),
    ('u1,s0\nu2,s"3\n', NOT_CSV + "a quote that does not enclose a whole field (line 2)"),
    ("u1,s0\nu2," + "s" * 131_073 + "\n", NOT_CSV + "a field longer than 131072 characters (line 2)"),
    ('u1,"s0\nu2,s3\nu3",s4\nu4,s5\nu5,s6\nu6,s7\n', NOT_CSV + "a quote that does not enclose a whole field (line 1)"),
    ("u1,s0\x00\n", NOT_CSV + "a NUL character (line 1)"),
    ("\ufeffu1 ,s0,extra\n\t u2,\ts3 \n\n u3\t,s4\r\n", {"segments": 3, "all": 3}),
])
def test_self_contained_scripts_read_a_csv_dataset_by_the_leaf_rule(tmp_path, kvl, messages, segments, outcome):
    c = container(tmp_path, kvl, messages, 2, "SEGMENTS_DATA")
    c.place("dataset_users", csv_text([("u1", "a@x"), ("u2", "b@x"), ("u3", "c@x")]))
    path = pathlib.Path(c.config()["dataset_segments"]["path"])
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(segments if isinstance(segments, bytes) else segments.encode())
    run = c.run_statistics()
    assert "Traceback" not in run.stderr, run.stderr
    if isinstance(outcome, str):
        assert run.returncode == 3 and outcome in run.stderr, run.stderr
        assert not (tmp_path / "result.json").exists()
    else:
        assert run.returncode == 0, run.stderr
        assert typed(c.result()["original_number_of_unique_users"]) == typed({"matching": 3, **outcome})


# The package scripts with the users table alone (the self-contained
# scripts take it in their rooms: test_data_lab_room_runs.py).
@pytest.mark.parametrize("version, expected", [
    (9, {"errors": [], "original_number_of_unique_users": {"matching": 6, "all": 6},
          "filtered_number_of_unique_users": {"matching": 6, "all": 6}}),
])
def test_users_only(tmp_path, kvl, messages, version, expected):
    c = container(tmp_path, kvl, messages, version)
    c.place("dataset_users", frame("matching"))
    config = c.config()
    config.pop("dataset_segments", None)
    run = c.run_statistics(config)
    assert run.returncode == 0, run.stderr
    result = c.result()
    assert typed({k: result[k] for k in expected}) == typed(expected)
    assert result["segments_per_user_distributions"] is None
    assert result["demographics_distributions"] is None


@pytest.mark.parametrize("version", [0, 9, 15])
def test_missing_configuration_fails_the_run(tmp_path, kvl, messages, version):
    c = container(tmp_path, kvl, messages, version)
    run = c.run(c.script, {"PDS_CONFIG_PATH": str(tmp_path / "absent.json"),
                           "PDS_RESULT_PATH": str(tmp_path / "result.json")})
    assert run.returncode == 1
    assert "No data lab config provided" in run.stderr
    assert not (tmp_path / "result.json").exists()


def test_self_contained_scripts_carry_the_package_rules_once():
    # The limits and the published form are the package's rules module,
    # placed whole; the scripts define none of its names again.
    rules = (PACKAGE_ROOT / "zv_media_vud" / "rules" / "data_lab.py").read_text()

    def defined(text):
        names = []
        for node in ast.parse(text).body:
            if isinstance(node, ast.Assign):
                names += [t.id for t in node.targets if isinstance(t, ast.Name)]
            elif isinstance(node, ast.FunctionDef):
                names.append(node.name)
        return names

    for version in range(3):
        text = resource_text(("data_lab/statistics/self_contained.py.in", version))
        assert rules in text
        names = defined(text)
        assert all(names.count(name) == 1 for name in defined(rules)), version


def test_self_contained_scripts_read_csv_with_the_package_function():
    # A CSV dataset is read by the package's own function (io/dataset_csv.py),
    # placed whole after the leaf rule and the rules it uses: the script
    # reads no leaf by itself.
    renderer = load_renderer()

    def placed(module, *switches):
        text = (PACKAGE_ROOT / "zv_media_vud" / module).read_text()
        return renderer.render(text, 0, include=None, switches=frozenset(switches))

    modules = [placed("rules/data_lab.py"), placed("io/csv_leaf.py", "self_contained"),
               placed("io/dataset_csv.py", "self_contained")]
    for version in range(3):
        text = resource_text(("data_lab/statistics/self_contained.py.in", version))
        assert all(module in text for module in modules), version
        for module in modules:
            text = text.replace(module, "")
        assert "read_csv_dataset(path, columns)" in text, version
        assert not re.search(r"\b(read_rows|first_width|csv_width|split_line)\(", text), version


def test_self_contained_scripts_differ_only_in_their_settings():
    texts = [resource_text(("data_lab/statistics/self_contained.py.in", v)).splitlines() for v in range(3)]
    settings = {"SCRIPT_VERSION", "SEGMENTS_REQUIRED"}
    for text in texts[1:]:
        differing = [a for a, b in zip(texts[0], text) if a != b]
        assert len(text) == len(texts[0]) and {line.split(" = ")[0] for line in differing} <= settings


# The small data lab's statistics as a script would write them, but for
# one figure of the right value in the wrong JSON type. Parsed plainly the
# file equals EXPECTED (7.0 == 7, 0 == 0.0); read as every published file
# here is read (strict_json) and compared with its types, it does not.
@pytest.mark.parametrize("written, wrong", [
    ('"all": 7}', '"all": 7.0}'),          # a count written as a float
    ('"0": [0.0, 0.0]', '"0": [0, 0.0]'),  # a share written as a whole number
])
def test_a_figure_of_the_wrong_json_type_fails_the_comparison(tmp_path, written, wrong):
    text = json.dumps(EXPECTED)
    assert text.count(written) == 1
    path = tmp_path / "statistics.json"
    path.write_text(text.replace(written, wrong))
    assert json.loads(path.read_text()) == EXPECTED
    assert typed(strict_json.loads(path.read_text())) != typed(EXPECTED)
    assert typed(strict_json.loads(text)) == typed(EXPECTED)


def test_the_reference_gives_the_figures_worked_out_here():
    """The figures of the data labs above, worked out by hand, are the
    reference's (enclave/reference/data_lab.py), the rows read as the
    statistics read them."""
    assert typed(R.statistics(TABLES)) == typed(EXPECTED)
    tables = {TABLE_OF[key]: R.read_upload(TABLE_OF[key], text.encode()) for key, text in MISSING_VALUES.items()}
    assert typed(R.statistics(tables)) == typed(MISSING_VALUES_EXPECTED)
    for segments, users, error in EMPTY_CASES:
        result = R.statistics({"matching": [("u1", "a@x")], "segments": R.read_upload("segments", segments.encode())})
        assert result["errors"] == [error]
        assert typed(result["original_number_of_unique_users"]) == typed(
            {"matching": 1, "segments": users, "all": max(users, 1)})


# --- the package itself -------------------------------------------------------

@pytest.fixture(scope="module")
def package(kvl, messages, tmp_path_factory):
    """The package and the API package of the newest room's archives."""
    nodes = L.by_id(L.compile_room(kvl, messages, L.data_lab(15)))
    root = tmp_path_factory.mktemp("data_lab_package")
    for node in ("zv_media_vud", "zv_media_vud_api"):
        unpack(L.static_content(messages, nodes[node]), root)
    with imported_from(root, "zv_media_vud.families.data_lab", "zv_media_vud_api") as modules:
        yield modules


def test_statistics_validate_against_the_api_records(package):
    zv, api = package
    result = zv.statistics({name: frame(name) for name in TABLES})
    assert typed(result) == typed(EXPECTED)
    assert typed(api.DataLabStatistics.model_validate(result).model_dump()) == typed({
        **EXPECTED,
        "segments_per_user_distributions": {k: tuple(v) for k, v in EXPECTED["segments_per_user_distributions"].items()},
        "demographics_distributions": {k: tuple(v) for k, v in EXPECTED["demographics_distributions"].items()},
    })


@pytest.mark.parametrize("value, message", [
    ([], "must be a JSON object"),
    ({"dataset_users": None}, "has no users dataset"),
    ({"dataset_users": {"path": 3}}, "Dataset 'dataset_users'"),
    ({"dataset_users": {"path": "/u"}, "dataset_segments": "s"}, "Dataset 'dataset_segments'"),
])
def test_malformed_configurations_are_refused(package, value, message):
    zv, _ = package
    with pytest.raises(ValueError, match=message):
        zv.Config.from_json(value)


def test_configuration_lists_input_files_users_first(package, tmp_path, kvl, messages):
    zv, api = package
    room = L.compile_room(kvl, messages, L.data_lab(15, provides=L.OPTIONAL_DATASETS))
    text = L.static_content(messages, L.by_id(room)["data_lab_config"])
    (tmp_path / "config.json").write_bytes(text)
    config = zv.Config.load(str(tmp_path / "config.json"))
    assert config.input_files() == ["/input/matching/dataset.parquet", "/input/embeddings/dataset.parquet",
                                    "/input/demographics/dataset.parquet", "/input/segments/dataset.parquet"]
    api.DataLabConfig.model_validate_json(text)


def test_spark_settings_grow_with_the_input(package, tmp_path):
    zv, _ = package
    small = tmp_path / "small"
    small.write_bytes(b"x" * 10)
    settings = dict(zv.get_spark_config([str(small), str(tmp_path / "absent")]))
    assert settings["spark.sql.shuffle.partitions"] == "8"
    assert zv.input_size([str(tmp_path)]) == 10


def test_both_engines_take_a_users_first_demographics_row_in_file_order(package, tmp_path):
    """The demographics dataset in part files, a user in several of them:
    both engines keep the user's row of the first file by name (then the
    first in that file), whatever order Spark reads the files in (it packs
    the larger files first)."""
    import script_run

    zv, _ = package
    paths = {}
    for key, table in (("dataset_users", "matching"), ("dataset_segments", "segments")):
        paths[key] = tmp_path / f"{table}.parquet"
        frame(table).to_parquet(paths[key], index=False)
    parts = tmp_path / "demographics.parquet"
    parts.mkdir()
    files = {
        # The smallest file holds u1's first row.
        "part-00000.parquet": [("u1", "30-40", "f")],
        "part-00001.parquet": [("u2", "", "m")] + [("u1", "50-60", "m")] * 3
        + [(f"x{k}", "20-30", "f") for k in range(50)],
        "part-00002.parquet": [("u3", "20-30", "f"), ("u3", "30-40", "m"), ("u2", "30-40", "f")],
    }
    for name, rows in files.items():
        frame("demographics", rows).to_parquet(parts / name, index=False)
    config = zv.Config.from_json({**{k: {"path": str(p)} for k, p in paths.items()},
                                  "dataset_demographics": {"path": str(parts)}})
    on_pandas = zv.compute_statistics(str(tmp_path), None, config)
    on_spark = zv.compute_statistics(str(tmp_path), script_run._shared_session(), config)
    assert typed(on_spark) == typed(on_pandas)
    # u1: 30-40||f (its first file), u2: n/a||m, u3: 20-30||f (first in its file), u7: none.
    assert typed(on_pandas["demographics_distributions"]) == typed({
        "20-30||f": [0.25, 0.25], "30-40||f": [0.25, 0.25], "n/a||m": [0.25, 0.25], "n/a||n/a": [0.25, 0.0]})


# --- missing values and the table's columns, on every path of the statistics

# CSV datasets as a party writes them: a row without a user id (its values
# belong to nobody), a first row narrower than its table, an empty segment.
# u1 is in the segments table without a segment; u3 has no demographics.
MISSING_VALUES = {
    "dataset_users": "u1,a@x\n,b@x\nu2,c@x\nu3,d@x\n",
    "dataset_segments": "u1\n" + "".join(f"u2,s{k}\n" for k in range(10)) + "u3,\n,s10\n",
    "dataset_demographics": "u1,18-24\nu2,25-34,m\n,30-40,f\n",
}
THIRD = round(1 / 3, 4)
MISSING_VALUES_EXPECTED = {
    "errors": [],
    "original_number_of_unique_users": {"matching": 3, "segments": 3, "demographics": 2, "all": 3},
    "filtered_number_of_unique_users": {"matching": 3, "segments": 3, "demographics": 2, "all": 3},
    "segments_per_user_distributions": {"0": [round(2 / 3, 4)] * 2, **{str(k): [0.0, 0.0] for k in range(1, 10)},
                                        "10": [THIRD, THIRD]},
    "share_of_users_per_segment_distribution": {f"s{k}": THIRD for k in range(10)},
    "demographics_distributions": {"18-24||n/a": [THIRD, THIRD], "25-34||m": [THIRD, THIRD],
                                   "n/a||n/a": [THIRD, THIRD]},
}
TOO_FEW = "ERROR: At least 10 distinct segments are required, found {}."
# The tables of the configuration's keys.
TABLE_OF = {"dataset_users": "matching", "dataset_segments": "segments", "dataset_demographics": "demographics"}


def package_statistics(zv, tmp_path, datasets, stored_as="csv"):
    """The statistics of CSV datasets (config key -> text) through both
    engines of the package: (pandas, Spark); `stored_as` "parquet" writes
    the rows the texts hold (those without a user id too) as Parquet."""
    import script_run

    paths = {}
    for key, text in datasets.items():
        paths[key] = tmp_path / f"{key}.{stored_as}"
        if stored_as == "csv":
            paths[key].write_text(text)
            continue
        frame(TABLE_OF[key], R.read_upload(TABLE_OF[key], text.encode())).to_parquet(paths[key], index=False)
    config = zv.Config.from_json({k: {"path": str(p)} for k, p in paths.items()})
    return (zv.compute_statistics(str(tmp_path), None, config),
            zv.compute_statistics(str(tmp_path), script_run._shared_session(), config))


@pytest.mark.parametrize("version", [0, 1, 2])
def test_self_contained_scripts_count_no_missing_value(tmp_path, kvl, messages, version):
    c = container(tmp_path, kvl, messages, version, "SEGMENTS_DATA", "DEMOGRAPHICS_DATA")
    for key, text in MISSING_VALUES.items():
        c.place(key, text)
    run = c.run_statistics()
    assert run.returncode == 0 and "Traceback" not in run.stderr, run.stderr
    assert typed(c.result()) == typed(MISSING_VALUES_EXPECTED)


def test_package_counts_no_missing_value(package, tmp_path):
    zv, _ = package
    assert typed(package_statistics(zv, tmp_path, MISSING_VALUES)) == typed((MISSING_VALUES_EXPECTED,) * 2)


# Nine segments, a row without one and a row without a user id: too few
# (either of the two counted would make 10). An empty dataset, or one of
# blank lines only, is an empty table: no user, no segment.
EMPTY_CASES = [
    ("".join(f"u1,s{k}\n" for k in range(9)) + "u2,\n,s9\n", 2, TOO_FEW.format(9)),
    ("", 0, TOO_FEW.format(0)),
    ("\n \n\t\r\n", 0, TOO_FEW.format(0)),
]


@pytest.mark.parametrize("segments, users, error", EMPTY_CASES)
@pytest.mark.parametrize("version", [0, 2])
def test_self_contained_scripts_on_few_or_no_segments(tmp_path, kvl, messages, version, segments, users, error):
    c = container(tmp_path, kvl, messages, version, "SEGMENTS_DATA")
    c.place("dataset_users", "u1,a@x\n")
    c.place("dataset_segments", segments)
    run = c.run_statistics()
    assert run.returncode == 0 and "Traceback" not in run.stderr, run.stderr
    result = c.result()
    assert result["errors"] == [error]
    assert typed(result["original_number_of_unique_users"]) == typed(
        {"matching": 1, "segments": users, "all": max(users, 1)})


@pytest.mark.parametrize("segments, users, error, stored_as", [case + ("csv",) for case in EMPTY_CASES]
                         + [EMPTY_CASES[0] + ("parquet",)])
def test_package_on_few_or_no_segments(package, tmp_path, segments, users, error, stored_as):
    """Also as Parquet, which may hold a row without a user id where its
    validation failed (from version 13 on the statistics do not wait for
    the check): its segment is not counted either."""
    zv, _ = package
    datasets = {"dataset_users": "u1,a@x\n", "dataset_segments": segments}
    for result in package_statistics(zv, tmp_path, datasets, stored_as):
        assert result["errors"] == [error]
        assert typed(result["original_number_of_unique_users"]) == typed(
            {"matching": 1, "segments": users, "all": max(users, 1)})


@pytest.mark.parametrize("version", [0, 2])
def test_self_contained_scripts_on_an_empty_embeddings_dataset(tmp_path, kvl, messages, version):
    c = container(tmp_path, kvl, messages, version, "SEGMENTS_DATA", "EMBEDDINGS_DATA")
    c.place("dataset_users", "u1,a@x\n")
    c.place("dataset_segments", "".join(f"u1,s{k}\n" for k in range(10)))
    c.place("dataset_embeddings", "")
    run = c.run_statistics()
    assert run.returncode == 0 and "Traceback" not in run.stderr, run.stderr
    assert c.result()["errors"] == ["ERROR: At least 10 distinct embeddings are required, found 0."]


# A CSV embeddings dataset is as wide as its first row (a later row's extra
# values are not read, a narrower one lacks some), and the limit of at least
# 10 values is judged on that width: 9 values, then a row of 11, break it;
# 10, then a row of 8, do not. The package's pandas statistics read both;
# the self-contained script, which reads by the same function (placed
# whole, above) and counts the values itself, reads the first.
EMBEDDINGS_WIDTHS = [((9, 11), ["ERROR: At least 10 distinct embeddings are required, found 9."]), ((10, 8), [])]


def test_csv_embeddings_are_as_wide_as_their_first_row(tmp_path, kvl, messages, package):
    zv, _ = package
    for number, (widths, errors) in enumerate(EMBEDDINGS_WIDTHS):
        datasets = {"dataset_users": "u1,a@x\nu2,b@x\n",
                    "dataset_segments": "".join(f"u1,s{k}\n" for k in range(10)),
                    "dataset_embeddings": "".join(f"u{i},all,{','.join(['0.5'] * n)}\n"
                                                  for i, n in enumerate(widths, 1))}
        for key, text in datasets.items():
            (tmp_path / f"{key}.csv").write_text(text)
        config = zv.Config.from_json({key: {"path": str(tmp_path / f"{key}.csv")} for key in datasets})
        results = [zv.compute_statistics(str(tmp_path), None, config)]
        if number == 0:
            c = container(tmp_path / "script", kvl, messages, 2, "SEGMENTS_DATA", "EMBEDDINGS_DATA")
            for key, text in datasets.items():
                c.place(key, text)
            run = c.run_statistics()
            assert run.returncode == 0 and "Traceback" not in run.stderr, run.stderr
            results.append(c.result())
        for result in results:
            assert result["errors"] == errors, widths
            assert typed(result["original_number_of_unique_users"]) == typed(
                {"matching": 2, "segments": 1, "embeddings": 2, "all": 2}), widths
