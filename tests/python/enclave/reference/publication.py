"""The rules of the published numbers that every media family shares, as
their READMEs state them, for the references of the families:

- a count is rounded down to a multiple of its step, never below 0 (the
  audience sizes to 100, the audience builder's value counts to 10);
- a share is of published counts, at most 1, and 0 of nothing; an
  affinity is a value's share in an audience over its share in the base
  (0 where the base share is 0); both are written to the room's digits;
- a lookalike audience of reach r holds r percent of its users, computed
  exactly from the reach as written (an integer as itself, any other
  number as the shortest decimal that reads back as its float): rounded
  up of an audience's scored users (media insights, lookalike rooms),
  rounded down of the publisher's relevant users (audience builder);
- listings order audiences by type, a missing type last;
- with noise, a published count is the true count plus a draw of Laplace
  noise of scale NOISE_SCALE rounded to a whole count, never below 0: the
  draw of a figure is its published less its reference value, the
  checks of enclave/figures.py say whether the draws are that noise.
"""
import math
from fractions import Fraction

NOISE_SCALE = 2.0
AUDIENCE_STEP = 100


def round_down(count, step=None):
    """`count` rounded down to a multiple of `step` (none, or 1: the count
    itself), at least 0."""
    if count is None or count <= 0:
        return 0
    if not step or step <= 1:
        return int(count)
    return int(count) // step * step


def share(part, whole):
    return min(1.0, part / whole) if whole else 0.0


def affinity(in_audience, in_base):
    return in_audience / in_base if in_base else 0.0


def written(value, digits):
    """A share or an affinity as a room writes it: rounded to `digits`."""
    return round(value, digits)


def exact_percent(reach):
    """A reach as the exact number it is written as."""
    if isinstance(reach, int) and not isinstance(reach, bool):
        return Fraction(reach)
    return Fraction(repr(float(reach)))


def lookalike_count(scored, reach):
    """The users of a lookalike audience of `reach` percent of `scored`
    scored users: rounded up, exactly (media insights, lookalike rooms)."""
    return math.ceil(scored * exact_percent(reach) / 100)


def reach_of_users(users, reach):
    """The users of an audience builder lookalike audience of `reach`
    percent of the publisher's `users`: rounded down, exactly."""
    return math.floor(users * exact_percent(reach) / 100)


def type_order(audience_type):
    return (audience_type is None, audience_type or "")
