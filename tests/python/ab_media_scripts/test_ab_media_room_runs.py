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
(sizes shown), on the generated uploads of ab_room_runs.py; versions 0 and 1
ingest the publisher's raw tables themselves, with the repeated rows of
their uploads. Every file a node publishes is compared with the reference
(enclave/reference/ab_media.py), which reads the uploaded leaves: the
ingestions and relevant users, the attributes, the overlap and its
statistics, the insights (every figure through the draw of its noise), the
user lists and their metadata, the scores' seeds and sizes, the lookalike
list, its statistics, the model evaluation and its report, the listings,
the triggers' copies, the retrievals and the estimates. The noise of the
overlap (computed twice on the same tables, fresh the second time) and the
insights, pooled over a run, follows the room's law (rounded Laplace noise
of its scale) and is independent across figures and runs. Nodes are run again with other parameters
where a request may carry them (a rule-based audience whose parts each
decide on one operator, with its estimates for both parties; requests of
user lists and estimates for another audience than the list was made for;
no uploaded audience list), and without an input to see their safe errors; the rooms of
the versions that place every text of the audience nodes also take the
requests generated like the uploads (ab_requests.py: every form an audience
request takes, each deciding its own part of the answer), as the request
compiler writes them, through the creations, triggers, estimates and
retrievals, published and not side by side. The guarded rooms,
with the switches the other way, are test_ab_media_switches.py."""
import csv
import dataclasses
import io
import json
import textwrap

import pandas as pd
import pytest

from ab_compile import LEGACY, compile_room, stored_room
from enclave import figures, strict_json
from enclave.figures import check_insights, check_overlap
from enclave.harness import PLATFORM_FILES, RoomEnclave, placed_contents, unpack
from enclave.reference import ab_media as reference
from enclave.validation import PYTHONPATH, validation_program
from validation_scripts.uploads import check_every_room_validation
from script_run import run_script
from .ab_room_runs import (AUDIENCE_STEP, DIGITS, GENERATE, LAL, LOOKALIKE, MIN_OVERLAP, MIN_VALUE, OTHER,
                           OVERLAP_DRAWS, PACKAGES, REL149, RULE, RULE_BASED, RUN, SPORTS_AUDIENCE, TIMER,
                           VALUE_STEP,
                           check_attributes, check_default_listing, check_ingestions, check_estimates_and_retrievals,
                           check_lookalike_lists, check_model_evaluation, check_noise, check_refused, check_sets_apart,
                           check_scoring, check_user_list, expected_config, insights_draws, listed,
                           overlap_draws, population, run_reading, run_room,
                           upload_rows, uploads, written)
from .test_ab_media_scripts import ALL, CALLS, scripts_of
from . import ab_requests
from .ab_room_runs import UNANSWERABLE, lines, listed_users, scoring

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
    e = run_room(kvl, messages, tmp_path_factory.mktemp(f"ab_{version}"), version, FEATURES,
                 upload_rows(legacy=version in LEGACY), ab_requests.room_parameters(kvl, messages, LISTED))
    # The overlap computed again on the same tables: its draws, fresh, are
    # pooled with the room's own (the noise's law needs LAW_DRAWS of them).
    e.again = {"compute_overlap": e.run("compute_overlap", name="compute_overlap_again")}
    return e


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
    # Every report and validated table the reference's, figure for figure.
    assert sorted(check_every_room_validation(enclave)) == sorted(n[:-len("_validation_report")] for n in reports)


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
    check_ingestions(enclave)
    check_attributes(enclave)
    if enclave.version in LEGACY:
        # A missing upload gives an empty output.
        done = enclave.run("ingest_segments", name="no_segments", without=("segments",))
        assert done.returncode == 0, done.stderr[-2000:]
        assert {p.name for p in written(enclave.outputs["no_segments"])} <= {TIMER}


def test_the_uploads_hold_every_set_apart(enclave):
    """Every two sets of users or ids that a count or a share could be over
    (of the publisher, and of "sports": its uploaded ids, its matched ids
    and its matched users among them) lie figures.SET_GAP or more apart, in
    the tables as the room reads them."""
    check_sets_apart(enclave.tables)
    # The lookalike's reach of the relevant users is not whole.
    assert len(reference.relevant_users(enclave.tables)) * LOOKALIKE["reach"] % 100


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
    assert enclave.json("get_audiences_for_publisher", "audiences.json") == reference.publisher_listing(
        LISTED, enclave.traits)
    assert enclave.json("get_audiences_for_advertiser", "audiences.json") == LISTED
    check_sparse_listings(enclave)
    # The user lists, and every retrieval and estimate of them.
    check_user_list(enclave, "create_audience_user_list", GENERATE)
    check_estimates_and_retrievals(enclave, hidden=False, listing=LISTED)


def check_sparse_listings(e):
    """Both listings of an uploaded list whose entries leave out what an
    entry may leave out (ab_requests.SPARSE_LISTING): the advertiser's the
    list whole, the publisher's its published entries; version 4's fails on
    the first entry without a status and names it."""
    sparse = ab_requests.SPARSE_LISTING
    done = e.run("get_audiences_for_advertiser", {"audiences.json": json.dumps(sparse)}, name="sparse_advertiser")
    assert done.returncode == 0, done.stderr[-2000:]
    assert e.json("sparse_advertiser", "audiences.json") == reference.advertiser_listing(sparse, None, None)
    done = e.run("get_audiences_for_publisher", {"audiences.json": json.dumps(sparse)}, name="sparse_publisher")
    try:
        expected = reference.publisher_listing(sparse, e.traits)
    except reference.Refused:
        first = next(a["id"] for a in sparse["audiences"] if "status" not in (a.get("mutable") or {}))
        assert done.returncode != 0 and not (e.outputs["sparse_publisher"] / "audiences.json").exists()
        assert done.stderr.strip().splitlines()[-1] == f'KeyError: \'The audience "{first}" has no "mutable"."status"\''
        return
    assert done.returncode == 0, done.stderr[-2000:]
    assert e.json("sparse_publisher", "audiences.json") == expected
    assert [a["id"] for a in expected["audiences"]] == ["s-1", "s-2", "s-7"]


# Requests for another audience than the user list was made for: (request,
# its generate payload, its lookalike payload). Most of the publisher's
# name a published audience, so that only the list's own audience refuses
# them; the last two an audience not published too, to which both refusals
# apply: the publisher is told it is not published.
OTHER_REQUESTS = [
    ("getAudienceUserListForAdvertiser", OTHER, None),
    ("estimateAudienceSizeForAdvertiser", OTHER, None),
    ("estimateAudienceSizeForPublisher", LAL, None),
    ("estimateAudienceSizeForAdvertiserLal", GENERATE, GENERATE),
    ("estimateAudienceSizeForPublisherLal", GENERATE, GENERATE),
    ("estimateAudienceSizeForPublisher", OTHER, None),
    ("estimateAudienceSizeForPublisherLal", GENERATE, OTHER),
]


def test_requests_with_other_parameters(enclave, kvl, messages):
    """A rule-based audience (the room allows them) gives exactly its users,
    and its estimates for either party its size rounded down; a retrieval
    or estimate of another audience than the user list was made for is a
    safe error. Every request as the request compiler writes it."""
    node, rule = ab_requests.compiled(kvl, messages, "runCreateAudienceUserList", RULE_BASED)
    done = enclave.run(node[len("run_"):], rule, name="rule_based")
    assert done.returncode == 0, done.stderr[-3000:]
    expected = check_user_list(enclave, "rule_based", RULE_BASED)
    # Its size lies half a step or more past a multiple of the step: its
    # estimate tells rounding down from rounding to the nearest or finer.
    assert len(expected) % AUDIENCE_STEP >= AUDIENCE_STEP / 2, len(expected)
    published = dict(LISTED, audiences=LISTED["audiences"] + [dict(RULE, mutable={"name": "Rule",
                                                                                  "status": "published"})])
    metadata = enclave.json("rule_based", "users.metadata.json")
    for side in ("Advertiser", "Publisher"):
        name = f"rule_based_estimate_for_{side}"
        node, sent = ab_requests.compiled(kvl, messages, f"estimateAudienceSizeFor{side}", RULE_BASED)
        done = run_reading(enclave, node, dict(sent, **{"audiences.json": json.dumps(published)}), name,
                           {"create_audience_user_list": "rule_based"})
        assert done.returncode == 0, done.stderr[-3000:]
        assert enclave.json(name, "audience_size.json") == reference.estimate(
            RULE_BASED, metadata, published, side == "Publisher", hidden=False), side
    reasons = set()
    for number, (tag, payload, lal) in enumerate(OTHER_REQUESTS):
        node, sent = ab_requests.compiled(kvl, messages, tag, payload, lal)
        name = f"other_{number}_{node}"
        done = enclave.run(node, sent, name=name)
        of_lal = lal is not None
        metadata = enclave.json("create_audience_user_list" + ("_lal" if of_lal else ""), "users.metadata.json")
        with pytest.raises(reference.Refused) as refused:
            reference.refuse_unanswerable(lal if of_lal else payload, metadata, LISTED, "Publisher" in tag)
        check_refused(enclave, name, done, UNANSWERABLE[str(refused.value)])
        reasons.add(str(refused.value))
    assert reasons == set(UNANSWERABLE)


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
    data = dict(uploads(rows, legacy=version in LEGACY), **ab_requests.room_parameters(kvl, messages, LISTED))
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
    """The overlap (and the overlap computed again on the same tables), its
    statistics and the insights, every figure against the reference, and
    the noise they drew, pooled: of the room's law, scale and signs,
    independent across figures and runs, and fresh in the run again."""
    done = enclave.again["compute_overlap"]
    assert done.returncode == 0, done.stderr[-3000:]
    draws = overlap_draws(enclave, hidden=False)
    again = overlap_draws(enclave, hidden=False, run="compute_overlap_again")
    figures.check_noise_fresh(*(figures.published_figures(enclave.json(run, "overlap.metadata.json")["statistics"])
                                for run in ("compute_overlap", "compute_overlap_again")), "compute_overlap")
    draws.update(again)
    # The advertiser audience on both sides of the minimum value size is
    # the guarded rooms' (their model evaluation is left out).
    # (Its few figures join the pool, which reads each against the bound;
    # that each kind of the insights' figures is noised, the guarded rooms
    # show on their many audiences, with every script these rooms place.)
    insights = insights_draws(enclave, hidden=False, edges=False)
    draws.update(insights)
    check_noise(draws, f"{enclave.version}: overlap and insights")
    check_default_listing(enclave, enclave.json("compute_overlap", "overlap.metadata.json"), hidden=False)
    lookalike = check_lookalike_lists(enclave)
    # The planted signal: the lookalike audience is of the users that carry
    # it (outside the seed audience), not of the others.
    carriers = population().signal_carriers()
    assert len(set(lookalike) & carriers) >= 0.85 * len(lookalike), sorted(lookalike)


def test_audience_user_lists_scores_and_lookalike_statistics(enclave, kvl, messages):
    check_user_list(enclave, "create_audience_user_list", GENERATE)
    # The training data: a row per relevant user (one of several
    # demographics rows, those with embeddings only among them).
    relevant = reference.relevant_users(enclave.tables)
    training = pd.read_parquet(enclave.outputs["prepare_user_data"] / "training_data.parquet")
    assert sorted(training.user_id) == sorted(relevant)
    # Its description, whole, against what the rules fix of the features,
    # and every value of every feature of every relevant user (of users of
    # two scopes, of one and of none).
    described = enclave.json("prepare_user_data", "training_data.json")
    reference.check_training_description(described, enclave.tables)
    reference.check_training_values(training, described, enclave.tables)
    scopes = {}
    for user, _ in enclave.tables.embeddings:
        scopes[user] = scopes.get(user, 0) + 1
    assert {scopes.get(u, 0) for u in relevant} == {0, 1, 2}
    # The check tells the average of a user's scopes from one scope's values.
    first = {}
    for (user, _), values in enclave.tables.embeddings.items():
        first.setdefault(user, values)
    one_scope = training.copy()
    named = "emb_0" in training.columns
    column = "emb_0" if named else next(c for c in training.columns if hasattr(training[c].iloc[0], "__len__")
                                        and c != "user_id")
    one_scope[column] = [(float(first[u][0]) if named else [float(v) for v in first[u]]) if scopes.get(u) == 2
                         else held for u, held in zip(training.user_id, training[column])]
    with pytest.raises(AssertionError):
        reference.check_training_values(one_scope, described, enclave.tables)
    score = check_scoring(enclave)
    # The statistics as their own request asks for them: the node it names
    # run with the parameter files it carries, and no other.
    node, files = ab_requests.compiled(kvl, messages, "getLookalikeAudienceStatistics", GENERATE)
    assert node == "get_lookalike_audience_statistics_id" and set(files) == {"generate_audience.json"}
    unsent = {d for _, d in enclave.room.mounts(node) if enclave.kind(d) == "Parameter" and d not in files}
    done = enclave.run(node, files, name="lookalike_statistics_request", without=unsent)
    assert done.returncode == 0, done.stderr[-2000:]
    assert enclave.json("lookalike_statistics_request", "lookalike_audience_statistics.json") == \
        enclave.json(node, "lookalike_audience_statistics.json")
    # The users with the signal outrank the relevant users outside the seed
    # audience without it.
    scored = pd.Series(score.scores)
    carriers = population().signal_carriers() & relevant
    rest = relevant - carriers - reference.Audiences(enclave.tables).users(GENERATE)
    signal, others = scored[sorted(carriers)], scored[sorted(rest)]
    assert (signal.to_numpy()[:, None] > others.to_numpy()[None, :]).mean() > 0.95


def test_model_evaluation_of_every_type_and_its_report(enclave):
    # Only "sports" has the minimum overlap in relevant users (the others'
    # users are undescribed, or too few: "rel149" one short).
    assert set(reference.evaluated_audiences(enclave.tables)) == {"sports"}
    overlap = reference.overlap(enclave.tables)[REL149][1]
    assert len(overlap & reference.relevant_users(enclave.tables)) == MIN_OVERLAP - 1 < len(overlap)
    check_model_evaluation(enclave)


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


# --- the package's entry points called directly, on the tables of version
# 7's room run: the overlap (of audiences whose rows repeat) and the
# insights without noise (exact), absolute values hidden, the rule-based
# audiences with their refusals, and the model evaluation of an audience at
# the minimum (with one model type: the room runs evaluate every type).

DIRECT = textwrap.dedent("""
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    import zv_media_vud.families.ab_media as zv
    tables, out, relevant, training = json.loads(sys.argv[2]), sys.argv[3], sys.argv[5], sys.argv[6]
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
        os.makedirs(f"{out}/evaluation")
        zv.score_users_for_model_evaluation(
            output_dir=f"{out}/evaluation", ss=ss, overlap_dir=out + "/threshold", training_data_dir_path=training,
            model_evaluation_config=zv.ModelEvaluationConfig(post_scope_merge=[zv.ModelEvaluationRocCurve()]),
            model_types=[zv.ModelType.LOGIT])
""")

SEGMENT = {"operator": "contains_any_of", "attribute": "segments", "values": ["s_sport"]}
# The users of a rule-based audience are the reference's.
THE_REFERENCE_USERS = None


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


YOUNG = {"operator": "contains_any_of", "attribute": "age", "values": ["18-24"]}
GARDEN = {"boolean_op": "and", "filters": [{"operator": "contains_any_of", "attribute": "segments",
                                            "values": ["s_garden"]}]}
RULES = [
    # The planted signal outside the advertiser's audience.
    (rule([SEGMENT], [{"operator": "diff", "source_ref": "sports", "filters": None}]), THE_REFERENCE_USERS),
    (rule([SEGMENT, YOUNG]), THE_REFERENCE_USERS),
    (rule([SEGMENT, YOUNG], boolean_op="or"), THE_REFERENCE_USERS),
    (rule([{"operator": "contains_none_of", "attribute": "gender", "values": ["f"]}]), THE_REFERENCE_USERS),
    (rule([{"operator": "empty", "attribute": "gender"}]), THE_REFERENCE_USERS),
    (rule([{"operator": "not_empty", "attribute": "gender"}]), THE_REFERENCE_USERS),
    (rule([{"operator": "contains_all_of", "attribute": "gender", "values": ["m"]}]), THE_REFERENCE_USERS),
    (rule([{"operator": "contains_none_of", "attribute": "segments", "values": ["s_sport"]}]), THE_REFERENCE_USERS),
    (rule([{"operator": "contains_all_of", "attribute": "segments", "values": ["s_sport", "s_garden"]}]), set()),
    (rule([{"operator": "contains_all_of", "attribute": "segments", "values": ["s_1", "s_2"]}]), THE_REFERENCE_USERS),
    (rule(None, [{"operator": "intersect", "source_ref": "ALL_PUBLISHER_USERS", "filters": GARDEN}],
          source="sports"), set()),
    (rule(None, [{"operator": "union", "source_ref": "ALL_PUBLISHER_USERS", "filters": GARDEN}], source="sports"),
     THE_REFERENCE_USERS),
    (rule([{"operator": "empty", "attribute": "segments"}]), THE_REFERENCE_USERS),
    (rule([{"operator": "not_empty", "attribute": "segments"}], source="sports"), THE_REFERENCE_USERS),
    # A condition without values keeps every user of its "contains_none_of".
    (rule([{"operator": "contains_none_of", "attribute": "gender", "values": []}]), THE_REFERENCE_USERS),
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
    (chain(16), THE_REFERENCE_USERS),
    (chain(40, shared=False), THE_REFERENCE_USERS),
    (chain(3, cycle=True), "The audience definitions refer to each other in a cycle"),
    ({"target_ref": "lal", "audiences": [LOOKALIKE]},
     "A lookalike audience needs the users scored for its seed audience"),
]
REL150 = "rel150"


@pytest.mark.parametrize("enclave", ["v7"], indirect=True)
def test_direct_calls_without_noise_hidden_values_and_rule_based_audiences(enclave, tmp_path):
    package = unpack(enclave.room.static_content("zv_media_vud"), tmp_path / "package")
    script = tmp_path / "direct.py"
    script.write_text(DIRECT)
    out = tmp_path / "out"
    out.mkdir()
    tables = {t: str(enclave.outputs[f"{t}_validation"] / "dataset.parquet")
              for t in ("audiences", "matching", "segments", "demographics")}
    # The advertiser's audiences (but the most of those that only give the
    # noise its draws: without noise, 70 of them, more than the overlap
    # counts in its first pass) with the rows of two of them twice (a size
    # is that of the distinct matching ids), and "rel150": the relevant
    # users of "rel149" and one more, all with segments.
    dropped = {t for t in OVERLAP_DRAWS if t >= "o070"}
    audiences = pd.read_parquet(tables["audiences"])
    audiences = audiences[~audiences.audience_type.isin(dropped)]
    reference_tables = enclave.tables
    reference_tables = dataclasses.replace(reference_tables, audiences=[
        r for r in reference_tables.audiences if r[1] not in dropped])
    relevant_users = reference.relevant_users(reference_tables)
    held = reference.segments_of(reference_tables)
    rel149 = reference.overlap(reference_tables)[REL149][1] & relevant_users
    more = sorted(u for u in relevant_users & set(held) if u not in rel149)[0]
    first = dict(reversed(reference_tables.matching))
    added = [(first[u], REL150) for u in sorted(rel149 | {more})]
    pd.concat([audiences, audiences[audiences.audience_type.isin(["sports", "cut150"])],
               pd.DataFrame(added, columns=["matching_id", "audience_type"])]).to_parquet(
        tmp_path / "audiences.parquet", index=False)
    reference_tables = dataclasses.replace(reference_tables, audiences=reference_tables.audiences + added)
    # The overlap of the model evaluation at its minimum: "rel149" and
    # "rel150" alone.
    (tmp_path / "out" / "threshold").mkdir()
    at_minimum = [(u, t) for u, t in reference.overlap_pairs(reference_tables) if t in (REL149, REL150)]
    pd.DataFrame(at_minimum, columns=["user_id", "audience_type"]).to_parquet(
        tmp_path / "out" / "threshold" / "overlap.parquet", index=False)
    tables["audiences"] = str(tmp_path / "audiences.parquet")
    relevant = enclave.outputs["compute_relevant_users"] / "relevant_users.parquet"
    env = {k: v for k, v in __import__("os").environ.items() if not k.startswith("ZV_")}
    env["PYTHONPATH"] = PYTHONPATH
    done = run_script(script, [package, json.dumps(tables), out, json.dumps([r for r, _ in RULES]), relevant,
                               enclave.outputs["prepare_user_data"]], env=env, timeout=300, roots=(tmp_path,))
    assert done.returncode == 0, done.stderr[-3000:]
    insights, overlaps = reference.insight_counts(reference_tables), reference.overlap_sizes(reference_tables)
    # Without noise every figure is the true one.
    metadata = strict_json.loads((out / "overlap" / "overlap.metadata.json").read_text())
    figures.check_exact(check_overlap(dict(metadata, audiences=metadata["statistics"], absolute_values_hidden=False),
                                      overlaps, hidden=False, min_overlap=MIN_OVERLAP, noise=False), "overlap")
    check_overlap(strict_json.loads((out / "overlap" / "overlap_statistics.json").read_text()), overlaps, hidden=True,
                  min_overlap=MIN_OVERLAP, noise=False)
    assert insights[2][REL150][0] == MIN_OVERLAP
    for hide in (False, True):
        published = strict_json.loads((out / f"insights_{hide}" / "insights.json").read_text())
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
    audiences_of = reference.Audiences(reference_tables)
    for number, (case, expected) in enumerate(RULES):
        if isinstance(expected, str):
            assert (out / f"rule_{number}.error").read_text() == expected, number
            with pytest.raises(reference.Refused):
                audiences_of.users(case)
            continue
        found = audiences_of.users(case)
        assert expected is THE_REFERENCE_USERS or found == expected, number
        made = pd.read_parquet(out / f"rule_{number}" / "users.parquet")
        assert sorted(made.user_id) == sorted(found), number
        assert strict_json.loads((out / f"rule_{number}" / "users.metadata.json").read_text()) == \
            reference.user_list_metadata(case, found, len(relevant_users)), number
    # The model evaluation at the minimum: "rel150" evaluated, "rel149" not.
    evaluations = strict_json.loads((out / "evaluation" / "model_evaluation.json").read_text())["evaluations"]
    expected = {t: n for t, n in reference.evaluated_audiences(reference_tables).items() if t in (REL149, REL150)}
    assert REL150 in expected and REL149 not in expected
    assert {e["audience_type"]: e["seed_size"] for e in evaluations} == expected
    assert [e["model_type"] for e in evaluations] == ["LOGIT"] * len(expected)
    for entry in evaluations:
        reference.check_evaluation(entry)


# --- the requests generated like the uploads (ab_requests.py), sent as the
# request compiler writes them through the room's own nodes. They run in
# the versions whose rooms together place every script text of those nodes
# (the archives differ in their release module only).

GENERATED_IN = ["v0", "v2", "v7"]
REQUEST_NODES = ("create_audience_user_list", "estimate_audience_size_for", "get_audience_user_list_for")
REACH = "The reach of a lookalike audience must be a percentage from 0 to 100"


def test_the_generated_requests_run_where_every_text_of_their_nodes_is_placed(kvl, messages):
    def placed(room):
        return {(n, p, room.content(d)) for n in room.containers() if n.startswith(REQUEST_NODES)
                for p, d in room.mounts(n) if p.endswith(".py")}

    texts = {v: placed(compile_room(kvl, messages, stored_room(v, FEATURES))) for v in RUN}
    assert set().union(*(texts[v] for v in GENERATED_IN)) == set().union(*texts.values())


# The estimates and retrievals of the generated audiences: (request, of the
# lookalike audience, listing: LISTINGS).
ACTIVATIONS = [
    ("estimateAudienceSizeForPublisher", False, "rule"), ("estimateAudienceSizeForPublisher", False, "lal"),
    ("estimateAudienceSizeForAdvertiser", False, "lal"), ("getAudienceUserListForPublisher", False, "rule"),
    ("getAudienceUserListForPublisher", False, "lal"), ("getAudienceUserListForAdvertiser", False, "lal"),
    ("estimateAudienceSizeForPublisherLal", True, "rule"), ("estimateAudienceSizeForPublisherLal", True, "lal"),
    ("estimateAudienceSizeForAdvertiserLal", True, "rule"), ("getAudienceUserListForPublisherLal", True, "lal"),
    ("getAudienceUserListForAdvertiserLal", True, "rule"),
    ("estimateAudienceSizeForPublisher", False, "pruned"), ("getAudienceUserListForPublisherLal", True, "pruned"),
    ("estimateAudienceSizeForPublisherLal", True, "no status"),
    ("getAudienceUserListForPublisher", False, "other definition"),
    ("estimateAudienceSizeForAdvertiserLal", True, "other definition"),
    # Published as an intermediate step: through every publisher node.
    ("estimateAudienceSizeForPublisher", False, "intermediate"), ("estimateAudienceSizeForPublisherLal", True,
                                                                   "intermediate"),
    ("getAudienceUserListForPublisher", False, "intermediate"), ("getAudienceUserListForPublisherLal", True,
                                                                  "intermediate"),
    # Listed twice, published and ready, in both orders.
    ("estimateAudienceSizeForPublisher", False, "ready, published"),
    ("estimateAudienceSizeForPublisherLal", True, "ready, published"),
    ("estimateAudienceSizeForPublisher", False, "published, ready"),
    ("estimateAudienceSizeForPublisherLal", True, "published, ready"),
]
# The listings of the generated audiences: (the rule-based audience's
# statuses, the lookalike one's, each listed once a status, the form of
# their entries, ab_requests.LISTED_AS). "rule" lists the rule-based
# audience published and the lookalike one published as an intermediate
# step, "lal" the lookalike one published and the rule-based one only
# ready, "intermediate" both published as an intermediate step; "ready,
# published" and "published, ready" list each twice, in that order of
# statuses; the others list both published, in the forms that tell a
# definition from an id and a status from none.
INTERMEDIATE = "published_as_intermediate"
LISTINGS = {"rule": (("published",), (INTERMEDIATE,), "whole"), "lal": (("ready",), ("published",), "whole"),
            "intermediate": ((INTERMEDIATE,), (INTERMEDIATE,), "whole"),
            **{", ".join(order): (order, order, "whole") for order in (("ready", "published"), ("published", "ready"))},
            **{form: (("published",), ("published",), form) for form in ab_requests.LISTED_AS[1:]}}
# Of the publisher, which listings answer.
PUBLISHER_ANSWERS = {"rule": {False}, "lal": {True}, "intermediate": set(), "ready, published": {False, True},
                     "published, ready": {False, True}, "pruned": {False, True}, "no status": set(),
                     "other definition": set()}


@pytest.mark.parametrize("enclave", GENERATED_IN, indirect=True)
def test_generated_requests_of_every_form(enclave, kvl, messages):
    """The rule-based audience of every filter, joining, combination and
    source, and the lookalike audience of every reach and seed switch, each
    form deciding its own part of the answer (any one changed changes it):
    created through the compiled trigger requests, then estimated and
    retrieved for both parties, listed in every form an entry may take,
    published and not side by side, each answer the reference's; every
    refusal of a definition through the creations (of these versions
    together); a reach above 100
    refused by the room, one that is not whole by the request compiler;
    in version 7 a lookalike audience of a rule-based seed."""
    e = enclave
    node, rule = ab_requests.compiled(kvl, messages, "runCreateAudienceUserList", ab_requests.generated_payload())
    assert node == "run_create_audience_user_list"
    done = e.run("create_audience_user_list", rule, name="generated")
    assert done.returncode == 0, done.stderr[-3000:]
    sent = json.loads(rule["generate_audience.json"])
    ab_requests.decisive(reference.Audiences(e.tables), sent)
    check_user_list(e, "generated", sent)
    # The users with texts of blanks decide the parts that test for a value.
    check_blank_parts(e.tables)
    done = run_reading(e, node, rule, "generated_trigger", {"create_audience_user_list": "generated"})
    assert done.returncode == 0, done.stderr[-3000:]
    assert written(e.outputs["generated_trigger"] / "create_audience_user_list") == written(e.outputs["generated"])

    node, lal = ab_requests.compiled(kvl, messages, "runCreateAudienceUserListLal", GENERATE,
                                     ab_requests.generated_lal_payload(e.tables))
    assert node == "run_create_audience_user_list_lal" and json.loads(lal["generate_audience.json"]) == GENERATE
    done = e.run("create_audience_user_list_lal", lal, name="generated_lal")
    assert done.returncode == 0, done.stderr[-3000:]
    sent_lal = json.loads(lal["lal_audience.json"])
    relevant = len(reference.relevant_users(e.tables))
    assert all(relevant * a["reach"] % 100 for a in sent_lal["audiences"] if a["kind"] == "lookalike"
               and 0 < a["reach"] < 100)
    score = scoring(e)
    ab_requests.decisive(reference.Audiences(e.tables, score), sent_lal)
    check_user_list(e, "generated_lal", sent_lal, score)

    listings = {name: ab_requests.listing_of(LISTED, [(sent, s) for s in rule_statuses] +
                                             [(sent_lal, s) for s in lal_statuses], form)
                for name, (rule_statuses, lal_statuses, form) in LISTINGS.items()}
    answered = {name: set() for name in LISTINGS}
    for number, (tag, of_lal, listed_as) in enumerate(ACTIVATIONS):
        payload, creation, made = (sent_lal, "create_audience_user_list_lal", "generated_lal") if of_lal else (
            sent, "create_audience_user_list", "generated")
        node, sent_parameters = ab_requests.compiled(kvl, messages, tag, GENERATE if of_lal else sent,
                                                     sent_lal if of_lal else None)
        name, listing = f"generated_{number}", listings[listed_as]
        done = run_reading(e, node, dict(sent_parameters, **{"audiences.json": json.dumps(listing)}), name,
                           {creation: made})
        metadata, publisher = e.json(made, "users.metadata.json"), "Publisher" in tag
        try:
            if tag.startswith("estimate"):
                expected = reference.estimate(payload, metadata, listing, publisher, hidden=False)
            else:
                expected = reference.retrieval(payload, metadata, set(listed_users(e, made)), listing, publisher)
        except reference.Refused as refused:
            check_refused(e, name, done, UNANSWERABLE[str(refused)])
            continue
        if publisher:
            answered[listed_as].add(of_lal)
        assert done.returncode == 0, (tag, listed_as, done.stderr[-3000:])
        if tag.startswith("estimate"):
            assert e.json(name, "audience_size.json") == expected, (tag, listed_as)
        else:
            assert lines(e, name) == expected, (tag, listed_as)
    # Each listing's form decides whether the publisher is answered.
    assert answered == PUBLISHER_ANSWERS

    # The definitions the rooms refuse, as the request compiler writes them,
    # through the creations: each in one of the versions, in turn.
    for number, (what, of_lal, payload, error) in enumerate(ab_requests.REFUSALS):
        if GENERATED_IN[number % len(GENERATED_IN)] != e.version:
            continue
        node, files = ab_requests.compiled(kvl, messages, "runCreateAudienceUserList" + ("Lal" if of_lal else ""),
                                           GENERATE if of_lal else payload, payload if of_lal else None)
        name = f"generated_refused_{number}"
        check_refused(e, name, e.run(node[len("run_"):], files, name=name), error)
        with pytest.raises(reference.Refused):
            reference.Audiences(e.tables, score if of_lal else None).users(json.loads(
                files["lal_audience.json" if of_lal else "generate_audience.json"]))

    # A reach above 100: written by the request compiler, refused by the
    # room; one that is not whole: refused by the request compiler.
    beyond = {"target_ref": "l-150", "audiences": [ab_requests.lookalike("l-150", 150, True)]}
    node, refused = ab_requests.compiled(kvl, messages, "runCreateAudienceUserListLal", GENERATE, beyond)
    check_refused(e, "generated_reach", e.run("create_audience_user_list_lal", refused, name="generated_reach"), REACH)
    with pytest.raises(reference.Refused):
        reference.Audiences(e.tables, score).users(json.loads(refused["lal_audience.json"]))
    with pytest.raises(OSError, match="invalid type: floating point `12.5`, expected u32"):
        ab_requests.compiled(kvl, messages, "runCreateAudienceUserListLal", GENERATE,
                             {"target_ref": "l", "audiences": [ab_requests.lookalike("l", 12.5, True)]})
    if e.version == GENERATED_IN[-1]:
        check_rule_based_seed(e, kvl, messages)


def check_rule_based_seed(e, kvl, messages):
    """A lookalike audience of a rule-based seed (ab_requests.RULE_SEED):
    the seed's user list made, scored (its seeds, its lookalike
    statistics), and the lookalike list of its scores, each against the
    reference, as the request compiler writes the requests (the scoring
    of every version is one text: one version runs it)."""
    node, files = ab_requests.compiled(kvl, messages, "runCreateAudienceUserListLal", ab_requests.RULE_SEED,
                                       ab_requests.RULE_SEED_LAL)
    done = e.run("create_audience_user_list", files, name="rule_seed")
    assert done.returncode == 0, done.stderr[-3000:]
    seed = json.loads(files["generate_audience.json"])
    seed_users = check_user_list(e, "rule_seed", seed) & reference.relevant_users(e.tables)
    done = run_reading(e, "score_users", files, "rule_seed_scores", {"create_audience_user_list": "rule_seed"})
    assert done.returncode == 0, done.stderr[-3000:]
    assert set(pd.read_parquet(e.outputs["rule_seed_scores"] / "seed_users.parquet").user_id) == seed_users
    scored = pd.read_parquet(e.outputs["rule_seed_scores"] / "scored_users.parquet")
    score = reference.Scoring(seed=seed, scores=dict(zip(scored.user_id, scored.score)))
    assert sorted(score.scores) == sorted(reference.relevant_users(e.tables))
    (evaluation,) = e.json("rule_seed_scores", "model_evaluation.json")["evaluations"]
    for node, name in (("get_lookalike_audience_statistics_id", "rule_seed_statistics"),
                       ("create_audience_user_list_lal", "rule_seed_lal")):
        done = run_reading(e, node, files, name, {"score_users": "rule_seed_scores"})
        assert done.returncode == 0, (node, done.stderr[-3000:])
    reference.check_lookalike_statistics(e.json("rule_seed_statistics", "lookalike_audience_statistics.json"),
                                         seed["target_ref"], seed_users, len(reference.relevant_users(e.tables)),
                                         score.scores, evaluation["auc"])
    made = check_user_list(e, "rule_seed_lal", json.loads(files["lal_audience.json"]), score)
    assert made and not made & seed_users


# The parts whose answer a text of blanks decides: the filter's attribute,
# whether its users of blanks pass (a value that is not the empty text).
BLANK_PARTS = {"gender-empty": ("gender", False), "gender-not-empty": ("gender", True),
               "gender-none": ("gender", True), "age-empty": ("age", False), "age-not-empty": ("age", True),
               "age-none": ("age", True), "segments-empty": ("segments", False),
               "segments-not-empty": ("segments", True), "segments-none": ("segments", True),
               "age-empty-given-values": ("age", False)}


def check_blank_parts(tables):
    """Each part of BLANK_PARTS holds users whose value is a text of blanks
    (of segments: only such texts), and they pass its filter as a value does,
    so that a room that took them for no value answers otherwise."""
    audiences = reference.Audiences(tables)
    filters_of = {part: filters for part, _, _, filters in ab_requests.PARTS}
    for part, (attribute, passes) in BLANK_PARTS.items():
        blank = ab_requests.blank_users(tables, attribute) & audiences.overlap["g-" + part][1]
        assert blank, part
        kept = {u for u in blank if all(audiences.condition(c)(u) for c in filters_of[part]["filters"])}
        assert kept == (blank if passes else set()), part
