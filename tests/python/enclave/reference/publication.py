"""The rules of the published numbers that every media family shares, as
their READMEs state them, for the references of the families:

- a count is rounded down to a multiple of its step, never below 0: the
  largest multiple of the step that is neither above the count nor below
  0 (the audience sizes to 100, the audience builder's value counts to 10;
  no step, or one of 1, keeps the whole count);
- a share is of published counts, at most 1, and 0 of nothing; an
  affinity is a value's share in an audience over its share in the base
  (0 where the base share is 0); both are written to the room's digits;
- a lookalike audience of reach r holds r percent of its users, computed
  exactly from the reach as written (an integer as itself, any other
  number as the shortest decimal that reads back as its float): the
  fewest users that make at least r percent of an audience's scored users
  (media insights, lookalike rooms), the most users that make at most r
  percent of the publisher's relevant users (audience builder);
- listings order audiences by type, a missing type last;
- with noise, a published count is the true count plus a draw of Laplace
  noise of scale NOISE_SCALE rounded to a whole count, never below 0: the
  draw of a figure is its published less its reference value, the
  checks of enclave/figures.py say whether the draws are that noise.
"""
import decimal
from fractions import Fraction

NOISE_SCALE = 2.0
AUDIENCE_STEP = 100


def round_down(count, step=None):
    """The largest multiple of `step` (none, or at most 1: of 1) that is
    neither above `count` nor below 0; no count (None) is 0."""
    if count is None:
        return 0
    step = step if step and step > 1 else 1
    multiples = Fraction(count) // step
    return max(multiples, 0) * step


def share(part, whole):
    """`part` of `whole` published counts, at most all of it; nothing of
    nothing."""
    if not whole:
        return 0.0
    return 1.0 if part >= whole else part / whole


def affinity(in_audience, in_base):
    """The share in the audience against the share in the base; 0 where
    the value has no share in the base."""
    if not in_base:
        return 0.0
    return in_audience / in_base


def written(value, digits):
    """A share or an affinity as a room writes it: to `digits` places."""
    return round(value, digits)


def exact_percent(reach):
    """A reach as the exact number it is written as: an integer as itself,
    any other number as the shortest decimal that reads back as its float."""
    if type(reach) is int:
        return Fraction(reach)
    return Fraction(decimal.Decimal(repr(float(reach))))


def _of_users(users, reach):
    """r percent of `users`, exactly: (numerator, denominator)."""
    percent = exact_percent(reach)
    return users * percent.numerator, 100 * percent.denominator


def lookalike_count(scored, reach):
    """The users of a lookalike audience of `reach` percent of `scored`
    scored users: the fewest that make at least that share (media
    insights, lookalike rooms)."""
    numerator, denominator = _of_users(scored, reach)
    return -(-numerator // denominator)


def reach_of_users(users, reach):
    """The users of an audience builder lookalike audience of `reach`
    percent of the publisher's `users`: the most that make at most that
    share."""
    numerator, denominator = _of_users(users, reach)
    return numerator // denominator


def type_order(audience_type):
    """The place of an audience type in a listing: named types in the
    order of their names, then the audiences without a type."""
    return (0, audience_type) if audience_type is not None else (1, "")
