"""Compiled media insights rooms of every compute version run node after
node as the enclave runs them: every container node of the room (the
audiences' validation pipeline, ingestion, the computations, the audience
lists, the reports and the debug copies), each from the room's own node
bytes (scripts, package archive, configuration file) with the room's
mounts and command, on the small planted tables of
test_media_insights_work.py: the advertiser's "sports" audience matches
u0..u299, u300..u449 carry its pattern too, "tiny" matches 40 users.
Versions 0 to 3 keep SQLite databases; versions 4 and 5 keep Parquet
tables in the shared Spark session and validate the audiences with the
driver that writes Parquet. Version 1 places the scripts of version 2 but
one, and version 4 the scripts of version 5, each with an archive of its
own: their rooms run here from their own bytes."""
import contextlib
import json
import sqlite3

import pandas as pd
import pytest

import mi_compile as c
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import audience_rows, csv_text, planted_rows, parquet_embeddings
from enclave import figures as published_figures
from enclave.figures import check_insights, exact_figures
from enclave.validation import PYTHONPATH, validation_program
from enclave.planted import sqlite_embeddings

SPREAD = "enclave"  # the test workers take the tests of each version together
RUN_SECONDS = 40  # rough time of the longest unit of work here (the workers start it early)

USERS = 600
SPORTS, SIGNAL, TINY = range(0, 300), range(300, 450), range(450, 490)
FEATURES = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
            "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
# The script containers of each version: version 2 adds the advertiser's
# download, version 3 the separate scoring for the model evaluation.
SCRIPTS = {"v0": 17, "v1": 17, "v2": 18, "v3": 19, "v4": 19, "v5": 19}
# The models of the model-quality report: XGB alone before version 3.
MODELS = {v: ["XGB"] if v < "v3" else ["XGB", "LOGIT", "KNN"] for v in SCRIPTS}
# The versions that keep their tables in SQLite databases; the others
# validate into Parquet and keep the container log of the validation.
SQLITE = {"v0", "v1", "v2", "v3"}


def activated(version):
    """Version 1 lists the users of an audience that is not published; the
    others only those of published ones. From version 3 the advertiser
    also excludes the "sports" audience."""
    published = version != "v1"
    excluded = [{"audience_type": "sports", "activation_type": "exclusion_targeting", "is_published": True}]
    return {"advertiser_manifest_hash": "h1", "activated_audiences": [
        {"audience_type": "sports", "activation_type": "retarget", "is_published": published},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": published, "reach": 20},
        {"audience_type": "tiny", "activation_type": "retarget", "is_published": True},
        *(excluded if version >= "v3" else [])]}

RETARGET = {"audience_type": "sports", "activation_type": "retarget", "reach": None}
EXCLUDED = {"audience_type": "sports", "activation_type": "exclusion_targeting", "reach": None}
LOOKALIKE = {"audience_type": "sports", "activation_type": "lookalike", "reach": 20}


@pytest.fixture(scope="module", params=list(SCRIPTS))
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, FEATURES))))
    root = tmp_path_factory.mktemp(f"mi_{version}")
    validate = validation_program(root)
    data = {name: csv_text(rows) for name, rows in upload_rows().items()}
    data.update({"audiences": csv_text(audience_rows(SPORTS, TINY)), "activated_audiences.json": json.dumps(activated(version)),
                 "requested_audience.json": json.dumps(RETARGET)})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, programs={"/bin/validate": str(validate)})
    e.run_all(room.containers())
    asked = {"lookalike_list": ("get_audience_user_list", LOOKALIKE)}
    if version >= "v3":
        asked.update(excluded_list=("get_audience_user_list", EXCLUDED),
                     excluded_list_for_advertiser=("get_audience_user_list_for_advertiser", EXCLUDED))
    for name, (node, audience) in asked.items():
        done = e.run(node, {"requested_audience.json": json.dumps(audience)}, name=name)
        assert done.returncode == 0, done.stderr
    e.version = version
    return e


# A segment too rare in the audience to be shown (10 of its users).
RARE = range(0, 10)


def upload_rows():
    rows = planted_rows(USERS, SIGNAL.stop, seed=7, missing_segments=True)
    rows["segments"] += [(f"u{i}", "s_rare") for i in RARE]
    return rows


# The minimum count of a value shown in the insights, by version.
MIN_VALUE = {"v0": 100, "v1": 100, "v2": 100, "v3": 100, "v4": 50, "v5": 50}
MIN_OVERLAP = 150


def check_overlap(published, overlaps, hidden):
    """An overlap.json against the true overlaps."""
    published_figures.check_overlap(published, overlaps, hidden=hidden, min_overlap=MIN_OVERLAP)


def table(enclave, node, name):
    """A table that a node wrote: name.parquet, or the table of the SQLite
    database name.db, the embeddings as user_id, scope, e0, e1, ... decoded
    from each row's blob."""
    if enclave.version not in SQLITE:
        if name == "embeddings":
            return parquet_embeddings(enclave.outputs[node] / "embeddings.parquet")
        return pd.read_parquet(enclave.outputs[node] / f"{name}.parquet")
    if name == "embeddings":
        return sqlite_embeddings(enclave.outputs[node] / "embeddings.db")
    with contextlib.closing(sqlite3.connect(enclave.outputs[node] / f"{name}.db")) as connection:
        return pd.read_sql_query(f'SELECT * FROM "{name}"', connection)


def test_every_node_runs_from_the_rooms_bytes_and_reads_only_what_was_written(enclave):
    room = enclave.room
    scripts = SCRIPTS[enclave.version]
    # The validation's three (four with its log), six of ingestion, the
    # computations and the log and timer-report copies of every script
    # container.
    validation = 3 if enclave.version in SQLITE else 4
    assert set(enclave.ran) == set(room.containers())
    assert len(room.containers()) == validation + 6 + scripts - 5 + 2 * scripts
    # Every script of the room ran: those of the computations and the
    # validation's two.
    static = [i for i in room.ids if enclave.kind(i) == "Static"]
    scripts = {d for node in enclave.ran for p, d in room.mounts(node) if p.endswith(".py")}
    assert scripts == set(static) - {"zv_media_vud", "lm_vud_config.json", "audiences_validation_config"}
    assert len(scripts - {"__validation_script", "__validation_check"}) == SCRIPTS[enclave.version]
    # A file that a node reads, or copies, from an upstream output is there.
    unwritten = {read for node in enclave.ran for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten
    for node in ("ingest_audiences_report", "audiences_validation_report"):
        assert not enclave.unwritten_reads(node)


def test_validation_and_ingestion(enclave):
    report = enclave.json("audiences_validation_report", "validation-report.json")
    assert report["report"]["outcome"] == "PASSED"
    assert enclave.json("audiences_validation", "validation-report.json") == report
    # The validated table is the upload's rows, every one of them valid.
    uploaded = sorted(tuple(row) for row in audience_rows(SPORTS, TINY))
    assert len(uploaded) == 390
    if enclave.version in SQLITE:
        text = (enclave.outputs["audiences_validation"] / "dataset.csv").read_text()
        assert sorted(tuple(line.split(",")) for line in text.splitlines()) == uploaded
    else:
        validated = pd.read_parquet(enclave.outputs["audiences_validation"] / "dataset.parquet")
        assert list(validated.columns) == ["matching_id", "audience_type"]
        assert sorted(tuple(row) for row in validated.itertuples(index=False)) == uploaded
    expected = {"matching": (["user_id", "matching_id"], USERS), "demographics": (["user_id", "age", "gender"], USERS),
                "embeddings": (["user_id", "scope", "e0", "e1"], USERS), "audiences": (["matching_id", "audience_type"], 390),
                "segments": (["user_id", "segment"], 3 * USERS + USERS // 10 + len(RARE))}
    for name, (columns, rows) in expected.items():
        frame = table(enclave, "ingest_" + name, name)
        assert (list(frame.columns), len(frame)) == (columns, rows), name
    assert len(table(enclave, "compute_relevant_users", "relevant_users")) == USERS
    copied = enclave.json("ingest_audiences_report", "report.json")
    assert copied == enclave.json("ingest_audiences", "report.json")
    assert copied["audiences"] == [{"audience_type": "sports", "num_matching_ids": 350},
                                   {"audience_type": "tiny", "num_matching_ids": 40}]


def test_overlap_insights_and_lookalike_model(enclave):
    sports, tiny = enclave.json("compute_overlap_statistics", "overlap.json")["audiences"]
    assert enclave.json("overlap_basic", "overlap.json")["audiences"] == [sports, tiny]
    assert tiny == {"audience_type": "tiny", "too_small": True} and abs(sports["overlap_size"] - 300) < 40
    audiences = {a["audience_type"]: a for a in enclave.json("compute_insights", "insights.json")["audiences"]}
    sport = {(r["dimension"], r["value"]): r for r in audiences["sports"]["insights"]}[("segment", "s_sport")]
    assert sport["share_in_audience"] > 0.95 and sport["affinity"] > 1.25
    assert not (enclave.outputs["compute_insights"] / "db.db").exists()
    scored = table(enclave, "score_users", "scored_users")
    scores = scored[scored.audience_type == "sports"].set_index("user_id").score
    signal, rest = scores[[f"u{i}" for i in SIGNAL]], scores[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
    assert signal.mean() > rest.mean() + 0.5
    reports = enclave.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
    assert [(r["audience_type"], r["seed_size"], [m["model_type"] for m in r["models"]]) for r in reports] == [
        ("sports", len(SPORTS), MODELS[enclave.version]), ("tiny", len(TINY), MODELS[enclave.version])]


def test_audiences_offered_activated_and_listed(enclave):
    available = enclave.json("compute_available_audiences", "available_audiences.json")["available_audiences"]
    assert available["retarget"] == ["sports", "tiny"] and "sports" in available["lookalike"]
    (entry,) = enclave.json("persist_lookalike_audience_users", "activated_audience_users.json")["activated_audiences"]
    assert (entry["reach"], entry["size"]) == (20, 60)
    entries = activated(enclave.version)["activated_audiences"]
    # The advertiser's view: the activated audiences, then the available
    # ones not activated yet (exclusion targeting from version 3), unpublished.
    advertiser = enclave.json("get_audiences_for_advertiser", "activated_audiences.json")
    assert advertiser["advertiser_manifest_hash"] == "h1"
    assert advertiser["activated_audiences"][:len(entries)] == entries
    added = [(a["audience_type"], a["activation_type"], a["is_published"])
             for a in advertiser["activated_audiences"][len(entries):]]
    assert added == ([("tiny", "exclusion_targeting", False)] if enclave.version >= "v3" else [])
    publisher = enclave.json("get_audiences_for_publisher", "activated_audiences.json")
    assert publisher == {"advertiser_manifest_hash": "h1", "activated_audiences": [e for e in entries if e["is_published"]]}
    lists = ["get_audience_user_list"] + (["get_audience_user_list_for_advertiser"] if enclave.version >= "v2" else [])
    for node in lists:
        retarget = (enclave.outputs[node] / "audience_users.csv").read_text().splitlines()
        assert retarget == sorted(f"u{i}" for i in SPORTS), node
    lookalike = (enclave.outputs["lookalike_list"] / "audience_users.csv").read_text().splitlines()
    assert len(lookalike) == 60 and len(set(lookalike) & {f"u{i}" for i in SIGNAL}) >= 50


def test_exclusion_targeting_lists(enclave):
    """From version 3 the advertiser and the publisher ask for the matched
    publisher users outside an audience, read from the matching table."""
    if enclave.version < "v3":
        pytest.skip("exclusion targeting came with version 3")
    matched = {user for user, _ in planted_rows(USERS, SIGNAL.stop, seed=7, missing_segments=True)["matching"]}
    expected = sorted(matched - {f"u{i}" for i in SPORTS})
    for name in ("excluded_list", "excluded_list_for_advertiser"):
        assert (enclave.outputs[name] / "audience_users.csv").read_text().splitlines() == expected, name
    mounted = {n: dict(enclave.room.mounts(n)) for n in ("get_audience_user_list", "get_audience_user_list_for_advertiser")}
    assert all("ingest_matching" in m.values() for m in mounted.values()), mounted


def test_the_timer_reports_of_the_debug_copies(enclave):
    """Every script container of the debug room writes its timer report, one
    row per entry point its script called, and its copy takes it."""
    copies = [n for n in enclave.room.containers() if n.endswith("_timer_report")]
    assert len(copies) == SCRIPTS[enclave.version]
    for copy in copies:
        node = copy[:-len("_timer_report")]
        report = (enclave.outputs[node] / "timer_report.csv").read_text()
        assert (enclave.outputs[copy] / "timer_report.csv").read_text() == report, copy
        header, *rows = report.splitlines()
        assert header == "step,seconds" and all(float(r.split(",")[1]) >= 0 for r in rows), node
    steps = {n: [r.split(",")[0] for r in (enclave.outputs[n] / "timer_report.csv").read_text().splitlines()[1:]]
             for n in ("ingest_demographics", "overlap_basic", "score_users")}
    assert steps == {"ingest_demographics": ["ingest_demographics"], "overlap_basic": ["overlap_basic"],
                     "score_users": ["score_users"]}


def test_the_insights_and_the_overlap_whole(enclave):
    """Every figure of the insights and of the overlap against the true
    counts of the uploads: noised, the values above the version's minimum
    shown, the sizes shown (hiding is off)."""
    insights, overlaps = exact_figures(upload_rows(), audience_rows(SPORTS, TINY))
    check_insights(enclave.json("compute_insights", "insights.json"), insights, hidden=False, min_overlap=MIN_OVERLAP,
                   min_value=MIN_VALUE[enclave.version], digits=3)
    for node in ("overlap_basic", "compute_overlap_statistics"):
        check_overlap(enclave.json(node, "overlap.json"), overlaps, hidden=False)


@pytest.mark.parametrize("version", ["v3", "v5"])
def test_an_upload_that_fails_validation_stops_what_waits_for_it(kvl, messages, tmp_path, version):
    """An audiences upload with a row without its matching id: the report
    says FAILED and names the row, the check fails, and every node that
    reads the audiences waits for the check."""
    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, FEATURES))))
    rows = audience_rows(SPORTS, TINY)
    rows[5] = ("", rows[5][1])
    e = RoomEnclave(room, tmp_path / "nodes", {"audiences": csv_text(rows)}, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("audiences")
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 1, report
    assert check.returncode != 0
    waiting = e.waiting_for("audiences_validation_check")
    assert {"ingest_audiences", "overlap_basic", "compute_insights", "score_users"} <= waiting, sorted(waiting)
