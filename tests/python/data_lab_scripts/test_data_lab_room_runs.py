"""Whole compiled data labs of versions 0 to 15 run as the enclave runs
them: every container node (the validation pipeline of each of the four
datasets, the Python environments that the pipelines from version 7 on and
the lab from version 13 on build and activate, the environment reports,
the statistics) from the room's own node bytes with its mounts and
command, upstream first, on the data lab generated from the seed
(lab_tables: at both lower limits of the statistics and the upper limits of
the demographics, holding every distinction the rules of the statistics
make). The environments are built by a stand-in pip that installs the
pinned validation package from the test's stand-in and records what it
installed. The rooms that drop invalid rows get rows without a user id, a
matching id or a segment. Every figure of "statistics.json" is the
reference's (enclave/reference/data_lab.py), computed from the uploads'
rows as the rules say the validation hands them on.

One room runs for each distinct text and archive: versions that place the
same script text or archive as a version run here are left out, as
test_every_placed_text_is_run_by_a_room_here checks. Then the statistics
of the data lab one past every upper limit, one short of both lower
limits (and past the demographics limits), at every upper limit,
without some of its tables (no embeddings: the users with segments are
considered; no segments; the users table alone) and with no segment of a
considered user: the statistics node of the self-contained versions 0 to
2 and of the newest archive runs again on them, alone (NODE_RUNS; that
of version 7 on the one short of the lower limits), and every package
archive, each carrying the same text of the statistics, computes them as
it does without a Spark session. The users
table is the one the room validated; the other datasets are written by
the test in the form the room's validation wrote the room's upload (its
CSV text in versions 0 to 2, Parquet of the same column types from 3 on),
so that no validation runs again: a room compiled for their number of
embeddings validates them so and places the same statistics node."""
import concurrent.futures
import copy
import io
import json
import tarfile

import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import data_labs as L
from compiled_rooms import Room
from worker_import import imported_from
from enclave import generated, strict_json
from enclave.harness import PLATFORM_FILES, RoomEnclave, node_kind, unpack
from enclave.strict_json import typed as json_typed
from enclave.validation import PYTHONPATH, STAND_IN, validation_program
from validation_scripts.uploads import check_every_room_validation
from enclave.reference import data_lab as R
from .lab_tables import (DATASETS, INVALID, MIN_EMBEDDINGS, UPLOADED, VARIANTS, WITHOUT, expected, leaves,
                         planted, table_text, typed, unheld, uploads, validated_tables, without)

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 50  # rough time of the longest unit of work here (the workers start it early)

# 0 to 2: their own self-contained statistics scripts over the CSV tables
# of pipeline version 2 (handed the tables' folders); 3 and 4: the
# validation drivers of pipeline versions 4 and 5 (4 with "--force-spark");
# 5: the driver of pipeline version 6 and its own archive; 7: a Python
# environment per table and the archive of versions 6 to 10; 11: the
# shared environment and the archive of 11 and 12; 13 and 15: the lab's
# own environment and their archives.
VERSIONS = [0, 1, 2, 3, 4, 5, 7, 11, 13, 15]
FEATURES = {4: ["FORCE_SPARK_VALIDATION"], 7: ["DROP_INVALID_ROWS"], 15: ["DROP_INVALID_ROWS"]}
# The rooms whose statistics script and archives no other room here
# places (version 4 places those of version 3), and the package archives
# of those from version 3 on.
LIMIT_VERSIONS = [0, 1, 2, 3, 5, 7, 11, 13, 15]
ARCHIVE_VERSIONS = [v for v in LIMIT_VERSIONS if v >= 3]
# The validations that open a Spark session on these small tables: the
# driver of pipeline version 4 always (it writes Parquet with Spark), that
# of version 5 when forced.
SPARK_VALIDATIONS = {3, 4}
# The placed texts and archives, by the element that holds them.
PLACED = ["__validation_script", "__validation_check", "publisher_data_statistics_script", "zv_media_vud",
          "zv_media_vud_api"]
PLACED_SUFFIXES = ["_env_creation_script", "_env_activation_script"]
STATISTICS = ["publisher_data_statistics_script", "zv_media_vud", "zv_media_vud_api"]
# What the stand-in pip installs: the validation package from the test's
# stand-in; pydantic is the image interpreter's own.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "pydantic": None}


def drops(version):
    return "DROP_INVALID_ROWS" in FEATURES.get(version, ())


def features(enclave):
    return FEATURES.get(enclave.version, ())


def compiled(kvl, messages, version):
    lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, features=FEATURES.get(version, ()),
                     numEmbeddings=MIN_EMBEDDINGS)
    return Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))


def members(archive):
    """The files of a package archive: {name: bytes}."""
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        return {member.name: tar.extractfile(member).read() for member in tar if member.isfile()}


def placed(room):
    texts = {node: room.content(node) for node in PLACED if node in room.by_id}
    for node in room.ids:
        for suffix in PLACED_SUFFIXES:
            if node.endswith(suffix):
                texts[suffix] = room.content(node)
    return texts


def test_every_placed_text_is_run_by_a_room_here(kvl, messages):
    rooms = {v: compiled(kvl, messages, v) for v in range(16)}
    texts = {v: placed(room) for v, room in rooms.items()}
    for role in {role for found in texts.values() for role in found}:
        distinct = {found[role] for found in texts.values() if role in found}
        run = {texts[v][role] for v in VERSIONS if role in texts[v]}
        assert distinct == run, role
    # The environment scripts are the same wherever they are placed.
    for version in VERSIONS:
        for suffix in PLACED_SUFFIXES:
            assert len({rooms[version].content(n) for n in rooms[version].ids if n.endswith(suffix)}) <= 1
    # LIMIT_VERSIONS place every distinct statistics script with its
    # archives, each once; the package archives differ in their release
    # module only (one text of the limits and the statistics).
    statistics = {v: tuple(room.content(n) if n in room.by_id else None for n in STATISTICS)
                  for v, room in rooms.items()}
    assert sorted(statistics[v] for v in LIMIT_VERSIONS) == sorted(set(statistics.values()))
    archives = [members(rooms[v].content("zv_media_vud")) for v in ARCHIVE_VERSIONS]
    releases = {archive.pop("zv_media_vud/release.py") for archive in archives}
    assert len(releases) == len(archives) and all(archive == archives[0] for archive in archives)


@pytest.mark.parametrize("version", LIMIT_VERSIONS)
def test_rooms_for_any_embeddings_count_place_one_statistics_node(kvl, messages, version):
    """The planted embeddings tables narrower and wider than the rooms'
    uploads are those that the validation of a room compiled for their
    width writes: such a room validates that many values and places the
    same statistics node, with the same script, configuration and
    archives."""
    def compiled_for(count):
        lab = L.data_lab(version, provides=L.OPTIONAL_DATASETS, numEmbeddings=count)
        return Room(messages, kvl.compile_data_lab_serialized(json.dumps(lab)))

    def statistics_node(room):
        mounted = [d for _, d in room.mounts("publisher_data_statistics") if node_kind(room, d) == "Static"]
        return room.by_id["publisher_data_statistics"], {d: room.content(d) for d in mounted}

    run = compiled_for(MIN_EMBEDDINGS)
    embeddings = leaves(version)[3] + "_validation_config"
    for count in {VARIANTS[name]["embeddings"] for name in VARIANTS}:
        room = compiled_for(count)
        assert statistics_node(room) == statistics_node(run), count
        columns = json.loads(room.content(embeddings))["config"]["columns"]
        assert [c["name"] for c in columns] == ["user_id", "scope"] + [f"e{k}" for k in range(count)]


@pytest.fixture(scope="module", params=VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"data_lab_v{version}")
    e = RoomEnclave(room, root / "nodes", uploads(version, FEATURES.get(version, ())), pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))}, packages=PACKAGES)
    e.run_all(room.containers())
    e.version = version
    return e


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.ran) == sorted(room.containers())
    static = {i for i in room.ids if enclave.kind(i) == "Static"}
    scripts = {d for node in enclave.ran for p, d in room.mounts(node) if p.endswith((".py", ".sh"))}
    # Every static node but the archives, the configurations, the
    # requirements and the validation arguments holds a script that ran.
    kept = ("zv_media_vud", "zv_media_vud_api", "data_lab_config")
    assert scripts == {i for i in static if i not in kept and not i.endswith(("_config", "_requirements", "_args"))}
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten


def test_statistics_wait_for_the_checks_up_to_version_12(enclave):
    """Up to version 12 the statistics node depends on every dataset's
    check, so a failed check stops it; from version 13 on it depends on
    what it mounts only."""
    checks = {leaf + "_validation_check" for leaf in leaves(enclave.version)}
    waiting = {check for check in checks if "publisher_data_statistics" in enclave.waiting_for(check)}
    assert waiting == (checks if R.VERSIONS[enclave.version].waits_for_checks else set())


def parquet_rows(path):
    """The rows of a validated Parquet table (a file, or a folder of parts)."""
    return [tuple(row.values()) for row in pq.read_table(path).to_pylist()]


def test_datasets_are_validated_and_written_as_parquet_from_version_3(enclave):
    """Every upload passes its validation; the rows without a user id, a
    matching id or a segment of the rooms that drop invalid rows are
    counted and dropped. The validated tables hand the statistics the
    upload's valid rows (the reference's, read by the rule of a leaf)."""
    uploaded = uploads(enclave.version, features(enclave))
    tables, passed = validated_tables(enclave.version, uploaded, features(enclave))
    assert all(passed.values()), passed
    # Every report and validated table the reference's, figure for figure.
    assert len(check_every_room_validation(enclave)) == len(uploaded)
    for (leaf, text), name in zip(uploaded.items(), DATASETS):
        dropped = len(INVALID.get(name, ())) if drops(enclave.version) else 0
        report = enclave.json(leaf + "_validation_report", "validation-report.json")
        assert (report["report"]["outcome"], report["report"]["numInvalidRowsTotal"]) == ("PASSED", dropped), leaf
        assert json_typed(enclave.json(leaf + "_validation", "validation-report.json")) == json_typed(report)
        # A Spark session where the driver opens one: the pipeline of
        # version 5 only when FORCE_SPARK_VALIDATION says so.
        session = enclave.root / (leaf + "_validation") / "scratch" / "spark_session.json"
        assert session.exists() == (enclave.version in SPARK_VALIDATIONS), leaf
        if enclave.version <= 2:
            assert (enclave.outputs[leaf + "_validation"] / "dataset.csv").read_bytes() == text, leaf
            continue
        # The validated table is the upload's valid rows.
        table = parquet_rows(enclave.outputs[leaf + "_validation"] / "dataset.parquet")
        assert sorted(table, key=repr) == sorted((typed(name, row) for row in tables[name]), key=repr), leaf
    if enclave.version <= 2:
        return
    embeddings = pq.read_table(enclave.outputs[leaves(enclave.version)[3] + "_validation"] / "dataset.parquet")
    assert embeddings.column_names == ["user_id", "scope"] + [f"e{k}" for k in range(MIN_EMBEDDINGS)]


# The pins of the environments as each version fixes them: the validation
# package of the version's validation pipeline, and the lab's own
# environment from version 13.
VALIDATION_PIN = {7: "0.1.1-rc2", 11: "0.1.5", 13: "0.1.7", 15: "0.2.1"}
LAB_PINS = [{"name": "pydantic", "version": "2.9.2"}]


def test_environments_install_the_pinned_requirements(enclave):
    room = enclave.room
    reports = [n for n in room.containers() if n.endswith("_env_report")]
    assert len(reports) == (0 if enclave.version <= 6 else {7: 4, 11: 1}.get(enclave.version, 2))
    for node in reports:
        environment = node[:-len("_report")]
        report = enclave.json(node, "report.json")
        assert json_typed(report) == json_typed(enclave.json(environment + "_create", "report.json"))
        expected = LAB_PINS if environment == "__data_lab_python_env_env" else \
            [{"name": "zv_validation", "version": VALIDATION_PIN[enclave.version]}]
        assert json_typed(report["pip_list"]) == json_typed(expected), node
        assert "Starting 'pip install requirements'" in report["create_env_stdout_log"]
        archive = enclave.outputs[environment + "_create"] / "custom_environment.tar.zst"
        assert archive.is_file(), node


def test_statistics_of_the_validated_datasets(enclave):
    """The statistics of the room's data lab, every figure the reference's
    over the rows the validation hands on (without the rows it dropped);
    the node's output holds "statistics.json" alone. How the script opened
    its Spark session (versions 3 to 10 open the enclave's: 3 and 4 naming
    the datasets, users first, 5 to 10 with the package's settings for
    them; 11 on the package's own) and what it unpacked."""
    box = enclave.root / "publisher_data_statistics"
    version = enclave.version
    uploaded = uploads(version, features(enclave))
    tables, _ = validated_tables(version, uploaded, features(enclave))
    width = MIN_EMBEDDINGS if version >= 3 else R.leaf_embeddings(uploaded[leaves(version)[3]])
    statistics = expected(version, tables, width)
    assert statistics["errors"] == [] and width == MIN_EMBEDDINGS
    assert json_typed(enclave.json("publisher_data_statistics", "statistics.json")) == json_typed(statistics)
    assert sorted(p.name for p in enclave.outputs["publisher_data_statistics"].iterdir()) == ["statistics.json"]
    session = box / "scratch" / "spark_session.json"
    if 3 <= enclave.version <= 10:
        opened = json.loads(session.read_text())
        names = [leaves(enclave.version)[k] for k in (0, 3, 2, 1)]
        files = [str(box / "input" / name / "dataset.parquet") for name in names]
        assert opened["name"] == "DataLab"
        if enclave.version <= 4:
            assert (opened["input_files"], opened["config"]) == (files, None)
        else:
            assert opened["input_files"] is None and ["spark.sql.shuffle.partitions", "8"] in opened["config"]
    else:
        assert not session.exists()
    assert (box / "tmp" / "zv-media-vud" / "zv_media_vud" / "families" / "data_lab.py").is_file() == (
        R.VERSIONS[version].engine == "package")
    assert (box / "tmp" / "zv-media-vud-api" / "zv_media_vud_api" / "__init__.py").is_file() == (
        enclave.version >= 13)


# --- the statistics node alone, on the generated data labs -------------------

class Replaced:
    """A compiled room with the contents of some static nodes replaced."""

    def __init__(self, room, contents):
        self._room, self._contents = room, contents

    def __getattr__(self, name):
        return getattr(self._room, name)

    def content(self, node):
        return self._contents[node] if node in self._contents else self._room.content(node)


def validated(enclave, rows, root):
    """The validated tables of the generated `rows` but the users table, as
    the room's validation writes them: the CSV text of an upload (versions
    0 to 2), else Parquet with the column types of the table the room's
    validation wrote (a folder of parts where it wrote one); ({node: its
    output folder}, {table: rows} as the statistics read them)."""
    outputs, tables = {}, {}
    draw = generated.rng(f"data_lab/validated/{enclave.version}")
    for leaf, name in list(zip(leaves(enclave.version), DATASETS))[1:]:
        if name not in rows:
            continue
        folder = root / (leaf + "_validation")
        folder.mkdir(parents=True)
        outputs[leaf + "_validation"] = folder
        if enclave.version <= 2:
            text = table_text(enclave.version, rows[name], draw, name)
            (folder / "dataset.csv").write_bytes(text)
            tables[name] = R.read_upload(name, text)
            continue
        tables[name] = rows[name]
        written = enclave.outputs[leaf + "_validation"] / "dataset.parquet"
        fields = list(pq.read_table(written).schema.remove_metadata())
        width = len(rows[name][0])
        fields += [pa.field(f"e{k}", fields[-1].type) for k in range(len(fields) - 2, width - 2)]
        table = pa.Table.from_pylist([dict(zip([f.name for f in fields], row)) for row in rows[name]],
                                     schema=pa.schema(fields[:width]))
        path = folder / "dataset.parquet"
        if written.is_dir():
            path.mkdir()
            path = path / "part-00000.parquet"
        pq.write_table(table, path)
    return outputs, tables


def statistics_run(enclave, outputs, name, room=None, without=()):
    """The room's statistics node run with the container outputs `outputs`
    over the room's own: its exit status, its error output and its
    statistics.json (None where it wrote none; its JSON types kept apart)."""
    e = copy.copy(enclave)
    e.outputs, e.ran = {**enclave.outputs, **outputs}, []
    e.room = room or enclave.room
    result = e.run("publisher_data_statistics", name=name, without=without)
    written = e.outputs[name] / "statistics.json"
    return result.returncode, result.stderr, strict_json.loads(written.read_text()) if written.exists() else None


CONFIG_KEYS = ["dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings"]


def config_without(enclave, name):
    """The room with a configuration file that lists the tables but those
    WITHOUT[name] leaves out (absent, as versions 0 to 2 write a table a
    data lab does not provide; null from version 3 on), and the nodes whose
    mounts that leaves out."""
    config = json.loads(enclave.room.content("data_lab_config"))
    assert list(config) == CONFIG_KEYS, config
    left_out = [key for key, table in zip(CONFIG_KEYS, DATASETS) if table in WITHOUT[name]]
    for key in left_out:
        if enclave.version <= 2:
            del config[key]
        else:
            config[key] = None
    text = json.dumps(config, separators=(",", ":")).encode()
    mounts = [leaf + "_validation" for leaf, table in zip(leaves(enclave.version), DATASETS)
              if table in WITHOUT[name]]
    return Replaced(enclave.room, {"data_lab_config": text}), mounts


# The generated data labs that the statistics node of a room runs: every
# one in the self-contained versions 0 to 2; those at the limits and the
# one without embeddings in the newest archive's Spark statistics (there
# the users table alone is test_statistics.py's); the one short of the
# lower limits in those of the archive of versions 6 to 10 (as the
# enclave's Spark session of their script computes them). The archives
# carry one text of the statistics
# (test_every_placed_text_is_run_by_a_room_here): each archive computes
# every generated data lab and the room's own without a Spark session
# (test_every_archive_at_the_limits_without_a_spark_session), and the
# room's data lab with Spark in its room run.
NODE_RUNS = {**{v: ["over", "under", "high", "users", "segments", "embeddings", "unheld"] for v in (0, 1, 2)},
             7: ["under"], 15: ["over", "under", "high", "segments"]}
# The errors of the data labs at the limits, in the order the statistics
# list them.
ERRORS = {
    "over": ["ERROR: At most 2000 distinct segments are supported, found 2001.",
             "ERROR: At most 20 distinct age values are supported, found 21.",
             "ERROR: At most 5 distinct gender values are supported, found 6.",
             "ERROR: At most 200 distinct embeddings are supported, found 201."],
    "under": ["ERROR: At least 10 distinct segments are required, found 9.",
              "ERROR: At most 20 distinct age values are supported, found 21.",
              "ERROR: At most 5 distinct gender values are supported, found 6.",
              "ERROR: At least 10 distinct embeddings are required, found 9."],
    "high": [],
}


def variant_rows(version, name):
    """The valid rows of a generated data lab: a variant, or the room's
    with tables left out."""
    rows = planted(version, VARIANTS.get(name, UPLOADED))
    return without(rows, name) if name in WITHOUT else unheld(rows) if name == "unheld" else rows


def variant_expected(enclave, name, tables):
    """The statistics of a variant: the users table the room validated and
    the variant's other `tables`."""
    uploaded = uploads(enclave.version, features(enclave))
    users = validated_tables(enclave.version, uploaded, features(enclave))[0]["matching"]
    width = VARIANTS.get(name, {"embeddings": MIN_EMBEDDINGS})["embeddings"]
    return expected(enclave.version, {"matching": users, **tables}, width)


@pytest.fixture(scope="module")
def limit_runs(enclave, tmp_path_factory):
    """The runs of the room's statistics node on the generated data labs
    (side by side where the script opens no Spark session): {name: (exit
    status, error output, statistics.json, the reference's)}."""
    root = tmp_path_factory.mktemp(f"limits_v{enclave.version}")

    def run(name):
        room, left_out = config_without(enclave, name) if name in WITHOUT else (None, ())
        outputs, tables = validated(enclave, variant_rows(enclave.version, name), root / name)
        return statistics_run(enclave, outputs, "statistics_" + name, room, left_out) + (
            variant_expected(enclave, name, tables),)

    names = NODE_RUNS[enclave.version]
    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        return dict(zip(names, pool.map(run, names)))


@pytest.mark.parametrize("enclave, variant", [(v, name) for v, names in NODE_RUNS.items() for name in names],
                         indirect=["enclave"])
def test_statistics_of_the_variants(enclave, limit_runs, variant):
    """Every limit broken by one is reported, in the order of the limits,
    and stops the distributions; every limit reached is not. Without
    embeddings the users with segments are considered; versions 0 and 1,
    whose rooms always hold segments, report that segments are required
    where they are not there and consider no user of the users table;
    version 2 then considers the users of the users table, and has no
    distribution of segments to give. Where no considered user holds a
    segment, the distribution of segments is null, all users in bucket 0."""
    status, error, statistics, expected_statistics = limit_runs[variant]
    assert status == 0, error
    if variant in ERRORS:
        assert expected_statistics["errors"] == ERRORS[variant]
    elif variant == "unheld":
        assert expected_statistics["share_of_users_per_segment_distribution"] is None
        assert expected_statistics["segments_per_user_distributions"]["0"][0] == 1.0
    elif variant != "segments":
        required = enclave.version <= 1
        assert expected_statistics["errors"] == (["ERROR: Require Segment data."] if required else [])
        users = expected_statistics["original_number_of_unique_users"]["matching"]
        assert expected_statistics["filtered_number_of_unique_users"]["all"] == (
            expected_statistics["original_number_of_unique_users"]["embeddings"] if variant == "embeddings"
            else 0 if required else users)
    assert json_typed(statistics) == json_typed(expected_statistics)


@pytest.mark.parametrize("enclave", ARCHIVE_VERSIONS, indirect=True)
@pytest.mark.parametrize("variant", sorted(ERRORS) + sorted(WITHOUT) + ["unheld", "room"])
def test_every_archive_at_the_limits_without_a_spark_session(enclave, variant, tmp_path):
    """The statistics of the room's package archive on every generated data
    lab and the room's own as it computes them where no Spark session is
    open (with pandas), the validated tables at the paths of the room's
    configuration file (null for a table left out)."""
    rows = variant_rows(enclave.version, variant)
    users = leaves(enclave.version)[0] + "_validation"
    written, tables = validated(enclave, rows, tmp_path / "tables")
    outputs = {users: enclave.outputs[users], **written}
    config = json.loads(enclave.room.content("data_lab_config"))
    for key, entry in config.items():
        leaf, name = entry["path"].split("/")[2:]
        config[key] = {"path": str(outputs[leaf + "_validation"] / name)} if leaf + "_validation" in outputs else None
    package = unpack(enclave.room.content("zv_media_vud"), tmp_path / "package")
    with imported_from(package, "zv_media_vud.families.data_lab") as (zv,):
        statistics = zv.compute_statistics(str(tmp_path), None, zv.Config.from_json(config))
    expected_statistics = variant_expected(enclave, variant, tables)
    assert expected_statistics["errors"] == ERRORS.get(variant, [])
    # As the script writes them: its file, with each figure's JSON type.
    assert json_typed(strict_json.loads(json.dumps(statistics))) == json_typed(expected_statistics)
