"""The checks that the room runs apply to what a room publishes
(enclave/figures.py), held against the worker package's own publishing of
insights and overlaps (the package's tree, no Spark): what the package
writes passes them, and every kind of break a room could carry fails
them: the noise's scale halved or doubled, the noise left out, made
one-sided, drawn from a fixed seed (the same in every run), from a
Gaussian or a uniform of its variance, or one draw added to two figures
(in runs of few groups too), noise left off some figures or a whole kind
of them, shares written to other digits, counts rounded to another step,
a capped share's count misread, a minimum moved by a fifth either way.
Tests whose noise is drawn from generators of fixed seeds pass or fail the
same way every run; the others spend their checks' chances of the
ledger."""
import contextlib
import json
import math
import random
import types

import pytest

from enclave import figures, strict_json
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


@pytest.fixture
def fixed():
    """The test draws from generators of fixed seeds: its checks pass or
    fail the same way every run, and spend nothing of the ledger."""
    with figures.fixed_draws():
        yield


def planted():
    """Segments of the users (36 of 60 each), and in audience "a" 20
    segments held by 45 of its users and 20 by 55: either side of the
    minimum value size, within a fifth of it."""
    rng = random.Random(3)
    segments = [(u, f"s{k}") for u in USERS for k in rng.sample(range(60), 36)]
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


# The generator the noise of a test that shows a wrong law failing draws
# from (`fixed_seed`); None: the system's random source.
GENERATOR = {"rng": None}


def _generator():
    return GENERATOR["rng"] or random.SystemRandom()


@contextlib.contextmanager
def fixed_seed(zv, seed):
    """The package's noise, and every wrong law's, drawn from a generator of
    `seed` (a test that shows a wrong law failing then passes or fails the
    same way every run): Laplace noise of the package's scale, as
    laplace_noise draws it."""
    rng = random.Random(seed)
    kept = (zv.publication.laplace_noise, zv.insights.laplace_noise, zv.overlap.laplace_noise)

    def seeded_laplace():
        return lambda: zv.publication.NOISE_SCALE * (rng.expovariate(1.0) - rng.expovariate(1.0))

    zv.publication.laplace_noise = zv.insights.laplace_noise = zv.overlap.laplace_noise = seeded_laplace
    GENERATOR["rng"] = rng
    try:
        with figures.fixed_draws():
            yield
    finally:
        zv.publication.laplace_noise, zv.insights.laplace_noise, zv.overlap.laplace_noise = kept
        GENERATOR["rng"] = None


def seed_of(*parts):
    """A fixed seed for a test's case."""
    import zlib

    return zlib.crc32(repr(parts).encode())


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
    return strict_json.loads((tmp_path / "insights.json").read_text())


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

    with fixed_seed(zv, seed_of(break_, error)), pytest.raises(AssertionError) as failed:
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
    return strict_json.loads(written.read_text())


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
    with fixed_seed(zv, seed_of(break_, error)), pytest.raises(AssertionError) as failed:
        check()
    assert re.search(error, str(failed.value)), failed.value


@pytest.mark.parametrize("source", [None, seeded], ids=["fresh", "seeded"])
def test_the_freshness_check(zv, tmp_path, source):
    """Two runs of the package's insights and of its overlap on the same
    counts draw anew; noise from a fixed seed draws the same twice and
    fails."""
    runs, fixed = [], figures.fixed_draws() if source else contextlib.nullcontext()
    for run in range(2):
        for kind in ("insights", "overlap"):
            (tmp_path / f"{kind}{run}").mkdir()
        with fixed:  # (noise of a fixed seed: the same every run)
            insights = check_insights(published_insights(zv, tmp_path / f"insights{run}", source=source))
            overlap = figures.check_overlap(published_overlap(zv, tmp_path / f"overlap{run}", source=source),
                                            OVERLAPS, hidden=False, min_overlap=MIN_OVERLAP)
        runs.append((insights, overlap))
    for what, first, second in (("insights", runs[0][0], runs[1][0]), ("overlap", runs[0][1], runs[1][1])):
        if source is None:
            figures.check_noise_fresh(first, second, what)
        else:
            with pytest.raises(AssertionError, match="both runs published the same"):
                figures.check_noise_fresh(first, second, what)


def test_the_sign_check(fixed):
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
    generator = _generator()
    return lambda: lambda: generator.gauss(0.0, (figures.NOISE_VARIANCE) ** 0.5)


def uniform(zv):
    """Noise of the right variance from a uniform distribution."""
    generator = _generator()
    half = (3 * figures.NOISE_VARIANCE) ** 0.5
    return lambda: lambda: generator.uniform(-half, half)


def changed(change):
    """The package's own Laplace noise with each draw changed by `change`:
    a whole draw (an integer added to a whole count, which the package's
    rounding keeps) rounds the noised count as `change` rounds the draw."""
    def source(zv):
        right = zv.publication.laplace_noise
        return lambda: (lambda draw: lambda: change(draw()))(right())
    source.__name__ = change.__name__
    return source


def toward_zero(x):
    return float(int(x))


def away_from_zero(x):
    return math.copysign(math.ceil(abs(x)), x)


def floor(x):
    return float(math.floor(x))


def ceiling(x):
    return float(math.ceil(x))


def two_thirds(x):
    return x * 2 / 3


def three_halves(x):
    return x * 3 / 2


# The laws a faulty room could draw from instead of its own, each as the
# package's noise would carry it, and as the probability of a whole draw.
LAPLACE = figures.laplace_probability


def _laplace_below(x, scale=figures.NOISE_SCALE):
    """The chance that a Laplace draw of `scale` is below x."""
    return 0.5 * math.exp(x / scale) if x < 0 else 1 - 0.5 * math.exp(-x / scale)


WRONG_LAWS = {
    "toward zero": (changed(toward_zero), lambda k: _laplace_below(1) - _laplace_below(-1) if k == 0 else
                    abs(_laplace_below(k + (k > 0)) - _laplace_below(k - (k < 0)))),
    "away from zero": (changed(away_from_zero), lambda k: 0.0 if k == 0 else
                       abs(_laplace_below(k) - _laplace_below(k - 1 if k > 0 else k + 1))),
    "floor": (changed(floor), lambda k: _laplace_below(k + 1) - _laplace_below(k)),
    "ceiling": (changed(ceiling), lambda k: _laplace_below(k) - _laplace_below(k - 1)),
    "scale of 2/3": (changed(two_thirds), figures.laplace_family(figures.NOISE_SCALE * 2 / 3)),
    "scale of 3/2": (changed(three_halves), figures.laplace_family(figures.NOISE_SCALE * 3 / 2)),
    "Gaussian": (gaussian, figures.rounded_gaussian_probability),
    "uniform": (uniform, figures.rounded_uniform_probability),
}


def pooled_draws(zv, tmp_path, source):
    """The draws of the package's insights and overlaps, run again on the
    same counts until they are enough to tell the noise's law."""
    draws, run = [], 0
    while len(draws) < figures.LAW_DRAWS:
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


@pytest.mark.parametrize("law", [None, *WRONG_LAWS])
def test_the_law_check(zv, tmp_path, law):
    """The package's Laplace noise fits the room's rounded law; noise drawn
    from any of the wrong laws, carried through the package's publishing,
    does not (the goodness of fit, the scale's interval or the signs)."""
    if law is None:
        figures.check_noise_distribution(pooled_draws(zv, tmp_path, None), "laplace")
        return
    # (A wider law's draw beyond the noise's bound, in some runs of 3/2,
    # already fails reading the insights back: no count within the bound
    # gives their shares.)
    with fixed_seed(zv, seed_of(law)), pytest.raises(
            AssertionError, match="do not fit the room's noise|a scale of|a shift of|non-zero draws above|"
                                  "no whole counts give the shares|is no count within"):
        figures.check_noise_distribution(pooled_draws(zv, tmp_path, WRONG_LAWS[law][0]), law)


def _sign_power(wrong, n, chance):
    """The chance that the sign test of n draws of `wrong` fails: its
    non-zero draws, about n (1 - P(0)), positive with chance P(> 0) / (1 -
    P(0))."""
    from scipy.stats import binom

    zero = wrong(0)
    nonzero = int(n * (1 - zero))
    if nonzero < figures.SIGN_DRAWS:
        return 0.0
    up = sum(wrong(k) for k in range(1, 200)) / (1 - zero)
    far = next(k for k in range(nonzero // 2, nonzero + 1) if 2 * binom.sf(k - 1, nonzero, 0.5) < chance)
    return float(binom.sf(far - 1, nonzero, up) + binom.cdf(nonzero - far, nonzero, up))


def _fit_power(wrong, n, chance):
    """The chance that the goodness-of-fit test of n draws of `wrong` fails:
    its statistic is about a non-central chi-square, of the smaller of the
    two usual non-centralities (Pearson's and twice n times the relative
    entropy of the binned laws)."""
    from scipy.stats import ncx2

    law = figures._Law(LAPLACE, range(-60, 61))
    other = figures._Law(wrong, range(-60, 61))
    bins = figures.law_bins(LAPLACE, n)
    p = [law(*b) for b in bins]
    q = [other(*b) for b in bins]
    pearson = n * sum((b - a) ** 2 / a for a, b in zip(p, q))
    entropy = 2 * n * sum(b * math.log(b / a) for a, b in zip(p, q) if b > 0)
    df = len(bins) - 1
    threshold = figures.chi_square_threshold(df, chance) * (1 + (df + 2) / (6 * n))
    return float(ncx2.sf(threshold, df, min(pearson, entropy)))


def _shift_power(wrong, n, chance):
    """The chance that the shift test of n draws of `wrong` fails: its
    statistic is about a non-central chi-square of one degree of freedom,
    of twice n times how much more likely `wrong`'s draws are under the
    best shift of the room's law than under none."""
    from scipy.stats import ncx2

    def expected(shift):
        moved = figures.laplace_shifted(shift)
        return sum(wrong(k) * math.log(moved(k)) for k in range(-60, 61) if wrong(k) > 0)

    best = max(expected(m / 100) for m in range(-100, 101))
    return float(ncx2.sf(figures.chi_square_threshold(1, chance), 1, 2 * n * (best - expected(0.0))))


def _zero_power(zero, n, chance=figures.ZERO_CHANCE):
    """The chance that the share-of-zeros test of n whole draws, each 0 with
    chance `zero`, fails."""
    from scipy.stats import binom

    return float(binom.sf(figures.zero_share_threshold(n, chance) - 1, n, zero))


def test_the_law_check_fails_every_wrong_law_nearly_always():
    """With LAW_DRAWS draws, each wrong law fails the check with a chance
    above 999 in 1,000: the goodness of fit alone, the shift alone or the
    signs alone fails it that often, each at its quarter of LAW_CHANCE. The
    room's own law is taken as a law of one whole draw each (the
    probabilities of each wrong law sum to 1). And noise left off one
    figure in ten fails the share of zeros as often from ZERO_DRAWS whole
    draws on (not from one fewer than it: the number is the least)."""
    chance = figures.LAW_CHANCE / 4
    for name, (_, wrong) in WRONG_LAWS.items():
        assert math.isclose(sum(wrong(k) for k in range(-200, 201)), 1.0, rel_tol=1e-9), name
        powers = (_fit_power(wrong, figures.LAW_DRAWS, chance), _shift_power(wrong, figures.LAW_DRAWS, chance),
                  _sign_power(wrong, figures.LAW_DRAWS, chance))
        assert max(powers) > 0.999, (name, powers)
    left_off = 0.1 + 0.9 * figures.ZERO_SHARE
    assert _zero_power(left_off, figures.ZERO_DRAWS) > 0.999 > _zero_power(left_off, figures.ZERO_DRAWS - 10)
    # The test holds its own chance: a right pool of ZERO_DRAWS fails it
    # with a chance below ZERO_CHANCE.
    assert _zero_power(figures.ZERO_SHARE, figures.ZERO_DRAWS) <= figures.ZERO_CHANCE


def test_the_law_check_holds_its_false_failure_chance():
    """The statistic of the room's own law follows the chi-square law its
    threshold is taken from: of 40,000 pools of LAW_DRAWS draws (the bins'
    counts drawn at once), as many exceed its quantiles of 1/100 and 1/1000
    as those quantiles say, within four standard deviations."""
    import numpy as np

    n = figures.LAW_DRAWS
    bins = figures.law_bins(LAPLACE, n)
    law = figures._Law(LAPLACE, range(-60, 61))
    p = np.array([law(*b) for b in bins])
    p /= p.sum()
    df = len(bins) - 1
    counts = np.random.default_rng(11).multinomial(n, p, size=40000)
    with np.errstate(divide="ignore", invalid="ignore"):
        statistic = 2 * np.where(counts > 0, counts * np.log(counts / (n * p)), 0.0).sum(axis=1)
    statistic /= 1 + (df + 2) / (6 * n)
    for level in (1e-2, 1e-3):
        above = int((statistic > figures.chi_square_threshold(df, level)).sum())
        expected = level * len(statistic)
        assert abs(above - expected) < 4 * math.sqrt(expected), (level, above, expected)


def _fit_tail(probability, support, n, spread, pools, seed):
    """An importance-sampling estimate of the chance that the fit's
    statistic of n draws of `probability` exceeds its threshold at a
    quarter of LAW_CHANCE, and its standard error: bin counts drawn from
    a Dirichlet-multinomial law around the bins' chances (of `spread`, the
    Dirichlet's total: a wider law, which exceeds the threshold often),
    each weighted by its chance under the multinomial law over its chance
    under the wider one."""
    import numpy as np
    from scipy.special import gammaln

    bins = figures.law_bins(probability, n, support)
    law = figures._Law(probability, support)
    p = np.array([law(*b) for b in bins])
    p /= p.sum()
    df = len(bins) - 1
    rng = np.random.default_rng(seed)
    wide = rng.dirichlet(spread * p, size=pools)
    counts, left, rest = np.zeros(wide.shape, dtype=np.int64), np.full(pools, n), np.ones(pools)
    for j in range(df):  # multinomial counts of each pool's own chances, bin after bin
        counts[:, j] = rng.binomial(left, np.clip(wide[:, j] / np.maximum(rest, 1e-300), 0.0, 1.0))
        left, rest = left - counts[:, j], rest - wide[:, j]
    counts[:, df] = left
    with np.errstate(divide="ignore", invalid="ignore"):
        statistic = 2 * np.where(counts > 0, counts * np.log(counts / (n * p)), 0.0).sum(axis=1)
    statistic /= 1 + (df + 2) / (6 * n)
    a = spread * p
    weight = np.exp((counts * np.log(p)).sum(axis=1) - gammaln(spread) + gammaln(n + spread)
                    - (gammaln(counts + a) - gammaln(a)).sum(axis=1))
    weight = np.where(statistic > figures.chi_square_threshold(df, figures.LAW_CHANCE / 4), weight, 0.0)
    return float(weight.mean()), float(weight.std() / math.sqrt(pools))


def test_the_fit_files_at_least_its_true_chance():
    """In its far tail the fit's statistic runs above the chi-square law:
    at the threshold the law check uses, a right room's draws fail it with
    a chance above the threshold's, yet below the FIT_EXCESS times it that
    the ledger holds: the rooms' noise at LAW_DRAWS draws, and the data
    science rooms' geometric noise at 4,000 (74 degrees of freedom)."""
    from enclave.reference import data_science

    nominal = figures.LAW_CHANCE / 4
    for probability, support, n, spread in ((LAPLACE, range(-60, 61), figures.LAW_DRAWS, 330),
                                            (data_science.geometric_probability(1, 10), range(-400, 401), 4000, 3000)):
        chance, error = _fit_tail(probability, support, n, spread, 60000, 5)
        assert nominal < chance - 4 * error and chance + 4 * error < figures.FIT_EXCESS * nominal, (n, chance, error)


def test_the_scale_and_the_shift_file_at_least_their_true_chance():
    """The scale's likelihood ratio of LAW_DRAWS whole draws of the rooms'
    noise depends on them only through their 0s (binomial) and, given
    those, the sum of the others' distances from 0 (that number plus a
    negative binomial count): summed over both, the chance that it exceeds
    its threshold, exactly (the counts left out of the sums taken as
    failing), is above the threshold's chance and below LR_EXCESS times
    it. The shift's, by importance sampling (pools drawn from the room's
    law moved by about as much as the threshold allows, either way), below
    it too."""
    import numpy as np
    from scipy.stats import binom, nbinom

    b, n, chance = figures.NOISE_SCALE, figures.LAW_DRAWS, figures.LAW_CHANCE / 4
    zero, ratio = 1 - math.exp(-0.5 / b), math.exp(-1 / b)
    zeros = np.arange(n + 1)
    zeros = zeros[binom.pmf(zeros, n, zero) > 1e-20][:, None]
    others = n - zeros
    middle, spread = n * (1 - zero) * ratio / (1 - ratio), math.sqrt(n * ratio) / (1 - ratio)
    beyond = np.arange(max(0, int(middle - 11 * spread)), int(middle + 11 * spread))[None, :]

    def likelihood(scale):
        return (zeros * np.log1p(-np.exp(-0.5 / scale)) + others * np.log(np.sinh(0.5 / scale))
                - (beyond + others) / scale)

    low = np.full((len(zeros), beyond.shape[1]), math.log(b / 4))
    high = np.full_like(low, math.log(4 * b))
    golden = (math.sqrt(5) - 1) / 2
    for _ in range(45):  # the best scale, searched as scale_interval searches it
        first, second = high - golden * (high - low), low + golden * (high - low)
        left = likelihood(np.exp(first)) >= likelihood(np.exp(second))
        high, low = np.where(left, second, high), np.where(left, low, first)
    failing = 2 * (likelihood(np.exp((low + high) / 2)) - likelihood(b)) > figures.chi_square_threshold(1, chance)
    within = nbinom.pmf(beyond, others, 1 - ratio)
    weights = binom.pmf(zeros[:, 0], n, zero)
    exact = float((weights * ((within * failing).sum(axis=1) + 1 - within.sum(axis=1))).sum() + 1 - weights.sum())
    assert chance < exact < figures.LR_EXCESS * chance, exact / chance
    # The shift: the likelihood of each shift on a grid as fine as the
    # search's end, weighted by the room's law over the two moved laws'.
    support, shifts = np.arange(-60, 61), np.linspace(-1.0, 1.0, 2001)
    moved = math.sqrt(figures.chi_square_threshold(1, chance) / n) * b * 1.2
    logs = np.log([[figures.shifted_laplace_probability(int(d), m) for m in shifts] for d in support])
    law = {m: np.array([figures.shifted_laplace_probability(int(d), m) for d in support]) for m in (-moved, 0.0, moved)}
    rng = np.random.default_rng(7)
    side = rng.random(40000) < 0.5
    counts = np.where(side[:, None], rng.multinomial(n, law[moved] / law[moved].sum(), size=len(side)),
                      rng.multinomial(n, law[-moved] / law[-moved].sum(), size=len(side)))
    likelihood = counts @ logs
    failing = 2 * (likelihood.max(axis=1) - likelihood[:, 1000]) > figures.chi_square_threshold(1, chance)
    weight = np.exp(counts @ np.log(law[0.0]) + math.log(2)
                    - np.logaddexp(counts @ np.log(law[moved]), counts @ np.log(law[-moved])))
    estimate, error = (weight * failing).mean(), (weight * failing).std() / math.sqrt(len(side))
    assert estimate + 4 * error < figures.LR_EXCESS * chance, (estimate, error)


def test_a_mean_of_draws_holds_its_chance_and_tells_a_wrong_scale(fixed):
    """The bounds of check_draw_mean are bounds: of 4,000 pools of 2,000
    draws of the rooms' noise, fewer leave the interval of a mean, mean
    square, share of 0s or mean product at a chance of 1/100 than that
    chance gives (half each side; the true tails lie below their bounds).
    And the moments tell noise of 1.2 times the scale, or noise drawn with
    the other figure's draw in it, from the room's."""
    import numpy as np

    rng = np.random.default_rng(21)
    pools, n, level, support = 4000, 2000, 1e-2, range(-80, 81)
    draws = np.rint(rng.laplace(0.0, figures.NOISE_SCALE, size=(pools, n)))
    other = np.rint(rng.laplace(0.0, figures.NOISE_SCALE, size=(pools, n)))
    for statistic, values in ((None, draws), (lambda d: d * d, draws * draws), (lambda d: d == 0, draws == 0)):
        low, high, spent = figures.mean_interval(figures.statistic_law(LAPLACE, support, statistic), n, level)
        means = values.mean(axis=1)
        assert spent <= level and max((means <= low).sum(), (means >= high).sum()) <= pools * level / 2
    low, high, _ = figures.mean_interval(figures.statistic_law(LAPLACE, support, pair=True), n, level)
    products = (draws * other).mean(axis=1)
    assert max((products <= low).sum(), (products >= high).sum()) <= pools * level / 2
    figures.check_draw_moments(draws[0], LAPLACE, support, "right")
    figures.check_draws_uncorrelated(draws[0], other[0], LAPLACE, support, "right")
    wider = np.rint(rng.laplace(0.0, 1.2 * figures.NOISE_SCALE, size=n))
    with pytest.raises(AssertionError, match="mean square"):
        figures.check_draw_moments(wider, LAPLACE, support, "wider")
    with pytest.raises(AssertionError, match="mean product"):
        figures.check_draws_uncorrelated(draws[1], np.rint(0.5 * draws[1] + other[1]), LAPLACE, support, "shared")


def test_the_law_check_reads_intervals(fixed):
    """Draws known only to lie in an interval (a noised count rounded down to
    100, its true count planted around a multiple of 100) fit the room's
    law where the noise is the room's, and fail it where the noise is
    rounded toward zero or of a scale of 3/2: the noise shows through the
    rounding."""
    rng = random.Random(9)

    def draws(change):
        found = []
        for i in range(figures.LAW_DRAWS):
            draw = round(change(figures.NOISE_SCALE * (rng.expovariate(1) - rng.expovariate(1))))
            if i % 3:
                count = 100 * rng.randint(2, 9) + rng.randint(-6, 6)
                shown = figures.round_down(count + draw, 100)
                found.append((shown - count, shown + 99 - count))
            else:
                found.append(draw)
        return found

    figures.check_noise_distribution(draws(lambda x: x), "laplace")
    for change in (toward_zero, three_halves):
        with pytest.raises(AssertionError, match="do not fit the room's noise|a scale of"):
            figures.check_noise_distribution(draws(change), change.__name__)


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
    with fixed_seed(zv, seed_of("shared")) if shared else contextlib.nullcontext():
        published = published_overlap(zv, tmp_path, source=shared_pairs if shared else None)
    draws = figures.check_overlap(published, OVERLAPS, hidden=False, min_overlap=MIN_OVERLAP)
    shown = [t for t in sorted(OVERLAPS) if OVERLAPS[t][1] >= MIN_OVERLAP]
    keyed = {(t, kind): draws[2 * i + k] for i, t in enumerate(shown) for k, kind in enumerate(("audience", "overlap"))}
    if not shared:
        assert figures.check_noise_independent(keyed, "overlap")[(0,)] == len(shown)
        return
    with pytest.raises(AssertionError, match="one draw noises several figures"):
        figures.check_noise_independent(keyed, "overlap")


# Figures of 24 audiences, each with 12 values of two kinds and a size.
ROWS = [(f"a{a:02}", f"v{v:02}", kind) for a in range(24) for v in range(12) for kind in ("count", "share")]
ROWS += [(f"a{a:02}", "", "size") for a in range(24)]


@pytest.mark.parametrize("shared", [
    None,
    # the second and third values of every audience (neighbours in no pairing
    # of key order), the first and last, two figures of one row, a size and
    # a value's count: each pair, in every group of its kind
    lambda key: (key[0], "v02", key[2]) if key[1] == "v01" else None,
    lambda key: (key[0], "v11", key[2]) if key[1] == "v00" else None,
    lambda key: (key[0], key[1], "count") if key[2] == "share" else None,
    lambda key: (key[0], "", "size") if key[1:] == ("v07", "count") else None,
    # a value's count in every audience the same draw as in the first one
    lambda key: ("a00", key[1], key[2]) if key[1] == "v05" and key[0] != "a00" else None,
], ids=["apart", "second and third", "first and last", "one row", "size and a count", "across audiences"])
def test_the_independence_check_sees_any_two_figures_share(shared, fixed):
    rng = random.Random(13)
    draws = {key: round(figures.NOISE_SCALE * (rng.expovariate(1) - rng.expovariate(1))) for key in ROWS}
    if shared is None:
        figures.check_noise_independent(draws, "apart")
        return
    for key in ROWS:
        if shared(key) is not None:
            draws[key] = draws[shared(key)]
    with pytest.raises(AssertionError, match="one draw noises several figures"):
        figures.check_noise_independent(draws, "shared")


# Runs of a noisy step with three groups each (audiences of six values'
# counts and a size), pooled over runs as check_noise_independent reads
# them: a draw shared in every group fails once the runs hold enough
# groups (independence_groups), a draw shared by a different pair in each
# group (the same pair in every run) once the runs, compared figure by
# figure, are that many too.
FEW = [(f"a{a}", f"v{v}", "count") for a in range(3) for v in range(6)] + [(f"a{a}", "", "size") for a in range(3)]


def runs_needed(per_run, groups):
    """The fewest runs of `per_run` keys, `groups` groups each, whose pooled
    groups tell a draw shared in every group."""
    runs = 1
    while figures.independence_groups(figures.role_pairs_of(figures.pool_runs([dict.fromkeys(per_run)] * runs))) \
            > groups * runs:
        runs += 1
    return runs


def group_runs(runs, shared, seed):
    """`runs` runs of the figures FEW (three groups), each its own {key:
    draw}, a draw shared where `shared(key)` names another figure."""
    rng = random.Random(seed)
    found = []
    for _ in range(runs):
        draws = {key: round(figures.NOISE_SCALE * (rng.expovariate(1) - rng.expovariate(1))) for key in FEW}
        for key in FEW:
            if shared and shared(key) is not None:
                draws[key] = draws[shared(key)]
        found.append(draws)
    return found


def few_group_runs(runs, shared, seed):
    return figures.pool_runs(group_runs(runs, shared, seed))


@pytest.mark.parametrize("shared, across", [
    (None, False),
    # the same pair in every group: v1 and v2; a size and a value's count
    (lambda key: (key[0], "v2", "count") if key[1] == "v1" else None, False),
    (lambda key: (key[0], "", "size") if key[1] == "v4" else None, False),
    # a different pair in each group (the same in every run): v0 and v1 in
    # the first, v2 and v3 in the second, v4 and v5 in the third
    (lambda key: (key[0], f"v{2 * int(key[0][1]) + 1}", "count") if key[1] == f"v{2 * int(key[0][1])}" else None,
     True),
], ids=["apart", "one pair", "size and a value", "a different pair per group"])
def test_the_independence_check_pools_runs_of_few_groups(shared, across, fixed):
    runs = runs_needed(FEW, 3)
    if across:  # the runs compared figure by figure: each run one group
        runs = max(runs, figures.independence_groups(figures.role_pairs_of(
            figures.pool_runs([dict.fromkeys(FEW)] * runs))))
    assert 3 < runs < 20, runs
    pooled = few_group_runs(runs, shared, seed_of("few", runs, across, shared is None))
    if shared is None:
        figures.check_noise_independent(pooled, "apart")
        return
    with pytest.raises(AssertionError, match="one draw noises several figures"):
        figures.check_noise_independent(pooled, "shared")
    # One run, or too few runs pooled, cannot tell it.
    figures.check_noise_independent(few_group_runs(1, shared, 3), "one run")


@pytest.mark.parametrize("shared", [
    None,
    # another pair in each group: v0 and v1 in the first, v2 and v3 in the
    # second, v4 and v5 in the third; the size and another value in each
    lambda key: (key[0], f"v{2 * int(key[0][1]) + 1}", "count") if key[1] == f"v{2 * int(key[0][1])}" else None,
    lambda key: (key[0], f"v{int(key[0][1])}", "count") if key[1] == "" else None,
], ids=["apart", "another pair per group", "the size and another value per group"])
def test_the_shared_pairs_check_sees_another_pair_in_each_group(shared, fixed):
    """A draw shared by two figures of every group, whichever two, fails
    check_shared_pairs from the runs that runs_for_shared_pairs gives (far
    fewer than the figure-by-figure comparison of pooled runs needs);
    independent draws pass, and fewer runs cannot tell."""
    runs = figures.runs_for_shared_pairs([7, 7, 7])
    assert runs < runs_needed(FEW, 3) + figures.independence_groups(10), runs
    found = group_runs(runs, shared, seed_of("pairs", runs, shared is None))
    if shared is None:
        assert figures.check_shared_pairs(found, "apart", group=lambda key: key[0])[1] <= 3
        return
    with pytest.raises(AssertionError, match="one draw noises two figures of a group"):
        figures.check_shared_pairs(found, "shared", group=lambda key: key[0])
    # With a run fewer the check cannot fail three groups.
    assert figures.check_shared_pairs(found[1:], "fewer", group=lambda key: key[0])[1] > 3


def test_the_shared_pairs_check_holds_its_false_failure_chance(fixed):
    """At a chance loose enough to be seen (1e-2), runs of independent draws
    fail check_shared_pairs no more often than that (its bound is a union
    bound: it fails less)."""
    rng, failed = random.Random(seed_of("pairs null")), 0
    keys = [(g, v) for g in range(20) for v in range(8)]
    for _ in range(3000):
        found = [{k: round(2 * (rng.expovariate(1) - rng.expovariate(1))) for k in keys} for _ in range(3)]
        try:
            figures.check_shared_pairs(found, "null", group=lambda key: key[0], chance=1e-2)
        except AssertionError:
            failed += 1
    assert failed <= 30 + 3 * math.sqrt(30), failed


@pytest.mark.parametrize("exact", [None, "size", "v3"], ids=["noised", "sizes exact", "one value exact"])
def test_the_kinds_check_sees_a_kind_without_noise(exact, fixed):
    """The figures of pooled runs by kind (an audience's size; each value's
    counts): all noised pass; a kind published exact fails once it has
    KIND_DRAWS draws; with fewer it cannot tell, and says so."""
    def kind(key):
        return (key[2],) if key[2] == "size" else (key[2], key[1])

    runs = math.ceil(figures.KIND_DRAWS / 3)
    pooled = few_group_runs(runs, None, seed_of("kinds", exact))
    for key in pooled:
        if exact in key[2:]:
            pooled[key] = 0
    if exact is None:
        assert set(figures.check_noise_kinds(pooled, "noised", kind, runs=True).values()) == {3 * runs}
    else:
        with pytest.raises(AssertionError, match=f"kind .*{exact}.* published without noise"):
            figures.check_noise_kinds(pooled, "exact", kind, runs=True)
    with pytest.raises(AssertionError, match="too few draws"):
        figures.check_noise_kinds(few_group_runs(runs - 1, None, 1), "fewer", kind, runs=True)


def test_the_insights_kinds(zv, tmp_path):
    """The keys check_insights gives name their kinds (insights_kind): a
    run of the package's insights has sizes, the counts of each dimension
    and the base, each kind with draws."""
    keyed = {}
    figures.check_insights(published_insights(zv, tmp_path), EXACT, hidden=False, min_overlap=MIN_OVERLAP,
                           min_value=MIN_VALUE, audience_step=AUDIENCE_STEP, value_step=VALUE_STEP, digits=DIGITS,
                           keyed=keyed)
    kinds = figures.check_noise_kinds(keyed, "insights", figures.insights_kind, require=False)
    assert set(kinds) == {("size",), ("base",), ("count", "segment"), ("count", "age"), ("count", "gender")}, kinds


# A file of one audience written by hand as the rooms write it (4 digits,
# no rounding of counts): the base of 1,000 users whose shares tell its
# size, and the audience's noised size and counts.
BASE_COUNTS = {("segment", "s1"): 123, ("segment", "s2"): 457, ("segment", "s3"): 789}


def hand_file(size, parts, hidden, changed=None):
    """insights.json of audience "t" of noised `size` and noised `parts`
    ({key: count}) over the base above (noised by 0), with `changed`
    ({key: {field: value}}) written over its rows."""
    rows = []
    for (dimension, value), part in sorted(parts.items()):
        in_audience, in_base = figures.share(part, size), figures.share(BASE_COUNTS[(dimension, value)], 1000)
        row = {"dimension": dimension, "value": value, "share_in_audience": round(in_audience, 4),
               "share_in_base": round(in_base, 4), "affinity": round(in_audience / in_base, 4)}
        if not hidden:
            row["users_in_audience"] = part
        rows.append({**row, **(changed or {}).get((dimension, value), {})})
    entry = {"audience_type": "t", "too_small": False, "insights": rows}
    if not hidden:
        entry["audience_size"] = size
    return {"audiences": [entry]}


def hand_check(published, true_size, true_counts, hidden):
    return figures.check_insights(published, (1000, BASE_COUNTS, {"t": (true_size, true_counts)}), hidden=hidden,
                                  min_overlap=150, min_value=50, digits=4, edges=False)


# s3 held by every user of the audience: its noised count 302 passed the
# noised size 301, its share written 1.0.
CAPPED = {("segment", "s1"): 150, ("segment", "s2"): 100, ("segment", "s3"): 302}
CAPPED_TRUE = {("segment", "s1"): 151, ("segment", "s2"): 99, ("segment", "s3"): 300}


@pytest.mark.parametrize("hidden, changed, true, error", [
    (False, None, None, None),
    (True, None, None, None),
    # its count shown other than one the cap allows within the bound
    (False, {("segment", "s3"): {"users_in_audience": 9990}}, None, "no count within 50 of its true count 300"),
    (False, {("segment", "s3"): {"users_in_audience": 290}}, None, "no count within 50 of its true count 300"),
    # capped where the true count lies further below the noised size than the bound
    (True, None, {("segment", "s3"): 240}, "no count within 50 of its true count 240"),
    (False, None, {("segment", "s3"): 240}, "no count within 50 of its true count 240"),
    # its affinity: that of the share 1
    (True, {("segment", "s3"): {"affinity": 1.0}}, None, r"\('t', \('segment', 's3'\)"),
], ids=["shown", "hidden", "count far off", "count below the size", "hidden, true count far below",
        "shown, true count far below", "affinity"])
def test_a_capped_share_is_read(hidden, changed, true, error):
    published = hand_file(301, CAPPED, hidden, changed)
    counts = {**CAPPED_TRUE, **(true or {})}
    assert published["audiences"][0]["insights"][2]["share_in_audience"] == 1.0
    if error is None:
        draws = hand_check(published, 300, counts, hidden)
        assert draws["audience"][0] == 1  # the size's draw read; the capped count's pooled for no law
        return
    with pytest.raises(AssertionError, match=error):
        hand_check(published, 300, counts, hidden)


def test_an_audience_whose_shares_fit_several_sizes():
    """Shares 1/2 and 1/3 fit every size that is a multiple of 6 (294, 300,
    306, ...), their affinities alike with each: where the counts are
    shown, they decide the size; where they are hidden nothing does, and
    the check fails rather than skip the audience."""
    parts = {("segment", "s1"): 150, ("segment", "s2"): 100}
    true = {("segment", "s1"): 148, ("segment", "s2"): 103}
    assert len(figures.decode_shares({k: round(v / 300, 4) for k, v in parts.items()}, 4,
                                     figures.noised_wholes(301))) > 5
    assert hand_check(hand_file(300, parts, False), 301, true, False)["audience"] == [-1, 2, -3]
    with pytest.raises(AssertionError, match="fit the sizes .*294, 300, 306.*nothing in the file tells them apart"):
        hand_check(hand_file(300, parts, True), 301, true, True)


@pytest.mark.parametrize("left_off", [0, 10], ids=["noised", "one in ten exact"])
def test_the_law_check_sees_noise_left_off_some_figures(left_off, fixed):
    """ZERO_DRAWS draws of the room's noise fit its law; with one figure in
    ten published exact (a draw of 0), the share of zeros fails."""
    rng = random.Random(seed_of("left off", left_off))
    draws = [round(figures.NOISE_SCALE * (rng.expovariate(1) - rng.expovariate(1))) for _ in range(figures.ZERO_DRAWS)]
    if not left_off:
        figures.check_noise_distribution(draws, "noised")
        return
    draws = [0 if i % left_off == 0 else d for i, d in enumerate(draws)]
    with pytest.raises(AssertionError, match="whole draws are 0 .*figures published without noise"):
        figures.check_zero_share(draws, "left off")
    with pytest.raises(AssertionError, match="figures published without noise|do not fit"):
        figures.check_noise_distribution(draws, "left off")


def test_a_run_whose_checks_spend_past_the_budget_fails(tmp_path):
    """The session sums what its checks filed across its test workers and
    fails a run that spent the budget, though its tests passed (a run
    within it passes: every run of this suite)."""
    spent, status = 2e-5, 1
    import os
    import pathlib
    import subprocess
    import sys

    here = pathlib.Path(__file__).resolve().parents[1]
    (tmp_path / "test_spending.py").write_text(
        "import pytest\nfrom enclave import figures\n\n\n"
        "@pytest.mark.parametrize('n', range(4))\n"
        f"def test_spends(n):\n    figures.spend('a check', {spent / 4!r})\n")
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest", "-n", "2",
                          "--rootdir", str(tmp_path), str(tmp_path)], capture_output=True, text=True,
                         cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(here)})
    assert run.returncode == status, run.stdout[-3000:] + run.stderr[-3000:]
    assert "4 passed" in run.stdout
    assert f"sum {spent:.3g}: NOT below the budget" in run.stdout, run.stdout[-2000:]
