"""Compiled media insights rooms of every compute version run node after
node as the enclave runs them: every container node of the room (the
audiences' validation pipeline, ingestion, the computations, the audience
lists, the reports and the debug copies), each from the room's own node
bytes (scripts, package archive, configuration file) with the room's
mounts and command, on the planted uploads of planted_rooms.py, with every
switch on and the absolute values shown. Versions 0 to 3 keep SQLite
databases; versions 4 and 5 keep Parquet tables in the shared Spark
session and validate the audiences with the driver that writes Parquet.

Every figure the rooms publish is read back to the true counts of the
uploads: the minimum overlap and the minimum value size from audiences and
values planted on both sides of them, the shares and affinities to the
digits the rooms write, the noise by its scale and signs, drawn anew when
the overlap and the insights are computed once more on the same tables;
every table and list of users is exactly the users it is due, each once
(users with two matching ids, with embeddings and no segments, with two
demographics rows), and a lookalike list exactly as long as its reach
gives.
"""
import concurrent.futures
import json
import math
import os
import textwrap

import pandas as pd
import pytest

import mi_compile as c
import mi_rooms
from enclave import figures
from enclave.harness import PLATFORM_FILES, RoomEnclave, unpack
from enclave.planted import first_rows
from enclave.validation import PYTHONPATH, validation_program
from script_run import run_script

from .planted_rooms import (MIN_OVERLAP, REACH, SECOND_ROW, SIGNAL, SQLITE, UNMATCHED, USERS, VERSIONS,
                            audience_rows, audience_users, check_lookalike_lists, check_published_insights, leaves,
                            listed, lookalike_size, matched_users, relevant_users, table,
                            trained_audiences, true_figures, upload_rows)

SPREAD = "enclave"  # the test workers take the tests of each version together
RUN_SECONDS = 120  # rough time of the longest unit of work here (the workers start it early)

FEATURES = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
            "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
# The script containers of each version: version 2 adds the advertiser's
# download, version 3 the separate scoring for the model evaluation.
SCRIPTS = {"v0": 17, "v1": 17, "v2": 18, "v3": 19, "v4": 19, "v5": 19}
# The models of the model-quality report: XGB alone before version 3.
MODELS = {v: ["XGB"] if v < "v3" else ["XGB", "LOGIT", "KNN"] for v in SCRIPTS}
# The versions whose insights are computed twice, to see their noise drawn
# anew: versions 1 and 4 place the scripts and the package of versions 2
# and 5 but for the release (test_versions_that_place_another_versions_scripts).
INSIGHTS_AGAIN = {"v0", "v2", "v3", "v5"}


def wanted(audience_type, activation_type, reach=None):
    return {"audience_type": audience_type, "activation_type": activation_type, "reach": reach}


RETARGET = wanted("sports", "retarget")
EXCLUDED = wanted("sports", "exclusion_targeting")
LOOKALIKE = wanted("sports", "lookalike", REACH)


def activated(version):
    """What the advertiser activated: "sports" for retargeting and a
    lookalike audience (published, but by version 1, which lists the users
    of an audience that is not published); unpublished, "at150" for a
    lookalike audience of another reach and for exclusion targeting, and
    "at149" for retargeting; from version 3 also the exclusion of
    "sports"."""
    published = version != "v1"
    entries = [
        {"audience_type": "sports", "activation_type": "retarget", "is_published": published},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": published, "reach": REACH},
        {"audience_type": "at150", "activation_type": "lookalike", "is_published": False, "reach": 15},
        {"audience_type": "at149", "activation_type": "retarget", "is_published": False},
        {"audience_type": "at150", "activation_type": "exclusion_targeting", "is_published": False},
    ]
    if version >= "v3":
        entries.append({"audience_type": "sports", "activation_type": "exclusion_targeting", "is_published": True})
    return {"advertiser_manifest_hash": "h1", "activated_audiences": entries}


def compiled(kvl, messages, version):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, FEATURES))))


@pytest.fixture(scope="module", params=VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"mi_{version}")
    data = dict(leaves(), **{"activated_audiences.json": json.dumps(activated(version)),
                             "requested_audience.json": json.dumps(RETARGET)})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.version = version
    e.run_all(room.containers())
    # The noise once more, on the same tables: the overlap's, and the
    # insights' where the version places texts of its own.
    again = {"overlap_again": "overlap_basic"}
    if version in INSIGHTS_AGAIN:
        again["insights_again"] = "compute_insights"
    asked = {"lookalike_list": ("get_audience_user_list", LOOKALIKE),
             "not_activated": ("get_audience_user_list", wanted("at150", "retarget")),
             "unpublished_retarget": ("get_audience_user_list", wanted("at149", "retarget")),
             "unpublished_exclusion": ("get_audience_user_list", wanted("at150", "exclusion_targeting")),
             "unpublished_lookalike": ("get_audience_user_list", wanted("at150", "lookalike", 15))}
    if version >= "v2":
        asked["advertiser_default"] = ("get_audience_user_list_for_advertiser", wanted("at150", "retarget"))
    if version >= "v3":
        asked.update(excluded_list=("get_audience_user_list", EXCLUDED),
                     excluded_list_for_advertiser=("get_audience_user_list_for_advertiser", EXCLUDED))
    # Side by side (the runs in the test process's Spark session take turns).
    runs = {name: (node, None) for name, node in again.items()}
    runs.update({name: (node, {"requested_audience.json": json.dumps(audience)})
                 for name, (node, audience) in asked.items()})
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        done = dict(zip(runs, pool.map(lambda name: e.run(runs[name][0], runs[name][1], name=name), runs)))
    for name in again:
        assert done[name].returncode == 0, done[name].stderr
    e.asked = {name: done[name] for name in asked}
    return e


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


def test_the_configuration_is_that_of_the_rooms_features(enclave):
    assert enclave.room.content("lm_vud_config.json") == c.room_config(
        enclave.version, FEATURES, mi_rooms.compute(enclave.version)["modelEvaluation"])


def test_validation_and_ingestion(enclave):
    report = enclave.json("audiences_validation_report", "validation-report.json")
    assert report["report"]["outcome"] == "PASSED"
    assert enclave.json("audiences_validation", "validation-report.json") == report
    # The validated table is the upload's rows, every one of them valid.
    uploaded = sorted(audience_rows())
    if enclave.version in SQLITE:
        text = (enclave.outputs["audiences_validation"] / "dataset.csv").read_text()
        assert sorted(tuple(line.split(",")) for line in text.splitlines()) == uploaded
    else:
        validated = pd.read_parquet(enclave.outputs["audiences_validation"] / "dataset.parquet")
        assert list(validated.columns) == ["matching_id", "audience_type"]
        assert sorted(tuple(row) for row in validated.itertuples(index=False)) == uploaded
    rows = upload_rows()
    first = {user: (age, gender) for user, age, gender in first_rows(rows["demographics"])}
    assert len(first) < len(rows["demographics"])  # users with two rows
    expected = {"matching": (["user_id", "matching_id"], len(set(rows["matching"]))),
                "demographics": (["user_id", "age", "gender"], len(first)),
                "embeddings": (["user_id", "scope", "e0", "e1"], len(rows["embeddings"])),
                "audiences": (["matching_id", "audience_type"], len(uploaded)),
                "segments": (["user_id", "segment"], len(set(rows["segments"])))}
    for name, (columns, count) in expected.items():
        frame = table(enclave, "ingest_" + name, name)
        assert (list(frame.columns), len(frame)) == (columns, count), name
    # Each user's first demographics row, a missing gender kept missing.
    demographics = table(enclave, "ingest_demographics", "demographics")
    assert {u: (a, None if pd.isna(g) else g) for u, a, g in demographics.itertuples(index=False)} == first
    assert table(enclave, "ingest_embeddings", "embeddings")["e0"].dtype == float
    # An empty segment is kept as a missing one.
    segments = table(enclave, "ingest_segments", "segments")
    assert segments.segment.isna().sum() == sum(1 for _, s in rows["segments"] if not s) == USERS // 10
    assert set(table(enclave, "ingest_matching", "matching").user_id) == set(matched_users())
    # The users with segments or embeddings (those with embeddings alone
    # too), each once.
    relevant = table(enclave, "compute_relevant_users", "relevant_users")
    assert list(relevant.columns) == ["user_id"] and sorted(relevant.user_id) == sorted(relevant_users())
    copied = enclave.json("ingest_audiences_report", "report.json")
    assert copied == enclave.json("ingest_audiences", "report.json")
    ids = {}
    for matching_id, audience_type in audience_rows():
        ids.setdefault(audience_type, set()).add(matching_id)
    assert copied["audiences"] == [{"audience_type": t, "num_matching_ids": len(m)} for t, m in sorted(ids.items())]


def test_the_overlap_its_minimum_and_its_noise(enclave):
    """The overlap table holds every audience's matched users, each once
    (a user with two of its ids too); its statistics, those of both runs
    of overlap_basic on the same tables, show the audiences from their true
    overlap of users of 150 on ("at149" has 150 ids of 149 users), with
    noised sizes of the scale the rooms give, of both signs, drawn anew by
    the second run, and the shares of those sizes."""
    overlap = table(enclave, "overlap_basic", "overlap")
    types = {t for _, t in audience_rows()}
    assert {t: sorted(overlap[overlap.audience_type == t].user_id) for t in types} == {
        t: audience_users(t) for t in types}
    assert len(overlap) == sum(len(audience_users(t)) for t in types)
    _, overlaps = true_figures()
    assert (overlaps["at150"][1], overlaps["at149"]) == (MIN_OVERLAP, (MIN_OVERLAP, MIN_OVERLAP - 1))
    # More users of "sports" with two of its ids than its noise could hide.
    assert overlaps["sports"][0] - UNMATCHED - overlaps["sports"][1] > figures.NOISE_BOUND
    statistics = enclave.json("overlap_basic", "overlap.json")
    assert enclave.json("compute_overlap_statistics", "overlap.json") == statistics
    runs = {run: enclave.json(run, "overlap.json") for run in ("overlap_basic", "overlap_again")}
    draws, sizes = [], {"audience_size": [], "overlap_size": []}
    for published in runs.values():
        draws += figures.check_overlap(published, overlaps, hidden=False, min_overlap=MIN_OVERLAP)
        for (audience_type, field), count in figures.published_figures(published["audiences"]).items():
            if field in sizes:
                sizes[field].append(count - overlaps[audience_type][field == "overlap_size"])
    for field, found in sizes.items():  # each size noised, both ways
        figures.check_noised(found, f"overlap, {field}")
        figures.check_noise_signs(found, f"overlap, {field}")
    figures.check_noise_scale(draws, "overlap")
    figures.check_noise_fresh(*(figures.published_figures(p["audiences"]) for p in runs.values()), "overlap")


def test_the_insights_their_minimums_digits_and_noise(enclave):
    """Every figure of the insights against the true counts of the uploads:
    "at150" shown and "at149" too small; a value shown from the version's
    minimum value size on (noised count), the edges planted around it
    mostly on their side; the sizes and counts shown, the shares and
    affinities exactly those of the noised counts to 3 digits; the noise
    of the scale the rooms give, drawn anew when they are computed once
    more on the same tables (INSIGHTS_AGAIN). No user without segments counts (those with
    embeddings or demographics alone), and of a user with two demographics
    rows the first."""
    twice = enclave.version in INSIGHTS_AGAIN
    check_published_insights(enclave, hidden=False, runs=("compute_insights",) + (("insights_again",) if twice else ()))
    published = enclave.json("compute_insights", "insights.json")
    if twice:
        again = enclave.json("insights_again", "insights.json")
        figures.check_noise_fresh(figures.published_figures(published["audiences"]),
                                  figures.published_figures(again["audiences"]), "insights")
    audiences = {a["audience_type"]: a for a in published["audiences"]}
    assert audiences["at149"] == {"audience_type": "at149", "too_small": True}
    rows = {(r["dimension"], r["value"]): r for r in audiences["sports"]["insights"]}
    assert ("segment", "s_garden") not in rows and ("segment", "s_rare") not in rows  # none, and too few
    assert {"age", "gender", "segment"} == {dimension for dimension, _ in rows}
    assert ("age", SECOND_ROW[0]) not in rows  # only in second rows
    # Every user of the audience has the pattern's segment, three in four of
    # all users (affinity 4/3). The noise of the four counts moves the shares
    # by a few users: bounds that their noise misses with a chance below
    # figures.FALSE_FAILURE for the six rooms (those of 0.95, 0.05 and 1.25
    # it missed once in about 800).
    sport = rows[("segment", "s_sport")]
    assert sport["share_in_audience"] > 0.88 and abs(sport["share_in_base"] - 0.75) < 0.06 and sport["affinity"] > 1.12
    assert not (enclave.outputs["compute_insights"] / "db.db").exists()


def test_lookalike_models_score_the_planted_signal(enclave):
    """Each audience with seeds is scored on every other relevant user; the
    "sports" model scores the users with its pattern above the rest; the
    model evaluation and its report give every model of the version."""
    scored = table(enclave, "score_users", "scored_users")
    scoring = trained_audiences()
    assert sorted(scoring) == ["at149", "at150", "sports"]
    for audience_type, users in scoring.items():
        assert sorted(scored[scored.audience_type == audience_type].user_id) == sorted(users), audience_type
    assert set(scored.audience_type) == set(scoring)
    scores = scored[scored.audience_type == "sports"].set_index("user_id").score
    signal, rest = scores[[f"u{i}" for i in SIGNAL]], scores[[f"u{i}" for i in range(SIGNAL.stop, USERS)]]
    assert signal.mean() > rest.mean() + 0.5
    evaluated = "score_users" if enclave.version < "v3" else "score_users_for_model_evaluation"
    evaluations = enclave.json(evaluated, "model_evaluation.json")["evaluations"]
    sports = {e["model_type"]: e for e in evaluations if e["audience_type"] == "sports"}
    assert list(sports) == MODELS[enclave.version]
    for evaluation in sports.values():
        curve = evaluation["roc_curve"]
        assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0] and evaluation["auc"] > 0.6, evaluation
    if enclave.version >= "v3":
        assert not {"scored_users.parquet", "scored_users.db"} & {
            p.name for p in enclave.outputs["score_users_for_model_evaluation"].iterdir()}
    reports = enclave.json("retrieve_model_quality_report", "model_quality_report.json")["audiences"]
    assert [(r["audience_type"], r["seed_size"], [m["model_type"] for m in r["models"]]) for r in reports] == [
        (t, len(audience_users(t)), MODELS[enclave.version]) for t in sorted(scoring)]


def test_audiences_offered_activated_and_listed(enclave):
    version = enclave.version
    overlapping = sorted({t for _, t in audience_rows()})
    available = enclave.json("compute_available_audiences", "available_audiences.json")["available_audiences"]
    assert available == {"retarget": overlapping, "exclusion_targeting": overlapping if version >= "v3" else [],
                         "lookalike": sorted(trained_audiences())}
    entries = activated(version)["activated_audiences"]
    # The list of "sports" is as long as its reach gives exactly, one user
    # fewer than the binary product of its scored users and the reach.
    scored = len(trained_audiences()["sports"])
    assert math.ceil(scored * (REACH / 100)) == lookalike_size("sports", REACH) + 1
    lists = check_lookalike_lists(enclave, entries)
    assert len(set(lists["sports"]) & {f"u{i}" for i in SIGNAL}) >= 50
    # The advertiser's view: the activated audiences, then an unpublished
    # entry for each available one not activated yet, for retargeting and
    # from version 3 for exclusion targeting.
    advertiser = enclave.json("get_audiences_for_advertiser", "activated_audiences.json")
    defaulted = ["retarget"] + (["exclusion_targeting"] if version >= "v3" else [])
    added = [{"audience_type": t, "activation_type": kind, "is_published": False} for kind in defaulted
             for t in available[kind] if not any(e["audience_type"] == t and e["activation_type"] == kind
                                                 for e in entries)]
    assert advertiser == {"advertiser_manifest_hash": "h1", "activated_audiences": entries + added}
    publisher = enclave.json("get_audiences_for_publisher", "activated_audiences.json")
    assert publisher == {"advertiser_manifest_hash": "h1", "activated_audiences": [e for e in entries if e["is_published"]]}
    # The lists, one id a line in id order.
    sports = audience_users("sports")
    for node in ["get_audience_user_list"] + (["get_audience_user_list_for_advertiser"] if version >= "v2" else []):
        assert listed(enclave, node) == sports, node
    assert enclave.asked["lookalike_list"].returncode == 0, enclave.asked["lookalike_list"].stderr
    assert listed(enclave, "lookalike_list") == lists["sports"]
    if version >= "v2":  # the advertiser takes an audience its view lists, published or not
        assert enclave.asked["advertiser_default"].returncode == 0, enclave.asked["advertiser_default"].stderr
        assert listed(enclave, "advertiser_default") == audience_users("at150")


@pytest.mark.parametrize("name, refusal", [
    ("not_activated", "The requested audience has not been activated: the retarget audience 'at150' is not among "
                      "the activated audiences"),
    ("unpublished_retarget", "The requested audience has not been published"),
    ("unpublished_exclusion", "The requested audience has not been published"),
    ("unpublished_lookalike", "The requested audience has not been published"),
])
def test_the_publisher_lists_only_what_was_activated_and_published(enclave, name, refusal):
    """Refused with a safe error and no list; version 1 lists an audience
    that was activated but not published (the exclusion of "at150" needs
    the matching table, which its lists do not mount)."""
    done = enclave.asked[name]
    if enclave.version == "v1" and name in ("unpublished_retarget", "unpublished_lookalike"):
        assert done.returncode == 0, done.stderr
        lists = check_lookalike_lists(enclave, activated("v1")["activated_audiences"])
        assert listed(enclave, name) == (audience_users("at149") if name == "unpublished_retarget" else lists["at150"])
        return
    if enclave.version == "v1" and name == "unpublished_exclusion":
        refusal = "The requested audience needs the publisher's matching table"
    # Nothing written but the timer report of the debug room.
    assert done.returncode == 3, done.stderr
    assert {p.name for p in enclave.outputs[name].iterdir()} == {"timer_report.csv"}
    assert done.stderr.strip().splitlines()[-1] == "safe error: " + refusal


def test_exclusion_targeting_lists(enclave):
    """From version 3 the advertiser and the publisher ask for the matched
    publisher users outside an audience, read from the matching table."""
    if enclave.version < "v3":
        pytest.skip("exclusion targeting came with version 3")
    expected = sorted(set(matched_users()) - set(audience_users("sports")))
    for name in ("excluded_list", "excluded_list_for_advertiser"):
        assert listed(enclave, name) == expected, name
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
             for n in ("ingest_demographics", "overlap_basic", "score_users", "get_audiences_for_publisher")}
    assert steps == {"ingest_demographics": ["ingest_demographics"], "overlap_basic": ["overlap_basic"],
                     "score_users": ["score_users"], "get_audiences_for_publisher": ["main"]}


# The package's overlap_basic called directly, without and with noise: on
# the SQLite tables without a session, on the Parquet tables in the
# script's session.
DIRECT = textwrap.dedent("""
    import contextlib, json, sys
    sys.path.insert(0, sys.argv[1])
    from zv_media_vud.families import media_insights as mi
    {session}
    with session as spark:
        for noise in (False, True):
            out = sys.argv[2] + f"/noise_{{noise}}"
            mi.overlap_basic(audiences_path=sys.argv[3], matching_path=sys.argv[4], output_dir=out,
                             min_overlap_size_in_statistics=10, add_noise=noise,
                             hide_absolute_values_from_insights=noise, spark=spark)
""")
SESSIONS = {True: "session = contextlib.nullcontext(None)",
            False: "from velmora_util.spark import spark_session; session = spark_session(sys.argv[2], 'test')"}


def test_noise_only_when_asked_and_hidden_absolute_values(enclave, tmp_path):
    """The package's overlap_basic of the room's archive on the room's
    tables, with a minimum of 10: without noise the true sizes, with it
    hidden ones. Versions 1 and 4 are left out: their archives are those of
    versions 2 and 5 but for the release, which says the same of the
    tables (test_versions_that_place_another_versions_scripts)."""
    if enclave.version in ("v1", "v4"):
        pytest.skip("the package of version 2 or 5")
    package = tmp_path / "package"
    unpack(enclave.room.content("zv_media_vud"), package)
    script = tmp_path / "direct.py"
    script.write_text(DIRECT.format(session=SESSIONS[enclave.version in SQLITE]))
    extension = ".db" if enclave.version in SQLITE else ".parquet"
    result = run_script(script, [package, tmp_path, enclave.outputs["ingest_audiences"] / f"audiences{extension}",
                                 enclave.outputs["ingest_matching"] / f"matching{extension}"],
                        env={**os.environ, "PYTHONPATH": PYTHONPATH}, timeout=180)
    assert result.returncode == 0, result.stderr
    _, overlaps = true_figures()
    exact = json.loads((tmp_path / "noise_False" / "overlap.json").read_text())
    assert exact == {"audiences": [
        {"audience_type": t, "too_small": False, "audience_size": size, "overlap_size": overlap,
         "overlap_share": round(overlap / size, 6)} for t, (size, overlap) in sorted(overlaps.items())],
        "min_overlap_size": 10, "noise": False, "absolute_values_hidden": False}
    hidden = json.loads((tmp_path / "noise_True" / "overlap.json").read_text())
    figures.check_overlap(hidden, overlaps, hidden=True, min_overlap=10)
    assert all(set(a) == {"audience_type", "too_small", "overlap_share"} for a in hidden["audiences"])


@pytest.mark.parametrize("version, like, differing", [
    ("v1", "v2", {"get_audience_user_list_script.py"}),  # which lists unpublished audiences
    ("v4", "v5", set()),
])
def test_versions_that_place_another_versions_scripts(kvl, messages, version, like, differing):
    """Version 1 places the scripts of version 2 but one (and none of its
    download), version 4 those of version 5; each has an archive of its
    own, which differs only in its release."""
    room, other = compiled(kvl, messages, version), compiled(kvl, messages, like)
    scripts = [i for i in room.ids if i.endswith(("_script", "_script.py")) and not i.startswith("__")]
    assert len(scripts) == SCRIPTS[version]
    assert {s for s in scripts if room.content(s) != other.content(s)} == differing
    package, other_package = (c.archive_members(r.content("zv_media_vud")) for r in (room, other))
    assert set(package) == set(other_package)
    assert {n for n in package if package[n] != other_package[n]} == {"zv_media_vud/release.py"}


def validation_texts(room):
    """The scripts of the room's validation pipeline."""
    return {(p, room.content(d)) for n in room.containers() if "validation" in n
            for p, d in room.mounts(n) if p.endswith(".py")}


def validation_versions():
    """The latest version that places each validation driver of the rooms."""
    from velmora_vud_compiler import _kvl_py as kvl
    import compiled_rooms

    messages = compiled_rooms.message_classes()
    latest = {frozenset(validation_texts(compiled(kvl, messages, v))): v for v in VERSIONS}
    return sorted(latest.values())


@pytest.mark.parametrize("version", validation_versions())
def test_an_upload_that_fails_validation_stops_what_waits_for_it(kvl, messages, tmp_path, version):
    """An audiences upload with a row without its matching id, for every
    validation driver the rooms place: the report says FAILED and counts
    the row, the check fails, and every node that reads the audiences waits
    for the check."""
    room = compiled(kvl, messages, version)
    rows = audience_rows()[:400]
    rows[5] = ("", rows[5][1])
    e = RoomEnclave(room, tmp_path / "nodes", {"audiences": "".join(f"{m},{t}\n" for m, t in rows)},
                    pythonpath=PYTHONPATH, programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("audiences")
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 1, report
    assert check.returncode != 0
    waiting = e.waiting_for("audiences_validation_check")
    assert {"ingest_audiences", "overlap_basic", "compute_insights", "score_users"} <= waiting, sorted(waiting)
