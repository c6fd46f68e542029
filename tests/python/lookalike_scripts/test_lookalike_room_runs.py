"""Whole compiled lookalike rooms (compute versions 0 to 3 of the "v3" rooms
and the flat rooms v0 to v2) run as the enclave runs them: every container
node, the audiences' validation pipeline and the report copies included,
from the room's own node bytes with its mounts and command, upstream first,
on small generated tables (the "sports" audience matches u0..u299,
u300..u449 carry its pattern too). What each computation finds is checked
in test_lookalike_work.py and test_legacy_work.py; here, that the graph runs
whole and that every file a node reads or copies from an upstream output is
written."""
import json

import pytest

import lm_rooms as lm
from compiled_rooms import Room
from enclave.harness import RoomEnclave
from lookalike_scripts.test_lookalike_work import ACTIVATED
from enclave.planted import audience_rows, csv_text, planted_rows
from enclave.figures import NOISE_BOUND, count_band, exact_figures, round_down
from test_lookalike_media_legacy import room_text
from enclave.validation import PYTHONPATH, validation_program
from enclave.harness import PLATFORM_FILES

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)

FEATURES = ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
USERS, SPORTS, SIGNAL = 600, range(300), range(300, 450)
# Activated (ACTIVATED) but not published.
UNPUBLISHED = {"audienceType": "sports", "reach": 10}
# The rooms that publish their counts noised; the others round them down to
# a multiple of ROUNDING.
NOISED = {"compute-v3", "compute-v3-no-debug"}
ROUNDING, MIN_VALUE = 100, 100
# The smallest true overlap whose insights are shown (the flat rooms of
# version 0 know no such minimum).
MIN_OVERLAP = {"flat-v0": 0}
AUDIENCE_ROWS = 300 + 50 + 40  # sports with 50 unknown ids, tiny
# Debug mode as creation sets it: the feature, and "enableDebugMode" in the
# computes that have it (the room configuration that the scripts read).
ROOMS = {"compute-v0": lambda: lm.stored(FEATURES, "v0"),
         "compute-v1": lambda: lm.stored(FEATURES, "v1", enableDebugMode=True),
         "compute-v2": lambda: lm.stored(FEATURES, "v2", enableDebugMode=True),
         "compute-v3": lambda: lm.stored(FEATURES, "v3", enableDebugMode=True),
         # Debug mode off: no node writes a timer report, none is copied.
         "compute-v3-no-debug": lambda: lm.stored(FEATURES[:1], "v3", enableDebugMode=False),
         "flat-v0": lambda: room_text("v0"), "flat-v1": lambda: room_text("v1"), "flat-v2": lambda: room_text("v2")}


@pytest.fixture(scope="module", params=list(ROOMS))
def enclave(request, kvl, messages, tmp_path_factory):
    room = Room(messages, kvl.compile_lookalike_media_data_room_serialized(ROOMS[request.param]()))
    root = tmp_path_factory.mktemp(request.param)
    validate = validation_program(root)
    rows = upload_rows()
    data = {**{name: csv_text(table) for name, table in rows.items()}, "activated_audiences.json": json.dumps(ACTIVATED),
            "requested_audience.json": json.dumps({"audienceType": "sports", "reach": 30})}
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, programs={"/bin/validate": str(validate)})
    e.run_all(room.containers())
    # A retrieval of an activated audience that is not published.
    e.unpublished = e.run("get_lookalike_audience", {"requested_audience.json": json.dumps(UNPUBLISHED)},
                          name="unpublished")
    e.name = request.param
    return e


def upload_rows():
    rows = planted_rows(USERS, SIGNAL.stop, seed=11, missing_segments=True, app_scope=True)
    rows["audiences"] = audience_rows(SPORTS, range(450, 490))
    return rows


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert set(enclave.ran) == set(room.containers())
    static = {i for i in room.ids if enclave.kind(i) == "Static"}
    scripts = {d for node in enclave.ran for p, d in room.mounts(node) if p.endswith(".py")}
    # Every static node but the package, the configuration files and the
    # table's validation rules holds a script that ran.
    assert scripts == {i for i in static if i != "zv_media_vud" and not i.endswith(("config.json", "_validation_config"))}
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten


def test_the_validated_table_is_ingested_and_its_report_copied(enclave):
    assert enclave.json("audiences_validation_report", "validation-report.json")["report"]["outcome"] == "PASSED"
    validated = (enclave.outputs["audiences_validation"] / "dataset.csv").read_text()
    assert validated.count("\n") == AUDIENCE_ROWS
    if "ingest_audiences_report" in enclave.outputs:
        report = enclave.json("ingest_audiences_report", "report.json")
        assert report == enclave.json("ingest_audiences", "report.json") and report["num_rows_ingested"] == AUDIENCE_ROWS
    users = (enclave.outputs["get_lookalike_audience"] / "audience_users.csv").read_text().split()
    assert users == (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text().split()


def test_the_timer_reports_of_the_debug_copies(enclave):
    """In debug mode every script container writes its timer report, a row
    per entry point its script called (the set-up from the room's
    configuration first), and its copy takes it whole."""
    copies = [n for n in enclave.room.containers() if n.endswith("_timer_report")]
    if not copies:
        assert not [n for n in enclave.ran if (enclave.outputs[n] / "timer_report.csv").exists()]
        if enclave.name == "compute-v3-no-debug":
            return
        pytest.skip("no debug copies in this room")
    assert len(copies) == 14
    for copy in copies:
        node = copy[:-len("_timer_report")]
        report = (enclave.outputs[node] / "timer_report.csv").read_text()
        assert (enclave.outputs[copy] / "timer_report.csv").read_text() == report, copy
        header, *rows = report.splitlines()
        assert header == "step,seconds" and rows, node
        assert all(step and float(seconds) >= 0 for step, seconds in (r.split(",") for r in rows)), node
    steps = {n: [r.split(",")[0] for r in (enclave.outputs[n] / "timer_report.csv").read_text().splitlines()[1:]]
             for n in ("ingest_embeddings", "score_users", "create_activated_audiences")}
    assert steps == {"ingest_embeddings": ["init_from_path", "ingest_embeddings"],
                     "score_users": ["init_from_config", "score_users"],
                     "create_activated_audiences": ["init_from_path", "create_activated_audiences"]}


def test_a_retrieval_needs_a_published_audience(enclave):
    done = enclave.unpublished
    assert done.returncode != 0 and not any(enclave.outputs["unpublished"].iterdir()), done.stdout[-2000:]
    assert done.stderr.strip().splitlines()[-1] == \
        "safe error: The requested (audience, reach) is not in the list of published audiences", done.stderr[-2000:]


def test_the_activated_list_holds_the_best_scored_users(enclave):
    """The sports list of reach 30: the best-scored users outside the seed
    audience, who are those that carry the planted signal."""
    users = (enclave.outputs["create_activated_audiences"] / "users_001.csv").read_text().split()
    assert users and not set(users) & {f"u{i}" for i in SPORTS}
    assert len(set(users) & {f"u{i}" for i in SIGNAL}) >= 0.9 * len(users), users


def test_the_overlap_insights_publish_their_counts(enclave):
    """The advertiser's audiences' insights (every relevant user has
    segments and embeddings here): each count noised in the rooms that
    noise, rounded down to a multiple of ROUNDING in the others, a value
    shown only from its minimum, the sizes of the addressable audience and
    the overlap."""
    rows = upload_rows()
    (base_size, base, per_audience), _ = exact_figures(rows, rows["audiences"])
    noised = enclave.name in NOISED
    pairs = []  # (published, true) of every count

    def published(shown, true):
        pairs.append((shown, true))
        assert shown in (count_band(true) if noised else {round_down(true, ROUNDING)}), (shown, true)

    overlap = enclave.json("consentless_overlap_insights", "overlap.json")
    published(overlap["addressable_audience_size"], base_size)
    entries = {e["audience_type"]: e for e in overlap["audiences"]}
    insights = {a["audience_type"]: a for a in enclave.json("consentless_overlap_insights", "segments.json")["audiences"]}
    assert set(entries) == set(insights) == set(per_audience)
    for audience_type, (size, counts) in per_audience.items():
        if size < MIN_OVERLAP.get(enclave.name, 150):
            assert entries[audience_type]["too_small"] and not insights[audience_type]["aggregations"]
            continue
        published(entries[audience_type]["overlap_size"], size)
        shown = {}
        for aggregation in insights[audience_type]["aggregations"]:
            for value, _, _, _, in_base, count in aggregation["rows"]:
                key = (aggregation["id"], value)
                assert key in counts and count >= MIN_VALUE, (key, count)
                published(count, counts[key])
                published(in_base, base[key])
                shown[key] = count
        for key, count in counts.items():
            if count >= MIN_VALUE + NOISE_BOUND + ROUNDING:
                assert key in shown, key
            elif count < MIN_VALUE - NOISE_BOUND:
                assert key not in shown, key
    assert len(pairs) > 10, pairs
    if noised:  # noised, not rounded: some count off its true value, some not a multiple of the rounding
        assert any(a != b for a, b in pairs) and any(a % ROUNDING for a, _ in pairs), pairs


@pytest.mark.parametrize("name", ["compute-v3", "flat-v2"])
def test_an_upload_that_fails_validation_stops_what_waits_for_it(kvl, messages, tmp_path, name):
    """An audiences upload with a row without its matching id: the report
    says FAILED, the check fails, and the nodes that read the audiences
    wait for the check."""
    room = Room(messages, kvl.compile_lookalike_media_data_room_serialized(ROOMS[name]()))
    rows = audience_rows(SPORTS, range(450, 490))
    rows[5] = ("", rows[5][1])
    e = RoomEnclave(room, tmp_path / "nodes", {"audiences": csv_text(rows)}, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("audiences")
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 1, report
    assert check.returncode != 0
    waiting = e.waiting_for("audiences_validation_check")
    assert "create_activated_audiences" in waiting and "get_lookalike_audience" in waiting, sorted(waiting)
