"""Whole compiled audience builder rooms run as the enclave runs them: every
container node of the room, each from the room's own node bytes with its
mounts, its command (``bash /input/env_activation.sh /input/run.py`` where
the room says so) and the room's configuration file, upstream first: the
uploaded tables through the validation pipeline (the stand-in of the
image's validation program), the Python environments that the room builds
and activates (the stand-ins of python_env_stand_in.py), every computation,
both triggers, both listings, every retrieval and estimate and the debug
copies with their timer reports.

Every version, 0 to 7, runs whole from its own bytes with every switch on
(sizes shown), on the uploads of ab_room_runs.py; versions 0 and 1 ingest the
publisher's raw tables themselves, with the repeated audience rows and the
further demographics rows of their uploads. What each node writes is checked
against what the uploads give: the ingestions and relevant users (those with
embeddings and no segments among them), the attributes, the overlap and its
statistics (a user with two matching ids in an audience counted once), the
insights, the user lists, the scores, the model evaluation and its report,
the lookalike statistics, the listings, the triggers' copies, the retrievals
and estimates. Nodes are run again with other parameters where a request may
carry them (a rule-based audience of filters joined by "or" and by "and",
with its estimates for both parties; requests of user lists and estimates
for another audience than the list was made for; no uploaded audience
list), and without an input to see their safe errors. The guarded rooms,
with the switches the other way, are test_ab_media_switches.py."""
import csv
import io
import json
import textwrap

import pandas as pd
import pytest

from ab_compile import LEGACY, compile_room, stored_room
from enclave import figures
from enclave.figures import check_insights, check_noise_scale, check_noised, check_overlap, round_down
from enclave.harness import PLATFORM_FILES, RoomEnclave, placed_contents, unpack
from enclave.planted import first_rows, parquet_embeddings
from enclave.validation import PYTHONPATH, validation_program
from script_run import run_script
from .ab_room_runs import (AUDIENCE_STEP, DESCRIBED, DIGITS, GENERATE, LAL, LOOKALIKE, MIN_OVERLAP, MIN_VALUE, OTHER,
                           PACKAGES, RULE, RULE_BASED, RUN, SIGNAL, SPORTS, SPORTS_AUDIENCE, TIMER, USERS, VALUE_STEP,
                           check_default_listing, check_lookalike_lists, check_overlap_outputs, check_refused, defined,
                           estimate, exact_figures, expected_config, listed, listed_users,
                           lookalike_size, parameters, rule_based_users, run_reading, run_room, upload_rows, uploads,
                           users, written)
from .test_ab_media_scripts import ALL, CALLS, scripts_of

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 100  # rough time of the longest unit of work here (the workers start it early)

FEATURES = ALL + ["ENABLE_RULE_BASED_AUDIENCES", "ENABLE_DEBUG_MODE"]
# The room's audience list: both audiences published (the publisher's
# retrievals need it), one more published as an intermediate step and one
# only ready; the publisher's listing keeps the first three.
LISTED = listed("published")
# Static nodes that hold no script: the package, the configurations and
# validation rules, the environments' requirements.
NOT_SCRIPTS = ("zv_media_vud", "config.json", "_validation_config", "_validation_args", "_requirements")


# The longest rooms first, for the test workers to start them early:
# version 7's (its direct calls beside it), then those that evaluate a
# HOWSO model.
@pytest.fixture(scope="module", params=RUN[::-1])
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    return run_room(kvl, messages, tmp_path_factory.mktemp(f"ab_{version}"), version, FEATURES,
                    upload_rows(legacy=version in LEGACY), parameters(LISTED))


def test_every_node_and_script_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.whole) == sorted(room.containers())
    # Every static node but the package, configurations and requirements
    # holds a script that ran: the computations', the validation's, the
    # environments' creation and activation scripts.
    scripts = {d for node in enclave.whole for p, d in room.mounts(node) if p.endswith((".py", ".sh"))}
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
    unwritten = {read for node in enclave.whole for read in enclave.unwritten_reads(node)
                 if read[1] not in PLATFORM_FILES and not (read[1] == TIMER and not reports(enclave, read[0]))}
    assert not unwritten, unwritten


def test_room_configuration(enclave):
    """The configuration file the scripts read is what the stored room's
    compute and features give, byte for byte."""
    assert enclave.room.content("config.json") == expected_config(enclave.stored, enclave.version, FEATURES)


def test_the_uploads_pass_the_validation_pipeline(enclave):
    reports = [n for n in enclave.room.containers() if n.endswith("_validation_report")]
    assert len(reports) == (1 if enclave.version in LEGACY else 4)
    tables = enclave.rows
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


def test_ingestion_relevant_users_and_attributes(enclave):
    rows = enclave.rows
    embeddings = parquet_embeddings(enclave.outputs["ingest_embeddings"] / "embeddings.parquet")
    assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and embeddings["e0"].dtype == float
    assert sorted(map(tuple, embeddings.values)) == sorted((u, s, float(a), float(b)) for u, s, a, b in
                                                            rows["embeddings"])
    relevant = pd.read_parquet(enclave.outputs["compute_relevant_users"] / "relevant_users.parquet")
    # Once each, those with embeddings only among them; the undescribed
    # users are not relevant.
    assert sorted(relevant.user_id) == sorted(users(range(USERS)))
    segments = sorted({s for _, s in rows["segments"] if s})
    # The values of the demographics rows that count (a user's first).
    demographics = first_rows(rows["demographics"])
    assert enclave.json("get_data_attributes", "attributes.json") == {"attributes": [
        {"attribute": "age", "multiple": False, "values": sorted({a for _, a, _ in demographics if a})},
        {"attribute": "gender", "multiple": False, "values": sorted({g for _, _, g in demographics if g})},
        {"attribute": "segments", "multiple": True, "values": segments}]}
    if enclave.version in LEGACY:
        check_legacy_ingestions(enclave, rows)


def check_legacy_ingestions(enclave, rows):
    """Versions 0 and 1 ingest the raw uploads: the blanks around the
    matching table's user ids are dropped, its row without a user id too;
    of a user's demographics rows the first is kept, of repeated audience
    rows one, which the ingestion's report counts as dropped; a missing
    upload gives an empty output."""
    def table(node, file):
        frame = pd.read_parquet(enclave.outputs[node] / file)
        return list(frame.columns), sorted(tuple(None if pd.isna(v) else v for v in r)
                                           for r in frame.itertuples(index=False))

    columns, matching = table("ingest_matching", "matching.parquet")
    assert sorted(columns) == ["matching_id", "user_id"]
    assert sorted(tuple(r[columns.index(c)] for c in ("user_id", "matching_id")) for r in matching) == \
        sorted(rows["matching"])
    assert table("ingest_demographics", "demographics.parquet") == (["user_id", "age", "gender"],
                                                                     sorted(first_rows(rows["demographics"])))
    assert table("ingest_segments", "segments.parquet") == (["user_id", "segment"], sorted(rows["segments"]))
    columns, audiences = table("ingest_audiences", "audiences.parquet")
    distinct = set(rows["audiences"])
    assert len(distinct) < len(rows["audiences"])  # the uploads repeat rows
    assert (columns, audiences) == (["matching_id", "audience_type"], sorted(distinct))
    # What the room's report node copies out: the repeated rows dropped,
    # each audience's distinct matching ids.
    report = enclave.json("ingest_audiences", "report.json")
    read = len(rows["audiences"])
    assert (report["num_rows_read"], report["num_rows_ingested"], report["num_rows_dropped"]) == (
        read, len(distinct), read - len(distinct))
    assert {d["reason"]: d["num_rows"] for d in report["dropped"]} == {"no matching id": 0,
                                                                       "duplicate row": read - len(distinct)}
    sizes = {}
    for _, audience_type in distinct:
        sizes[audience_type] = sizes.get(audience_type, 0) + 1
    assert report["audiences"] == [{"audience_type": t, "num_matching_ids": n} for t, n in sorted(sizes.items())]
    assert report == enclave.json("ingest_audiences_report", "report.json")
    done = enclave.run("ingest_segments", name="no_segments", without=("segments",))
    assert done.returncode == 0, done.stderr[-2000:]
    assert {p.name for p in written(enclave.outputs["no_segments"])} <= {TIMER}


def test_triggers_listings_and_retrievals(enclave):
    # Each trigger's output holds what its computation wrote, the user
    # lists themselves as well as their metadata, file for file.
    for lal in ("", "_lal"):
        made = written(enclave.outputs["create_audience_user_list" + lal])
        assert {p.parts[0] for p in made} >= {"users.parquet", "users.metadata.json"}, made
        copied = written(enclave.outputs["run_create_audience_user_list" + lal] / ("create_audience_user_list" + lal))
        assert copied == made, lal
    # The listings: the publisher's the published audiences, the
    # advertiser's the whole uploaded list.
    assert enclave.json("get_audiences_for_publisher", "audiences.json") == dict(LISTED,
                                                                                 audiences=LISTED["audiences"][:3])
    assert enclave.json("get_audiences_for_advertiser", "audiences.json") == LISTED
    sports = sorted(users(SPORTS))
    for node in ("get_audience_user_list_for_publisher", "get_audience_user_list_for_advertiser"):
        assert (enclave.outputs[node] / "audience_users.csv").read_text().split() == sports, node
    lookalike = sorted(pd.read_parquet(enclave.outputs["create_audience_user_list_lal"] / "users.parquet").user_id)
    for node in ("get_audience_user_list_for_publisher_lal", "get_audience_user_list_for_advertiser_lal"):
        assert (enclave.outputs[node] / "audience_users.csv").read_text().split() == lookalike, node
    for side in ("advertiser", "publisher"):
        assert enclave.json(f"estimate_audience_size_for_{side}", "audience_size.json") == \
            estimate("sports", len(SPORTS), hidden=False), side
        assert enclave.json(f"estimate_audience_size_for_{side}_lal", "audience_size.json") == \
            estimate("lal", lookalike_size(), hidden=False), side


# Requests for another audience than the user list was made for: (node,
# parameter file, payload). The publisher's name a published audience, so
# that only the list's own audience refuses them.
OTHER_REQUESTS = [
    ("get_audience_user_list_for_advertiser", "generate_audience.json", OTHER),
    ("estimate_audience_size_for_advertiser", "generate_audience.json", OTHER),
    ("estimate_audience_size_for_publisher", "generate_audience.json", LAL),
    ("estimate_audience_size_for_advertiser_lal", "lal_audience.json", GENERATE),
    ("estimate_audience_size_for_publisher_lal", "lal_audience.json", GENERATE),
]


def test_requests_with_other_parameters(enclave):
    """A rule-based audience (the room allows them) gives exactly its users,
    and its estimates for either party its size rounded down; a retrieval
    or estimate of another audience than the user list was made for is a
    safe error."""
    done = enclave.run("create_audience_user_list", {"generate_audience.json": json.dumps(RULE_BASED)},
                       name="rule_based")
    assert done.returncode == 0, done.stderr[-3000:]
    expected = rule_based_users(enclave.rows)
    assert sorted(listed_users(enclave, "rule_based")) == sorted(expected)
    assert enclave.json("rule_based", "users.metadata.json") == {
        "target_ref": "rb", "target": defined(RULE), "count": len(expected), "publisher_users": USERS}
    # Its size lies half a step or more past a multiple of the step: its
    # estimate tells rounding down from rounding to the nearest or finer.
    assert len(expected) % AUDIENCE_STEP >= AUDIENCE_STEP / 2, len(expected)
    published = dict(LISTED, audiences=LISTED["audiences"] + [dict(RULE, mutable={"name": "Rule",
                                                                                  "status": "published"})])
    for side in ("advertiser", "publisher"):
        name = f"rule_based_estimate_for_{side}"
        done = run_reading(enclave, f"estimate_audience_size_for_{side}", {
            "generate_audience.json": json.dumps(RULE_BASED), "audiences.json": json.dumps(published)}, name,
            {"create_audience_user_list": "rule_based"})
        assert done.returncode == 0, done.stderr[-3000:]
        assert enclave.json(name, "audience_size.json") == estimate("rb", len(expected), hidden=False), side
    for node, parameter, payload in OTHER_REQUESTS:
        done = enclave.run(node, {parameter: json.dumps(payload)}, name=f"other_{node}")
        check_refused(enclave, f"other_{node}", done, "The audience user list was made for another audience")

MISSING = [
    ("compute_overlap_statistics", "compute_overlap", "The overlap has not been computed"),
    ("retrieve_model_quality_report", "score_users_for_model_evaluation", "The model evaluation has not been computed"),
    ("get_lookalike_audience_statistics_id", "score_users", "The scoring of the users has not been computed"),
]


def test_safe_errors_for_missing_inputs(enclave):
    for node, missing, message in MISSING:
        done = enclave.run(node, name=f"missing_{node}", without=(missing,))
        check_refused(enclave, f"missing_{node}", done, message)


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
    point its script called (the worker function of CALLS), and its debug
    copy takes it; where a node writes none, its copy copies nothing."""
    copies = [n for n in enclave.room.containers() if n.endswith("_timer_report")]
    reporting = set()
    for copy in copies:
        node = copy[:-len("_timer_report")]
        report, copied = enclave.outputs[node] / TIMER, enclave.outputs[copy] / TIMER
        if not reports(enclave, node):
            assert not report.exists() and not copied.exists(), node
            continue
        assert copied.read_text() == report.read_text(), copy
        header, *rows = report.read_text().splitlines()
        assert header == "step,seconds", node
        assert all(step and float(seconds) >= 0 for step, seconds in (r.split(",") for r in rows)), node
        call = CALLS.get(f"{node}_script.py") or CALLS.get(f"{node}_script")
        if call is not None:
            assert [r.split(",")[0] for r in rows] == [call[0]], node
            reporting.add(node)
    # The computations that mount the configuration report their steps, the
    # Spark sessions' among them (a listing calls none).
    assert {"compute_insights", "create_audience_user_list", "prepare_user_data", "score_users",
            "compute_overlap_statistics"} <= reporting and len(reporting) >= 15, sorted(reporting)


@pytest.mark.parametrize("version, table, drop", [("v6", "matching", False), ("v6", "matching", True),
                                                  ("v0", "audiences", False)])
def test_an_upload_that_fails_validation_is_reported_and_its_check_fails(kvl, messages, tmp_path, version, table,
                                                                         drop):
    """A table with a row that lacks its first column (the matching table's
    user id; in versions 0 and 1, whose own driver validates the
    advertiser's audiences only, the matching id): the validation's report
    names the fault (the row, the column) and its check fails; with
    ENABLE_DROP_INVALID_ROWS the row is dropped and the check passes."""
    room = compile_room(kvl, messages, stored_room(version, FEATURES + (["ENABLE_DROP_INVALID_ROWS"] if drop else [])))
    if version not in LEGACY:
        assert json.loads(room.content(f"{table}_validation_args"))["should_drop_invalid_rows"] is drop
    rows = upload_rows(legacy=version in LEGACY)
    data = dict(uploads(rows, legacy=version in LEGACY), **parameters(LISTED))
    lines = data[table].splitlines(keepends=True)
    lines[3] = "," + lines[3].split(",", 1)[1]
    data[table] = "".join(lines)
    e = RoomEnclave(room, tmp_path / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation(table)
    assert report == e.json(f"{table}_validation_report", "validation-report.json")["report"]
    assert report["numInvalidRowsTotal"] == 1
    (column,) = [c for c in report["columns"] if c["numErrorsTotal"]]
    assert column["column"] == 0 and column["recordedErrors"][0]["location"]["row"] == 3
    if not drop:
        assert report["outcome"] == "FAILED" and check.returncode != 0
        return
    assert report["outcome"] == "PASSED" and check.returncode == 0, check.stderr
    validated = pd.read_parquet(e.outputs[f"{table}_validation"] / "dataset.parquet")
    assert len(validated) == len(rows[table]) - 1 and validated["user_id"].notna().all()


# --- what the computations publish, whole

def test_what_the_computations_publish_whole(enclave):
    rows = enclave.rows
    insights, _ = exact_figures(rows)
    draws, metadata = check_overlap_outputs(enclave, rows, hidden=False)
    check_noised(draws, "overlap")
    check_noise_scale(draws, "overlap")
    # The advertiser audience on both sides of the minimum value size is
    # the guarded rooms' (their model evaluation is left out).
    noise = check_insights(enclave.json("compute_insights", "insights.json"), insights, hidden=False,
                           min_overlap=MIN_OVERLAP, min_value=MIN_VALUE, audience_step=AUDIENCE_STEP,
                           value_step=VALUE_STEP, digits=DIGITS, edges=False)
    check_noised(noise["audience"] + noise["base"], "insights")
    check_default_listing(enclave, metadata, hidden=False)
    lookalike = check_lookalike_lists(enclave)
    # The planted signal: the lookalike audience is of the users that carry
    # it (u317..u469), not the sports audience.
    assert len(set(lookalike) & users(SIGNAL)) >= 0.85 * len(lookalike), sorted(lookalike)


def test_audience_user_lists_scores_and_lookalike_statistics(enclave):
    made = listed_users(enclave, "create_audience_user_list")
    assert sorted(made) == sorted(users(SPORTS))
    assert enclave.json("create_audience_user_list", "users.metadata.json") == {
        "target_ref": "sports", "target": {"kind": "advertiser", "id": "sports", "audience_type": "sports"},
        "count": len(SPORTS), "publisher_users": USERS}
    # The training data: a row per relevant user (one of several
    # demographics rows, those with embeddings only among them).
    training = pd.read_parquet(enclave.outputs["prepare_user_data"] / "training_data.parquet")
    assert sorted(training.user_id) == sorted(users(range(USERS)))
    scored = pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet").set_index("user_id").score
    signal = scored[sorted(users(SIGNAL))]
    rest = scored[sorted(users(range(SIGNAL.stop, USERS)))]
    # The users with the signal outrank the others.
    assert (signal.to_numpy()[:, None] > rest.to_numpy()[None, :]).mean() > 0.95
    (evaluation,) = enclave.json("score_users", "model_evaluation.json")["evaluations"]
    assert evaluation["model_type"] == "XGB" and evaluation["auc"] > 0.6 and evaluation["roc_curve"]
    # The scoring's description, and the statistics published from it:
    # each reach level's size of the relevant users, rounded down.
    info = enclave.json("score_users", "scored_users.json")
    assert (info["seed_ref"], info["seed_size"], info["publisher_users"], info["model_type"]) == (
        "sports", len(SPORTS), USERS, "XGB")
    reaches = [level["reach"] for level in info["reach_levels"]]
    assert {1, 10, 25, 50} <= set(reaches) and reaches == sorted(reaches)
    assert [level["users"] for level in info["reach_levels"]] == [USERS * r // 100 for r in reaches]
    statistics = enclave.json("get_lookalike_audience_statistics_id", "lookalike_audience_statistics.json")
    assert statistics == {
        "seed_ref": "sports", "seed_size": round_down(len(SPORTS), AUDIENCE_STEP), "model_type": "XGB",
        "auc": info["auc"], "reach_levels": [
            {"reach": level["reach"], "audience_size": round_down(USERS * level["reach"] // 100, AUDIENCE_STEP),
             "min_score": round(level["min_score"], DIGITS)} for level in info["reach_levels"]]}
    scores = [level["min_score"] for level in statistics["reach_levels"]]
    assert scores == sorted(scores, reverse=True)


def model_types(version):
    """The models a room evaluates: no HOWSO model in versions 0 and 1."""
    return ["XGB", "LOGIT", "KNN"] + ([] if version in LEGACY else ["HOWSO"])


def test_model_evaluation_of_every_type_and_its_report(enclave):
    evaluations = enclave.json("score_users_for_model_evaluation", "model_evaluation.json")["evaluations"]
    # Only the sports audience has the minimum overlap in relevant users
    # (the others' users are undescribed, or too few).
    assert {x["audience_type"] for x in evaluations} == {"sports"}
    sports = {x["model_type"]: x for x in evaluations}
    assert list(sports) == model_types(enclave.version)
    for model in model_types(enclave.version):
        curve = sports[model]["roc_curve"]
        assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0] and sports[model]["auc"] > 0.6
        assert sports[model]["seed_size"] == round_down(len(SPORTS), AUDIENCE_STEP) and "error" not in sports[model]
    report = enclave.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
    assert [a["audience_type"] for a in report] == ["sports"]
    assert [m["model_type"] for m in report[0]["models"]] == model_types(enclave.version)
    assert report[0]["seed_size"] == round_down(len(SPORTS), AUDIENCE_STEP)
    assert not any("error" in m for m in report[0]["models"])


def test_version_3_runs_what_version_2_runs(kvl, messages):
    """Version 3 places version 2's scripts, package, mounts and commands, so
    that the room runs of version 2 serve both."""
    v2, v3 = (compile_room(kvl, messages, stored_room(v, FEATURES)) for v in ("v2", "v3"))
    scripts = scripts_of(v2)
    assert scripts == scripts_of(v3) and scripts
    assert v2.static_content("zv_media_vud") == v3.static_content("zv_media_vud")
    assert v2.static_content("config.json") == v3.static_content("config.json")
    for script in scripts:
        node = script[:-len("_script.py")] if script.endswith(".py") else script[:-len("_script")]
        assert v3.image(node).command == v2.image(node).command and v3.mounts(node) == v2.mounts(node), node


# --- the package's entry points called directly, on the relevant users of
# version 7's room run: the overlap (of audiences whose rows repeat) and the
# insights without noise (exact), absolute values hidden, and the rule-based
# audiences with their refusals.

DIRECT = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import zv_media_vud.families.ab_media as zv
    tables, out, relevant = json.loads(sys.argv[2]), sys.argv[3], sys.argv[5]
    cases = json.loads(sys.argv[4])
    with zv.spark_session() as ss:
        zv.overlap_basic(audiences_path=tables["audiences"], matching_path=tables["matching"],
                         output_dir=out + "/overlap", temp_dir=out, add_noise=False, ss=ss)
        zv.overlap_statistics(output_dir=out + "/overlap", overlap_dir=out + "/overlap",
                              hide_absolute_values_from_insights=True)
        for hide in (False, True):
            os.makedirs(f"{out}/insights_{hide}")
            zv.compute_data_insights(
                output_dir=f"{out}/insights_{hide}", ss=ss, overlap_path=out + "/overlap/overlap.parquet",
                matching_path=tables["matching"], segments_path=tables["segments"], relevant_users_path=relevant,
                demographics_path=tables["demographics"], round_floats_to=zv.ROUND_FLOATS_TO,
                audience_rounding_factor=zv.rounding.AUDIENCE_ROUNDING,
                segment_rounding_factor=zv.rounding.SEGMENT_ROUNDING, add_noise=False, drop_na_segments=True,
                store_results_as_csv=hide, hide_absolute_values_from_insights=hide)
        for number, case in enumerate(cases):
            try:
                zv.create_audience_user_list(
                    requested_audience=zv.RequestedAudience(case), overlap_path=out + "/overlap/overlap.parquet",
                    demographics_path=tables["demographics"], segments_path=tables["segments"],
                    relevant_users_path=relevant, output_dir=f"{out}/rule_{number}", temp_dir=out, ss=ss)
            except zv.MediaVudError as error:
                with open(f"{out}/rule_{number}.error", "w") as f:
                    f.write(str(error) if error.safe else "unsafe")
""")

SEGMENT = {"operator": "contains_any_of", "attribute": "segments", "values": ["s_sport"]}
ALL_USERS = set(range(USERS))


def rule(filters=None, combine=None, source="ALL_PUBLISHER_USERS", boolean_op="and"):
    audience = {"kind": "rulebased", "id": "rb", "source_ref": source,
                "filters": {"boolean_op": boolean_op, "filters": filters} if filters else None,
                "combine": combine, "mutable": None}
    return {"target_ref": "rb", "audiences": [audience, SPORTS_AUDIENCE]}


def chain(depth, shared=True, cycle=False):
    """Rule-based audiences r1..r{depth} where each takes the one before as
    its source and, when `shared`, intersects with it too: a walk that does
    not remember the audiences it evaluated doubles its work at every level,
    and the plan of a frame used twice doubles too. Unshared, the chain is
    deeper than a plan is let grow. With `cycle`, r0 starts from the top
    one."""
    audiences = [{"kind": "rulebased", "id": "r0", "source_ref": f"r{depth}" if cycle else "ALL_PUBLISHER_USERS",
                  "filters": {"boolean_op": "and", "filters": [SEGMENT]}, "combine": None, "mutable": None}]
    audiences += [{"kind": "rulebased", "id": f"r{i}", "source_ref": f"r{i - 1}", "filters": None,
                   "combine": [{"operator": "intersect", "source_ref": f"r{i - 1}", "filters": None}] if shared
                   else None, "mutable": None} for i in range(1, depth + 1)]
    return {"target_ref": f"r{depth}", "audiences": audiences}


def genders(*wanted):
    """The relevant users whose (patterned) gender is one of `wanted`."""
    return {i for i in range(USERS) if (None if i % 7 == 0 else ("f" if i % 3 else "m")) in wanted}


RULES = [
    # The planted signal outside the advertiser's audience.
    (rule([SEGMENT], [{"operator": "diff", "source_ref": "sports", "filters": None}]), set(SIGNAL)),
    (rule([SEGMENT, {"operator": "contains_any_of", "attribute": "age", "values": ["18-24"]}]),
     {i for i in range(SIGNAL.stop) if i % 2}),
    (rule([SEGMENT, {"operator": "contains_any_of", "attribute": "age", "values": ["18-24"]}], boolean_op="or"),
     set(range(SIGNAL.stop)) | {i for i in ALL_USERS if i % 2}),
    (rule([{"operator": "contains_none_of", "attribute": "gender", "values": ["f"]}]), genders("m", None)),
    (rule([{"operator": "empty", "attribute": "gender"}]), genders(None)),
    (rule([{"operator": "not_empty", "attribute": "gender"}]), genders("f", "m")),
    (rule([{"operator": "contains_all_of", "attribute": "gender", "values": ["m"]}]), genders("m")),
    (rule([{"operator": "contains_none_of", "attribute": "segments", "values": ["s_sport"]}]),
     set(range(SIGNAL.stop, USERS))),
    (rule([{"operator": "contains_all_of", "attribute": "segments", "values": ["s_sport", "s_garden"]}]), set()),
    (rule(None, [{"operator": "intersect", "source_ref": "ALL_PUBLISHER_USERS", "filters": {
        "boolean_op": "and", "filters": [{"operator": "contains_any_of", "attribute": "segments",
                                          "values": ["s_garden"]}]}}], source="sports"), set()),
    (rule(None, [{"operator": "union", "source_ref": "ALL_PUBLISHER_USERS", "filters": {
        "boolean_op": "and", "filters": [{"operator": "contains_any_of", "attribute": "segments",
                                          "values": ["s_garden"]}]}}], source="sports"),
     set(SPORTS) | set(range(SIGNAL.stop, DESCRIBED))),
    # Refusals.
    (rule([{"operator": "contains_all_of", "attribute": "age", "values": ["18-24", "25-34"]}]),
     "The filter contains_all_of on age needs exactly one value"),
    (rule([{"operator": "contains_any_of", "attribute": "income", "values": ["x"]}]),
     "Unknown audience attribute 'income'"),
    (rule(None, [{"operator": "diff", "source_ref": "sports", "filters": None},
                 {"operator": "diff", "source_ref": "sports", "filters": None}]),
     "The audiences of a rule-based audience are combined with one operator, and a difference with one audience "
     "only"),
    (rule(None, source="nowhere"), "The requested audience needs the audience 'nowhere', which it does not define"),
    (chain(16), set(range(SIGNAL.stop))),
    (chain(40, shared=False), set(range(SIGNAL.stop))),
    (chain(3, cycle=True), "The audience definitions refer to each other in a cycle"),
    ({"target_ref": "lal", "audiences": [LOOKALIKE]},
     "A lookalike audience needs the users scored for its seed audience"),
]


@pytest.mark.parametrize("enclave", ["v7"], indirect=True)
def test_direct_calls_without_noise_hidden_values_and_rule_based_audiences(enclave, tmp_path):
    package = unpack(enclave.room.static_content("zv_media_vud"), tmp_path / "package")
    script = tmp_path / "direct.py"
    script.write_text(DIRECT)
    out = tmp_path / "out"
    out.mkdir()
    tables = {t: str(enclave.outputs[f"{t}_validation"] / "dataset.parquet")
              for t in ("audiences", "matching", "segments", "demographics")}
    # The advertiser's audiences with the rows of two of them twice: a
    # size is that of the distinct matching ids.
    audiences = pd.read_parquet(tables["audiences"])
    pd.concat([audiences, audiences[audiences.audience_type.isin(["sports", "cut150"])]]).to_parquet(
        tmp_path / "audiences.parquet", index=False)
    tables["audiences"] = str(tmp_path / "audiences.parquet")
    relevant = enclave.outputs["compute_relevant_users"] / "relevant_users.parquet"
    env = {k: v for k, v in __import__("os").environ.items() if not k.startswith("ZV_")}
    env["PYTHONPATH"] = PYTHONPATH
    done = run_script(script, [package, json.dumps(tables), out, json.dumps([r for r, _ in RULES]), relevant],
                      env=env, timeout=300, roots=(tmp_path,))
    assert done.returncode == 0, done.stderr[-3000:]
    rows = enclave.rows
    insights, overlaps = exact_figures(rows)
    # Without noise every figure is the true one.
    metadata = json.loads((out / "overlap" / "overlap.metadata.json").read_text())
    figures.check_exact(check_overlap(dict(metadata, audiences=metadata["statistics"], absolute_values_hidden=False),
                                      overlaps, hidden=False, min_overlap=MIN_OVERLAP, noise=False), "overlap")
    check_overlap(json.loads((out / "overlap" / "overlap_statistics.json").read_text()), overlaps, hidden=True,
                  min_overlap=MIN_OVERLAP, noise=False)
    for hide in (False, True):
        published = json.loads((out / f"insights_{hide}" / "insights.json").read_text())
        noise = check_insights(published, insights, hidden=hide, min_overlap=MIN_OVERLAP, min_value=MIN_VALUE,
                               audience_step=AUDIENCE_STEP, value_step=VALUE_STEP, digits=DIGITS, noise=False,
                               edges=False)
        figures.check_exact(noise["audience"] + noise["base"], f"insights, hidden {hide}")
    # The hidden insights as CSV: the rows of the JSON file.
    table = list(csv.reader(io.StringIO((out / "insights_True" / "insights.csv").read_text())))
    assert table[0] == ["audience_type", "dimension", "value", "share_in_audience", "share_in_base", "affinity"]
    assert table[1:] == [[a["audience_type"], r["dimension"], r["value"], str(r["share_in_audience"]),
                          str(r["share_in_base"]), str(r["affinity"])] for a in published["audiences"]
                         for r in a.get("insights", ())]
    for number, (_case, expected) in enumerate(RULES):
        if isinstance(expected, str):
            assert (out / f"rule_{number}.error").read_text() == expected, number
            continue
        made = pd.read_parquet(out / f"rule_{number}" / "users.parquet")
        assert sorted(made.user_id) == sorted(users(expected)), number
        assert json.loads((out / f"rule_{number}" / "users.metadata.json").read_text())["count"] == len(expected)
