"""How a room publishes its counts: with Laplace noise, each count once;
shares and affinities of the published counts; the minimum sizes below
which no figure is shown; the share of the users a lookalike audience of a
given reach holds; and the order in which audiences are listed.

Every family's statistics use these rules: the media insights and
audience builder overlap and insights, the lookalike insights (which
publish their counts rounded or noised, ``count_publisher``).
"""
from __future__ import annotations

import math
import random
from fractions import Fraction
from typing import Any, Callable, Hashable, Optional, Union

from ..error import MediaVudError
from .rounding import round_down

__all__ = [
    "NOISE_SCALE", "MIN_OVERLAP_SIZE_IN_STATISTICS", "MIN_SEGMENT_SIZE_IN_INSIGHTS", "Noise", "Publish",
    "laplace_noise", "report_count", "published_counts", "count_publisher", "share", "affinity", "exact_percent",
    "reach_share", "reach_count", "reach_of_users", "type_order",
]

# Laplace noise of this scale is added to every count a room reports when
# the script asks for noise; the minimum sizes are checked on the true
# counts, before any noise.
NOISE_SCALE = 2.0
# Statistics of an audience are given only when its overlap with the
# publisher's users has at least this many users (true count, before noise).
MIN_OVERLAP_SIZE_IN_STATISTICS = 150
# An insight on a segment or demographic value is given only when at least
# this many users of the audience have it (after noise and rounding): the
# audience builder's minimum; the other families' scripts state theirs.
MIN_SEGMENT_SIZE_IN_INSIGHTS = 50

# A draw of noise, and the published value of a true count.
Noise = Callable[[], float]
Publish = Callable[[int], int]


def laplace_noise() -> Noise:
    """A source of Laplace noise of scale NOISE_SCALE, from the system's
    random source."""
    generator = random.SystemRandom()
    # The difference of two exponential draws is Laplace distributed.
    return lambda: NOISE_SCALE * (generator.expovariate(1.0) - generator.expovariate(1.0))


def report_count(count: Union[int, float], noise: Optional[Noise]) -> int:
    """A count as a room publishes it: with Laplace noise when `noise` is
    given (one draw per published count), never negative."""
    return max(0, int(round(count + noise()))) if noise else int(count)


def published_counts(publish: Publish) -> Callable[[Hashable, int], int]:
    """A function of (key, true count) giving the published count of a key
    (`publish` of its true count): each key is published once, however
    often its count is shown."""
    published: dict[Hashable, int] = {}

    def count(key: Hashable, true_count: int) -> int:
        if key not in published:
            published[key] = publish(true_count)
        return published[key]

    return count


def count_publisher(*, round_counts_to: Optional[int] = None, add_noise: bool = False) -> Publish:
    """The published value of a true count: rounded down to a multiple of
    round_counts_to when it is given, else with Laplace noise when
    add_noise is set, else the count itself."""
    if round_counts_to is not None:
        if round_counts_to <= 0:
            raise ValueError("round_counts_to must be positive")
        step = round_counts_to
        return lambda count: round_down(count, step)
    noise = laplace_noise() if add_noise else None
    return lambda count: report_count(count, noise)


def share(part: float, whole: float) -> float:
    """A published share, of published counts: at most 1, and 0 of nothing."""
    return min(1.0, part / whole) if whole else 0.0


def affinity(share: float, base_share: float) -> float:
    """How much more often a value is found in an audience than in the base."""
    return share / base_share if base_share else 0.0


def exact_percent(reach: Any) -> Fraction:
    """A reach as the exact number it is written as: an integer as itself,
    any other number as the shortest decimal that reads back as its float
    (7.1 is 71/10, not the binary fraction nearest to it). Sizes computed
    from it are then exact: 100 users at 7 percent are 7, where the binary
    product 100 * 0.07 is 7.000000000000001."""
    if isinstance(reach, int):
        return Fraction(reach)
    return Fraction(repr(float(reach)))


def reach_share(reach: Any) -> Fraction:
    """The share of the scored users that a lookalike audience of `reach`
    percent holds, exactly; a reach outside (0, 100] is a safe error."""
    if reach is None or not 0 < float(reach) <= 100:
        raise MediaVudError.from_safe("The reach of a lookalike audience must be a percentage above 0 and at most 100")
    return exact_percent(reach) / 100


def reach_count(scored_count: int, share: Fraction) -> int:
    """How many of the best-scored users a lookalike audience of this reach
    share holds: the share of the scored users, rounded up exactly."""
    return math.ceil(scored_count * Fraction(share))


def reach_of_users(users: int, reach: Union[int, float]) -> int:
    """The users of an audience builder lookalike audience of `reach`
    percent of the publisher's `users`, rounded down exactly."""
    return math.floor(users * exact_percent(reach) / 100)


def type_order(audience_type: Optional[str]) -> tuple[bool, str]:
    """The sort key of audience types as every listing orders them: by
    name, a missing type last."""
    return (audience_type is None, audience_type or "")
