"""Media insights rooms with the switches that protect a party set the other
way from the room runs (test_media_insights_room_runs.py: retargeting on,
absolute values shown, debug mode): absolute values hidden, no retargeting,
advertiser download or debug mode. Their audience nodes come with exclusion
targeting from version 3 on, and with lookalike audiences before (the
lookalike models, which protect no party, run in the room runs). Each runs
whole from its own bytes and configuration, on the planted uploads of the
room runs, on the versions that together place every text and archive a
version places; what the insights, the overlap, the offered audiences and
the lists give is compared with the uploads' true counts and what the
switches allow, and no node writes a timer report."""
import json

import pytest

import mi_compile as c
import mi_rooms
from enclave import figures
from enclave.harness import RoomEnclave
from enclave.validation import PYTHONPATH, validation_program

from . import published as compare
from enclave.strict_json import Real
from .planted_rooms import (MIN_OVERLAP, NO_OVERLAP, REACH, SIGNAL, VERSIONS, audience_rows, audience_users,
                            check_lookalike_lists, check_published_insights, hidden_share_chances, hidden_share_sets,
                            leaves, leaves_with_no_overlap, listed, matched_users, request_text, room_reference,
                            trained_audiences, true_figures)

SPREAD = "guarded"  # the test workers take the tests of each room together
RUN_SECONDS = 50  # rough time of the longest unit of work here (the workers start it early)

GUARDED = ["ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS", "HIDE_ABSOLUTE_VALUES_FROM_INSIGHTS"]


def guarded_features(version):
    return GUARDED + (["ENABLE_LOOKALIKE"] if version < "v3" else [])


def wanted(audience_type, version):
    """A lookalike audience before version 3, an exclusion from it."""
    if version < "v3":
        return {"audience_type": audience_type, "activation_type": "lookalike", "reach": REACH}
    return {"audience_type": audience_type, "activation_type": "exclusion_targeting", "reach": None}


def activated(version):
    """What the advertiser activated: "sports" published, "at150" not."""
    return {"advertiser_manifest_hash": "h1", "activated_audiences": [
        dict(wanted("sports", version), is_published=True), dict(wanted("at150", version), is_published=False)]}


def compiled_room(kvl, messages, version, features, **changes):
    return c.Room(messages, kvl.compile_media_insights_vud_serialized(
        json.dumps(c.features_room(version, features, **changes))))


def compiled(kvl, messages, version):
    return compiled_room(kvl, messages, version, guarded_features(version))


def guarded_versions():
    from velmora_vud_compiler import _kvl_py as kvl
    import compiled_rooms

    messages = compiled_rooms.message_classes()
    return figures.covering_versions({v: compiled(kvl, messages, v) for v in VERSIONS})


@pytest.fixture(scope="module", params=guarded_versions())
def guarded(request, kvl, messages, tmp_path_factory):
    version = request.param
    room = compiled(kvl, messages, version)
    root = tmp_path_factory.mktemp(f"mi_guarded_{version}")
    data = dict(leaves(), **{"activated_audiences.json": json.dumps(activated(version)),
                             "requested_audience.json": request_text(kvl, messages, "get_audience_user_list",
                                                                     wanted("sports", version))})
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.version = version
    e.run_all(room.containers())
    e.unpublished = e.run("get_audience_user_list", {"requested_audience.json": request_text(
        kvl, messages, "get_audience_user_list", wanted("at150", version))}, name="unpublished")
    return e


def test_guarded_room_configuration(guarded):
    """The configuration file holds the room's switches; no advertiser
    download, debug copies or data partner."""
    room, version = guarded.room, guarded.version
    assert room.content("lm_vud_config.json") == c.room_config(version, guarded_features(version),
                                                                 mi_rooms.compute(version)["modelEvaluation"])
    containers = set(room.containers())
    assert "get_audience_user_list_for_advertiser" not in containers  # no advertiser download
    # No debug mode: no copies of the scripts' logs and timer reports (the
    # validation keeps its log from version 4 on).
    assert not [n for n in containers if n.endswith("_timer_report")]
    assert [n for n in containers if n.endswith("_log")] == (["audiences_validation_log"] if version >= "v4" else [])
    assert not [i for i in room.ids if i.startswith("permission_data_partner_")]  # no data partner


def test_without_debug_mode_no_node_writes_a_timer_report(guarded):
    assert set(guarded.ran) == set(guarded.room.containers())
    written = sorted(name for name, output in guarded.outputs.items() if (output / "timer_report.csv").exists())
    assert not written, written


def test_guarded_room_hides_absolute_values(guarded):
    """Hidden from version 1: the insights without counts or sizes, the
    overlap without sizes; still noised (the counts read back from the
    shares), the values below the minimum left out."""
    hidden = guarded.version != "v0"
    check_published_insights(guarded, hidden)
    _, overlaps = true_figures()
    statistics = guarded.json("overlap_basic", "overlap.json")
    assert guarded.json("compute_overlap_statistics", "overlap.json") == statistics
    shown = figures.check_overlap(statistics, overlaps, hidden=hidden, min_overlap=MIN_OVERLAP)
    assert bool(shown) != hidden
    if shown:
        figures.check_noised(shown, "overlap")
    # Every figure against the reference.
    room = room_reference(guarded.version)
    compare.compare_overlap(statistics, room, hidden=hidden)
    compare.compare_insights(guarded.json("compute_insights", "insights.json"), room, hidden=hidden)


# The sets of "at149" that lie within a user of its own (an id of two
# users; its ids as many as the minimum): alike by design, told by its
# falling below the minimum of the rooms, by no share of the script run
# at the minimum 10 (test_media_insights_room_runs.py), whose other
# audiences show a count over them.
ALIKE_AT149 = {("at149", "size", "overlap"), ("at149", "overlap", "ids"), ("at149", "overlap", "matched ids"),
               ("at149", "overlap", "matched pairs")}


@pytest.mark.parametrize("min_overlap", [MIN_OVERLAP, 10])
def test_a_hidden_share_over_another_set_fails(min_overlap):
    """The uploads, no room run: of every audience whose overlap share the
    overlap files with hidden sizes show (at the rooms' minimum overlap and
    at the script run's 10), its size or its overlap counted over any other
    set a room could take (hidden_share_sets) fails check_hidden_share with
    a chance above 999 in 1,000 (the draws of both counts within 30 summed,
    all but 4.8e-7 of them), or makes the audience too small: the sizes
    apart by 80 or more where the share is at or near 1. The shares
    allowed are those the check passes (read on draws of "sports" and of a
    capped "o00")."""
    room = room_reference("v5")
    statistics = room.overlap_statistics()
    for audience_type, which in (("sports", "size"), ("o00", "size"), ("sports", "overlap")):
        size, overlap = statistics[audience_type]
        allowed = figures.hidden_shares_allowed(size, overlap, 6)
        for name, count in hidden_share_sets(room, audience_type)[which].items():
            true_size, true_overlap = (count, overlap) if which == "size" else (size, count)
            with figures.fixed_draws():
                for a in range(-6, 7, 2):
                    for b in range(-6, 7, 3):
                        shown = round(figures.share(true_overlap + b, true_size + a), 6)
                        try:
                            figures.check_hidden_share(Real(shown), size, overlap, 6)
                            passed = True
                        except AssertionError:
                            passed = False
                        assert passed == (shown in allowed), (audience_type, name, a, b, shown)
    chances = hidden_share_chances(room, min_overlap)
    alike = ALIKE_AT149 if min_overlap < MIN_OVERLAP else set()
    low = {key: chance for key, chance in chances.items() if chance <= 0.999}
    assert set(low) == alike, low
    # Each set that "at149" cannot tell, shown by the file's other audiences.
    for _, which, name in sorted(alike):
        assert max(c for (_, w, n), c in chances.items() if (w, n) == (which, name)) > 0.999, (which, name)
    assert len(chances) > 600, len(chances)


def test_a_retrieval_needs_a_published_audience(guarded):
    """The publisher's list of an activated audience that is not published:
    refused, but by version 1, which lists it."""
    done = guarded.unpublished
    if guarded.version == "v1":
        assert done.returncode == 0, done.stderr
        assert listed(guarded, "unpublished") == check_lookalike_lists(
            guarded, activated("v1")["activated_audiences"])[("at150", REACH)]
        return
    assert done.returncode != 0 and not any(guarded.outputs["unpublished"].iterdir()), done.stdout[-2000:]
    assert done.stderr.strip().splitlines()[-1] == "safe error: The requested audience has not been published"


def test_data_partner_switch(kvl, messages):
    """The data partner has its element only in a room that enables it."""
    for version in ("v2", "v5"):
        features = guarded_features(version)
        on = compiled_room(kvl, messages, version, features + ["ENABLE_DATA_PARTNER"], dataPartnerEmails=["dp@x.io"])
        off = compiled_room(kvl, messages, version, features, dataPartnerEmails=["dp@x.io"])
        assert "permission_data_partner_dp@x.io" in on.ids, version
        assert not [i for i in off.ids if i.startswith("permission_data_partner_")], version


def test_guarded_room_offers_no_retargeting(guarded):
    """Retargeting off: no retargeting audience offered or listed; from
    version 3 the overlapping audiences offered for exclusion targeting,
    and the excluded list is the matched users outside the audience; before
    it the lookalike lists exactly as long as their reach gives."""
    version = guarded.version
    available = guarded.json("compute_available_audiences", "available_audiences.json")["available_audiences"]
    overlapping = sorted({t for _, t in audience_rows()})
    assert available == {"retarget": [], "exclusion_targeting": overlapping if version >= "v3" else [],
                         "lookalike": sorted(trained_audiences()) if version < "v3" else []}
    room = room_reference(version)
    compare.compare_available(guarded.json("compute_available_audiences", "available_audiences.json"), room,
                              retargeting=False, lookalike=version < "v3")
    expected = room.retrieval(wanted("sports", version), activated(version)["activated_audiences"], True)
    assert listed(guarded, "get_audience_user_list") == (
        expected if isinstance(expected, list) else check_lookalike_lists(
            guarded, activated(version)["activated_audiences"])[(expected.audience_type, expected.reach)])
    entries = activated(version)["activated_audiences"]
    advertiser = guarded.json("get_audiences_for_advertiser", "activated_audiences.json")["activated_audiences"]
    assert not [a for a in advertiser if a["activation_type"] == "retarget"], advertiser
    assert advertiser == entries + [{"audience_type": t, "activation_type": "exclusion_targeting",
                                     "is_published": False} for t in available["exclusion_targeting"]
                                    if t not in ("sports", "at150")]
    if version >= "v3":
        assert listed(guarded, "get_audience_user_list") == sorted(set(matched_users()) - set(audience_users("sports")))
        return
    lists = check_lookalike_lists(guarded, entries)
    assert listed(guarded, "get_audience_user_list") == lists[("sports", REACH)]
    assert len(set(lists[("sports", REACH)]) & {f"u{i}" for i in SIGNAL}) >= 50


@pytest.mark.parametrize("version", ["v3", "v5"])
def test_without_exclusion_targeting_none_is_offered(kvl, messages, tmp_path, version):
    """Retargeting on, exclusion targeting and lookalike off: the
    overlapping audiences are offered for retargeting only (not one whose
    ids nobody has)."""
    room = compiled_room(kvl, messages, version, ["ENABLE_RETARGETING", "ENABLE_INSIGHTS"])
    e = RoomEnclave(room, tmp_path / "nodes", leaves_with_no_overlap(), pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    e.run_all(sorted(e.upstream("compute_available_audiences") | {"compute_available_audiences"}))
    reference = room_reference(version, no_overlap=True)
    available = e.json("compute_available_audiences", "available_audiences.json")
    assert available["available_audiences"] == {
        "retarget": sorted({t for _, t in audience_rows()}), "exclusion_targeting": [], "lookalike": []}
    compare.compare_available(available, reference, retargeting=True, lookalike=False, exclusion_targeting=False)
    assert NO_OVERLAP in reference.audiences and NO_OVERLAP not in available["available_audiences"]["retarget"]
    compare.compare_overlap(e.json("overlap_basic", "overlap.json"), reference, hidden=False)
