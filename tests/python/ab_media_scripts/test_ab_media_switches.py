"""Audience builder rooms with every switch that protects a party set the
other way from the room runs (test_ab_media_room_runs.py, where they are
on, sizes shown): run whole from their own bytes and configuration, on the
versions that together place every text and archive a version places, each
output compared with the reference (enclave/reference/ab_media.py) of the
uploads and the switches.

The guarded room hides absolute sizes; it has no remarketing, no rule-based
audiences, no data partner and no debug mode, but lets the advertiser
download its audiences, so that its retrievals meet the missing
remarketing. Its uploads are the room runs' and the guarded rooms' own
(`guarded_rows`): the boundaries of the insights and the draws of their
noise, enough of them for the scale and signs of the noise of both the
overlap and the insights; the overlap and the insights are computed twice,
and must draw anew, and their draws hold groups enough that one draw
planted on two figures of every audience fails the test of shared draws;
on one version the insights run again as often as it takes to tell a
draw shared by another pair of figures in each audience.
The model evaluation, which protects no party (and takes longest), is
left unrun; the room runs run it."""
import json

import pytest

from ab_compile import LEGACY, compile_room, stored_room
from enclave import figures
from enclave.figures import check_noise_fresh, covering_versions
from enclave.reference import ab_media as reference
from .ab_room_runs import (CRAFTED_LAL, GENERATE, LAL, NOT_PUBLISHED, REMARKETING, RULE_BASED, RULES_OFF, RUN,
                           SHARED_DRAW_GROUPS, TIMER, check_attributes, check_default_listing,
                           check_estimates_and_retrievals, check_ingestions, check_listings, check_lookalike_lists,
                           check_noise, check_refused, check_sets_apart, check_user_list, expected_config,
                           groups_of_pairs, guarded_rows, insights_audience, insights_draws, insights_groups,
                           insights_runs, lines, listed, overlap_draws, run_room)
from . import ab_requests

SPREAD = "guarded"  # the test workers take the tests of each room together
RUN_SECONDS = 50  # rough time of the longest unit of work here (the workers start it early)

GUARDED = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES",
           "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"]
# The room's audience list: its lookalike audience published only as an
# intermediate step, not published.
GUARDED_LISTED = listed("published_as_intermediate")
# The nodes of the guarded room refused by its switches, and why: no
# advertiser audience's users without remarketing, for either party; the
# publisher's lookalike retrieval and estimate only of a published audience.
REFUSED = {"get_audience_user_list_for_publisher": REMARKETING,
           "get_audience_user_list_for_advertiser": REMARKETING,
           "get_audience_user_list_for_publisher_lal": NOT_PUBLISHED,
           "estimate_audience_size_for_publisher_lal": NOT_PUBLISHED}
# Requests with other parameters, refused too: a rule-based audience
# (switched off), through either creation node; a lookalike payload that
# carries its advertiser seed, through either lookalike retrieval. Each as
# the request compiler writes it: (its request, the node it is run on, the
# parameter file of the payload, the payload, the error).
REQUESTS = {
    "rule_based": ("runCreateAudienceUserList", "create_audience_user_list", {"generate_audience.json": RULE_BASED},
                   RULES_OFF),
    "rule_based_lal": ("runCreateAudienceUserListLal", "create_audience_user_list_lal",
                       {"lal_audience.json": RULE_BASED}, RULES_OFF),
    "crafted_lal": ("getAudienceUserListForAdvertiserLal", "get_audience_user_list_for_advertiser_lal",
                    {"lal_audience.json": CRAFTED_LAL}, REMARKETING),
    "crafted_publisher_lal": ("getAudienceUserListForPublisherLal", "get_audience_user_list_for_publisher_lal",
                              {"lal_audience.json": CRAFTED_LAL}, REMARKETING),
}


def compiled_request(kvl, messages, tag, changed):
    """The parameter files of the request `tag` of the payload of `changed`
    ({parameter file: payload}; the other payload the room's)."""
    generate = changed.get("generate_audience.json", GENERATE)
    lal = changed.get("lal_audience.json", LAL) if tag.endswith("Lal") else None
    return ab_requests.compiled(kvl, messages, tag, generate, lal)[1]
UNRUN = ("score_users_for_model_evaluation",)
# The noisy steps, run a second time on the same tables: each node, the
# file it publishes and the key of its audiences' figures there.
NOISY = {"compute_overlap": ("overlap.metadata.json", "statistics"), "compute_insights": ("insights.json", "audiences")}


def guarded_versions():
    from velmora_vud_compiler import _kvl_py as kvl
    import compiled_rooms

    messages = compiled_rooms.message_classes()
    return covering_versions({v: compile_room(kvl, messages, stored_room(v, GUARDED)) for v in RUN})


GUARDED_VERSIONS = guarded_versions()


@pytest.fixture(scope="module", params=GUARDED_VERSIONS)
def guarded(request, kvl, messages, tmp_path_factory):
    version = request.param
    e = run_room(kvl, messages, tmp_path_factory.mktemp(f"ab_guarded_{version}"), version, GUARDED,
                 guarded_rows(legacy=version in LEGACY), ab_requests.room_parameters(kvl, messages, GUARDED_LISTED),
                 leave=set(REFUSED) | set(UNRUN))
    e.again = {node: e.run(node, name=f"{node}_again") for node in NOISY}
    e.refused = {node: e.run(node) for node in REFUSED}
    e.requests = {name: e.run(node, compiled_request(kvl, messages, tag, changed), name=name)
                  for name, (tag, node, changed, _) in REQUESTS.items()}
    e.metadata = e.json("compute_overlap", "overlap.metadata.json")
    check_default_listing(e, e.metadata, hidden=True)
    return e


def test_guarded_room_configuration(guarded):
    """The room's own configuration file says what the scripts are to
    allow, as the stored room gives it, and the download and debug switches
    are in its graph."""
    room = guarded.room
    assert room.content("config.json") == expected_config(guarded.stored, guarded.version, GUARDED)
    containers = set(room.containers())
    assert set(guarded.whole) == containers - set(REFUSED) - set(UNRUN)
    # The advertiser download: the advertiser's retrievals are in the room.
    assert {"get_audience_user_list_for_advertiser", "get_audience_user_list_for_advertiser_lal"} <= containers
    # No debug mode: no copies of the computations' logs or timer reports
    # (the validation pipeline keeps its log), and no node, refused or not,
    # writes a timer report.
    assert not [n for n in containers if n.endswith("_timer_report") or n.endswith("_log")
                and not n.endswith("_validation_log")]
    assert len(guarded.outputs) > len(containers) - len(UNRUN)
    assert not [name for name, output in guarded.outputs.items() if (output / TIMER).exists()]


def test_guarded_room_hides_absolute_sizes(guarded):
    """The overlap, its statistics and the insights with absolute values
    hidden, every figure against the reference, and the noise they drew:
    of the overlap and of the insights each of the room's scale, and of
    both with the insights computed again, pooled, of its law, scale and
    signs, independent across figures and runs; the attributes."""
    done = guarded.again["compute_insights"]
    assert done.returncode == 0, done.stderr[-3000:]
    draws = overlap_draws(guarded, hidden=True)
    insights = insights_draws(guarded, hidden=True, edges=True)
    figures.check_noised(list(draws.values()), "overlap")
    figures.check_noise_scale(list(draws.values()), "overlap")
    figures.check_noised(list(insights.values()), "insights")
    figures.check_noise_scale(list(insights.values()), "insights")
    # The insights of the run again (read by the test of their shares too).
    again = insights_draws(guarded, hidden=True, edges=True, run="compute_insights_again")
    pooled = {**draws, **insights, **again}
    check_noise(pooled, f"{guarded.version}: overlap and insights, the insights twice")
    # Every kind of figure noised: the audiences' sizes, the counts of each
    # dimension, the base, and the overlap's two sizes.
    kinds = figures.check_noise_kinds(pooled, f"{guarded.version}: every kind of figure", figures.insights_kind)
    assert {("size",), ("base",), ("audience_size", ""), ("overlap_size", "")} <= set(kinds), sorted(kinds)
    # Groups enough that a draw shared by two figures of an audience fails
    # (test_guarded_room_fails_a_shared_draw plants them).
    with_size, of_values, *_ = groups_of_pairs(pooled)
    assert min(with_size, of_values) >= SHARED_DRAW_GROUPS, (with_size, of_values)
    check_attributes(guarded)
    # The advertiser's estimates: the share of the rounded size in the
    # relevant users only; the publisher's of its published audience: its
    # size; the retrievals that are not refused.
    check_user_list(guarded, "create_audience_user_list", GENERATE)
    check_estimates_and_retrievals(guarded, hidden=True, listing=GUARDED_LISTED, refused=set(REFUSED))


def _shared(draws, with_size, values):
    """How a room could noise two figures with one draw, planted in the
    draws: {name: {figure: the figure whose draw it takes}}, in every group
    of the insights that holds both."""
    groups = insights_groups(draws)
    first, second = values
    size = ("", "", "size")
    return {
        "an audience's size and a value's count": {
            (*g, *with_size): (*g, *size) for g, roles in groups.items() if {size, with_size} <= roles},
        "two values' counts in an audience": {
            (*g, *second): (*g, *first) for g, roles in groups.items() if {first, second} <= roles},
        "each value's count in an audience and in the base": {
            key: (key[0], "", key[2], key[3], "base") for key in draws
            if key[0].startswith("insights") and key[1] == "sports" and key[-1] == "count"
            and (key[0], "", key[2], key[3], "base") in draws},
    }


def _shared_per_audience(runs):
    """How a room could noise two figures of each audience with one draw,
    another pair in each, planted in every run: {name: {figure: the figure
    whose draw it takes}}, one pair in every audience (of its figures in
    every run)."""
    common = set(runs[0]).intersection(*runs[1:])
    audiences = {}
    for key in sorted(common, key=repr):
        audiences.setdefault(insights_audience(key), []).append(key)
    sizes = {("", "", "size"), ("", "", "base_size")}
    by_values, by_size = {}, {}
    for i, (audience, keys) in enumerate(sorted(audiences.items())):
        values = [k for k in keys if k[1:] not in sizes]
        (size,) = [k for k in keys if k[1:] in sizes]
        first = i % (len(values) - 1)
        by_values[values[first + 1]] = values[first]
        by_size[values[i % len(values)]] = size
    return {"another two values' counts in each audience": by_values,
            "the size and another value's count in each audience": by_size}


# (The groups are the uploads', alike in every version: one room shows it.)
@pytest.mark.parametrize("guarded", GUARDED_VERSIONS[-1:], indirect=True)
def test_guarded_room_fails_a_shared_draw(guarded):
    """The insights' draws of both runs with one draw planted on two
    figures of every group (the rest as the room drew them) fail the test
    of shared draws, whichever two figures of an audience they are (its
    size and a value's count, two values' counts), and an audience's
    counts that take the base's draws fail it too: the room's groups are
    enough for it. Planted on another pair of figures in each audience
    (two values' counts, the size and a value's count), in each of the
    room's runs for it (insights_runs), the rest as the room drew them,
    they fail the test of pairs alike in group after group."""
    draws = {**insights_draws(guarded, hidden=True, edges=True),
             **insights_draws(guarded, hidden=True, edges=True, run="compute_insights_again")}
    _, _, with_size, values = groups_of_pairs(draws)
    for name, taken in _shared(draws, with_size, values).items():
        planted = {**draws, **{key: draws[source] for key, source in taken.items()}}
        with pytest.raises(AssertionError, match="one draw noises several figures"):
            figures.check_noise_independent(planted, name)
    runs = insights_runs(guarded)
    audiences = len({insights_audience(key) for key in runs[0]})
    for name, taken in _shared_per_audience(runs).items():
        # One pair in every audience, not the same pair in all.
        assert len(taken) == audiences and len({key[1:] for key in taken}) > 1, name
        planted = [{**run, **{key: run[source] for key, source in taken.items()}} for run in runs]
        with pytest.raises(AssertionError, match="one draw noises two figures"):
            figures.check_shared_pairs(planted, name, group=insights_audience)


# (The runs are of one room: the audiences are the uploads', alike in
# every version.)
@pytest.mark.parametrize("guarded", GUARDED_VERSIONS[-1:], indirect=True)
def test_guarded_room_draws_apart_in_every_audience(guarded):
    """The insights run as often on the same tables as it takes to tell a
    draw shared by two figures of every audience, whichever two they are
    in each (figures.runs_for_shared_pairs), each run against the
    reference: no more audiences hold two figures alike in every run than
    independent draws give, and the runs are enough that two in every
    audience would be too many."""
    runs = insights_runs(guarded)
    alike, fewest, groups = figures.check_shared_pairs(runs, f"{guarded.version}: the insights, {len(runs)} runs",
                                                       group=insights_audience)
    assert fewest <= groups, (len(runs), fewest, groups)


def test_guarded_room_ingests_and_lists_what_the_reference_gives(guarded):
    """The ingestions, the relevant users and both listings against the
    reference (the publisher's keeps the lookalike audience published as an
    intermediate step, which its retrieval and estimate refuse); every two
    sets a figure could be counted over, in the tables as the room reads
    them, figures.SET_GAP or more apart."""
    check_ingestions(guarded)
    check_listings(guarded, GUARDED_LISTED)
    # The description of the training data, whole: with the segment that
    # only users without a matching row have, the age that only users who
    # are not relevant have.
    described = guarded.json("prepare_user_data", "training_data.json")
    reference.check_training_description(described, guarded.tables)
    # The check fails a description that breaks any rule it states (and
    # takes the names and orders the rules leave open as the file gives them).
    features = described["features"]
    kinds = [[f for f in features if prefix in f] for prefix in ("segment", "embedding", "age", "gender")]
    segments, embeddings, ages, genders = kinds
    renamed = lambda entries, prefix: [dict(e, feature=f"{prefix}_{i}") for i, e in enumerate(entries)]
    for wrong in ([dict(segments[0], feature=segments[1]["feature"])] + segments[1:] + embeddings + ages + genders,
                  segments[:-1] + embeddings + ages + genders,  # a segment left out
                  segments + embeddings + ages[:-1] + genders,  # an age left out
                  segments + embeddings + renamed(ages[:1] * len(ages), "age") + genders,  # an age twice
                  segments + ages[:1] + embeddings + ages[1:] + genders,  # an age before the embeddings
                  segments + renamed(embeddings[::-1], "emb") + ages + genders):  # the embedding values out of order
        with pytest.raises(AssertionError):
            reference.check_training_description({"features": wrong}, guarded.tables)
    for open_choice in (renamed(segments[::-1], "s") + embeddings + genders + renamed(ages, "a"),):
        reference.check_training_description({"features": open_choice}, guarded.tables)
    check_sets_apart(guarded.tables)


def test_guarded_room_draws_fresh_noise(guarded):
    """The overlap and the insights computed again on the same tables
    publish other noised figures: no fixed seed."""
    for node, (file, entries) in NOISY.items():
        done = guarded.again[node]
        assert done.returncode == 0, (node, done.stderr[-3000:])
        check_noise_fresh(*(figures.published_figures(guarded.json(run, file)[entries])
                            for run in (node, f"{node}_again")), node)


def test_guarded_room_shares_are_of_noised_sizes(guarded):
    """Both runs of the insights on the same tables against the reference;
    the audience sizes their shares are of, pooled over the runs, are
    noised (a share of the true size gives draws all 0)."""
    assert guarded.again["compute_insights"].returncode == 0, guarded.again["compute_insights"].stderr[-3000:]
    sizes = []
    for run in ("compute_insights", "compute_insights_again"):
        draws = insights_draws(guarded, hidden=True, edges=True, run=run)
        sizes += [d for key, d in draws.items() if key[-1] == "size"]
    assert len(sizes) >= figures.PRESENCE_DRAWS, sizes
    figures.check_noised(sizes, f"{guarded.version}: the audience sizes of the insights' shares")


def test_guarded_room_refuses_what_its_switches_forbid(guarded):
    """Each refused node ends with its safe error and writes nothing."""
    for node, error in REFUSED.items():
        check_refused(guarded, node, guarded.refused[node], error)
    for name, (_, _, changed, error) in REQUESTS.items():
        check_refused(guarded, name, guarded.requests[name], error)
        # The reference refuses it for the same reason.
        (payload,) = changed.values()
        assert {REMARKETING: reference.asks_for_advertiser_users,
                RULES_OFF: reference.asks_for_rule_based}[error](payload), name


def test_guarded_room_hands_the_advertiser_its_lookalike_audience(guarded):
    """The lookalike audience as the front end requests it (its payload
    without the seed's definition) is the advertiser's to download without
    remarketing: exactly the list the room made."""
    made = check_lookalike_lists(guarded)
    assert json.loads(guarded.data["lal_audience.json"]) == LAL
    assert lines(guarded, "get_audience_user_list_for_advertiser_lal") == b"".join(
        u.encode() + b"\n" for u in sorted(made))


def test_advertiser_download_switch(kvl, messages):
    """The advertiser's two retrievals, and the permissions that name them,
    are in a room exactly when it enables the download, with remarketing
    on or off."""
    retrievals = {"get_audience_user_list_for_advertiser", "get_audience_user_list_for_advertiser_lal"}
    for version in RUN:
        for features in (GUARDED, GUARDED + ["ENABLE_REMARKETING"]):
            for download in (False, True):
                chosen = [f for f in features if download or f != "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"]
                room = compile_room(kvl, messages, stored_room(version, chosen))
                present = retrievals & set(room.containers())
                assert present == (retrievals if download else set()), (version, chosen)
                named = {target for i in room.ids if i.startswith("permission_")
                         for _, target in room.permissions(i) if target in retrievals}
                assert named == present, (version, chosen, named)


def test_data_partner_switch(kvl, messages):
    """The data partner has its element, and its permissions, only in a
    room that enables it."""
    for version in ("v2", "v7"):
        off = compile_room(kvl, messages, stored_room(version, GUARDED))
        on = compile_room(kvl, messages, stored_room(version, GUARDED + ["ENABLE_DATA_PARTNER"]))
        assert not [i for i in off.ids if i.startswith("permission_data_partner_")], version
        assert "permission_data_partner_dp@x.io" in on.ids, version
