"""The checks that the room runs apply to what a room publishes
(enclave/figures.py), held against the worker package's own publishing of
insights and overlaps (the package's tree, no Spark): what the package
writes passes them, and every kind of break a room could carry fails
them: the noise's scale halved or doubled, the noise left out, made
one-sided, drawn from a fixed seed (the same in every run), from a
Gaussian or a uniform of its variance, or one draw added to two figures, shares
written to other digits, counts rounded to another step, a minimum moved
by a fifth either way."""
import contextlib
import json
import random
import types

import pytest

from enclave import figures
from enclave.harness import RESOURCES
from worker_import import imported_from

USERS = [f"u{i}" for i in range(600)]
# Audiences of users with segments: sizes far from multiples of 100 (a size
# rounded to 10 and to 100 must differ), one at the minimum overlap and one
# just below it.
AUDIENCES = {"a": USERS[:330], "b": USERS[100:350], "c": USERS[200:550], "d": USERS[50:270], "e": USERS[300:560],
             "at": USERS[:150], "below": USERS[:149]}
MIN_OVERLAP, MIN_VALUE, VALUE_STEP, AUDIENCE_STEP, DIGITS = 150, 50, 10, 100, 4


@pytest.fixture(scope="module")
def zv():
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.steps.insights", "zv_media_vud.steps.overlap",
                       "zv_media_vud.rules.publication") as (insights, overlap, publication):
        pass
    return types.SimpleNamespace(insights=insights, overlap=overlap, publication=publication)


def planted():
    """Segments of the users (16 of 40 each), and in audience "a" 20
    segments held by 45 of its users and 20 by 55: either side of the
    minimum value size, within a fifth of it."""
    rng = random.Random(3)
    segments = [(u, f"s{k}") for u in USERS for k in rng.sample(range(40), 16)]
    for j in range(20):
        segments += [(u, f"lo{j}") for u in USERS[j * 10:j * 10 + 45]]
        segments += [(u, f"hi{j}") for u in USERS[j * 10:j * 10 + 55]]
    demographics = [(u, "18-24" if i % 2 else "25-34", "f" if i % 3 else "m") for i, u in enumerate(USERS)]
    return figures.exact_insights(segments, demographics, {t: set(m) for t, m in AUDIENCES.items()})


EXACT = planted()


def one_sided(zv):
    """Noise of the right scale, every draw at or above 0."""
    right = zv.publication.laplace_noise
    return lambda: (lambda draw: lambda: abs(draw()))(right())


def seeded(zv):
    """Laplace noise of the right scale from a generator of a fixed seed:
    the same draws in every run."""
    def source():
        generator = random.Random(7)
        return lambda: figures.NOISE_SCALE * (generator.expovariate(1.0) - generator.expovariate(1.0))
    return source


@contextlib.contextmanager
def noise_source(zv, source):
    """The package's noise drawn from `source(zv)` (a function giving a
    source of draws, as laplace_noise does) in the insights and overlaps."""
    right = zv.publication.laplace_noise
    made = source(zv) if source else right
    zv.insights.laplace_noise = zv.overlap.laplace_noise = made
    try:
        yield
    finally:
        zv.insights.laplace_noise = zv.overlap.laplace_noise = right


def published_insights(zv, tmp_path, *, scale=figures.NOISE_SCALE, noise=True, digits=DIGITS, value_step=VALUE_STEP,
                       audience_step=AUDIENCE_STEP, min_value=MIN_VALUE, min_overlap=MIN_OVERLAP, hidden=False,
                       source=None):
    base_size, base, per_audience = EXACT
    counts = (base_size, base, {t: size for t, (size, _) in per_audience.items()},
              [(t, d, v, n) for t, (_, c) in per_audience.items() for (d, v), n in c.items()])
    zv.publication.NOISE_SCALE = scale
    try:
        with noise_source(zv, source):
            zv.insights.write_insights(
                str(tmp_path), counts, round_floats_to=digits, min_postmatch_postround_segment_size=min_value,
                min_overlap_size_in_statistics=min_overlap, add_noise=noise, store_results_as_csv=False,
                hide_absolute_values_from_insights=hidden,
                round_audience=lambda n: figures.round_down(n, audience_step),
                round_segment=lambda n: figures.round_down(n, value_step))
    finally:
        zv.publication.NOISE_SCALE = figures.NOISE_SCALE
    return json.loads((tmp_path / "insights.json").read_text())


def check_insights(published, hidden=False):
    draws = figures.check_insights(published, EXACT, hidden=hidden, min_overlap=MIN_OVERLAP, min_value=MIN_VALUE,
                                   audience_step=AUDIENCE_STEP, value_step=VALUE_STEP, digits=DIGITS)
    noise = draws["audience"] + draws["base"]
    figures.check_noised(noise)
    figures.check_noise_scale(noise)
    return noise


@pytest.mark.parametrize("hidden", [False, True])
def test_the_package_passes_the_insights_checks(zv, tmp_path, hidden):
    check_insights(published_insights(zv, tmp_path, hidden=hidden), hidden)


@pytest.mark.parametrize("break_, error", [
    ({"scale": 1.0}, "fit a scale other than"),
    # (a draw beyond the band of NOISE_BOUND leaves no size to decode)
    ({"scale": 4.0}, "fit a scale other than|a draw of|no whole counts|wrong side"),
    ({"noise": False}, "without noise|far above|wrong side"),
    ({"digits": 6}, "no whole counts give the shares"),
    ({"digits": 3}, "no whole counts give the shares"),
    ({"value_step": 100}, "far above|wrong side|users_in_audience"),
    ({"value_step": 1}, "users_in_audience|round_down|share"),
    ({"audience_step": 10}, "rounded down to 100"),
    ({"min_value": 40}, "just below the minimum"),
    ({"min_value": 60}, "just above the minimum"),
    ({"min_overlap": 149}, "too_small"),
    ({"min_overlap": 151}, "too_small"),
    ({"source": one_sided}, "non-zero draws above the true counts"),
])
def test_every_kind_of_break_fails_the_insights_checks(zv, tmp_path, break_, error):
    import re

    with pytest.raises(AssertionError) as failed:
        check_insights(published_insights(zv, tmp_path, **break_))
    assert re.search(error, str(failed.value)), failed.value


# Overlaps: audiences of 160 to 400 uploaded ids (a tenth unmatched), two
# at the minimum overlap and just below it: 2 draws each.
OVERLAPS = {f"n{i:03}": (160 + 2 * i + (160 + 2 * i) // 10, 160 + 2 * i) for i in range(126)}
OVERLAPS.update({"at": (160, 150), "below": (160, 149)})


def published_overlap(zv, tmp_path, *, scale=figures.NOISE_SCALE, noise=True, min_overlap=MIN_OVERLAP, hidden=False,
                      source=None):
    zv.publication.NOISE_SCALE = scale
    try:
        with noise_source(zv, source):
            zv.overlap.write_overlap_statistics(
                str(tmp_path), {t: s for t, (s, _) in OVERLAPS.items()}, {t: o for t, (_, o) in OVERLAPS.items()},
                min_overlap, noise, hidden)
    finally:
        zv.publication.NOISE_SCALE = figures.NOISE_SCALE
    (written,) = tmp_path.glob("*.json")
    return json.loads(written.read_text())


@pytest.mark.parametrize("break_, error", [
    ({}, None),
    ({"scale": 1.0}, "fit a scale other than"),
    ({"scale": 4.0}, "fit a scale other than|a draw of"),
    ({"noise": False}, "noise"),
    ({"min_overlap": 149}, "too_small|min_overlap"),
    ({"min_overlap": 180}, "too_small|min_overlap"),
    ({"source": one_sided}, "non-zero draws above the true counts"),
])
def test_the_overlap_checks(zv, tmp_path, break_, error):
    import re

    def check():
        draws = figures.check_overlap(published_overlap(zv, tmp_path, **break_), OVERLAPS, hidden=False,
                                      min_overlap=MIN_OVERLAP)
        figures.check_noised(draws)
        figures.check_noise_scale(draws)

    if error is None:
        check()
        return
    with pytest.raises(AssertionError) as failed:
        check()
    assert re.search(error, str(failed.value)), failed.value


@pytest.mark.parametrize("source", [None, seeded], ids=["fresh", "seeded"])
def test_the_freshness_check(zv, tmp_path, source):
    """Two runs of the package's insights and of its overlap on the same
    counts draw anew; noise from a fixed seed draws the same twice and
    fails."""
    runs = []
    for run in range(2):
        for kind in ("insights", "overlap"):
            (tmp_path / f"{kind}{run}").mkdir()
        insights = check_insights(published_insights(zv, tmp_path / f"insights{run}", source=source))
        overlap = figures.check_overlap(published_overlap(zv, tmp_path / f"overlap{run}", source=source), OVERLAPS,
                                        hidden=False, min_overlap=MIN_OVERLAP)
        runs.append((insights, overlap))
    for what, first, second in (("insights", runs[0][0], runs[1][0]), ("overlap", runs[0][1], runs[1][1])):
        if source is None:
            figures.check_noise_fresh(first, second, what)
        else:
            with pytest.raises(AssertionError, match="both runs published the same"):
                figures.check_noise_fresh(first, second, what)


def test_the_sign_check():
    """Symmetric draws pass, draws mostly of one sign fail; with too few
    non-zero draws it refuses to tell."""
    rng = random.Random(5)
    laplace = [round(figures.NOISE_SCALE * (rng.expovariate(1) - rng.expovariate(1))) for _ in range(300)]
    figures.check_noise_signs(laplace)
    for draws in ([abs(d) for d in laplace], [d if d > 0 or k % 2 else -d for k, d in enumerate(laplace)]):
        with pytest.raises(AssertionError, match="non-zero draws above"):
            figures.check_noise_signs(draws)
    with pytest.raises(AssertionError, match="cannot tell"):
        figures.check_noise_signs([1, -1] * 10)


def gaussian(zv):
    """Noise of the right variance from a normal distribution."""
    generator = random.SystemRandom()
    return lambda: lambda: generator.gauss(0.0, (figures.NOISE_VARIANCE) ** 0.5)


def uniform(zv):
    """Noise of the right variance from a uniform distribution."""
    generator = random.SystemRandom()
    half = (3 * figures.NOISE_VARIANCE) ** 0.5
    return lambda: lambda: generator.uniform(-half, half)


def pooled_draws(zv, tmp_path, source):
    """The draws of the package's insights and overlaps, run again on the
    same counts until they are enough to tell the noise's distribution."""
    draws, run = [], 0
    while len(draws) < figures.DISTRIBUTION_DRAWS:
        for kind in ("insights", "overlap"):
            (tmp_path / f"{kind}{run}").mkdir()
        found = figures.check_insights(published_insights(zv, tmp_path / f"insights{run}", source=source), EXACT,
                                       hidden=False, min_overlap=MIN_OVERLAP, min_value=MIN_VALUE,
                                       audience_step=AUDIENCE_STEP, value_step=VALUE_STEP, digits=DIGITS)
        draws += found["audience"] + found["base"]
        draws += figures.check_overlap(published_overlap(zv, tmp_path / f"overlap{run}", source=source), OVERLAPS,
                                       hidden=False, min_overlap=MIN_OVERLAP)
        run += 1
    return draws


@pytest.mark.parametrize("source, error", [(None, None), (gaussian, "Gaussian"), (uniform, "Gaussian|uniform")],
                         ids=["laplace", "gaussian", "uniform"])
def test_the_distribution_check(zv, tmp_path, source, error):
    """The package's Laplace noise fits better than a Gaussian or a uniform of
    its variance; noise drawn from either, of the right variance (and so of
    the spread the scale check reads), fits worse."""
    draws = pooled_draws(zv, tmp_path, source)
    if error is None:
        figures.check_noise_distribution(draws, "laplace")
        return
    with pytest.raises(AssertionError, match=error):
        figures.check_noise_distribution(draws, source.__name__)


def shared_pairs(zv):
    """Laplace noise whose every second draw repeats the one before: one draw
    noises two figures."""
    right = zv.publication.laplace_noise

    def source():
        draw, kept = right(), []
        return lambda: kept.pop() if kept else kept.append(draw()) or kept[0]
    return source


@pytest.mark.parametrize("shared", [False, True], ids=["apart", "shared"])
def test_the_independence_check(zv, tmp_path, shared):
    """The overlap's sizes of each audience noised apart pass; one draw added
    to an audience's two sizes fails."""
    published = published_overlap(zv, tmp_path, source=shared_pairs if shared else None)
    draws = figures.check_overlap(published, OVERLAPS, hidden=False, min_overlap=MIN_OVERLAP)
    shown = [t for t in sorted(OVERLAPS) if OVERLAPS[t][1] >= MIN_OVERLAP]
    keyed = {(t, kind): draws[2 * i + k] for i, t in enumerate(shown) for k, kind in enumerate(("audience", "overlap"))}
    if not shared:
        assert figures.check_noise_independent(keyed, "overlap")[(0,)] == len(shown)
        return
    with pytest.raises(AssertionError, match="one draw noises several figures"):
        figures.check_noise_independent(keyed, "overlap")
