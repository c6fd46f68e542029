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
digits the rooms write, the noise by its whole law, drawn anew when the
overlap and the insights are computed once more on the same tables;
every table and list of users is exactly the users it is due, each once
(users with two matching ids, with embeddings and no segments, with two
demographics rows), and a lookalike list exactly as long as its reach
gives. The user lists are asked for in every form a room accepts, drawn
in part from the seed of the uploads (`activated`, ASKED), each request
as the library compiles it (planted_rooms.request_text): every activation
type, every kind of audience, every form of reach, published and not side
by side, each answer unlike every other form's.
"""
import collections
import concurrent.futures
import itertools
import json
import math
import os
import textwrap

import pandas as pd
import pytest

import mi_compile as c
import mi_rooms
from enclave import figures, generated, strict_json
from enclave.harness import PLATFORM_FILES, RoomEnclave, unpack
from enclave.validation import PYTHONPATH, validation_program
from validation_scripts.uploads import check_every_room_validation
from script_run import run_script

from enclave.reference import media_insights as reference
from enclave.reference.leaf import read_leaf

from . import published as compare
from .planted_rooms import (AT_MINIMUM, BLANKS, FEW, MIN_OVERLAP, MIXED, OVERLAP_ONLY, MIN_VALUE, REACH, SCORED_OF_SPORTS, SECOND_ROW,
                            SIGNAL, SQLITE,
                            UNMATCHED, VERSIONS, audience_rows, audience_users, check_lookalike_lists,
                            check_published_insights, leaves, listed, lookalike_size, matched_users, relevant_users,
                            request_text, room_reference, sizes_hold, table, trained_audiences, training_rows,
                            true_figures)

SPREAD = "enclave"  # the test workers take the tests of each version together
RUN_SECONDS = 120  # rough time of the longest unit of work here (the workers start it early)

FEATURES = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
            "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
# The script containers of each version: version 2 adds the advertiser's
# download, version 3 the separate scoring for the model evaluation.
SCRIPTS = {"v0": 17, "v1": 17, "v2": 18, "v3": 19, "v4": 19, "v5": 19}
# The models of the model-quality report: XGB alone before version 3.
MODELS = {v: ["XGB"] if v < "v3" else ["XGB", "LOGIT", "KNN"] for v in SCRIPTS}
# The versions whose insights are computed again, to see their noise drawn
# anew: versions 1 and 4 place the scripts and the package of versions 2
# and 5 but for the release (test_versions_that_place_another_versions_scripts).
INSIGHTS_AGAIN = {"v0", "v2", "v3", "v5"}
# The runs of each noisy node there: the node's own and more. The
# insights' runs side by side tell a draw shared by two figures of each
# audience, whichever two (figures.check_shared_pairs, groups "sports",
# "at150" where it shows more than its size, MIXED and the base, of about
# 200 to 260 figures each): 8 runs for the four groups of the Parquet
# rooms, 9 for the three of the SQLite rooms, whose "at150" shows no value
# far enough from their minimum (figures.runs_for_shared_pairs; the test
# asserts it of the figures the runs show). Pooled, they give the law's
# test far more than figures.ZERO_DRAWS whole draws.
INSIGHTS_RUNS = ("compute_insights", "insights_again") + tuple(f"insights_{k}" for k in range(3, 10))


def noise_runs(version):
    """The runs of each noisy node of a version of INSIGHTS_AGAIN."""
    return {"overlap_basic": ("overlap_basic", "overlap_again"),
            "compute_insights": INSIGHTS_RUNS[:9 if version in SQLITE else 8]}


wanted = reference.requested
RETARGET = wanted("sports", "retarget")
EXCLUDED = wanted("sports", "exclusion_targeting")
LOOKALIKE = wanted("sports", "lookalike", REACH)


# The request forms generated from the seed (generated.rng): an audience
# type nobody uploaded, one of the overlap-only audiences, and the reaches
# of every activated type but REACH (planted): whole ones, ones that are
# not, 100, and a twin of a whole reach (its whole part and a fraction),
# one of the two published and the other not, each reach's list of a size
# of its own (test_the_request_forms_tell_every_rule_apart).
_DRAWN = generated.rng("media_insights/requests")
UNKNOWN_TYPE = f"nobody{_DRAWN.randrange(10, 100)}"
OVERLAP_ONLY_TYPE = _DRAWN.choice(OVERLAP_ONLY)
FULL_REACH = 100
# Reaches no percentage: just past each end (asked for, no audience is
# activated at them; an activated one refuses the lists' step).
ABOVE_FULL, BELOW_ZERO = 100.5, -0.5


def _not_whole(low, high):
    """A reach between low and high with two decimals, not whole."""
    reach = _DRAWN.randrange(low * 100, high * 100)
    return (reach + _DRAWN.randrange(1, 100) if reach % 100 == 0 else reach) / 100


def _twin(reach):
    return reach + _DRAWN.choice([0.25, 0.5, 0.75])


SECOND_REACH = next(r for r in iter(lambda: _not_whole(1, 50), None) if SCORED_OF_SPORTS * r % 100)
SPORTS_TWIN, UNACTIVATED_REACH = _twin(REACH), _DRAWN.randrange(60, 100)
AT150_WHOLE = _DRAWN.randrange(5, 50)
# (the reaches not whole below 99, whose lists of "at150" and "at149" hold
# fewer users than those of 100)
AT150_TWIN, PART_REACH = _twin(AT150_WHOLE), _not_whole(50, 99)
WHOLE_REACH, AT149_PART = _DRAWN.randrange(30, 60), _not_whole(60, 99)
FEW_REACH = _DRAWN.randrange(1, 100)


def activated(version):
    """What the advertiser activated, every activation type, every kind of
    audience and every form of reach published and not, side by side:
    "sports" for retargeting and lookalike audiences at a whole reach
    (published, but by version 1, which lists the users of an audience
    that is not published) and its twin after it (unpublished), exclusion
    targeting (before version 3 a room's lists refuse it), lookalike
    audiences at a reach that is not whole and unpublished at 100; "at150"
    for lookalike audiences of every reach there (whole unpublished, its
    twin published after it, 100 published, one not whole unpublished)
    and, unpublished, for exclusion targeting; "at149" unpublished for
    retargeting, and for lookalike audiences published at a whole reach
    (its first: what a request without a reach takes), unpublished at 100
    and published at one that is not whole; "few9", which no model scores,
    for retargeting and a lookalike audience (an empty list, published); an
    overlap-only audience and an audience type nobody uploaded
    for retargeting."""
    published = version != "v1"
    entries = [
        {"audience_type": "sports", "activation_type": "retarget", "is_published": published},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": published, "reach": REACH},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": False, "reach": SPORTS_TWIN},
        {"audience_type": "at150", "activation_type": "lookalike", "is_published": False, "reach": AT150_WHOLE},
        {"audience_type": "at150", "activation_type": "lookalike", "is_published": True, "reach": AT150_TWIN},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": True, "reach": SECOND_REACH},
        {"audience_type": "at149", "activation_type": "retarget", "is_published": False},
        {"audience_type": "at150", "activation_type": "exclusion_targeting", "is_published": False},
        {"audience_type": "sports", "activation_type": "exclusion_targeting", "is_published": True},
        {"audience_type": "at150", "activation_type": "lookalike", "is_published": True, "reach": FULL_REACH},
        {"audience_type": "at149", "activation_type": "lookalike", "is_published": True, "reach": WHOLE_REACH},
        {"audience_type": "at149", "activation_type": "lookalike", "is_published": False, "reach": FULL_REACH},
        {"audience_type": "at149", "activation_type": "lookalike", "is_published": True, "reach": AT149_PART},
        {"audience_type": "at150", "activation_type": "lookalike", "is_published": False, "reach": PART_REACH},
        {"audience_type": FEW, "activation_type": "retarget", "is_published": True},
        {"audience_type": FEW, "activation_type": "lookalike", "is_published": True, "reach": FEW_REACH},
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": False, "reach": FULL_REACH},
        {"audience_type": OVERLAP_ONLY_TYPE, "activation_type": "retarget", "is_published": True},
        {"audience_type": UNKNOWN_TYPE, "activation_type": "retarget", "is_published": True},
    ]
    if version in FORMS_LEFT_TO:  # the lists only the generated forms ask for: in the version it places
        generated_lists = {("sports", SPORTS_TWIN), ("sports", FULL_REACH), ("at150", AT150_TWIN), ("at149", AT149_PART)}
        entries = [e for e in entries if (e["audience_type"], e.get("reach")) not in generated_lists]
    return {"advertiser_manifest_hash": "h1", "activated_audiences": entries}


def activated_with_zero_reach(version):
    """The activated audiences with a lookalike audience of reach 0, which
    no list may take: the lists' step refuses the file."""
    file = activated(version)
    entries = file["activated_audiences"] + [
        {"audience_type": "sports", "activation_type": "lookalike", "is_published": True, "reach": 0}]
    return dict(file, activated_audiences=entries)


# The user lists asked for besides the room's own request (RETARGET): run
# name -> (node, request).
ASKED = {"lookalike_list": ("get_audience_user_list", LOOKALIKE),
         "lookalike_second_reach": ("get_audience_user_list", wanted("sports", "lookalike", SECOND_REACH)),
         "unactivated_reach": ("get_audience_user_list", wanted("sports", "lookalike", UNACTIVATED_REACH)),
         "not_activated": ("get_audience_user_list", wanted("at150", "retarget")),
         "unpublished_retarget": ("get_audience_user_list", wanted("at149", "retarget")),
         "unpublished_exclusion": ("get_audience_user_list", wanted("at150", "exclusion_targeting")),
         "unpublished_lookalike": ("get_audience_user_list", wanted("at150", "lookalike", AT150_WHOLE)),
         "excluded_list": ("get_audience_user_list", EXCLUDED)}
# The forms generated besides (GENERATED_FORMS): every other reach, a
# request without a reach and one of reach 0, the twins of a whole reach
# (the unpublished one of "sports" after its published one, the published
# one of "at150" after its unpublished one), a published list that holds
# no user, reaches above 100 and below 0, every other kind of audience,
# and the advertiser's lists of an
# unpublished and of a published lookalike audience.
GENERATED_FORMS = {
    "twin_unpublished": ("get_audience_user_list", wanted("sports", "lookalike", SPORTS_TWIN)),
    "twin_published": ("get_audience_user_list", wanted("at150", "lookalike", AT150_TWIN)),
    "empty_published_list": ("get_audience_user_list", wanted(FEW, "lookalike", FEW_REACH)),
    "full_reach": ("get_audience_user_list", wanted("at150", "lookalike", FULL_REACH)),
    "full_reach_unpublished": ("get_audience_user_list", wanted("at149", "lookalike", FULL_REACH)),
    "part_reach_unpublished": ("get_audience_user_list", wanted("at150", "lookalike", PART_REACH)),
    "no_reach": ("get_audience_user_list", wanted("at149", "lookalike")),
    "zero_reach": ("get_audience_user_list", wanted("sports", "lookalike", 0)),
    "reach_above_full": ("get_audience_user_list", wanted("sports", "lookalike", ABOVE_FULL)),
    "reach_below_zero": ("get_audience_user_list", wanted("at150", "lookalike", BELOW_ZERO)),
    "unscored_retarget": ("get_audience_user_list", wanted(FEW, "retarget")),
    "overlap_only_retarget": ("get_audience_user_list", wanted(OVERLAP_ONLY_TYPE, "retarget")),
    "unknown_retarget": ("get_audience_user_list", wanted(UNKNOWN_TYPE, "retarget")),
}
ASKED.update(GENERATED_FORMS)
ASKED_FROM = {"advertiser_default": ("v2", "get_audience_user_list_for_advertiser", wanted("at150", "retarget")),
              "advertiser_unpublished_lookalike": ("v2", "get_audience_user_list_for_advertiser",
                                                   wanted("at150", "lookalike", PART_REACH)),
              "advertiser_published_lookalike": ("v2", "get_audience_user_list_for_advertiser",
                                                 wanted("at149", "lookalike", AT149_PART)),
              "excluded_list_for_advertiser": ("v3", "get_audience_user_list_for_advertiser", EXCLUDED)}
# Version 4 places version 5's scripts and package but for the release,
# which says the same of the lists (test_versions_that_place_another_versions_scripts):
# the generated forms run in the other versions.
FORMS_LEFT_TO = {"v4": "v5"}


def asked(version):
    found = dict(ASKED)
    found.update({name: (node, audience) for name, (since, node, audience) in ASKED_FROM.items() if version >= since})
    if version in FORMS_LEFT_TO:
        for name in set(GENERATED_FORMS) | {"advertiser_unpublished_lookalike", "advertiser_published_lookalike"}:
            found.pop(name, None)
    return found


def compiled(kvl, messages, version):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room(version, FEATURES))))


@pytest.fixture(scope="module", params=VERSIONS)
def enclave(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"mi_{version}")
    data = dict(leaves(), **{"activated_audiences.json": json.dumps(activated(version)),
                             "requested_audience.json": request_text(kvl, messages, "get_audience_user_list", RETARGET)})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.version = version
    e.run_all(room.containers())
    # The noise once more, on the same tables: the overlap's, and the
    # insights' where the version places texts of its own, there twice
    # more (the draws of the noise's law, test_the_noise_is_laplace_noise).
    again = {"overlap_again": "overlap_basic"}
    if version in INSIGHTS_AGAIN:
        again.update({run: node for node, runs in noise_runs(version).items() for run in runs[1:]})
    lists = asked(version)
    # Side by side (the runs in the test process's Spark session take turns).
    runs = {name: (node, None) for name, node in again.items()}
    runs.update({name: (node, {"requested_audience.json": request_text(kvl, messages, node, audience)})
                 for name, (node, audience) in lists.items()})
    if version not in FORMS_LEFT_TO:
        runs["zero_reach_lists"] = ("persist_lookalike_audience_users",
                                    {"activated_audiences.json": json.dumps(activated_with_zero_reach(version))})
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        done = dict(zip(runs, pool.map(lambda name: e.run(runs[name][0], runs[name][1], name=name), runs)))
    for name in again:
        assert done[name].returncode == 0, done[name].stderr
    e.asked = {name: done[name] for name in lists}
    e.zero_reach_lists = done.get("zero_reach_lists")
    e.reference = room_reference(version)
    return e


def expected_list(enclave, node, audience):
    """The reference's user list of a request to a list node of the room
    run: the publisher's of the published file, by the version's rule of
    publication; the advertiser's of its view, published or not."""
    room = enclave.reference
    file = activated(enclave.version)
    if node == "get_audience_user_list_for_advertiser":
        view = reference.advertiser_view(file, room.available(retargeting=True, lookalike=True))
        return room.retrieval(audience, view["activated_audiences"], False, file["activated_audiences"])
    return room.retrieval(audience, file["activated_audiences"], room.traits.publication_required)


def test_the_uploads_hold_their_boundaries():
    """Whatever the seed drew, the planted sizes stand at their thresholds
    (planted_rooms.sizes_hold), and the lists of "sports" need exact
    arithmetic: 360 users at 55 percent are 198, the binary product 199
    rounded up; at the drawn reach that is not whole, its product rounded
    up."""
    sizes_hold()
    scored = len(trained_audiences()["sports"])
    assert math.ceil(scored * (REACH / 100)) == lookalike_size("sports", REACH) + 1
    assert lookalike_size("sports", SECOND_REACH) == math.floor(scored * SECOND_REACH / 100) + 1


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
    assert check_every_room_validation(enclave) == ["audiences"]
    room = enclave.reference
    # The validated table is the upload's rows, every one of them valid, as
    # the leaf rule reads them (the Spark rooms' Parquet table with its
    # values' blanks).
    if enclave.version in SQLITE:
        validated = read_leaf((enclave.outputs["audiences_validation"] / "dataset.csv").read_bytes(), 2)
    else:
        frame = pd.read_parquet(enclave.outputs["audiences_validation"] / "dataset.parquet")
        assert list(frame.columns) == ["matching_id", "audience_type"]
        validated = [tuple(v.strip(" \t") or None for v in row) for row in frame.itertuples(index=False)]
    assert sorted(validated) == sorted(room.audience_rows)
    # Each ingested table exactly the reference's rows: each row once (a
    # user's first demographics row, the first of a user and scope of the
    # embeddings), a missing segment, age or gender kept missing, no row
    # without a user id, no matching row without a matching id.
    def rows(name, columns=None):
        frame = table(enclave, "ingest_" + name, name)
        if columns:
            assert list(frame.columns) == columns, (name, list(frame.columns))
        found = [tuple(None if pd.isna(v) else v for v in row) for row in frame.itertuples(index=False)]
        assert len(set(found)) == len(found), name
        return set(found)

    assert rows("matching", ["user_id", "matching_id"]) == room.matching
    assert rows("segments", ["user_id", "segment"]) == room.segments
    assert rows("demographics", ["user_id", "age", "gender"]) == {(u, *v) for u, v in room.demographics.items()}
    assert rows("audiences", ["matching_id", "audience_type"]) == {
        (m, t) for t, ids in room.audiences.items() for m in ids}
    width = room.embedding_width
    assert rows("embeddings", ["user_id", "scope", *[f"e{i}" for i in range(width)]]) == {
        (*key, *(None if v is None else float(v) for v in values)) for key, values in room.embeddings.items()}
    assert all(isinstance(v, float) for v in table(enclave, "ingest_embeddings", "embeddings")["e0"] if v is not None)
    # The users with segments or embeddings (those with embeddings alone
    # too, those whose only segment is missing), each once.
    relevant = table(enclave, "compute_relevant_users", "relevant_users")
    assert list(relevant.columns) == ["user_id"] and sorted(relevant.user_id) == sorted(room.relevant)
    copied = enclave.json("ingest_audiences_report", "report.json")
    assert copied == enclave.json("ingest_audiences", "report.json")
    compare.compare_report(copied, room)
    assert copied["dropped"][1]["num_rows"] > 0  # repeated rows


def test_the_overlap_its_minimum_and_its_noise(enclave):
    """The overlap table holds every audience's matched users, each once
    (a user with two of its ids too); its statistics, those of both runs
    of overlap_basic on the same tables, show the audiences from their true
    overlap of users of 150 on ("at149" has 150 ids of 149 users), with
    noised sizes of the scale the rooms give, of both signs, drawn anew by
    the second run, and the shares of those sizes."""
    overlap = table(enclave, "overlap_basic", "overlap")
    types = set(enclave.reference.audiences)
    assert {t: sorted(overlap[overlap.audience_type == t].user_id) for t in types} == {
        t: audience_users(t) for t in types}
    assert len(overlap) == sum(len(audience_users(t)) for t in types)
    _, overlaps = true_figures()
    assert (overlaps["at150"][1], overlaps["at149"]) == (MIN_OVERLAP, (MIN_OVERLAP, MIN_OVERLAP - 1))
    assert overlaps["few9"][1] == MIN_OVERLAP > enclave.reference.insights()[2]["few9"][0]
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
    # Every figure against the reference; no one draw noises two sizes.
    for run, published in runs.items():
        figures.check_noise_independent(compare.compare_overlap(published, enclave.reference, hidden=False),
                                        f"overlap, {run}")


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
    runs = noise_runs(enclave.version)["compute_insights"] if twice else ("compute_insights",)
    check_published_insights(enclave, hidden=False, runs=runs)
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
    # Texts of blanks (spaces, a tab, a mix) are values as their table holds
    # them, each held by far more users than the minimum.
    assert {("segment", blank) for blank in BLANKS.values()} <= set(rows)
    # All but the users without a segment value of the audience have the
    # pattern's segment, seven in ten of all users.
    base_size, base, per_audience = enclave.reference.insights()
    in_audience = per_audience["sports"][1][("segment", "s_sport")] / per_audience["sports"][0]
    in_base = base[("segment", "s_sport")] / base_size
    assert in_audience > 0.85 and 0.7 < in_base < in_audience - 0.05
    assert not (enclave.outputs["compute_insights"] / "db.db").exists()
    assert not (enclave.outputs["compute_insights"] / "insights.csv").exists()  # not asked for
    # Every figure against the reference, the shares and the affinity of
    # "s_sport" among them (exactly what the noised counts give, each count
    # through its draw); no one draw noises two figures.
    assert ("segment", "s_sport") in rows
    for run in runs:
        figures.check_noise_independent(compare.compare_insights(enclave.json(run, "insights.json"),
                                                                 enclave.reference, hidden=False), f"insights, {run}")
    # A value whose noised count is the minimum is shown (AT_MINIMUM).
    minimum = MIN_VALUE[enclave.version]
    _, _, per_audience = enclave.reference.insights()
    at_minimum = [("segment", f"x{minimum}_{k}") for k in range(AT_MINIMUM[minimum])]
    assert {per_audience["at150"][1][key] for key in at_minimum} == {minimum}
    if twice:
        shown = [r["users_in_audience"] for run in runs for a in enclave.json(run, "insights.json")["audiences"]
                 if a["audience_type"] == "at150" for r in a["insights"] if (r["dimension"], r["value"]) in at_minimum]
        assert minimum in shown, sorted(shown)


def test_the_noise_is_laplace_noise(enclave):
    """The draws of every noised figure of the overlap and the insights of
    all their runs (noise_runs), pooled: the rounded Laplace noise of the
    rooms' scale, by its whole law (figures.LAW_DRAWS draws or more); and
    within each run of the insights, with the overlap's of its place, no
    one draw noises two figures of a row, an audience or a kind, and the
    runs side by side show no draw shared by two figures of each audience,
    whichever two, nor pass one planted there (versions 1 and 4 run their
    insights once: their texts are those of versions 2 and 5,
    test_versions_that_place_another_versions_scripts)."""
    if enclave.version not in INSIGHTS_AGAIN:
        pytest.skip("the texts of another version")
    pooled, insights_runs = {}, []
    runs = noise_runs(enclave.version)
    for run, (overlap_run, insights_run) in enumerate(itertools.zip_longest(*runs.values())):
        keyed = compare.compare_overlap(enclave.json(overlap_run, "overlap.json"), enclave.reference,
                                        hidden=False) if overlap_run else {}
        insights = compare.compare_insights(enclave.json(insights_run, "insights.json"), enclave.reference,
                                            hidden=False)
        insights_runs.append(insights)
        assert not keyed.keys() & insights.keys()
        keyed.update(insights)
        pooled.update({(run, *key): draw for key, draw in keyed.items()})
    # The groups of every run side by side: no one draw noises two figures
    # of an audience, a row or a kind, whichever two they are.
    groups = {key[:2] for key in pooled if key[1] in ("sports", "at150", MIXED, compare.BASE)}
    assert len(groups) == 4 * len(runs["compute_insights"]), sorted(groups)
    figures.check_noise_independent(pooled, f"overlap and insights of {enclave.version}, every run")
    shown, sizes = check_insights_pairs(insights_runs, enclave.version)
    # Planted into the runs' own draws, a draw shared by another pair of
    # figures in each audience fails: the size and a value (another in each
    # audience), or two values (another two in each).
    for what, choose in (
            ("the size and a value", lambda i, keys: (next(k for k in keys if k[1:3] == compare.SIZE),
                                                      [k for k in keys if k[1:3] != compare.SIZE][3 * i])),
            ("two values", lambda i, keys: (keys[5 * i], keys[5 * i + 2]))):
        with figures.fixed_draws(), pytest.raises(AssertionError, match="one draw noises two figures of a group"):
            figures.check_shared_pairs(planted_pairs(shown, choose), f"{enclave.version}: {what}",
                                       group=lambda key: key[0])
    # Every kind of figure noised: the overlap's two sizes, the audiences'
    # sizes, their counts of each dimension, the base's figures.
    kinds = {}
    for (_, _, dimension, _, counted), draw in pooled.items():
        kinds.setdefault((counted, dimension if counted != "base" else ""), []).append(draw)
    assert {("audience", d) for d in ("size", "segment", "age", "gender")} | {
        ("base", ""), ("audience_size", "overlap"), ("overlap_size", "overlap")} == set(kinds), kinds
    for (counted, dimension), draws in sorted(kinds.items()):
        figures.check_noised(draws, f"{enclave.version}: {counted}, {dimension}")
    draws = compare.noise_of(pooled)
    assert len(draws) >= max(figures.LAW_DRAWS, figures.ZERO_DRAWS), len(draws)
    figures.check_noise_distribution(draws, f"overlap and insights of {enclave.version}")


def check_insights_pairs(insights_runs, version):
    """No one draw noises two figures of an audience (the base one of its
    own), whichever two, in every audience, seen from the insights' runs
    side by side (figures.check_shared_pairs; a group of one figure holds no
    pair and is left out): the runs are enough for the check to fail such a
    draw. Returns the runs' draws of those groups and the groups' sizes."""
    common = set(insights_runs[0]).intersection(*insights_runs[1:])
    sizes = collections.Counter(key[0] for key in common)
    kept = {name for name, size in sizes.items() if size > 1}
    sizes = {name: sizes[name] for name in kept}
    needed = figures.runs_for_shared_pairs(list(sizes.values()))
    assert needed <= len(insights_runs), (version, "the insights need more runs to tell a shared draw", sizes,
                                          len(insights_runs), needed)
    runs = [{key: draw for key, draw in run.items() if key[0] in kept} for run in insights_runs]
    _, fewest, groups = figures.check_shared_pairs(runs, f"insights of {version}", group=lambda key: key[0])
    assert fewest <= groups, (version, sizes, len(insights_runs), needed)
    return runs, sizes


def planted_pairs(runs, choose):
    """The runs' draws with a shared draw planted: in the i-th audience (in
    name order) of two figures `choose(i, keys)` picks of its keys (in key
    order) the second takes the first's draw in every run."""
    keys = sorted(set(runs[0]).intersection(*runs[1:]), key=repr)
    names = sorted({key[0] for key in keys})
    pairs = [choose(i, [k for k in keys if k[0] == name]) for i, name in enumerate(names)]
    planted = [dict(run) for run in runs]
    for run in planted:
        for first, second in pairs:
            run[second] = run[first]
    return planted


def test_lookalike_models_score_the_planted_signal(enclave):
    """Each audience with enough seeds is scored on every other relevant
    user ("few9", a seed short of a model, skipped: the fewest seeds,
    test_media_insights_work.py); the
    "sports" model scores the users with its pattern above the rest; the
    training data, the model evaluations and their report against the
    reference: every audience with seeds, its seed size by the version's
    rule, every model of the version, the ROC curves those of a held-out
    quarter and the AUC their area."""
    room = enclave.reference
    scored = table(enclave, "score_users", "scored_users")
    scoring = trained_audiences()
    assert sorted(scoring) == ["at149", "at150", MIXED, "sports"] and room.skipped() == ["few9"]
    for audience_type, users in scoring.items():
        found = scored[scored.audience_type == audience_type].user_id
        assert sorted(found) == sorted(users) and found.is_unique, audience_type
    assert set(scored.audience_type) == set(scoring)
    scores = scored[scored.audience_type == "sports"].set_index("user_id").score
    signal = scores[[f"u{i}" for i in SIGNAL]]
    rest = scores.drop(signal.index)  # the users with the garden pattern
    assert signal.mean() > rest.mean() + 0.5
    named = compare.compare_training(enclave.json("prepare_training_data", "training_data.json"), room)
    compare.compare_feature_values(training_rows(enclave, named), room)
    settings = mi_rooms.compute(enclave.version)["modelEvaluation"]
    evaluations = {node: compare.compare_scoring(lambda name, node=node: enclave.json(node, name), room, node,
                                                 settings)
                   for node in ("score_users", "score_users_for_model_evaluation") if node in enclave.outputs}
    evaluated = "score_users" if enclave.version < "v3" else "score_users_for_model_evaluation"
    assert list(evaluations) == ["score_users"] + ([evaluated] if evaluated != "score_users" else [])
    sports = {e["model_type"]: e for e in evaluations[evaluated] if e["audience_type"] == "sports"}
    assert list(sports) == MODELS[enclave.version]
    for evaluation in sports.values():
        curve = evaluation["roc_curve"]
        assert curve[0] == [0.0, 0.0] and curve[-1] == [1.0, 1.0] and evaluation["auc"] > 0.6, evaluation
    if enclave.version >= "v3":
        assert not {"scored_users.parquet", "scored_users.db"} & {
            p.name for p in enclave.outputs["score_users_for_model_evaluation"].iterdir()}
    report = enclave.json("retrieve_model_quality_report", "model_quality_report.json")
    reports = report["audiences"]
    assert [(r["audience_type"], r["seed_size"], [m["model_type"] for m in r["models"]]) for r in reports] == [
        (t, room.seed_sizes()[t], MODELS[enclave.version]) for t in sorted(room.seeds)]
    compare.compare_quality_report(report, room, evaluations[evaluated])
    # The seed sizes of the two rules differ: the matched users without
    # features count in the overlap's.
    assert len(room.overlap["sports"]) > len(room.seeds["sports"]) and len(room.overlap["few9"]) > 9


def test_audiences_offered_activated_and_listed(enclave):
    version = enclave.version
    room = enclave.reference
    overlapping = sorted(room.overlap)
    available = enclave.json("compute_available_audiences", "available_audiences.json")["available_audiences"]
    assert available == {"retarget": overlapping, "exclusion_targeting": overlapping if version >= "v3" else [],
                         "lookalike": sorted(trained_audiences())}
    compare.compare_available(enclave.json("compute_available_audiences", "available_audiences.json"), room,
                              retargeting=True, lookalike=True)
    entries = activated(version)["activated_audiences"]
    lists = check_lookalike_lists(enclave, entries)
    assert len(set(lists[("sports", REACH)]) & {f"u{i}" for i in SIGNAL}) >= 50
    # The advertiser's view: the activated audiences, then an unpublished
    # entry for each available one not activated yet, for retargeting and
    # from version 3 for exclusion targeting.
    advertiser = enclave.json("get_audiences_for_advertiser", "activated_audiences.json")
    defaulted = ["retarget"] + (["exclusion_targeting"] if version >= "v3" else [])
    added = [{"audience_type": t, "activation_type": kind, "is_published": False} for kind in defaulted
             for t in available[kind] if not any(e["audience_type"] == t and e["activation_type"] == kind
                                                 for e in entries)]
    assert advertiser == {"advertiser_manifest_hash": "h1", "activated_audiences": entries + added}
    assert advertiser == reference.advertiser_view(activated(version), room.available(True, True))
    publisher = enclave.json("get_audiences_for_publisher", "activated_audiences.json")
    assert publisher == {"advertiser_manifest_hash": "h1", "activated_audiences": [e for e in entries if e["is_published"]]}
    assert publisher == reference.publisher_view(activated(version))
    # The lists, one id a line in id order.
    sports = audience_users("sports")
    nodes = ["get_audience_user_list"] + (["get_audience_user_list_for_advertiser"] if version >= "v2" else [])
    for node in nodes:
        assert listed(enclave, node) == sports, node
        users = compare.check_retrieval(enclave, node, expected_list(enclave, node, RETARGET), lists)
        # Ids a comparison tells apart: the first of each pair listed, the second not.
        assert {a for a, _ in generated.IDS_APART} <= set(users) and not {b for _, b in generated.IDS_APART} & set(users)
    assert enclave.asked["lookalike_list"].returncode == 0, enclave.asked["lookalike_list"].stderr
    assert listed(enclave, "lookalike_list") == lists[("sports", REACH)]
    if version >= "v2":  # the advertiser takes an audience its view lists, published or not
        assert enclave.asked["advertiser_default"].returncode == 0, enclave.asked["advertiser_default"].stderr
        assert listed(enclave, "advertiser_default") == audience_users("at150")


@pytest.mark.parametrize("name", sorted(set(ASKED) | set(ASKED_FROM)))
def test_every_list_asked_for_is_the_reference_s(enclave, name):
    """Each user list asked for of the room run against the reference: the
    users in id order, the lookalike list of that audience at that reach
    (of two reaches of "sports"; one not activated refused), or the
    refusal."""
    lists = asked(enclave.version)
    if name not in lists:
        if enclave.version in FORMS_LEFT_TO:
            pytest.skip(f"the generated forms run in version {FORMS_LEFT_TO[enclave.version][1:]}")
        pytest.skip(f"no {name} before version {ASKED_FROM[name][0][1:]}")
    node, audience = lists[name]
    expected = expected_list(enclave, node, audience)
    found = compare.check_retrieval(enclave, name, expected, check_lookalike_lists(
        enclave, activated(enclave.version)["activated_audiences"]))
    if name == "lookalike_second_reach":
        assert len(found) == lookalike_size("sports", SECOND_REACH) != lookalike_size("sports", REACH)
    if name == "unactivated_reach":
        assert isinstance(expected, reference.Refused)


def reach_form(reach):
    """The form of a lookalike audience's reach: none, 0, 100, above 100,
    below 0, whole or not."""
    if reach is None or reach in (0, 100):
        return reach
    if not 0 <= reach <= 100:
        return "above 100" if reach > 100 else "below 0"
    return "whole" if float(reach).is_integer() else "not whole"


@pytest.mark.parametrize("version", VERSIONS)
def test_the_request_forms_tell_every_rule_apart(version):
    """The requests of the room runs send every form a room accepts, each
    in a request whose answer (the reference's) differs from every other
    form's: every activation type, every kind of audience (scored, at and
    below the minimum overlap, unscored, overlap only, uploaded by nobody),
    a lookalike reach whole, not whole, of 100, of 0, none, above 100 and
    below 0 (each refused as activating no audience), each
    activated published and not side by side; the refusals alike only
    where the rules give one text (not published, and before version 3 no
    exclusion targeting)."""
    room = room_reference(version)
    entries = activated(FORMS_LEFT_TO.get(version, version))["activated_audiences"]
    forms = {(e["activation_type"], reach_form(e.get("reach")), e["is_published"]) for e in entries}
    for kind in reference.ACTIVATION_TYPES:
        for reach in ((None,) if kind != "lookalike" else ("whole", "not whole", 100)):
            assert {(kind, reach, True), (kind, reach, False)} <= forms, (kind, reach)
    requests = dict(asked(version if version not in FORMS_LEFT_TO else FORMS_LEFT_TO[version]), own=(
        "get_audience_user_list", RETARGET))
    kinds = {audience["audience_type"] for _, audience in requests.values()}
    assert {"sports", "at150", "at149", FEW, OVERLAP_ONLY_TYPE, UNKNOWN_TYPE} <= kinds
    assert OVERLAP_ONLY_TYPE in room.overlap and UNKNOWN_TYPE not in room.audiences and FEW not in room.scored
    assert {reach_form(a["reach"]) for _, a in requests.values() if a["activation_type"] == "lookalike"} == {
        None, 0, 100, "whole", "not whole", "above 100", "below 0"}
    assert {a["activation_type"] for _, a in requests.values()} == set(reference.ACTIVATION_TYPES)
    assert room.activation_refusal(entries) is None
    assert room.activation_refusal(activated_with_zero_reach(version)["activated_audiences"]) == reference.Refused(
        reference.REACH_REFUSED)
    file = activated(FORMS_LEFT_TO.get(version, version))
    # A request two refusals apply to: before version 3, an exclusion list
    # not published, which the lists also cannot make; not published comes
    # first (unpublished_exclusion; version 1 requires no publication).
    if not room.traits.exclusion_targeting:
        excluded = wanted("at150", "exclusion_targeting")
        assert room.retrieval(excluded, entries, False) == reference.Refused(reference.NO_EXCLUSION)
        assert room.retrieval(excluded, entries, True) == reference.Refused(reference.NOT_PUBLISHED)
    answers = {}
    for name, (node, audience) in requests.items():
        if node == "get_audience_user_list_for_advertiser":
            view = reference.advertiser_view(file, room.available(retargeting=True, lookalike=True))
            found = room.retrieval(audience, view["activated_audiences"], False, file["activated_audiences"])
        else:
            found = room.retrieval(audience, file["activated_audiences"], room.traits.publication_required)
        if isinstance(found, reference.LookalikeList):
            found = (found.audience_type, found.reach)
        answers.setdefault((node, repr(found) if not isinstance(found, list) else tuple(found)), []).append(name)
    alike = [names for answer, names in answers.items() if len(names) > 1]
    shared = {reference.NOT_PUBLISHED, reference.NO_EXCLUSION}
    assert all(answer in {repr(reference.Refused(t)) for t in shared} for (_, answer), names in answers.items()
               if len(names) > 1), alike
    # Lookalike lists of one audience at two reaches are told apart by size.
    sizes = {}
    for made in room.lookalike_lists(entries):
        sizes.setdefault(made.audience_type, {})[made.reach] = made.size
    assert all(len(set(s.values())) == len(s) for t, s in sizes.items() if t in room.scored), sizes
    # Every activated type of lookalike audience with a model at a whole
    # reach, one that is not and 100 ("few9", whose lists are empty, at
    # one); twins of one whole part, one published and the other
    # not, the published one first and last.
    reaches = {}
    for e in entries:
        if e["activation_type"] == "lookalike":
            reaches.setdefault(e["audience_type"], []).append((e["reach"], e["is_published"]))
    assert all({"whole", "not whole", 100} <= {reach_form(r) for r, _ in found}
               for t, found in reaches.items() if t in room.scored), reaches
    twins = [(a[1], b[1]) for found in reaches.values() for a, b in itertools.combinations(found, 2)
             if a[0] != b[0] and math.floor(a[0]) == math.floor(b[0]) and a[1] != b[1]]
    assert {(True, False), (False, True)} <= set(twins) or not room.traits.publication_required, reaches
    asked_reaches = {(a["audience_type"], a["reach"]) for _, a in requests.values() if a["activation_type"] == "lookalike"}
    assert {("sports", SPORTS_TWIN), ("at150", AT150_TWIN), ("sports", REACH), ("at150", AT150_WHOLE)} <= asked_reaches


def test_every_seed_draws_request_forms_that_tell_every_rule_apart():
    """The request forms drawn at import meet their forms at every seed (200
    of them), against the rooms of the run's uploads: who holds what is the
    same at every seed (test_the_uploads_hold_their_boundaries), the seed
    draws the users' values and the requests' reaches and types."""
    for seed in range(1, 201):
        drawn = generated.module_at(__name__, seed)
        for version in VERSIONS:
            drawn.test_the_request_forms_tell_every_rule_apart(version)

def test_an_activated_reach_of_zero_refuses_the_lists(enclave):
    """The lists' step of the room's bytes, on the activated audiences with
    a lookalike audience of reach 0 beside the others: refused whole, with
    the reference's safe error, no list written (versions but 4, whose
    scripts and package are version 5's but for the release)."""
    done = enclave.zero_reach_lists
    if done is None:
        pytest.skip(f"the generated forms run in version {FORMS_LEFT_TO[enclave.version][1:]}")
    refusal = enclave.reference.activation_refusal(activated_with_zero_reach(enclave.version)["activated_audiences"])
    assert done.returncode == 3, done.stderr[-2000:]
    assert {p.name for p in enclave.outputs["zero_reach_lists"].iterdir()} == {"timer_report.csv"}
    assert refusal.matches(done.stderr.strip().splitlines()[-1][len("safe error: "):]), done.stderr[-500:]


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
        assert listed(enclave, name) == (audience_users("at149") if name == "unpublished_retarget"
                                         else lists[("at150", AT150_WHOLE)])
        return
    if enclave.version == "v1" and name == "unpublished_exclusion":
        refusal = "The requested audience needs the publisher's matching table"
    # Nothing written but the timer report of the debug room.
    assert done.returncode == 3, done.stderr
    assert {p.name for p in enclave.outputs[name].iterdir()} == {"timer_report.csv"}
    assert done.stderr.strip().splitlines()[-1] == "safe error: " + refusal


def test_exclusion_targeting_lists(enclave):
    """From version 3 the advertiser and the publisher ask for the matched
    publisher users outside an audience, read from the matching table:
    users without a matching id, or with no matching row, in none."""
    if enclave.version < "v3":
        pytest.skip("exclusion targeting came with version 3")
    expected = sorted(set(matched_users()) - set(audience_users("sports")))
    unmatched = relevant_users() - set(matched_users())
    assert {f"gn{i}" for i in range(3)} <= unmatched and not unmatched & set(expected)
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
    exact = strict_json.loads((tmp_path / "noise_False" / "overlap.json").read_text())
    assert exact == {"audiences": [
        {"audience_type": t, "too_small": False, "audience_size": size, "overlap_size": overlap,
         "overlap_share": round(overlap / size, 6)} for t, (size, overlap) in sorted(overlaps.items())],
        "min_overlap_size": 10, "noise": False, "absolute_values_hidden": False}
    hidden = strict_json.loads((tmp_path / "noise_True" / "overlap.json").read_text())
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
    rows = [row for row in audience_rows() if row[0].isalnum()][:400]
    rows[5] = ("", rows[5][1])
    e = RoomEnclave(room, tmp_path / "nodes", {"audiences": "".join(f"{m},{t}\n" for m, t in rows)},
                    pythonpath=PYTHONPATH, programs={"/bin/validate": str(validation_program(tmp_path))})
    report, check = e.failed_validation("audiences")
    assert report["outcome"] == "FAILED" and report["numInvalidRowsTotal"] == 1, report
    assert check.returncode != 0
    waiting = e.waiting_for("audiences_validation_check")
    assert {"ingest_audiences", "overlap_basic", "compute_insights", "score_users"} <= waiting, sorted(waiting)
