"""Whole compiled audience builder rooms run as the enclave runs them: every
container node of the room, each from the room's own node bytes with its
mounts, its command (``bash /input/env_activation.sh /input/run.py`` where
the room says so) and the room's configuration file, upstream first: the
uploaded tables through the validation pipeline (the stand-in of the
image's validation program), the Python environments that the room builds
and activates (the stand-ins of python_env_stand_in.py), every computation,
both triggers, both listings, every retrieval and estimate and the debug
copies with their timer reports. What the computations find is checked in
ab_work.py; here, that the graph runs whole, that every script the room
places ran and that every file a node reads or copies from an upstream
output was written.

Every version, 0 to 7, runs whole from its own bytes. The tables are
those of ab_work.py (the "sports" audience matches u0..u299)."""
import json

import pandas as pd
import pytest

from ab_compile import compile_room, stored_room
from enclave.harness import RoomEnclave, placed_contents
from enclave.planted import audience_rows, csv_text, planted_rows
from enclave import figures as published_figures
from enclave.figures import check_insights, check_overlap, count_band
from enclave.validation import PYTHONPATH, STAND_IN, validation_program
from enclave.harness import PLATFORM_FILES
from .ab_work import GENERATE, LAL, LOOKALIKE, SIGNAL, SPORTS, SPORTS_AUDIENCE, TINY, USERS
from .test_ab_media_scripts import ALL

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 60  # rough time of the longest unit of work here (the workers start it early)

FEATURES = ALL + ["ENABLE_RULE_BASED_AUDIENCES", "ENABLE_DEBUG_MODE"]
RUN = ["v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"]
# The room's audience list: both audiences published (the publisher's
# retrievals need it), one more published as an intermediate step and one
# only ready; the publisher's listing keeps the first three.
INTERMEDIATE = {"kind": "advertiser", "id": "tiny", "audience_type": "tiny", "audience_size": None,
                "mutable": {"name": "Tiny", "status": "published_as_intermediate"}}
READY = dict(INTERMEDIATE, id="tiny-ready", mutable={"name": "Tiny too", "status": "ready"})
LISTED = {"version": 1, "audiences": [
    dict(SPORTS_AUDIENCE, mutable={"name": "Sports", "status": "published"}),
    dict(LOOKALIKE, mutable={"name": "Like sports", "status": "published", "created_at": "2026-01-01"}),
    INTERMEDIATE, READY]}
# What the stand-in pip installs: the validation package from the test's
# stand-in; the worker environment's pin is the interpreter's own.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "howso-engine": None}
# Static nodes that hold no script: the package, the configurations and
# validation rules, the environments' requirements.
NOT_SCRIPTS = ("zv_media_vud", "config.json", "_validation_config", "_validation_args", "_requirements")


# A segment too rare in the audience to be shown (20 of its users).
RARE = range(0, 20)


def upload_rows():
    rows = planted_rows(USERS, SIGNAL.stop, seed=7, demographics="patterned")
    rows["segments"] += [(f"u{i}", "s_rare") for i in RARE]
    rows["audiences"] = audience_rows(SPORTS, TINY)
    return rows


def exact_figures(rows):
    """The true counts of the insights and overlaps of the uploads."""
    return published_figures.exact_figures(rows, rows["audiences"])


def uploads():
    data = {name: csv_text([["" if field is None else field for field in row] for row in table])
            for name, table in upload_rows().items()}
    data.update({"audiences.json": json.dumps(LISTED), "generate_audience.json": json.dumps(GENERATE),
                 "lal_audience.json": json.dumps(LAL)})
    return data


def compiled(kvl, messages, version):
    return compile_room(kvl, messages, stored_room(version, FEATURES))


@pytest.fixture(scope="module", params=RUN)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"ab_{version}")
    e = RoomEnclave(room, root / "nodes", uploads(), pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all(room.containers())
    e.version = version
    return e


def test_every_node_and_script_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.ran) == sorted(room.containers())
    # Every static node but the package, configurations and requirements
    # holds a script that ran: the computations', the validation's, the
    # environments' creation and activation scripts.
    scripts = {d for node in enclave.ran for p, d in room.mounts(node) if p.endswith((".py", ".sh"))}
    assert scripts == {i for i in placed_contents(room) if not i.endswith(NOT_SCRIPTS)}
    # Every node run in an environment mounts its activation script: one a
    # node, but one for the validation's four nodes from version 3 (29 in
    # version 2, 26 from version 6).
    activated = [n for n in room.containers() if room.image(n).command[:2] == ["bash", "/input/env_activation.sh"]]
    activations = {dict(room.mounts(n))["env_activation.sh"] for n in activated}
    assert activations == {i for i in scripts if i.endswith("_activation_script")}
    assert (len(activated), len(activations)) == {"v0": (0, 0), "v1": (0, 0), "v2": (29, 29)}.get(
        enclave.version, (29, 26))
    # A file that a node reads, or copies, from an upstream output is there:
    # but the container log, which the platform writes, and the timer report
    # of a node that does not write one.
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)
                 if read[1] not in PLATFORM_FILES and not (read[1] == "timer_report.csv" and not reports(enclave, read[0]))}
    assert not unwritten, unwritten


def test_the_uploads_pass_the_validation_pipeline(enclave):
    reports = [n for n in enclave.room.containers() if n.endswith("_validation_report")]
    assert len(reports) == (1 if enclave.version in ("v0", "v1") else 4)
    tables = upload_rows()
    for node in reports:
        report = enclave.json(node, "validation-report.json")
        assert report["report"]["outcome"] == "PASSED", node
        assert report == enclave.json(node[:-len("_report")], "validation-report.json")
        # The validated table is the upload's rows, every one of them valid.
        table = node[:-len("_validation_report")]
        validated = pd.read_parquet(enclave.outputs[table + "_validation"] / "dataset.parquet")
        rows = sorted(tuple(None if pd.isna(v) else v for v in row) for row in validated.itertuples(index=False))
        assert rows == sorted(tuple(None if v in ("", None) else v for v in row) for row in tables[table]), table


def test_environments_install_their_pins(enclave):
    check_pins(enclave)


# The pins of the rooms' environments as each version fixes them: the
# worker environment's, and the validation's of the validation pipeline
# version the room version places.
WORKER_PINS = [{"name": "howso-engine", "version": "30.0.8"}]
VALIDATION_PIN = {"v2": "0.1.1-rc2", "v3": "0.1.2", "v4": "0.1.2", "v5": "0.1.3", "v6": "0.1.4", "v7": "0.1.5"}


def check_pins(enclave):
    """Every environment the enclave built reports the pins its version
    fixes (what the stand-in pip installed from the room's requirements)."""
    reports = [n for n in enclave.room.containers() if n.endswith("_env_report")]
    assert bool(reports) == (enclave.version in VALIDATION_PIN)
    for node in reports:
        environment = node[:-len("_report")]
        report = enclave.json(node, "report.json")
        assert report == enclave.json(environment + "_create", "report.json")
        expected = WORKER_PINS if environment.startswith("zv_media_vud_python_env") else \
            [{"name": "zv_validation", "version": VALIDATION_PIN[enclave.version]}]
        assert report["pip_list"] == expected, node


def test_triggers_listings_and_retrievals(enclave):
    # Each trigger's output holds what its computation wrote, the user
    # lists themselves as well as their metadata, file for file.
    for lal in ("", "_lal"):
        made = enclave.outputs["create_audience_user_list" + lal]
        copied = enclave.outputs["run_create_audience_user_list" + lal] / ("create_audience_user_list" + lal)
        written = {p.relative_to(made): p.read_bytes() for p in made.rglob("*") if p.is_file()
                   and p.name not in PLATFORM_FILES}
        assert any(name.suffix in (".csv", ".parquet") or name.parent.suffix == ".parquet" for name in written), written
        assert {p.relative_to(copied): p.read_bytes() for p in copied.rglob("*") if p.is_file()
                and p.name not in PLATFORM_FILES} == written, lal
    # The listings: the publisher's the published audiences, the
    # advertiser's the whole uploaded list.
    publisher = enclave.json("get_audiences_for_publisher", "audiences.json")
    assert publisher == dict(LISTED, audiences=LISTED["audiences"][:3])
    assert enclave.json("get_audiences_for_advertiser", "audiences.json") == LISTED
    sports = sorted(f"u{i}" for i in SPORTS)
    for node in ("get_audience_user_list_for_publisher", "get_audience_user_list_for_advertiser"):
        assert (enclave.outputs[node] / "audience_users.csv").read_text().split() == sports, node
    for node in ("get_audience_user_list_for_publisher_lal", "get_audience_user_list_for_advertiser_lal"):
        users = (enclave.outputs[node] / "audience_users.csv").read_text().split()
        assert len(users) == USERS // 4 and not set(users) & set(sports), node
    for node in ("estimate_audience_size_for_advertiser", "estimate_audience_size_for_publisher"):
        assert enclave.json(node, "audience_size.json") == {"audience_id": "sports", "audience_size": 300}, node


def reports(enclave, node):
    """Whether the node writes a timer report in the debug room: a script
    container that mounts the room's configuration file, and a trigger
    whose user list creation does; one that mounts none cannot tell the
    mode."""
    if "config.json" in dict(enclave.room.mounts(node)):
        return True
    return node.startswith("run_create_") and reports(enclave, node[len("run_"):])


def test_the_timer_reports_of_the_debug_copies(enclave):
    """A node writes its timer report where `reports` says, a row per entry
    point its script called, and its debug copy takes it; where a node
    writes none, its copy copies nothing."""
    copies = [n for n in enclave.room.containers() if n.endswith("_timer_report")]
    reporting = 0
    for copy in copies:
        node = copy[:-len("_timer_report")]
        written = enclave.outputs[node] / "timer_report.csv"
        copied = enclave.outputs[copy] / "timer_report.csv"
        if not reports(enclave, node):
            assert not written.exists() and not copied.exists(), node
            continue
        report = written.read_text()
        assert copied.read_text() == report, copy
        header, *rows = report.splitlines()
        assert header == "step,seconds", node
        assert all(step and float(seconds) >= 0 for step, seconds in (r.split(",") for r in rows)), node
        reporting += bool(rows)
    # The computations report their steps (a listing may call none).
    assert reporting >= 10, reporting


@pytest.mark.parametrize("drop", [False, True])
def test_an_upload_that_fails_validation_is_reported_and_its_check_fails(kvl, messages, tmp_path, drop):
    """A matching table with a row that lacks its user id: the validation's
    report names the fault (the row, the column) and its check fails; with
    ENABLE_DROP_INVALID_ROWS the row is dropped and the check passes."""
    room = compile_room(kvl, messages, stored_room("v6", FEATURES + (["ENABLE_DROP_INVALID_ROWS"] if drop else [])))
    assert json.loads(room.content("matching_validation_args"))["should_drop_invalid_rows"] is drop
    data = uploads()
    lines = data["matching"].splitlines(keepends=True)
    lines[3] = "," + lines[3].split(",", 1)[1]
    data["matching"] = "".join(lines)
    e = RoomEnclave(room, tmp_path / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("matching")
    assert report == e.json("matching_validation_report", "validation-report.json")["report"]
    assert report["numInvalidRowsTotal"] == 1
    (column,) = [c for c in report["columns"] if c["numErrorsTotal"]]
    assert column["column"] == 0 and column["recordedErrors"][0]["location"]["row"] == 3
    if not drop:
        assert report["outcome"] == "FAILED" and check.returncode != 0
        return
    assert report["outcome"] == "PASSED" and check.returncode == 0, check.stderr
    validated = pd.read_parquet(e.outputs["matching_validation"] / "dataset.parquet")
    assert len(validated) == USERS - 1 and validated["user_id"].notna().all()


# --- what the computations publish, whole, and the room's switches both ways

MIN_OVERLAP, MIN_VALUE = 150, 50  # the audience builder's minimum sizes (true overlap; noised, rounded value)


def check_overlap_statistics(statistics, overlaps, hidden):
    """overlap_statistics.json against the true overlaps."""
    check_overlap(statistics, overlaps, hidden=hidden, min_overlap=MIN_OVERLAP)


def default_listing(enclave):
    """The advertiser's listing of a room whose audience list was never
    uploaded: one default audience per overlap audience type."""
    listed = enclave.data.pop("audiences.json")
    try:
        done = enclave.run("get_audiences_for_advertiser", name="default_listing")
    finally:
        enclave.data["audiences.json"] = listed
    assert done.returncode == 0, done.stderr
    return {a["audience_type"]: a for a in enclave.json("default_listing", "audiences.json")["audiences"]}


def check_lookalike_list(users):
    """The lookalike list of reach 25: the best-scored quarter of the
    users outside the seed audience, who are the users that carry the
    planted signal (u300..u449), not the sports audience."""
    assert len(users) == USERS // 4 and not set(users) & {f"u{i}" for i in SPORTS}
    assert len(set(users) & {f"u{i}" for i in SIGNAL}) >= 130, sorted(users)


def test_what_the_computations_publish_whole(enclave):
    insights, overlaps = exact_figures(upload_rows())
    check_insights(enclave.json("compute_insights", "insights.json"), insights, hidden=False, min_overlap=MIN_OVERLAP,
                   min_value=MIN_VALUE, audience_step=100, value_step=10)
    check_overlap_statistics(enclave.json("compute_overlap_statistics", "overlap_statistics.json"), overlaps, False)
    defaults = default_listing(enclave)
    assert defaults["sports"]["audience_size"] in count_band(overlaps["sports"][1], 100)
    assert defaults["tiny"]["audience_size"] == 0  # too small: no overlap reported
    for node in ("get_audience_user_list_for_publisher_lal", "get_audience_user_list_for_advertiser_lal"):
        check_lookalike_list((enclave.outputs[node] / "audience_users.csv").read_text().split())
