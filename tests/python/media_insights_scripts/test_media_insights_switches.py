"""Media insights rooms with the switches that protect a party set the other
way from the room runs (test_media_insights_room_runs.py: retargeting on,
absolute values shown): absolute values hidden, no retargeting, advertiser
download or debug mode; lookalike and, from version 3, exclusion targeting
on. Each runs whole from its own bytes and configuration, on the versions
that together place every text a version places; what the insights, the
overlap and the offered audiences publish is compared with the uploads'
true counts and what the switches allow."""
import json

import pytest

import mi_compile as c
from enclave.harness import RoomEnclave
from enclave.planted import audience_rows, csv_text
from enclave.figures import check_insights, covering_versions
from enclave.validation import PYTHONPATH, validation_program
from .test_media_insights_room_runs import (MIN_OVERLAP, MIN_VALUE, SCRIPTS, SIGNAL, SPORTS, TINY, check_overlap,
                                            exact_figures, upload_rows)

SPREAD = "guarded"  # the test workers take the tests of each room together
RUN_SECONDS = 40  # rough time of the longest unit of work here (the workers start it early)

GUARDED = ["ENABLE_LOOKALIKE", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS", "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"]
# What the advertiser activated: a lookalike audience and, from version 3,
# the exclusion of "sports".
EXCLUDED = {"audience_type": "sports", "activation_type": "exclusion_targeting", "reach": None}
LOOKALIKE = {"audience_type": "sports", "activation_type": "lookalike", "reach": 20}


# Activated, not published.
UNPUBLISHED = {"audience_type": "tiny", "activation_type": "lookalike", "reach": 20}


def activated(version):
    entries = [dict(LOOKALIKE, is_published=True), dict(UNPUBLISHED, is_published=False)]
    if version >= "v3":
        entries.append({"audience_type": "sports", "activation_type": "exclusion_targeting", "is_published": True})
    return {"advertiser_manifest_hash": "h1", "activated_audiences": entries}


def compiled_room(kvl, messages, version, features, **changes):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(
        json.dumps(c.features_room(version, features, **changes))))


def compiled(kvl, messages, version):
    return compiled_room(kvl, messages, version, GUARDED)


def guarded_versions():
    from velmora_vud_compiler import _kvl_py as kvl
    import compiled_rooms

    messages = compiled_rooms.message_classes()
    return covering_versions({v: compiled(kvl, messages, v) for v in SCRIPTS})


@pytest.fixture(scope="module", params=guarded_versions())
def guarded(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"mi_guarded_{version}")
    data = {name: csv_text(rows) for name, rows in upload_rows().items()}
    data.update({"audiences": csv_text(audience_rows(SPORTS, TINY)),
                 "activated_audiences.json": json.dumps(activated(version)),
                 "requested_audience.json": json.dumps(LOOKALIKE)})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all(room.containers())
    if version >= "v3":
        done = e.run("get_audience_user_list", {"requested_audience.json": json.dumps(EXCLUDED)}, name="excluded")
        assert done.returncode == 0, done.stderr
    e.unpublished = e.run("get_audience_user_list", {"requested_audience.json": json.dumps(UNPUBLISHED)},
                          name="unpublished")
    e.version = version
    return e


def test_guarded_room_configuration(guarded):
    room, version = guarded.room, guarded.version
    config = json.loads(room.content("lm_vud_config.json"))
    expected = {"enableDebugMode": False, "enableRetargeting": False, "enableInsights": True, "enableLookalike": True}
    if version != "v0":  # hiding and exclusion targeting came with version 1 and 3
        expected["hideAbsoluteValuesFromInsights"] = True
    if version >= "v3":
        expected["enableExclusionTargeting"] = True
    assert {k: v for k, v in config.items() if k != "modelEvaluation"} == expected
    containers = set(room.containers())
    assert "get_audience_user_list_for_advertiser" not in containers  # no advertiser download
    assert not [n for n in containers if n.endswith("_timer_report")]  # no debug mode
    assert not [i for i in room.ids if i.startswith("permission_data_partner_")]  # no data partner


def test_guarded_room_hides_absolute_values(guarded):
    """Hidden from version 1: the insights without counts or sizes, the
    overlap without sizes; still noised, the values below the minimum left
    out."""
    hidden = guarded.version != "v0"
    insights, overlaps = exact_figures(upload_rows(), audience_rows(SPORTS, TINY))
    check_insights(guarded.json("compute_insights", "insights.json"), insights, hidden=hidden,
                   min_overlap=MIN_OVERLAP, min_value=MIN_VALUE[guarded.version], digits=3)
    for node in ("overlap_basic", "compute_overlap_statistics"):
        check_overlap(guarded.json(node, "overlap.json"), overlaps, hidden=hidden)


def test_a_retrieval_needs_a_published_audience(guarded):
    """The publisher's list of an activated audience that is not published:
    refused, but by version 1, which lists it."""
    done = guarded.unpublished
    if guarded.version == "v1":
        assert done.returncode == 0, done.stderr
        return
    assert done.returncode != 0 and not any(guarded.outputs["unpublished"].iterdir()), done.stdout[-2000:]
    assert done.stderr.strip().splitlines()[-1] == "safe error: The requested audience has not been published"


def test_data_partner_switch(kvl, messages):
    """The data partner has its element only in a room that enables it."""
    for version in ("v2", "v5"):
        on = compiled_room(kvl, messages, version, GUARDED + ["ENABLE_DATA_PARTNER"], dataPartnerEmails=["dp@x.io"])
        off = compiled_room(kvl, messages, version, GUARDED, dataPartnerEmails=["dp@x.io"])
        assert "permission_data_partner_dp@x.io" in on.ids, version
        assert not [i for i in off.ids if i.startswith("permission_data_partner_")], version


def test_guarded_room_offers_no_retargeting(guarded):
    """Retargeting off: no retargeting audience offered or listed; from
    version 3 the overlapping audiences offered for exclusion targeting,
    and the excluded list is the matched users outside the audience."""
    available = guarded.json("compute_available_audiences", "available_audiences.json")["available_audiences"]
    exclusion = ["sports", "tiny"] if guarded.version >= "v3" else []
    assert (available["retarget"], available["exclusion_targeting"]) == ([], exclusion)
    assert "sports" in available["lookalike"]
    advertiser = guarded.json("get_audiences_for_advertiser", "activated_audiences.json")["activated_audiences"]
    assert not [a for a in advertiser if a["activation_type"] == "retarget"], advertiser
    lookalike = (guarded.outputs["get_audience_user_list"] / "audience_users.csv").read_text().splitlines()
    assert len(lookalike) == 60 and len(set(lookalike) & {f"u{i}" for i in SIGNAL}) >= 50
    if guarded.version >= "v3":
        matched = {user for user, _ in upload_rows()["matching"]}
        expected = sorted(matched - {f"u{i}" for i in SPORTS})
        assert (guarded.outputs["excluded"] / "audience_users.csv").read_text().splitlines() == expected


@pytest.mark.parametrize("version", ["v3", "v5"])
def test_without_exclusion_targeting_none_is_offered(kvl, messages, tmp_path, version):
    """Retargeting on, exclusion targeting and lookalike off: the
    overlapping audiences are offered for retargeting only."""
    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(
        json.dumps(c.features_room(version, ["ENABLE_RETARGETING", "ENABLE_INSIGHTS"]))))
    data = {name: csv_text(rows) for name, rows in upload_rows().items()}
    data["audiences"] = csv_text(audience_rows(SPORTS, TINY))
    e = RoomEnclave(room, tmp_path / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    e.run_all(sorted(e.upstream("compute_available_audiences") | {"compute_available_audiences"}))
    assert e.json("compute_available_audiences", "available_audiences.json")["available_audiences"] == {
        "retarget": ["sports", "tiny"], "exclusion_targeting": [], "lookalike": []}
