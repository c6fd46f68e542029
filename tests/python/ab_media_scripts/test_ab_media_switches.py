"""Audience builder rooms with every switch that protects a party set the
other way from the room runs (test_ab_media_room_runs.py, where they are
on, sizes shown): run whole from their own bytes and configuration, on the
versions that together place every text a version places, each output
compared with what the uploads' true counts and the switches give."""
import json

import pytest

from ab_compile import compile_room, stored_room
from enclave.harness import RoomEnclave
from enclave.figures import check_insights, covering_versions
from enclave.validation import PYTHONPATH, validation_program
from .ab_work import SPORTS, USERS
from .test_ab_media_room_runs import (LISTED, MIN_OVERLAP, MIN_VALUE, PACKAGES, RUN, check_overlap_statistics,
                                      default_listing, exact_figures, upload_rows, uploads)

SPREAD = "guarded"  # the test workers take the tests of each room together
RUN_SECONDS = 60  # rough time of the longest unit of work here (the workers start it early)


# The room with every switch that protects a party set the other way:
# absolute sizes hidden; no remarketing, rule-based audiences, advertiser
# download, data partner or debug mode. Its lookalike audience is only
# ready, not published. The model evaluation, which protects no party (and
# takes longest), is left out.
GUARDED = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES"]
GUARDED_LISTED = dict(LISTED, audiences=[LISTED["audiences"][0], dict(LISTED["audiences"][1], mutable={
    "name": "Like sports", "status": "ready", "created_at": "2026-01-01"})])
REMARKETING = "Target audience is of type advertiser, but remarketing is not allowed in this VUD"
NOT_PUBLISHED = "The requested audience has not been published"
# The nodes of the guarded room refused by its switches, and why.
REFUSED = {"get_audience_user_list_for_publisher": REMARKETING,
           "get_audience_user_list_for_publisher_lal": NOT_PUBLISHED,
           "estimate_audience_size_for_publisher_lal": NOT_PUBLISHED}


def guarded_versions():
    from velmora_vud_compiler import _kvl_py as kvl
    import compiled_rooms

    messages = compiled_rooms.message_classes()
    return covering_versions({v: compile_room(kvl, messages, stored_room(v, GUARDED)) for v in RUN})


@pytest.fixture(scope="module", params=guarded_versions())
def guarded(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compile_room(kvl, messages, stored_room(version, GUARDED))
    root = tmp_path_factory.mktemp(f"ab_guarded_{version}")
    data = dict(uploads(), **{"audiences.json": json.dumps(GUARDED_LISTED)})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all([n for n in room.containers() if n not in REFUSED])
    e.refused = {n: e.run(n) for n in REFUSED}
    e.version = version
    return e


def test_guarded_room_configuration(guarded):
    """The room's own configuration file says what the scripts are to
    allow, and the download, debug and data partner switches are in its
    graph."""
    room = guarded.room
    assert json.loads(room.content("config.json")) == {
        "modelEvaluation": json.loads(room.content("config.json"))["modelEvaluation"], "enableDebugMode": False,
        "enableRemarketing": False, "enableInsights": True, "enableLookalikeAudiences": True,
        "enableHideAbsoluteAudienceSizes": True, "enableRuleBasedAudiences": False}
    containers = set(room.containers())
    # No advertiser download: the advertiser's retrievals are not in the room.
    assert not {"get_audience_user_list_for_advertiser", "get_audience_user_list_for_advertiser_lal"} & containers
    # No debug mode: no copies of the timer reports, and no node writes one.
    assert not [n for n in containers if n.endswith("_timer_report")]
    assert not [n for n in guarded.ran if (guarded.outputs[n] / "timer_report.csv").exists()]


def test_guarded_room_hides_absolute_sizes(guarded):
    insights, overlaps = exact_figures(upload_rows())
    check_insights(guarded.json("compute_insights", "insights.json"), insights, hidden=True, min_overlap=MIN_OVERLAP,
                   min_value=MIN_VALUE, audience_step=100, value_step=10)
    check_overlap_statistics(guarded.json("compute_overlap_statistics", "overlap_statistics.json"), overlaps, True)
    defaults = default_listing(guarded)
    assert set(defaults) == {"sports", "tiny"} and not [a for a in defaults.values() if "audience_size" in a]
    # The advertiser's estimates: the share of the relevant users only.
    assert guarded.json("estimate_audience_size_for_advertiser", "audience_size.json") == {
        "audience_id": "sports", "audience_share": round(len(SPORTS) / USERS, 4)}
    assert "audience_size" not in guarded.json("estimate_audience_size_for_advertiser_lal", "audience_size.json")
    # The publisher's estimate of its published audience: its size.
    assert guarded.json("estimate_audience_size_for_publisher", "audience_size.json") == {
        "audience_id": "sports", "audience_size": 300}


def test_guarded_room_refuses_what_its_switches_forbid(guarded):
    """Remarketing off: no advertiser audience's users; the publisher's
    lookalike retrieval and estimate only of a published audience: each
    node ends with its safe error and writes nothing."""
    for node, error in REFUSED.items():
        done = guarded.refused[node]
        assert done.returncode != 0, (node, done.stdout[-2000:])
        assert done.stderr.strip().splitlines()[-1] == "safe error: " + error, (node, done.stderr[-2000:])
        assert not any(guarded.outputs[node].iterdir()), node


def test_data_partner_switch(kvl, messages):
    """The data partner has its element, and its permissions, only in a
    room that enables it."""
    for version in ("v2", "v7"):
        off = compile_room(kvl, messages, stored_room(version, GUARDED))
        on = compile_room(kvl, messages, stored_room(version, GUARDED + ["ENABLE_DATA_PARTNER"]))
        assert not [i for i in off.ids if i.startswith("permission_data_partner_")], version
        assert "permission_data_partner_dp@x.io" in on.ids, version
