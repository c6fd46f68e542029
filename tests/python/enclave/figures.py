"""What a room's insights and overlap statistics must publish, worked out
from a test's own tables, and the checks of a published file against it.

A room publishes a count with Laplace noise of scale NOISE_SCALE (one draw
per count, rounded to a whole count, never below 0) and rounds some counts
down to a multiple of their step; it shows a value only where the noised,
rounded count reaches the minimum, an audience only where its true overlap
does. Its shares are those of the noised counts, written to the room's
digits.

The checks read every figure back to the whole counts it was made of:
where a file shows a count, that count; where it shows only shares (sizes
hidden, or counts rounded), the noised counts are decoded from the shares,
which a share written to the room's digits determines (`decode_shares`).
Every figure must then be exactly what the room's rules make of those
counts (rounding, digits, affinity, the minimum), and the published minus
the true counts are the noise the room drew: `check_noised` asks that it
be there and within NOISE_BOUND (a right draw lies further out with a
chance of BOUND_TAIL, 1.1e-11), `check_noise_scale` that its spread be
that of NOISE_SCALE rather than of half or twice that scale and its signs
balanced (`check_noise_signs`: no one-sided noise),
`check_noise_distribution` that the draws of a run, pooled, follow the
room's noise's whole law (a goodness-of-fit test against its rounded
distribution, the scale's and the shift's confidence intervals, the
signs, the share of draws that are 0), `check_noise_kinds` that no kind of
figure went without noise, `check_noise_independent` that no one draw
noised several figures of a run, whichever two they are (runs pooled by
`pool_runs` where a run has few groups), `check_noise_fresh` that a noisy
step run twice on the same tables drew anew (no fixed seed), `check_exact`
that a room that adds none added none. A minimum is checked on the rows
far from it (shown or not, whatever the noise), and on rows planted close
to it on both sides by `check_minimum_edges`: a minimum moved by a fifth
shows or hides most of them.

Every such check files the chance with which it fails a right room in the
ledger (`spend`), which the test session sums (tests/python/conftest.py):
a whole test command may spend COMMAND_BUDGET.
"""
import collections
import functools
import math

from .strict_json import kind

NOISE_SCALE = 2.0
NOISE_BOUND = 50
# The chance that one right draw lies beyond NOISE_BOUND: exp(-50.5 / 2) =
# 1.1e-11, so that the ~40,000 figures a test command reads against the
# bound stay within it but with a chance of about 4e-7.
BOUND_TAIL = math.exp(-(NOISE_BOUND + 0.5) / NOISE_SCALE)
# Two sets a figure could be counted over lie at least this far apart: a
# figure counted over the wrong one then lies within NOISE_BOUND of the
# right count with a chance below 1e-3 (0.5 * exp(-(63 - 50.5) / 2)).
SET_GAP = NOISE_BOUND + 13
# The chance below which a check on planted rows (or a test of signs,
# independence, freshness) may fail in a right room, each time it runs.
FALSE_FAILURE = 3e-9
# The chance with which a right minimum puts as many of the values planted
# on one side of it as fail check_minimum_edges on its wrong side; values
# asked for that tell less fail from half of them on, where that comes by
# a chance below EDGE_CHANCE (the ledger holds each side's own chance).
EDGE_CHANCE = 1e-6
EDGE_SIDE_CHANCE = 1e-9
# Draws that tell a scale from its half and its double (check_noise_scale:
# the room's scale may trail either by the margin that a right scale
# trails by with a chance of SCALE_CHANCE; with these many, half or twice
# the scale still fails nearly always).
SCALE_DRAWS = 250
# Draws that tell noise from none: a rounded draw is 0 with probability
# 1 - exp(-1 / (2 * NOISE_SCALE)) = 0.221 (ZERO_SHARE), so ten all 0 come
# once in 3.5 million; the ledger holds 0.221 to the power of the draws a
# check has.
PRESENCE_DRAWS = 10
# Non-zero draws that tell noise of both signs from one-sided noise: all
# of one sign by chance comes with 2 / 2^30, below FALSE_FAILURE.
SIGN_DRAWS = 30


# ---- the ledger of false-failure chances

# The chance a whole test command may fail on a right build, summed over
# every statistical check it makes (tests/python/conftest.py sums the
# ledger over the session and fails the run that reaches it).
COMMAND_BUDGET = 1e-5
# {(check, test file): [times run, false-failure chance spent]} of this
# process; LEDGER_CONTEXT is the test file running (set by conftest.py).
LEDGER = {}
LEDGER_CONTEXT = ""
LEDGER_PAUSED = [0]  # (within `fixed_draws`)


def spend(check, chance):
    """Records that a statistical check ran with a false-failure chance of
    `chance` (the chance that it fails where the room is right)."""
    if LEDGER_PAUSED[0]:
        return
    entry = LEDGER.setdefault((check, LEDGER_CONTEXT), [0, 0.0])
    entry[0] += 1
    entry[1] += float(chance)


class fixed_draws:
    """A context in which the checks read draws from a generator of a fixed
    seed (a test showing a wrong law failing, or a right one passing, the
    same way every run): they spend nothing."""

    def __enter__(self):
        LEDGER_PAUSED[0] += 1

    def __exit__(self, *failure):
        LEDGER_PAUSED[0] -= 1


def close_sets(sets, bound=SET_GAP - 1):
    """The pairs of named sets ({name: members}) whose sizes lie within
    `bound` of each other, (name, size, name, size) each: a figure counted
    over one of them in place of the other would hide in the noise."""
    import itertools

    sizes = {name: len(members) for name, members in sets.items()}
    return [(a, sizes[a], b, sizes[b]) for a, b in itertools.combinations(sizes, 2)
            if abs(sizes[a] - sizes[b]) <= bound]


def round_down(count, step):
    return max(0, int(count // step * step)) if step else max(0, int(count))


def count_band(count, step=None):
    """The published values a true count can take: noised, then rounded."""
    return {round_down(count + d, step) for d in range(-NOISE_BOUND, NOISE_BOUND + 1)}


def share(part, whole):
    """A published share of published counts, as the rooms compute it."""
    return min(1.0, part / whole) if whole else 0.0


# ---- noise


@functools.lru_cache(maxsize=None)
def rounded_laplace_probability(draw, scale):
    """The probability that Laplace noise of `scale`, rounded to a whole
    count, is `draw`."""
    if draw == 0:
        return 1 - math.exp(-0.5 / scale)
    return 0.5 * (math.exp(-(abs(draw) - 0.5) / scale) - math.exp(-(abs(draw) + 0.5) / scale))


# The chance that two independent draws, rounded, are the same, and the
# figures two runs must publish so that all alike by chance comes with a
# chance below FALSE_FAILURE (about 0.123 and 10).
FRESH_COINCIDENCE = sum(rounded_laplace_probability(d, NOISE_SCALE) ** 2 for d in range(-60, 61))
FRESH_DRAWS = math.ceil(math.log(FALSE_FAILURE) / math.log(FRESH_COINCIDENCE))
# The chance that a draw is exactly 0 (0.221).
ZERO_SHARE = rounded_laplace_probability(0, NOISE_SCALE)


# ---- the noise's law: the pooled draws against the room's exact distribution

NOISE_VARIANCE = 2 * NOISE_SCALE ** 2
# The draws a law check needs: with these many, each of the laws a faulty
# room could draw from instead of the room's rounded Laplace noise of
# NOISE_SCALE (rounded toward or away from zero, down or up; a scale of 2/3
# or 3/2 of the room's; a Gaussian or a uniform of its variance) fails the
# check with a chance above 999 in 1,000 (test_figure_checks.py computes
# each, and shows each failing).
LAW_DRAWS = 1500
# A pooled bin of the goodness-of-fit test expects at least this many draws
# under the room's law, so that the likelihood-ratio statistic is that of a
# chi-square law at the false-failure chance asked.
BIN_EXPECTED = 10


def _normal_tail(x, variance):
    """The chance that a normal draw of `variance` is above x (x >= 0)."""
    return 0.5 * math.erfc(x / math.sqrt(2 * variance))


def rounded_gaussian_probability(draw, variance=NOISE_VARIANCE):
    """The probability that a normal draw of `variance`, rounded to a whole
    count, is `draw`."""
    k = abs(draw)
    if k == 0:
        return 1 - 2 * _normal_tail(0.5, variance)
    return _normal_tail(k - 0.5, variance) - _normal_tail(k + 0.5, variance)


def rounded_uniform_probability(draw, variance=NOISE_VARIANCE):
    """The probability that a uniform draw of `variance` (around 0), rounded to
    a whole count, is `draw`."""
    half = math.sqrt(3 * variance)
    return max(0.0, min(draw + 0.5, half) - max(draw - 0.5, -half)) / (2 * half)


def laplace_probability(draw):
    """The room's noise: Laplace noise of NOISE_SCALE, rounded."""
    return rounded_laplace_probability(draw, NOISE_SCALE)


def laplace_family(scale):
    """Rounded Laplace noise of `scale`, as a probability of a whole draw."""
    return lambda draw: rounded_laplace_probability(draw, scale)


class _Law:
    """A law of whole draws over `support` (a range), with the probability of
    every interval of draws at hand: the chance of (low, high) is that of
    the draws from low to high, both included."""

    def __init__(self, probability, support):
        self.first, self.last = support[0], support[-1]
        self.mass = [max(0.0, probability(d)) for d in support]
        self.below = [0.0]
        for m in self.mass:
            self.below.append(self.below[-1] + m)

    def __call__(self, low, high):
        low, high = max(low, self.first), min(high, self.last)
        if low > high:
            return 0.0
        if low == high:
            return self.mass[low - self.first]
        return self.below[high - self.first + 1] - self.below[low - self.first]


def _ends(draw):
    return draw if isinstance(draw, tuple) else (draw, draw)


def distribution_log_likelihood(draws, probability, support=range(-60, 61), tally=None):
    """The log-likelihood of the draws (whole, or (low, high) intervals)
    under `probability` of a whole draw over `support`; `tally`, the draws
    counted once ({draw: times}), spares counting them again."""
    law, total = _Law(probability, support), 0.0
    for draw, times in (tally or collections.Counter(draws)).items():
        p = law(*_ends(draw))
        if p <= 0:
            return -math.inf
        total += times * math.log(p)
    return total


def log_likelihood(draws, scale):
    return distribution_log_likelihood(draws, laplace_family(scale))


def law_bins(probability, count, support=range(-60, 61), expected=BIN_EXPECTED):
    """The bins of the goodness-of-fit test of `count` draws of
    `probability`: runs of whole draws, each expecting at least `expected`
    of them, every draw its own bin where it expects that many; the tails
    are pooled from each end of the support inward, and what is left next
    to the most likely draw joins its bin. Returns [(low, high), ...] in
    order."""
    points = [d for d in support if probability(d) > 0]
    middle = max(range(len(points)), key=lambda i: probability(points[i]))

    def runs(side):  # from the outermost draw inward
        found, run, mass = [], [], 0.0
        for d in side:
            run.append(d)
            mass += probability(d)
            if mass * count >= expected:
                found.append(run)
                run, mass = [], 0.0
        return found, run

    left, rest_left = runs(points[:middle])
    right, rest_right = runs(points[:middle:-1])
    centre = sorted(rest_left + [points[middle]] + rest_right)
    bins = [sorted(r) for r in left] + [centre] + [sorted(r) for r in right[::-1]]
    # A centre expecting too few (a very wide law, few draws) takes its
    # neighbours in.
    while len(bins) > 1 and sum(map(probability, bins[len(left)])) * count < expected:
        i = len(left)
        if i + 1 < len(bins):
            bins[i] = sorted(bins[i] + bins.pop(i + 1))
        else:
            bins[i - 1] = sorted(bins[i - 1] + bins.pop(i))
            left = left[:-1]
    return [(b[0], b[-1]) for b in bins]


def law_statistic(draws, probability, support=range(-60, 61)):
    """The likelihood-ratio statistic of the draws against `probability`:
    twice the log-likelihood of the draws' own frequencies in the bins of
    `law_bins` less that of `probability`. Within a bin the draws are
    taken to spread as `probability` spreads them; where some draws are
    intervals, the frequencies that fit best are found by
    expectation-maximisation. Returns (statistic, degrees of freedom, bins,
    whole draws per bin)."""
    n = len(draws)
    bins = law_bins(probability, n, support)
    law = _Law(probability, support)
    mass = [law(low, high) for low, high in bins]
    observations = []  # (times, {bin: chance of the draw within the bin, under the law})
    for draw, times in collections.Counter(draws).items():
        low, high = _ends(draw)
        weights = {i: law(max(low, a), min(high, b)) / mass[i]
                   for i, (a, b) in enumerate(bins) if a <= high and low <= b}
        weights = {i: w for i, w in weights.items() if w > 0}
        if not weights:
            return math.inf, len(bins) - 1, bins, []
        observations.append((times, weights))
    fitted = [0.0] * len(bins)
    for times, weights in observations:
        if len(weights) == 1:
            (i,), = [tuple(weights)]
            fitted[i] += times / n
    whole = [round(f * n) for f in fitted]
    if any(len(w) > 1 for _, w in observations):
        fitted = list(mass)
        for _ in range(1000):
            shares = [0.0] * len(bins)
            for times, weights in observations:
                total = sum(fitted[i] * w for i, w in weights.items())
                for i, w in weights.items():
                    shares[i] += times * fitted[i] * w / total
            moved = max(abs(s / n - f) for s, f in zip(shares, fitted))
            fitted = [s / n for s in shares]
            if moved < 1e-9:
                break

    def likelihood(pi):
        total = 0.0
        for times, weights in observations:
            p = sum(pi[i] * w for i, w in weights.items())
            if p <= 0:
                return -math.inf
            total += times * math.log(p)
        return total

    return 2 * max(0.0, likelihood(fitted) - likelihood(mass)), len(bins) - 1, bins, whole


def chi_square_threshold(df, chance):
    from scipy.stats import chi2

    return float(chi2.isf(chance, df))


def scale_interval(draws, family, scale, chance=FALSE_FAILURE, support=range(-60, 61)):
    """The scale of `family` (a function of a scale giving the probability
    of a whole draw) that the draws give, and its confidence interval: the
    scales whose log-likelihood lies within half the chi-square threshold
    (one degree of freedom, `chance`) of the best. Returns (best, low, high,
    twice the log-likelihood ratio of the best against `scale`), searched
    from a quarter to four times `scale`."""
    tally = collections.Counter(draws)

    def at(s):
        return distribution_log_likelihood(draws, family(s), support, tally)

    def search(low, high, key, steps=40):  # golden-section search of the maximum of key in log scale
        a, b = math.log(low), math.log(high)
        ratio = (math.sqrt(5) - 1) / 2
        c, d = b - ratio * (b - a), a + ratio * (b - a)
        fc, fd = key(math.exp(c)), key(math.exp(d))
        for _ in range(steps):
            if fc >= fd:
                b, d, fd = d, c, fc
                c = b - ratio * (b - a)
                fc = key(math.exp(c))
            else:
                a, c, fc = c, d, fd
                d = a + ratio * (b - a)
                fd = key(math.exp(d))
        return math.exp((a + b) / 2)

    best = search(scale / 4, scale * 4, at)
    top, cut = at(best), at(best) - chi_square_threshold(1, chance) / 2

    def edge(inside, outside):  # bisection, in log scale, of where the likelihood crosses the cut
        for _ in range(40):
            middle = math.sqrt(inside * outside)
            inside, outside = (middle, outside) if at(middle) >= cut else (inside, middle)
        return inside

    low = edge(best, scale / 4) if at(scale / 4) < cut else scale / 4
    high = edge(best, scale * 4) if at(scale * 4) < cut else scale * 4
    return best, low, high, 2 * (top - at(scale))


def shifted_laplace_probability(draw, shift, scale=NOISE_SCALE):
    """The probability that Laplace noise of `scale` moved by `shift`,
    rounded to a whole count, is `draw` (a room that rounds down draws
    from the shift -1/2, one that rounds up from +1/2)."""
    def below(x):
        return 0.5 * math.exp(x / scale) if x < 0 else 1 - 0.5 * math.exp(-x / scale)

    return below(draw + 0.5 - shift) - below(draw - 0.5 - shift)


def laplace_shifted(shift):
    """The room's noise moved by `shift`, as a probability of a whole draw."""
    return lambda draw: shifted_laplace_probability(draw, shift)


def shift_interval(draws, family, support=range(-60, 61), reach=1.0):
    """The shift of `family` (a function of a shift giving the probability
    of a whole draw; at 0 the room's law) that the draws give, searched
    from -reach to reach, and twice the log-likelihood ratio of it against
    no shift. Returns (best, ratio)."""
    tally = collections.Counter(draws)

    def at(m):
        return distribution_log_likelihood(draws, family(m), support, tally)

    a, b = -reach, reach  # golden-section search: the log-likelihood of a log-concave law is concave in its shift
    ratio = (math.sqrt(5) - 1) / 2
    c, d = b - ratio * (b - a), a + ratio * (b - a)
    fc, fd = at(c), at(d)
    for _ in range(40):
        if fc >= fd:
            b, d, fd = d, c, fc
            c = b - ratio * (b - a)
            fc = at(c)
        else:
            a, c, fc = c, d, fd
            d = a + ratio * (b - a)
            fd = at(d)
    best = (a + b) / 2
    return best, 2 * max(0.0, at(best) - at(0.0))


# The false-failure chance of one law check (check_noise_distribution),
# shared by its four tests of the law (the fit, the scale, the shift, the
# signs), and that of its test of the share of draws that are 0.
LAW_CHANCE = 4e-8
ZERO_CHANCE = 5e-8
# The fit's statistic runs above the chi-square law that its threshold is
# taken from in the far tail (the counts are whole, the bins few): at a
# quarter of LAW_CHANCE, a right room's draws pass it with up to 1.3 times
# the threshold's chance (1.2 for the rooms' noise from 1,500 to 4,000
# draws, 1.3 for the data science rooms' geometric noise of 74 degrees of
# freedom: test_figure_checks.py estimates it by importance sampling; pools
# that hold intervals have been measured up to 1.5 times). The ledger holds
# FIT_EXCESS times the threshold's chance.
FIT_EXCESS = 2.0
# The likelihood ratios of the scale and of the shift, by the chi-square
# law of one degree of freedom, hold their chance but for a few parts in a
# hundred: of whole draws of the rooms' noise or of the data science rooms'
# geometric noise, whose likelihood of a scale depends on the draws only
# through their 0s and the sum of their distances from 0 (a binomial and a
# negative binomial count), an exact computation gives the scale's at most
# 1.003 times it (1,500 to 4,000 draws); importance sampling gives the
# shift's 1.014 times it at 1,500 draws of the rooms' noise, 1.006 at
# 4,000 (standard errors below 0.01; test_figure_checks.py computes both).
# The ledger holds LR_EXCESS times it.
LR_EXCESS = 1.1
# Whole draws that tell noise left off one figure in ten (a share of 0s
# of 0.1 + 0.9 * 0.221 = 0.299 where the room's is 0.221): with these many,
# pooled, the share-of-zeros test at ZERO_CHANCE fails such noise with a
# chance above 999 in 1,000 (test_figure_checks.py computes it; at 1,500
# draws 0.94, at 2,000 0.996).
ZERO_DRAWS = 2230


def zero_share_threshold(n, chance=ZERO_CHANCE, zero=ZERO_SHARE):
    """The fewest 0s among n whole draws (each 0 with chance `zero`) that
    come with a chance below `chance`: the share-of-zeros test fails at
    that many (n + 1 where no count is that unlikely)."""
    from scipy.stats import binom

    k = int(binom.isf(chance, n, zero))
    while k <= n and binom.sf(k - 1, n, zero) > chance:
        k += 1
    while k > 0 and binom.sf(k - 2, n, zero) <= chance:
        k -= 1
    return k


def check_zero_share(draws, what="", zero=ZERO_SHARE, chance=ZERO_CHANCE):
    """No more of the whole draws are exactly 0 than the room's noise gives
    (each is 0 with chance `zero`): a one-sided binomial test at `chance`.
    Noise left off some of the figures publishes them exact, a draw of 0
    each; with ZERO_DRAWS whole draws, noise left off one figure in ten
    fails with a chance above 999 in 1,000 (fewer tell less; the test's
    false-failure chance is `chance` whatever their number). Intervals are
    left out (whether one holds a 0 says nothing of it)."""
    whole = [d for d in draws if not isinstance(d, tuple)]
    if not whole or zero ** len(whole) > chance:
        return  # too few to tell: even all 0 could come by chance
    spend("share of zeros", chance)
    zeros = whole.count(0)
    limit = zero_share_threshold(len(whole), chance, zero)
    assert zeros < limit, (f"{what}: {zeros} of {len(whole)} whole draws are 0 (the noise gives {zero:.3f} of "
                           f"them, at most {limit - 1} by a chance above {chance:g}): figures published without noise")


def check_noise_distribution(draws, what="", probability=laplace_probability, variance=NOISE_VARIANCE,
                             support=range(-60, 61), family=None, shift=None):
    """The draws (pooled over every noised figure of a room: whole draws, or
    (low, high) where the room rounds a noised count and shows only the
    rounded value: the draw lies between them, both included) are those of
    the room's noise: `probability` of a whole draw over `support`, by
    default rounded Laplace noise of NOISE_SCALE. Four tests of the law,
    each at a quarter of LAW_CHANCE:

    - goodness of fit: the likelihood-ratio statistic against the draws'
      own frequencies (`law_statistic`, tails pooled), with Williams'
      correction, below the chi-square threshold of its degrees of freedom
      (whose chance the statistic's far tail runs above: the ledger holds
      FIT_EXCESS times it);
    - the scale: twice the log-likelihood ratio of the best scale against
      the room's below the chi-square threshold of one degree of freedom
      (the room's scale inside the confidence interval of
      `scale_interval`), where `family` = (a function of a scale giving the
      law, the room's scale) says how the law varies with its scale
      (Laplace's by default; for another law only where given);
    - the shift: likewise of the best shift against none
      (`shift_interval`), where `shift` (a function of a shift giving the
      law) says how the law moves (Laplace's by default: noise rounded down
      or up is the room's moved by a half);
    - for a symmetric law, the signs of the whole draws balanced
      (`check_noise_signs`);

    and the share of whole draws that are 0 no larger than the law gives
    (`check_zero_share`, at ZERO_CHANCE): noise left off some figures. With
    LAW_DRAWS draws each wrong law of test_figure_checks.py fails with a
    chance above 999 in 1,000; the share of zeros tells noise left off one
    figure in ten that often from ZERO_DRAWS whole draws on.

    `variance` is the law's, for the messages. Needs LAW_DRAWS draws."""
    draws = list(draws)
    assert len(draws) >= LAW_DRAWS, f"{what}: {len(draws)} draws cannot tell the noise's law (needs {LAW_DRAWS})"
    chance = LAW_CHANCE / 4
    statistic, df, bins, whole = law_statistic(draws, probability, support)
    corrected = statistic / (1 + (df + 2) / (6 * len(draws)))
    threshold = chi_square_threshold(df, chance)
    law = _Law(probability, support)
    spend("law: fit", FIT_EXCESS * chance)
    assert corrected <= threshold, (
        f"{what}: {len(draws)} draws do not fit the room's noise (of variance {variance:g}): likelihood ratio "
        f"{corrected:.1f} on {df} degrees of freedom, above {threshold:.1f}; whole draws per bin {bins}: {whole} "
        f"where the noise expects {[round(len(draws) * law(*b), 1) for b in bins]}")
    if probability is laplace_probability:
        family = family or (laplace_family, NOISE_SCALE)
        shift = shift or laplace_shifted
    if family is not None:
        make, scale = family
        best, low, high, ratio = scale_interval(draws, make, scale, chance, support)
        spend("law: scale", LR_EXCESS * chance)
        assert ratio <= chi_square_threshold(1, chance), (
            f"{what}: {len(draws)} draws give the noise a scale of {best:.3f} ({low:.3f} to {high:.3f}), "
            f"not {scale}")
    if shift is not None:
        moved, ratio = shift_interval(draws, shift, support)
        spend("law: shift", LR_EXCESS * chance)
        assert ratio <= chi_square_threshold(1, chance), (
            f"{what}: {len(draws)} draws give the noise a shift of {moved:+.3f} from the room's (likelihood ratio "
            f"{ratio:.1f}): noise rounded another way")
    whole = [d for d in draws if not isinstance(d, tuple) and d]
    if len(whole) >= SIGN_DRAWS and all(math.isclose(probability(d), probability(-d), rel_tol=1e-9, abs_tol=1e-300)
                                        for d in support):
        # (Which intervals show a draw's sign depends on the true counts:
        # the signs are those of the whole draws; the fit reads the rest.)
        check_noise_signs(whole, what, chance, "law: signs")
    check_zero_share(draws, what, probability(0))


def _upper_tail(n, k, p):
    """The chance that a binomial count of n trials of chance p is k or more."""
    return sum(math.comb(n, i) * p ** i * (1 - p) ** (n - i) for i in range(k, n + 1))


def check_noise_independent(draws, what="", probability=None):
    """No one draw was added to several figures that the rules noise apart:
    `draws` maps each noised figure of one run (a key tuple, all of one
    length: an audience type, a dimension, a value, what the figure counts)
    to its whole draw. For every way of holding some of the keys' parts
    fixed (the figures of one audience, of one value across the audiences,
    of one kind, all of them), the figures that agree in the fixed parts
    form a group, and every two roles a figure can have in a group are
    compared across the groups: the figures at two places of the group (in
    key order), and the figures with two given values of the parts not
    held. Two independent draws coincide with chance FRESH_COINCIDENCE, so
    the draws of one role pair must coincide no more often than that (a
    binomial test of each pair, at FALSE_FAILURE over the number of pairs
    whose groups could fail it). A draw shared by the figures of two roles,
    whichever two of the group they are, makes all their pairs coincide.
    And within each group, no one draw may stand more often than the law of
    independent draws gives it (a binomial test of each draw's count in the
    group): one draw added to many figures of a group fails. `probability`
    is the noise's law of a whole draw (the rooms' rounded Laplace noise by
    default), which gives the chances of a coincidence; each of the two
    tests has half of FALSE_FAILURE. Returns, for each way (the fixed
    parts), the pairs of figures it compared.

    A run with few groups (an audience, a list, a row) tells little: a
    draw shared in every group fails only from `independence_groups`
    groups on. Repeated runs of the same noisy step on the same tables are
    pooled by keys that start with the run (`pool_runs`): the groups of
    every run then count together (a draw shared the same way in every
    group, or a size sharing its draw with a value), and, with enough
    runs, the figures of one run compared across the runs tell a draw
    shared by a different pair in each group."""
    import itertools

    import numpy as np
    from scipy.stats import binom

    probability = probability or laplace_probability
    keys = sorted(draws, key=repr)
    assert keys and len({len(k) for k in keys}) == 1, f"{what}: the figures' keys are not of one length"
    width = len(keys[0])
    value = {k: float(draws[k]) for k in keys}
    chance_of = {v: probability(int(v)) for v in set(value.values())}
    coincidence = sum(probability(d) ** 2 for d in range(-400, 401))
    likeliest = max(probability(d) for d in range(-400, 401))
    tests, compared, crowds = [], {}, []
    # The fewest pairs of one role pair that could fail even as the only test.
    least = math.log(FALSE_FAILURE / 2) / math.log(coincidence)
    for n in range(width):
        for fixed in itertools.combinations(range(width), n):
            groups = {}
            for key in keys:
                groups.setdefault(tuple(key[i] for i in fixed), []).append(key)
            compared[fixed] = sum(len(g) * (len(g) - 1) // 2 for g in groups.values())
            for group, members in groups.items():
                times = {}
                for key in members:
                    times[value[key]] = times.get(value[key], 0) + 1
                crowds += [(len(members), t, chance_of[v], fixed, group, v) for v, t in times.items() if t > 1]
            if len(groups) <= least:
                continue  # too few groups for any two roles to tell a shared draw
            free = [i for i in range(width) if i not in fixed]
            roles = {"place": lambda g, m: m, "parts": lambda g, m: tuple(g[m][i] for i in free)}
            for name, role in roles.items():
                columns = {}
                for row, group in enumerate(groups.values()):
                    for m in range(len(group)):
                        columns.setdefault(role(group, m), {})[row] = value[group[m]]
                # Only roles held in enough groups can be told apart.
                names = sorted((c for c, rows in columns.items() if len(rows) > least), key=repr)
                if len(names) < 2:
                    continue
                matrix = np.full((len(groups), len(names)), np.nan)
                for c, column in enumerate(names):
                    for row, v in columns[column].items():
                        matrix[row, c] = v
                present = ~np.isnan(matrix)
                for c in range(len(names) - 1):
                    both = (present[:, c:c + 1] & present[:, c + 1:]).sum(axis=0)
                    equal = (matrix[:, c:c + 1] == matrix[:, c + 1:]).sum(axis=0)
                    tests.append((both, equal, (fixed, name, names, c)))
    _check_crowds(crowds, likeliest, what)
    if not tests:
        return compared
    both = np.concatenate([t[0] for t in tests])
    equal = np.concatenate([t[1] for t in tests])
    origin = np.repeat(np.arange(len(tests)), [len(t[0]) for t in tests])
    limit = FALSE_FAILURE / 2
    counted, fewest = _able_tests(both, coincidence, limit)
    if counted:
        spend("shared draws", limit)
    suspects = np.nonzero((both > fewest) & (equal > both * coincidence))[0]
    if counted and len(suspects):
        chances = binom.sf(equal[suspects] - 1, both[suspects], coincidence)
        worst = suspects[int(np.argmin(chances))]
        fixed, name, names, c = tests[origin[worst]][2]
        other = names[c + 1 + worst - int(np.searchsorted(origin, origin[worst]))]
        assert chances.min() >= limit / counted, (
            f"{what}: the draws of {equal[worst]} of {both[worst]} pairs of figures alike in the parts "
            f"{list(fixed)} of their keys coincide (by chance {chances.min():.2g}), the figures by their {name} "
            f"in a group: {names[c]!r} and {other!r}: one draw noises several figures")
    return compared


def _able_tests(sizes, chance, limit):
    """How many of the tests of these sizes (their trials) could fail at a
    threshold of `limit` over their number, where a trial comes out alike by
    `chance` at most: a test fails only where all its trials alike could
    come by a chance below the threshold, and only those count. Returns
    (their number, the fewest trials such a test has), the number the fewest
    that is at least the number of tests able to fail at it."""
    import numpy as np

    sizes = np.asarray(sizes)

    def able(count):
        fewest = math.log(limit / count) / math.log(chance)
        return int((sizes > fewest).sum()), fewest

    counted, fewest = able(1)
    while counted:
        more, fewest = able(counted)
        if more <= counted:
            break
        counted = more
    return counted, fewest


def _check_crowds(crowds, likeliest, what):
    """The within-group half of check_noise_independent: `crowds` holds
    (the group's figures, how many of them have one draw, that draw's
    chance, the fixed parts, the group, the draw) of every draw found more
    than once in a group. A group of m figures could fail only where all m
    alike could come by a chance below the threshold; the threshold
    divides half of FALSE_FAILURE by the number of such groups' draws (each
    group's binomial tails summed over the draws it could hold)."""
    import numpy as np
    from scipy.stats import binom

    if not crowds:
        return
    limit, span = FALSE_FAILURE / 2, 801  # the draws a group could hold many of: those of the law's support
    sizes = np.array([c[0] for c in crowds])
    groups = {(c[3], c[4]): c[0] for c in crowds}
    counted, _ = _able_tests(list(groups.values()), likeliest, limit / span)
    if not counted:
        return
    spend("one draw in a group", limit)
    chances = binom.sf(np.array([c[1] for c in crowds]) - 1, sizes, np.array([c[2] for c in crowds]))
    worst = int(np.argmin(chances))
    members, times, _, fixed, group, v = crowds[worst]
    assert chances[worst] >= limit / (counted * span), (
        f"{what}: {times} of the {members} figures alike in the parts {list(fixed)} of their keys {group!r} "
        f"have the draw {v:g} (by chance {chances[worst]:.2g}): one draw noises several figures")


def pool_runs(runs):
    """The keyed draws of several runs of one noisy step on the same tables
    ([{key: draw}] or {run: {key: draw}}) as one: {(run, *key): draw}, for
    check_noise_independent and check_noise_kinds to read the runs'
    groups together."""
    runs = runs if isinstance(runs, dict) else dict(enumerate(runs))
    return {(run, *key): draw for run, keyed in runs.items() for key, draw in keyed.items()}


def independence_groups(role_pairs, probability=None):
    """The groups check_noise_independent needs (pooled over runs where a
    run has fewer) so that a draw shared by two figures of every group
    fails, whichever two: all its pairs alike come by a chance of the
    coincidence to the power of the groups, which must lie below half of
    FALSE_FAILURE over the tests it makes (at most `role_pairs`, see
    `role_pairs_of`). With the rooms' noise, 11 groups for 10 role pairs,
    12 for 100, 14 for 1,000, 15 for 10,000."""
    probability = probability or laplace_probability
    coincidence = sum(probability(d) ** 2 for d in range(-400, 401))
    return math.floor(math.log(FALSE_FAILURE / 2 / max(1, role_pairs)) / math.log(coincidence)) + 1


# The chance with which check_shared_pairs fails a right room.
SHARED_PAIRS_CHANCE = 1e-9


def _at_least(chances, count):
    """The chance that at least `count` of independent events of these
    chances happen (a Poisson-binomial tail)."""
    tail = [1.0]  # tail[k]: the chance of exactly k so far
    for p in chances:
        tail = [a * (1 - p) + (b * p if i else 0.0) for i, (a, b) in enumerate(zip(tail + [0.0], [0.0] + tail))]
    return sum(tail[count:])


def check_shared_pairs(runs, what="", group=None, probability=None, chance=SHARED_PAIRS_CHANCE):
    """No one draw noises two figures of a group, whichever two, in group
    after group: `runs` are the keyed draws ({key: whole draw}) of several
    runs of one noisy step on the same tables, `group(key)` names the group
    of a figure (an audience, a list, a row; by default every part of its
    key but the last). A draw that the rules publishing a group share
    between two of its figures, another pair in each group if so, does so
    again in every run: the two are alike in every run. Where the draws are
    independent, a group of m figures holds two alike in each of R runs
    with a chance of at most C(m, 2) * c ** R (c: the chance that two draws
    coincide), the groups independently of each other; the groups holding
    such a pair may be at most as many as those chances give them but with
    a chance of `chance`. Only figures in every run count, and only groups
    of two figures or more (one figure holds no pair). Returns (the
    groups that hold such a pair, the fewest such groups that fail, the
    groups): where one draw noises two figures of every group, the first
    is the third, so a caller whose runs are to tell that asserts the
    second no more than the third."""
    probability = probability or laplace_probability
    runs = list(runs.values()) if isinstance(runs, dict) else list(runs)
    assert len(runs) >= 2, f"{what}: one run cannot tell a draw shared in every run from a coincidence"
    group = group or (lambda key: key[:-1])
    coincidence = sum(probability(d) ** 2 for d in range(-400, 401))
    common = set(runs[0]).intersection(*runs[1:])
    groups = {}
    for key in sorted(common, key=repr):
        groups.setdefault(group(key), []).append(tuple(run[key] for run in runs))
    # (a group of one figure holds no pair: it neither tells nor counts)
    groups = {name: vectors for name, vectors in groups.items() if len(vectors) > 1}
    chances, alike = [], []
    for name, vectors in groups.items():
        chances.append(min(1.0, math.comb(len(vectors), 2) * coincidence ** len(runs)))
        if max(collections.Counter(vectors).values()) > 1:
            alike.append(name)
    fewest = next((k for k in range(1, len(groups) + 1) if _at_least(chances, k) <= chance), len(groups) + 1)
    if fewest <= len(groups):
        spend("a draw shared in group after group", _at_least(chances, fewest))
    assert len(alike) < fewest, (
        f"{what}: {len(alike)} of {len(groups)} groups each hold two figures alike in all {len(runs)} runs "
        f"(independent draws give {fewest} or more with a chance below {chance:g}): one draw noises two figures "
        f"of a group, in {alike[:5]}")
    return len(alike), fewest, len(groups)


def runs_for_shared_pairs(sizes, chance=SHARED_PAIRS_CHANCE, probability=None):
    """The fewest runs with which check_shared_pairs fails a draw shared by
    two figures of each of the groups of these sizes (figures per group)."""
    probability = probability or laplace_probability
    coincidence = sum(probability(d) ** 2 for d in range(-400, 401))
    sizes = [m for m in sizes if m > 1]
    for runs in range(2, 60):
        chances = [min(1.0, math.comb(m, 2) * coincidence ** runs) for m in sizes]
        if _at_least(chances, len(sizes)) <= chance:
            return runs
    raise AssertionError(f"groups of {sorted(sizes)[:5]}... figures cannot tell a shared draw in 60 runs")


def role_pairs_of(keys):
    """The role pairs check_noise_independent compares for figures of these
    keys (of one run, or pooled), every one it could count: for every way
    of holding parts fixed, the pairs of places and of values of the other
    parts that figures of the groups take."""
    import itertools

    keys = sorted(keys, key=repr)
    width = len(keys[0])
    pairs = 0
    for n in range(width):
        for fixed in itertools.combinations(range(width), n):
            groups = {}
            for key in keys:
                groups.setdefault(tuple(key[i] for i in fixed), []).append(key)
            free = [i for i in range(width) if i not in fixed]
            places = max(len(g) for g in groups.values())
            parts = len({tuple(k[i] for i in free) for k in keys})
            pairs += places * (places - 1) // 2 + parts * (parts - 1) // 2
    return pairs


# The chance with which every draw of a kind of figure of the room's noise
# is 0, below which check_noise_kinds tells a kind published without
# noise: KIND_DRAWS draws of a kind (0.221 ** 14 = 6e-10).
KIND_CHANCE = 1e-9
KIND_DRAWS = math.ceil(math.log(KIND_CHANCE) / math.log(ZERO_SHARE))


def insights_kind(key):
    """The kind of a figure keyed as check_insights keys it (the first part
    whatever, then audience type, dimension, value, what it counts): an
    audience's size, the counts of one dimension, the base (its size and
    its counts)."""
    counts = key[-1]
    if counts in ("base", "base_size"):
        return ("base",)
    if counts == "size":
        return ("size",)
    return (counts, key[-3])


def check_noise_kinds(keyed, what="", kind=None, runs=False, require=True, zero=ZERO_SHARE):
    """No kind of figure published without noise: `keyed` maps the noised
    figures ({key: draw}, as check_noise_independent takes them; with
    `runs`, keys that start with the run, see pool_runs) to their whole
    draws, and `kind(key)` (of the key without its run; by default the
    key's last part, what the figure counts) names the set of figures one
    rule noises alike (an audience's size, the counts of one dimension, the
    base, the overlap). A kind all of whose draws are 0 fails where that
    comes by a chance below KIND_CHANCE (KIND_DRAWS draws or more; the
    room's noise draws 0 with chance `zero`); a kind with fewer draws
    cannot tell, and fails with `require` (pool more runs). Returns
    {kind: its draws}."""
    kind = kind or (lambda key: key[-1])
    kinds = {}
    for key, draw in keyed.items():
        kinds.setdefault(kind(key[1:] if runs else key), []).append(draw)
    few = sorted((k for k, d in kinds.items() if zero ** len(d) > KIND_CHANCE), key=repr)
    assert not (require and few), (
        f"{what}: the kinds {few} have too few draws ({[len(kinds[k]) for k in few]}; {KIND_DRAWS} needed) to tell "
        "noise from none")
    for name, draws in sorted(kinds.items(), key=lambda kv: repr(kv[0])):
        if zero ** len(draws) > KIND_CHANCE:
            continue
        spend("a kind without noise", zero ** len(draws))
        assert any(draws), f"{what}: the figures of kind {name!r} published without noise ({len(draws)} all exact)"
    return {k: len(d) for k, d in kinds.items()}


def check_noised(draws, what=""):
    """Noise is there (not every draw 0) and no draw lies beyond NOISE_BOUND
    (every draw of the room's noise lies within it but with a chance of
    BOUND_TAIL each)."""
    assert len(draws) >= PRESENCE_DRAWS, f"{what}: {len(draws)} draws cannot tell noise from none"
    spend("noise there", ZERO_SHARE ** len(draws))
    assert any(draws), f"{what}: published without noise ({len(draws)} figures exact)"
    check_bound(draws, what)


def check_bound(draws, what=""):
    """No draw lies beyond NOISE_BOUND (each of the room's draws does with a
    chance of BOUND_TAIL)."""
    bound_checked(len(draws))
    assert max(map(abs, draws), default=0) <= NOISE_BOUND, (
        f"{what}: a draw of {max(draws, key=abs)} (bound {NOISE_BOUND})")


def bound_checked(figures):
    """Records that this many noised figures were read against NOISE_BOUND
    (by the caller's own assert): their chance of a draw beyond it."""
    if figures:
        spend("within the bound", figures * BOUND_TAIL)


# The false-failure chance of each of check_noise_scale's two comparisons.
SCALE_CHANCE = 1e-10


def _scale_margin(scale, other, n, chance=SCALE_CHANCE):
    """How far the log-likelihood of n draws of Laplace noise of `scale`
    may trail that of `other` but with a chance below `chance`: the least,
    over t in (0, 1), of (n log E[(q/p)^t] - log chance) / t (Chernoff),
    at 0 at least."""
    right, wrong = laplace_family(scale), laplace_family(other)
    support = range(-60, 61)
    margins = []
    for step in range(1, 100):
        t = step / 100
        rho = sum(right(d) ** (1 - t) * wrong(d) ** t for d in support)
        margins.append((n * math.log(rho) - math.log(chance)) / t)
    return max(0.0, min(margins))


def check_noise_scale(draws, what="", scale=NOISE_SCALE):
    """The draws are those of Laplace noise of `scale`: no less likely
    under it than under half or twice of it but by a margin that a right
    scale trails by with a chance below SCALE_CHANCE (`_scale_margin`),
    and as often above 0 as below (`check_noise_signs`)."""
    assert len(draws) >= SCALE_DRAWS, f"{what}: {len(draws)} draws cannot tell the noise's scale"
    check_noise_signs(draws, what)
    likelihood = {b: log_likelihood(draws, b) for b in (scale / 2, scale, 2 * scale)}
    spread = sum(map(abs, draws)) / len(draws)
    margins = [_scale_margin(scale, b, len(draws)) for b in (scale / 2, 2 * scale)]
    spend("scale: half and double", 2 * SCALE_CHANCE)
    assert all(likelihood[b] - likelihood[scale] < m for b, m in zip((scale / 2, 2 * scale), margins)), (
        f"{what}: {len(draws)} draws, mean distance {spread:.2f} from the true counts, fit a scale other than "
        f"{scale}: log-likelihoods {likelihood} (the room's may trail by {margins[0]:.1f} and {margins[1]:.1f})")


def check_noise_signs(draws, what="", chance=FALSE_FAILURE, check="signs"):
    """As many draws above as below 0, as symmetric noise gives them: the
    non-zero draws are positive with chance 1/2 each, and a count of
    positive ones as far from half as this one comes with a chance below
    `chance` (by default FALSE_FAILURE; a two-sided binomial test). Noise
    that is one-sided, or mostly of one sign, fails."""
    signs = [d > 0 for d in draws if d]
    assert len(signs) >= SIGN_DRAWS, f"{what}: {len(signs)} non-zero draws cannot tell the noise's signs"
    spend(check, chance)
    n, positive = len(signs), sum(signs)
    far = max(positive, n - positive)
    from scipy.stats import binom

    tail = min(1.0, 2 * float(binom.sf(far - 1, n, 0.5)))
    assert tail >= chance, (f"{what}: {positive} of {n} non-zero draws above the true counts "
                            f"(as unbalanced by chance {tail:.2g})")


def check_noise_fresh(first, second, what=""):
    """Two runs of one noisy step on the same tables drew anew: `first` and
    `second` are the noised figures each published ({figure: value}, or
    the draws of the same figures in one order); they must differ. Two
    independent draws of rounded Laplace noise coincide with chance
    FRESH_COINCIDENCE, so FRESH_DRAWS figures all alike come with a chance
    below FALSE_FAILURE; a fixed seed gives the same figures every run."""
    if not isinstance(first, dict):
        first, second = list(first), list(second)
    assert min(len(first), len(second)) >= FRESH_DRAWS, (
        f"{what}: {len(first)} and {len(second)} figures cannot tell fresh noise from repeated")
    spend("fresh", FRESH_COINCIDENCE ** FRESH_DRAWS)
    assert first != second, f"{what}: both runs published the same {len(first)} noised figures"


def published_figures(entries):
    """The figures of the audience entries of a published file (an overlap's
    or insights' "audiences", an overlap metadata's "statistics"), for
    check_noise_fresh to compare runs by: {(audience type, key): value} of
    every number of an entry, {(audience type, dimension, value, key):
    value} of every number of its insights rows."""
    def numbers(row):
        return {k: v for k, v in row.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}

    found = {}
    for entry in entries:
        found.update({(entry["audience_type"], k): v for k, v in numbers(entry).items()})
        for row in entry.get("insights", ()):
            found.update({(entry["audience_type"], row["dimension"], row["value"], k): v
                          for k, v in numbers(row).items()})
    return found


# The false-failure chance of one check of a mean of many draws
# (check_draw_mean: the draws' mean, mean square, share of 0s, the mean
# product of two runs of draws), half on each side.
MOMENT_CHANCE = 2e-9


def statistic_law(probability, support, statistic=None, pair=False):
    """The law of a statistic of one whole draw of `probability` (of two
    independent draws, with `pair`): (values, their chances) of the draws
    within `support`, and the chance that a draw lies outside it.
    `statistic` maps an array of draws (two arrays, with `pair`) to the
    statistic's values; by default the draw itself (the two's product).
    The chance outside is that of the law's tails past the support's ends,
    bounded as tails that fall at least as fast as at the ends (true of
    log-concave laws, the noise of every room)."""
    import numpy as np

    draws = np.arange(support[0], support[-1] + 1)
    chances = np.array([max(0.0, probability(int(d))) for d in draws])

    def tail(end, step):  # the mass past `end`: a geometric series from its last ratio on
        first, next_ = probability(end + step), probability(end + 2 * step)
        if first <= 0:
            return 0.0
        ratio = next_ / first
        return first / (1 - ratio) if ratio < 1 else math.inf

    outside = tail(support[-1], 1) + tail(support[0], -1)
    if pair:
        values = (statistic or (lambda a, b: a * b))(draws[:, None], draws[None, :])
        chances, outside = (chances[:, None] * chances[None, :]).ravel(), 2 * outside
    else:
        values = (statistic or (lambda d: d))(draws)
    values, where = np.unique(np.asarray(values, dtype=float).ravel(), return_inverse=True)
    return values, np.bincount(where.ravel(), weights=chances), min(1.0, outside)


def mean_interval(law, n, chance=MOMENT_CHANCE):
    """(low, high, their chance): means of n values of the statistic of
    `law` that its mean reaches, from below and above, with a chance of at
    most half of `chance` each, and the sum of the two bounds. Each end is
    the mean of the law tilted by exp(t v) (t < 0 below), whose Chernoff
    bound exp(-n (t m - log E[exp(t v)])) is tightest at that end, the
    tilt t the least that brings the bound (with the chance of a draw
    outside the support) within half of `chance`. The check of a mean
    fails at them."""
    import numpy as np
    from scipy.special import logsumexp

    values, chances, outside = law
    keep = chances > 0
    values, logs = values[keep], np.log(chances[keep])
    room = chance / 2 - n * outside
    assert room > 0, f"draws outside the support alone come with a chance above {chance / 2:g}: widen it"

    def at(t):  # the tilted mean, and the bound there
        weights = t * values + logs
        total = float(logsumexp(weights))
        mean = float(np.exp(weights - total) @ values)
        return mean, math.exp(min(0.0, -n * (t * mean - total)))

    ends = []
    for sign in (-1.0, 1.0):
        low, high = 0.0, 1.0 / max(1e-12, float(np.abs(values).max()))
        while at(sign * high)[1] > room:
            low, high = high, 2 * high
            assert high < 1e6, "no mean of these draws is that unlikely"
        for _ in range(60):
            middle = (low + high) / 2
            low, high = (middle, high) if at(sign * middle)[1] > room else (low, middle)
        mean, bound = at(sign * high)
        ends.append((mean, n * outside + bound))
    (low, below), (high, over) = ends
    return low, high, below + over


def check_draw_mean(values, law, what="", chance=MOMENT_CHANCE):
    """The mean of `values`, independent values of the statistic of `law`
    (statistic_law), lies strictly inside `mean_interval`: a right room's
    values leave it with a chance of at most `chance`, which the ledger
    holds (the bound, not a normal approximation: the mean square of
    Laplace draws has a long upper tail)."""
    values = list(values)
    low, high, spent = mean_interval(law, len(values), chance)
    spend("a mean of draws", spent)
    mean = math.fsum(values) / len(values)
    assert low < mean < high, (f"{what}: a mean of {mean:.5g} over {len(values)} draws, outside {low:.5g} to "
                               f"{high:.5g} (which the noise leaves with a chance of {spent:.2g})")


def check_draw_moments(draws, probability, support, what="", chance=MOMENT_CHANCE):
    """Whole draws of `probability` (over `support`, beyond which its tails
    fall geometrically): their mean, their mean square (their variance
    about the true counts) and their share of 0s each what the law gives
    (check_draw_mean, each at `chance`)."""
    import numpy as np

    draws = np.asarray(list(draws))
    for name, statistic in (("mean", None), ("mean square", lambda d: d * d), ("share of 0s", lambda d: d == 0)):
        check_draw_mean((statistic or (lambda d: d))(draws).astype(float),
                        statistic_law(probability, support, statistic), f"{what}: {name}", chance)


def check_draws_uncorrelated(first, second, probability, support, what="", chance=MOMENT_CHANCE):
    """Two lists of whole draws of `probability`, one pair a figure: the
    mean product of a pair's draws that of independent draws (0 for a
    symmetric law; check_draw_mean at `chance`). Draws shared, or drawn
    together, move it by about the noise's variance."""
    import numpy as np

    check_draw_mean(np.asarray(list(first), dtype=float) * np.asarray(list(second), dtype=float),
                    statistic_law(probability, support, pair=True), f"{what}: mean product", chance)


def check_exact(draws, what=""):
    assert draws and not any(draws), f"{what}: noise where none is due: {sorted(set(draws))}"


# ---- decoding shares


def parts_of(shown, whole, digits):
    """The whole counts k with round(share(k, whole), digits) == shown."""
    if shown >= 1.0:
        return None  # a capped share: any count from the whole on
    middle = round(shown * whole)
    return [k for k in range(max(0, middle - 1), middle + 2) if round(share(k, whole), digits) == shown]


def decode_shares(shares, digits, wholes):
    """The noised counts behind shares written to `digits` places:
    `shares` maps keys to shown shares of one whole, `wholes` are the whole
    counts it may be. Returns {whole: {key: count}} of every whole with
    which each share is that of a whole count (a capped share of 1 decodes
    to None, a share two counts give to None too)."""
    found = {}
    for whole in wholes:
        if whole <= 0:
            continue
        parts = {}
        for key, shown in shares.items():
            ks = parts_of(shown, whole, digits)
            if ks is not None and not ks:
                break
            parts[key] = ks[0] if ks and len(ks) == 1 else None
        else:
            found[whole] = parts
    return found


def noised_wholes(size, step=None, shown=None):
    """The noised counts a true `size` may have become: all of its band, or
    those that `shown` (the size rounded down to `step`) admits."""
    band = range(max(1, size - NOISE_BOUND), size + NOISE_BOUND + 1)
    if shown is None:
        return list(band)
    return [n for n in band if round_down(n, step) == shown]


# ---- minimums


@functools.lru_cache(maxsize=None)
def shown_probability(count, minimum, step=None, scale=NOISE_SCALE):
    """The probability that a true count, noised and rounded down to
    `step`, reaches `minimum`."""
    needed = minimum - count  # the rounded draw must be at least this (rounding down keeps a multiple of the step)
    if step and minimum % step:
        needed = math.ceil(minimum / step) * step - count
    if needed <= -NOISE_BOUND * 4:
        return 1.0
    return sum(rounded_laplace_probability(d, scale) for d in range(needed, 8 * NOISE_BOUND))


def at_least_probabilities(probabilities):
    """[the chance that at least k of independent events of these
    probabilities happen, for k from 0 to their number] (Poisson-binomial
    tails)."""
    exactly = [1.0]
    for p in probabilities:
        exactly = [a * (1 - p) + (b * p if i else 0.0)
                   for i, (a, b) in enumerate(zip(exactly + [0.0], [0.0] + exactly))]
    tails, total = [], 0.0
    for e in reversed(exactly):
        total += e
        tails.append(total)
    return tails[::-1]


def far_side_probability(count, minimum, step=None, scale=NOISE_SCALE):
    """The chance that a true count, noised and rounded down to `step`, ends
    on the other side of `minimum` than the count itself: the tail of the
    rounded draw past the draw that carries it across (a rounded draw is k
    or more, or -k or less, for k >= 1, with 0.5 exp(-(k - 1/2) / scale))."""
    needed = minimum - count  # the rounded draw that shows the count, at least
    if step and minimum % step:
        needed = math.ceil(minimum / step) * step - count
    k = needed if needed > 0 else 1 - needed  # shown from `needed` on; hidden up to `needed - 1`
    return 0.5 * math.exp(-(k - 0.5) / scale)


def far_rows_checked(counts, minimum, step=None):
    """Records that values of these true counts, far from `minimum`, were
    read against it (shown far above, hidden far below, by the caller's own
    assert): the chance that any of them crossed it."""
    if counts:
        spend("minimum: far rows", sum(far_side_probability(c, minimum, step) for c in counts))


def wrong_half_probability(probabilities):
    """The chance that at least half of independent events of these
    probabilities happen (a Poisson-binomial tail)."""
    return at_least_probabilities(probabilities)[math.ceil(len(probabilities) / 2)]


def check_minimum_edges(shown, counts, minimum, step=None, noise=True, what="", edges=True):
    """Which of the values with true `counts` ({key: count}) a room shows
    (`shown`, a set of keys) against its `minimum` on the noised, rounded
    count: every value far above shown, none far below; of the values
    planted just below and just above it (less than a fifth of it away),
    fewer on the wrong side than a right minimum puts there with a chance
    of EDGE_SIDE_CHANCE, where that many tell it from one moved by a fifth
    (which puts as many there with a chance above 999 in 1,000); with
    `edges`, both sides must hold values that tell it, or at least fail
    from half of them on (that many by a chance below EDGE_CHANCE). Without
    noise, exactly those whose rounded count reaches it. Returns the
    numbers of values below and above it that tell it."""
    below, above, telling, far = [], [], {"below": 0, "above": 0}, []
    for key, count in counts.items():
        if not noise:
            assert (key in shown) == (round_down(count, step) >= minimum), (what, key, count, minimum)
            continue
        if count >= minimum + NOISE_BOUND + (step or 0):
            far.append(count)
            assert key in shown, (what, "hidden far above the minimum", key, count, minimum)
        elif count < minimum - NOISE_BOUND:
            far.append(count)
            assert key not in shown, (what, "shown far below the minimum", key, count, minimum)
        elif minimum - minimum / 5 <= count < minimum:
            below.append(key)
        elif minimum <= count < minimum + minimum / 5:
            above.append(key)
    far_rows_checked(far, minimum, step)
    for side, keys, wrong, moved in (("below", below, lambda k: k in shown, minimum - minimum / 5),
                                     ("above", above, lambda k: k not in shown, minimum + minimum / 5)):
        odds = [shown_probability(counts[k], minimum, step) for k in keys]
        # (of the minimum moved by a fifth towards these values' other side)
        wrongly = [shown_probability(counts[k], math.ceil(moved), step) for k in keys]
        if side == "above":
            odds, wrongly = [1 - p for p in odds], [1 - p for p in wrongly]
        tails, against = at_least_probabilities(odds), at_least_probabilities(wrongly)
        half = math.ceil(len(keys) / 2)
        # As many on the wrong side as a right minimum puts there with a
        # chance of EDGE_SIDE_CHANCE fail, where the minimum moved puts that
        # many there with a chance above 999 in 1,000; values asked for
        # (`edges`) that tell less fail from half of them on, where that
        # comes by a chance below EDGE_CHANCE.
        most = next((k for k in range(1, len(keys) + 1) if tails[k] <= EDGE_SIDE_CHANCE), None)
        if most is None or against[most] < 0.999:
            most = half if edges and keys and tails[half] < EDGE_CHANCE else None
        if most is None:
            # Too few values there to tell the minimum by them.
            assert not edges, (what, f"{len(keys)} values planted just {side} the minimum {minimum} cannot tell it")
            continue
        telling[side] = len(keys)
        spend("minimum edges", tails[most])
        misplaced = sorted(k for k in keys if wrong(k))
        assert len(misplaced) < most, (what, f"{len(misplaced)} of {len(keys)} values just {side} the minimum "
                                             f"{minimum} are on its wrong side (at most {most - 1} by a chance above "
                                             f"{tails[most]:.2g})", misplaced)
    return telling["below"], telling["above"]


# ---- the true figures


def exact_insights(segments, demographics, audiences):
    """The true counts of the insights: `segments` (user, segment) rows,
    `demographics` (user, age, gender) rows (a user's first row counts),
    `audiences` {audience type: set of users}. Returns (users with
    segments, their count per (dimension, value), {audience type: (its
    users with segments, their count per (dimension, value))} of every
    audience that has users with segments); a missing value is no value."""
    users = {u for u, _ in segments if u}
    values = {}
    for user, segment in segments:
        if user and segment:
            values.setdefault(("segment", segment), set()).add(user)
    seen = set()
    for user, age, gender in demographics:
        if not user or user in seen:
            continue
        seen.add(user)
        for dimension, value in (("age", age), ("gender", gender)):
            if value and user in users:
                values.setdefault((dimension, value), set()).add(user)
    base = {key: len(members) for key, members in values.items()}
    per_audience = {}
    for audience_type, members in audiences.items():
        inside = members & users
        if inside:
            per_audience[audience_type] = (len(inside), {key: len(m & inside) for key, m in values.items() if m & inside})
    return len(users), base, per_audience


def exact_figures(rows, audiences):
    """The true counts of a room's insights of the uploaded `rows`
    ("matching", "segments", "demographics") for the advertiser's
    `audiences` (matching id, audience type) rows, and its true overlaps:
    {audience type: (its uploaded ids, its users)}."""
    users_of = {m: u for u, m in rows["matching"]}
    uploaded, matched = {}, {}
    for matching_id, audience_type in audiences:
        uploaded.setdefault(audience_type, set()).add(matching_id)
        if matching_id in users_of:
            matched.setdefault(audience_type, set()).add(users_of[matching_id])
    return exact_insights(rows["segments"], rows["demographics"], matched), \
        {t: (len(uploaded[t]), len(matched.get(t, ()))) for t in uploaded}


# ---- the published files


def share_counts(shown, whole, digits, low=0, high=None):
    """The noised counts from `low` to `high` that a share written as
    `shown` of the noised `whole` allows: those it is the share of, or,
    for a capped share (1.0: the count reached or passed the whole), every
    count from the whole on."""
    high = whole + 8 * NOISE_BOUND if high is None else high
    if shown >= 1.0:
        return list(range(max(whole, low), high + 1))
    return [k for k in parts_of(shown, whole, digits) if low <= k <= high]


def _affinity_fits(affinity, in_audience, in_base, digits):
    """Whether some pair of the unrounded shares (each a set of the shares
    its counts allow) gives the affinity as written."""
    return any(affinity == (round(a / b, digits) if b else 0.0) for a in in_audience for b in in_base)


def _shares_of(counts, whole):
    return {share(k, whole) for k in counts}


def check_insights(published, exact, *, hidden, min_overlap, min_value, audience_step=None, value_step=None,
                   noise=True, digits=4, edges=True, keyed=None):
    """Checks an insights.json against the true counts of `exact_insights`
    and returns the noise it drew ({"audience": [...], "base": [...]}, the
    published minus the true count of every figure whose publication its
    noise did not decide: none within NOISE_BOUND of the minimum, no capped
    share).

    The audiences too small below `min_overlap` (true count); of each other
    the noised size and value counts decoded from its shares (or read where
    shown and not rounded), the base's from the shares in the base: every
    share, every affinity and, unless `hidden`, every count and size
    exactly what those counts give (rounded down to `value_step` and
    `audience_step`, to `digits` places); a value shown only where its
    rounded count reaches `min_value`, and the values far from it and those
    planted close to it on the side the minimum puts them. Every row is
    read: a capped share (written 1.0: its noised count reached the noised
    size) or one that two counts give by the counts it allows within the
    bound (and, where shown, its count), which must hold one; such a row's
    draw is not pooled. Where an audience's shares fit several sizes (or
    the base's several base sizes), the counts shown and the affinities
    decide; an audience they do not decide fails. `keyed`, a dict,
    receives the same draws by figure: ("insights", audience type,
    dimension, value, "size" or "count"), and ("insights", "", dimension,
    value, "base") and ("insights", "", "", "", "base_size") of the base."""
    keyed = {} if keyed is None else keyed
    base_size, base, per_audience = exact
    audiences = {entry["audience_type"]: entry for entry in published["audiences"]}
    assert set(audiences) == set(per_audience), (sorted(audiences), sorted(per_audience))
    draws = {"audience": [], "base": []}
    base_shares, told, read = {}, [], {}
    for audience_type, (size, counts) in sorted(per_audience.items()):
        entry = audiences[audience_type]
        if size < min_overlap:
            assert entry == {"audience_type": audience_type, "too_small": True}, entry
            continue
        assert entry["too_small"] is False, entry
        assert ("audience_size" in entry) == (not hidden), entry
        assert hidden or kind(entry["audience_size"]) == "int", entry
        rows = {(r["dimension"], r["value"]): r for r in entry["insights"]}
        expected_keys = {"dimension", "value", "share_in_audience", "share_in_base", "affinity"}
        for key, row in rows.items():
            assert key in counts, (audience_type, key)
            assert set(row) == expected_keys | (set() if hidden else {"users_in_audience"}), row
            assert [kind(row[k]) for k in sorted(row) if k not in ("dimension", "value")] == [
                "float", "float", "float"] + ([] if hidden else ["int"]), row
            if key in base_shares:  # a base count is published once
                assert base_shares[key] == row["share_in_base"], (key, base_shares[key], row)
            base_shares[key] = row["share_in_base"]
        told.append(all(check_minimum_edges(set(rows), counts, minimum=min_value, step=value_step, noise=noise,
                                            what=audience_type, edges=False)))
        if not noise and not hidden and audience_step is None:
            wholes = [size]
        elif hidden:
            wholes = noised_wholes(size) if noise else [size]
        else:
            wholes = [n for n in noised_wholes(size, audience_step, entry["audience_size"])
                      if noise or n == size]
            assert wholes, (audience_type, f"the size {entry['audience_size']} is no count within {NOISE_BOUND} of "
                                           f"{size} rounded down to {audience_step}")
        decoded = decode_shares({k: r["share_in_audience"] for k, r in rows.items()}, digits, wholes)
        bound_checked(1 if noise else 0)  # (the size's draw within the bound)
        assert decoded, (audience_type, "no whole counts give the shares as written", digits, size, wholes[:3])
        if not hidden and len(decoded) > 1:  # the counts shown tell the sizes apart
            decoded = {n: parts for n, parts in decoded.items()
                       if all(any(round_down(k, value_step) == r["users_in_audience"]
                                  for k in share_counts(r["share_in_audience"], n, digits))
                              for r in rows.values())} or decoded
        read[audience_type] = (size, counts, entry, rows, decoded)
    assert told and (any(told) or not edges or not noise), "no audience has values planted on both sides of the minimum"
    # The base: every share in it is one of the same noised base size.
    bound_checked(1 if noise else 0)  # (the base size's draw within the bound)
    bases = decode_shares(base_shares, digits, noised_wholes(base_size) if noise else [base_size])
    assert bases, ("base", "no whole counts give the shares in the base as written", digits, base_size)
    # The affinities decide what the shares leave open: of each base size
    # the shares allow, the sizes of each audience whose affinities it gives.
    fitting = {b: {t: {n: parts for n, parts in decoded.items()
                       if _affinities_fit(rows, n, b, base_shares, digits)}
                   for t, (_, _, _, rows, decoded) in read.items()} for b in bases}
    viable = [b for b in bases if all(fitting[b].values())]
    assert len(viable) <= 1, ("base", f"the shares in the base fit the base sizes {viable}, and so do the "
                                      "affinities: nothing in the file tells them apart")
    noised_base = viable[0] if viable else min(bases, key=lambda b: abs(b - base_size))
    base_parts = bases[noised_base]
    for audience_type, (size, counts, entry, rows, decoded) in sorted(read.items()):
        if fitting[noised_base][audience_type]:
            decoded = fitting[noised_base][audience_type]
        elif len(decoded) > 1:  # no size gives its affinities: their check below names the row
            decoded = dict([min(decoded.items(), key=lambda d: abs(d[0] - size))])
        assert len(decoded) == 1, (audience_type, f"the shares fit the sizes {sorted(decoded)}, and so do the counts "
                                                  "shown and the affinities: nothing in the file tells them apart")
        (noised_size, parts), = decoded.items()
        if not hidden:
            assert entry["audience_size"] == round_down(noised_size, audience_step), (entry, noised_size)
        draws["audience"].append(noised_size - size)
        keyed[("insights", audience_type, "", "", "size")] = noised_size - size
        for key, row in rows.items():
            part = parts[key]
            if part is None:
                # A capped share, or one two counts give: the counts it
                # allows within the bound (its draw lies within it too).
                allowed = [k for k in share_counts(row["share_in_audience"], noised_size, digits,
                                                   counts[key] - NOISE_BOUND, counts[key] + NOISE_BOUND)
                           if hidden or round_down(k, value_step) == row["users_in_audience"]]
                bound_checked(1)
                assert allowed, (f"{audience_type}, {key}: no count within {NOISE_BOUND} of its true count "
                                 f"{counts[key]} gives its share {row['share_in_audience']} of the noised size "
                                 f"{noised_size}" + ("" if hidden else f" and its count {row['users_in_audience']}"),
                                 row)
                assert any(round_down(k, value_step) >= min_value for k in allowed), (key, row, allowed)
                continue
            if not hidden:
                assert row["users_in_audience"] == round_down(part, value_step), (key, row, part)
            assert round_down(part, value_step) >= min_value, (key, row, part)
            # Every row's draw lies within the bound, those near the minimum
            # too (whose publication their draw decided, so that they are
            # pooled for no law).
            bound_checked(1)
            assert abs(part - counts[key]) <= NOISE_BOUND, (
                f"{audience_type}, {key}: a draw of {part - counts[key]} (bound {NOISE_BOUND})", row, counts[key])
            if counts[key] >= min_value + NOISE_BOUND + (value_step or 0) and part < noised_size:
                draws["audience"].append(part - counts[key])
                keyed[("insights", audience_type, key[0], key[1], "count")] = part - counts[key]
        check_affinities(rows, noised_size, noised_base, base_shares, digits, audience_type)
    draws["base"].append(noised_base - base_size)
    draws["base"] += [base_parts[k] - base[k] for k in sorted(base_parts)
                      if base_parts[k] is not None and base_parts[k] < noised_base]
    keyed[("insights", "", "", "", "base_size")] = noised_base - base_size
    keyed.update({("insights", "", k[0], k[1], "base"): base_parts[k] - base[k] for k in base_parts
                  if base_parts[k] is not None and base_parts[k] < noised_base})
    return draws


def _affinities_fit(rows, noised_size, noised_base, base_shares, digits):
    """Whether every affinity of an audience's rows is what some counts its
    shares allow give, of these noised sizes."""
    return all(_affinity_fits(row["affinity"],
                              _shares_of(share_counts(row["share_in_audience"], noised_size, digits), noised_size),
                              _shares_of(share_counts(base_shares[key], noised_base, digits), noised_base), digits)
               for key, row in rows.items())


def check_affinities(rows, noised_size, noised_base, base_shares, digits, what=""):
    """Every affinity of an audience's rows ({(dimension, value): row}) is
    the ratio of the unrounded shares, written to the room's digits: of the
    counts its share in the audience (of `noised_size`) and its share in
    the base (`base_shares`, of `noised_base`) allow, one count each where
    a share tells it, the share 1 where it is capped."""
    for key, row in rows.items():
        in_audience = _shares_of(share_counts(row["share_in_audience"], noised_size, digits), noised_size)
        in_base = _shares_of(share_counts(base_shares[key], noised_base, digits), noised_base)
        assert _affinity_fits(row["affinity"], in_audience, in_base, digits), (
            what, key, row, sorted({round(a / b, digits) if b else 0.0 for a in in_audience for b in in_base}))


# The chance with which check_hidden_share fails a right room's share.
HIDDEN_SHARE_CHANCE = 1e-10


def _clipped_probability(draw, count):
    """The chance of the draw by which a true `count` became count + draw,
    the noised count never below 0 (a noised 0 takes every draw to it)."""
    if count + draw == 0 and count > 0:
        return sum(laplace_probability(d) for d in range(-count - 8 * NOISE_BOUND, -count + 1))
    return laplace_probability(draw)


@functools.lru_cache(maxsize=None)
def hidden_share_threshold(chance=HIDDEN_SHARE_CHANCE):
    """The least joint chance p(size's draw) * p(part's draw) that the
    likeliest pair of counts behind a hidden share must reach: the pairs of
    draws of less chance (or beyond NOISE_BOUND) come together with a
    chance of at most `chance`."""
    support = range(-4 * NOISE_BOUND, 4 * NOISE_BOUND + 1)
    tail = sum(laplace_probability(d) for d in support if abs(d) > NOISE_BOUND)
    below = 2 * tail  # (a draw beyond the bound, either: never a candidate)
    inside = sorted(laplace_probability(a) * laplace_probability(b)
                    for a in range(-NOISE_BOUND, NOISE_BOUND + 1) for b in range(-NOISE_BOUND, NOISE_BOUND + 1))
    for joint in inside:
        if below + joint > chance:
            return joint
        below += joint
    raise AssertionError("no threshold")


def check_hidden_share(shown, size, part, digits, noise=True, what=""):
    """A share of two noised counts published without them (an overlap's
    share of its audience, sizes hidden), read to the counts it allows: the
    pairs of noised counts within NOISE_BOUND of the true `size` and `part`
    whose share, written to `digits` places, is `shown` (a share to 6
    places of counts below some thousands is that of one fraction, so that
    few pairs give it; a capped share of 1, every pair whose part reaches
    its size). The likeliest of them must be as likely as a right room's
    draws are but with a chance of HIDDEN_SHARE_CHANCE
    (`hidden_share_threshold`): a share of counts over another set, 63
    users from the right one (SET_GAP), is the share of no pair near
    enough."""
    assert kind(shown) == "float", (what, "a share not written as a fraction", shown)
    if not noise:
        assert shown == round(share(part, size), digits), (what, shown, size, part)
        return
    spend("hidden share", HIDDEN_SHARE_CHANCE)
    threshold, best = hidden_share_threshold(), 0.0
    for s in noised_wholes(size):
        if shown >= 1.0:
            parts = range(max(s, part - NOISE_BOUND), part + NOISE_BOUND + 1)
        else:
            middle = round(shown * s)
            parts = [k for k in (middle - 1, middle, middle + 1) if round(share(k, s), digits) == shown]
        for k in parts:
            if abs(k - part) <= NOISE_BOUND:
                best = max(best, _clipped_probability(s - size, size) * _clipped_probability(k - part, part))
    assert best >= threshold, (
        f"{what}: the share {shown} of hidden counts is that of no pair of noised counts near enough to the true "
        f"{part} of {size} (the likeliest by chance {best:.3g}, below {threshold:.3g})")


@functools.lru_cache(maxsize=None)
def hidden_shares_allowed(size, part, digits):
    """Every share that check_hidden_share passes for the true `size` and
    `part` (1.0 where it passes a capped share): the shares of the pairs of
    noised counts within NOISE_BOUND as likely as its threshold asks."""
    threshold, allowed = hidden_share_threshold(), set()
    for s in noised_wholes(size):
        for k in range(max(0, part - NOISE_BOUND), part + NOISE_BOUND + 1):
            if _clipped_probability(s - size, size) * _clipped_probability(k - part, part) >= threshold:
                allowed.add(1.0 if k >= s else round(share(k, s), digits))
    return allowed


# The draws of a room's two counts that hidden_share_failing weighs: both
# within 30 of their true counts but with a chance of 2 * exp(-30.5 / 2),
# 4.8e-7, left out of the chance it gives (a chance at least that).
HIDDEN_SHARE_REACH = 30


@functools.lru_cache(maxsize=None)
def hidden_share_failing(size, part, true_size, true_part, digits=6, reach=HIDDEN_SHARE_REACH):
    """The chance with which a room whose noised counts are of `true_size`
    and `true_part` (counted over other sets than the right ones) publishes
    a share that check_hidden_share fails against the right `size` and
    `part`: summed over the draws within `reach`, so at least that chance."""
    allowed, failing = hidden_shares_allowed(size, part, digits), 0.0
    for a in range(-reach, reach + 1):
        for b in range(-reach, reach + 1):
            if round(share(max(0, true_part + b), max(0, true_size + a)), digits) not in allowed:
                failing += laplace_probability(a) * laplace_probability(b)
    return failing


def check_overlap(published, overlaps, *, hidden, min_overlap, noise=True):
    """An overlap file (overlap.json, overlap_statistics.json) against the
    true overlaps of `exact_figures`: each audience's share of its uploaded
    ids that the publisher has, written to 6 places, and, unless hidden,
    its sizes (noised where `noise`); too small below the minimum overlap.
    Returns the noise of the sizes it shows."""
    stated = (published["min_overlap_size"], published["noise"], published["absolute_values_hidden"])
    assert stated == (min_overlap, noise, hidden), ("min_overlap_size, noise, absolute_values_hidden", stated)
    entries = {e["audience_type"]: e for e in published["audiences"]}
    assert set(entries) == set(overlaps), (sorted(entries), sorted(overlaps))
    draws = []
    for audience_type, (size, overlap) in sorted(overlaps.items()):
        entry = entries[audience_type]
        if overlap < min_overlap:
            assert entry == {"audience_type": audience_type, "too_small": True}, entry
            continue
        assert set(entry) == {"audience_type", "too_small", "overlap_share"} | (
            set() if hidden else {"audience_size", "overlap_size"}), entry
        assert entry["too_small"] is False, entry
        if hidden:
            check_hidden_share(entry["overlap_share"], size, overlap, 6, noise, audience_type)
            continue
        shown_size, shown_overlap = entry["audience_size"], entry["overlap_size"]
        assert (kind(shown_size), kind(shown_overlap), kind(entry["overlap_share"])) == ("int", "int", "float"), entry
        assert entry["overlap_share"] == round(share(shown_overlap, shown_size), 6), entry
        draws += [shown_size - size, shown_overlap - overlap]
    return draws


def covering_versions(rooms, placed=None):
    """The fewest versions whose compiled rooms ({version: room}) together
    place every script text and worker package archive that any of them
    places for a node (the validation pipeline's aside): one room run each
    then runs every text and every archive. `placed(room)` gives the
    contents to cover (by default those of `placed_texts`)."""
    placed = placed or placed_texts
    texts = {v: placed(room) for v, room in rooms.items()}
    needed, chosen = set().union(*texts.values()), []
    while needed:
        version = max(sorted(texts), key=lambda v: len(texts[v] & needed))
        chosen.append(version)
        needed -= texts[version]
    return sorted(chosen)


def placed_texts(room):
    """(mount path, content) of every script and archive a room's nodes
    mount, the validation pipeline's aside."""
    return {(p, room.content(d)) for n in room.containers() for p, d in room.mounts(n)
            if p.endswith((".py", ".tar.gz")) and "validation" not in d}
