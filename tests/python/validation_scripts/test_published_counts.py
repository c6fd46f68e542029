"""How the worker package publishes the counts of its statistics (the
package's own tree, no Spark): Laplace noise on every published count, one
draw each; the minimum overlap size checked on the true count; and the mode
that hides absolute values, in which only shares are shown, and shares of
the counts as they would have been shown."""
import json
import math
import types
from decimal import Decimal

import pytest

from worker_import import imported_from
from enclave import figures, strict_json
from enclave.strict_json import typed
from enclave.validation import RESOURCES


@pytest.fixture(scope="module")
def zv():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.steps.overlap", "zv_media_vud.steps.insights",
                       "zv_media_vud.steps.audience_definitions", "zv_media_vud.rules.publication") as modules:
        overlap, insights, audience_definitions, publication = modules
    return types.SimpleNamespace(overlap=overlap, insights=insights, audiences=audience_definitions,
                                 publication=publication)


def read(path):
    """A published file, its JSON types kept apart (a count written 1200.0
    is not 1200, a share written 1 not 1.0)."""
    return strict_json.loads(path.read_text())


# Laplace noise of scale b, rounded to a whole count: the draws' mean, mean
# square (their variance about the true counts) and share of 0s each what
# the noise's exact law gives, within bounds that a right draw leaves with
# a chance the ledger holds (figures.check_draw_moments).
def laplace_support(scale):
    return range(-math.ceil(40 * scale), math.ceil(40 * scale) + 1)


def assert_laplace(noise, scale):
    figures.check_draw_moments(noise, figures.laplace_family(scale), laplace_support(scale), "Laplace noise")


def test_overlap_counts_carry_laplace_noise_each_drawn_once(zv, tmp_path):
    draws = 4000
    sizes = {f"t{i:04d}": 10_000 for i in range(draws)}
    overlaps = {t: 4_000 for t in sizes}
    zv.overlap.write_overlap_statistics(str(tmp_path), sizes, overlaps, 150, True, False)
    entries = read(tmp_path / "overlap.json")["audiences"]
    # Noised counts are published whole, shares as numbers with a fraction.
    assert {type(e[k]) for e in entries for k in ("audience_size", "overlap_size")} == {strict_json.Whole}
    assert {type(e["overlap_share"]) for e in entries} == {strict_json.Real}
    size_noise = [e["audience_size"] - 10_000 for e in entries]
    overlap_noise = [e["overlap_size"] - 4_000 for e in entries]
    for noise in (size_noise, overlap_noise):
        assert_laplace(noise, zv.publication.NOISE_SCALE)
    # The two counts of an audience have draws of their own, and its share
    # is that of the published counts.
    figures.check_draws_uncorrelated(size_noise, overlap_noise, figures.laplace_family(zv.publication.NOISE_SCALE),
                                     laplace_support(zv.publication.NOISE_SCALE), "sizes and overlaps")
    assert all(e["overlap_share"] == round(e["overlap_size"] / e["audience_size"], 6) for e in entries)
    # The lookalike rooms' noised counts follow the same rule.
    publish = zv.publication.count_publisher(add_noise=True)
    assert_laplace([publish(500) - 500 for _ in range(draws)], zv.publication.NOISE_SCALE)


def test_insight_counts_carry_laplace_noise_and_the_base_is_drawn_once_per_value(zv, tmp_path):
    audiences = 2000
    counts = (10_000, {("segment", "s1"): 5_000}, {f"t{i:04d}": 1_000 for i in range(audiences)},
              [(f"t{i:04d}", "segment", "s1", 600) for i in range(audiences)])
    zv.insights.write_insights(str(tmp_path), counts, round_floats_to=6, min_postmatch_postround_segment_size=50,
                               min_overlap_size_in_statistics=150, add_noise=True, store_results_as_csv=False,
                               hide_absolute_values_from_insights=False)
    entries = read(tmp_path / "insights.json")["audiences"]
    assert {type(e["audience_size"]) for e in entries} | {type(e["insights"][0]["users_in_audience"])
                                                          for e in entries} == {strict_json.Whole}
    assert {type(e["insights"][0][k]) for e in entries for k in ("share_in_audience", "share_in_base", "affinity")} \
        == {strict_json.Real}
    assert_laplace([e["audience_size"] - 1_000 for e in entries], zv.publication.NOISE_SCALE)
    assert_laplace([e["insights"][0]["users_in_audience"] - 600 for e in entries], zv.publication.NOISE_SCALE)
    # The base's share is published once, whichever audience shows it.
    assert len({e["insights"][0]["share_in_base"] for e in entries}) == 1


# (true overlap, noise): the statistics are shown from the minimum size
# on, judged on the true count whatever the noise would make of it.
@pytest.mark.parametrize("overlap_size, noise, shown", [
    (149, 0.0, False), (149, 5.0, False), (150, 0.0, True), (150, -5.0, True), (150, 5.0, True), (0, 200.0, False),
])
def test_minimum_overlap_size_on_the_true_count(zv, tmp_path, overlap_size, noise, shown):
    sizes, overlaps = {"a": 400}, {"a": overlap_size}
    entry, = zv.overlap.overlap_entries(sizes, overlaps, 150, lambda: noise, False)
    # (Counts are published whole: a draw of 5.0 makes the size 405.)
    if not shown:
        assert typed(entry) == typed({"audience_type": "a", "too_small": True})
    else:
        assert typed(entry) == typed({"audience_type": "a", "too_small": False,
                                      "overlap_share": round((150 + noise) / (400 + noise), 6),
                                      "audience_size": int(400 + noise), "overlap_size": int(150 + noise)})
    # The audience builder's overlap keeps the minimum and gives an audience
    # too small an overlap count of 0.
    zv.overlap.write_overlap_metadata(str(tmp_path), sizes, overlaps, 150, False)
    metadata = read(tmp_path / "overlap.metadata.json")
    assert typed(metadata["audiences"]) == typed({"a": {"overlap_count": overlap_size if overlap_size >= 150 else 0,
                                                        "too_small": overlap_size < 150}})
    assert typed(metadata["min_overlap_size"]) == typed(150)


def test_minimum_sizes_of_the_insights(zv, tmp_path):
    """An audience below the minimum overlap is too small; a value is shown
    when its count, noised and rounded, is at least the minimum segment size."""
    counts = (1_000, {("age", "18-24"): 500, ("age", "25-34"): 400, ("age", "35-44"): 300},
              {"small": 149, "big": 150},
              [("small", "age", "18-24", 149), ("big", "age", "18-24", 50), ("big", "age", "25-34", 49),
               ("big", "age", "35-44", 59)])
    zv.insights.write_insights(str(tmp_path), counts, round_floats_to=3, min_postmatch_postround_segment_size=50,
                               min_overlap_size_in_statistics=150, add_noise=False, store_results_as_csv=False,
                               hide_absolute_values_from_insights=False, round_segment=lambda n: n // 10 * 10)
    big, small = read(tmp_path / "insights.json")["audiences"]
    assert typed(small) == typed({"audience_type": "small", "too_small": True})
    assert typed([(r["value"], r["users_in_audience"]) for r in big["insights"]]) == typed([("18-24", 50),
                                                                                           ("35-44", 50)])
    assert typed(big["audience_size"]) == typed(150)


def test_hidden_absolute_values_leave_the_shares_of_the_published_counts(zv, tmp_path):
    sizes, overlaps = {"a": 1_000, "b": 400, None: 300}, {"a": 600, "b": 100, None: 300}
    noise = iter([3.0, -2.0, 4.0, 1.0])  # a's size and overlap, then those of the type without a name
    zv.overlap.write_overlap_statistics(str(tmp_path), sizes, overlaps, 150, False, True)
    statistics_file = read(tmp_path / "overlap.json")
    assert typed(statistics_file) == typed({"audiences": [
        {"audience_type": "a", "too_small": False, "overlap_share": 0.6},
        {"audience_type": "b", "too_small": True},
        {"audience_type": None, "too_small": False, "overlap_share": 1.0}],
        "min_overlap_size": 150, "noise": False, "absolute_values_hidden": True})
    assert typed(zv.overlap.overlap_entries(sizes, overlaps, 150, lambda: next(noise), True)) == typed([
        {"audience_type": "a", "too_small": False, "overlap_share": round(598 / 1003, 6)},
        {"audience_type": "b", "too_small": True},
        {"audience_type": None, "too_small": False, "overlap_share": round(301 / 304, 6)}])
    # The audience builder keeps the figures and hides them in the view.
    zv.overlap.write_overlap_metadata(str(tmp_path), sizes, overlaps, 150, False)
    for hidden in (True, False):
        zv.overlap.write_overlap_statistics_view(str(tmp_path), str(tmp_path), hidden)
        view = read(tmp_path / "overlap_statistics.json")
        assert view["absolute_values_hidden"] is hidden
        assert [set(e) for e in view["audiences"]] == [
            {"audience_type", "too_small", "overlap_share"} | (set() if hidden else {"audience_size", "overlap_size"}),
            {"audience_type", "too_small"},
            {"audience_type", "too_small", "overlap_share"} | (set() if hidden else {"audience_size", "overlap_size"})]
    # The insights leave out every user count, and keep the shares.
    counts = (1_000, {("segment", "s1"): 500}, {"a": 400}, [("a", "segment", "s1", 300)])
    zv.insights.write_insights(str(tmp_path), counts, round_floats_to=3, min_postmatch_postround_segment_size=50,
                               min_overlap_size_in_statistics=150, add_noise=False, store_results_as_csv=False,
                               hide_absolute_values_from_insights=True)
    assert typed(read(tmp_path / "insights.json")["audiences"]) == typed([{
        "audience_type": "a", "too_small": False, "insights": [{"dimension": "segment", "value": "s1",
                                                                "share_in_audience": 0.75, "share_in_base": 0.5,
                                                                "affinity": 1.5}]}])


@pytest.mark.parametrize("count, hidden, expected", [
    (1_234, False, {"audience_size": 1_200}),
    (1_234, True, {"audience_share": 0.12}),  # of the shown 1200, not of 1234
    (99, True, {"audience_share": 0.0}),
])
def test_audience_size_estimate_hides_the_size_behind_the_share_of_the_shown_size(zv, tmp_path, count, hidden,
                                                                                  expected):
    target = {"id": "x", "kind": "advertiser", "audience_type": "a"}
    request = zv.audiences.AudienceRequest({"target_ref": "x", "audiences": [target]})
    (tmp_path / "users.metadata.json").write_text(json.dumps(
        {"target_ref": "x", "target": zv.audiences.definition(target), "count": count, "publisher_users": 10_000}))
    zv.audiences.write_audience_size_estimate(request, str(tmp_path / "users.metadata.json"), None, str(tmp_path),
                                              False, hidden, 4)
    assert typed(read(tmp_path / "audience_size.json")) == typed({"audience_id": "x", **expected})


# Reaches that are no whole percent, as written: their sizes are those of
# the decimal written, not of the binary fraction nearest to it.
FRACTIONAL_REACHES = ["0.5", "7.1", "12.25", "28.7", "33.3", "0.01", "99.99"]


def test_reach_sizes_are_exact(zv):
    """A lookalike list holds the reach percent of the scored users rounded
    up, an audience builder lookalike audience of the publisher's users
    rounded down, both computed exactly: for every count of 1 to 1,000
    users at every whole reach (given as an integer or a float), and at
    reaches of a few decimals (100 users at 7 percent are 7, though the
    binary 100 * 0.07 is above 7)."""
    p = zv.publication
    wrong = []
    for reach in range(1, 101):
        share = p.reach_share(reach)
        assert p.reach_share(float(reach)) == share, reach  # the same share, integer or float
        for users in range(1, 1001):
            exact = users * reach
            down = exact // 100
            if p.reach_count(users, share) != -(-exact // 100) or \
                    not p.reach_of_users(users, reach) == p.reach_of_users(users, float(reach)) == down:
                wrong.append((users, reach))
    assert not wrong, f"{len(wrong)} pairs, among them {wrong[:5]}"
    for written in FRACTIONAL_REACHES:
        digits = Decimal(written).as_integer_ratio()
        for users in (1, 3, 100, 250, 999, 1000, 123_457):
            exact = users * digits[0]
            whole = 100 * digits[1]
            assert p.reach_count(users, p.reach_share(float(written))) == -(-exact // whole), (users, written)
            assert p.reach_of_users(users, float(written)) == exact // whole, (users, written)
    assert (p.reach_count(100, p.reach_share(7)), p.reach_count(100, p.reach_share(7.1))) == (7, 8)
