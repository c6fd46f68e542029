"""How the media families publish their numbers, in the words their READMEs
use, for the references of the families:

- "rounded down to a multiple of" a step (the audience sizes to 100, the
  audience builder's value counts to its rounding factor, the lookalike
  rooms' counts to `round_counts_to`): `to_step`. A room without a step
  publishes the count itself.
- shares "from the published counts" and the affinity, "their ratio":
  `share_of`, `ratio_of_shares`, each "rounded to `round_floats_to`
  digits": `written`.
- a lookalike audience is "the best-scored `reach` percent" of some users,
  "computed exactly from the reach as written" (`percent_as_written`):
  "rounded up" of an audience's scored users in media insights and the
  lookalike rooms (`at_least_percent`), "rounded down" of the publisher's
  relevant users in the audience builder (`at_most_percent`).
- the audiences of a published file follow one another by their type
  (`by_type`).
- "Laplace noise (scale 2 ...)" on a count, after its minimum is checked
  on the true count: the draw of a figure is its published value less the
  reference's, which the checks of enclave/figures.py hold to that law.
"""
import math
from fractions import Fraction

NOISE_SCALE = 2.0
AUDIENCE_STEP = 100


def to_step(count, step=None):
    """`count` rounded down to a multiple of `step`: what is left once the
    remainder of the division by the step is taken off; no step (or a step
    of 1) leaves the count whole. The reference rounds true counts of
    users, never negative (a noised count's rounding is the checks' of
    enclave/figures.py)."""
    assert count >= 0, count
    if not step or step <= 1:
        return count
    return count - count % step


def share_of(part, whole):
    """The share that `part` makes of `whole`, both published counts. A
    share is a part of its whole, so a part counted larger than its whole
    (two noised counts can come out so) makes all of it, 1; of a whole of
    nothing nothing is a share, 0."""
    if whole <= 0:
        return 0.0
    return min(part, whole) / whole


def ratio_of_shares(in_audience, in_base):
    """The affinity: a value's share in an audience over its share in the
    base. A value with no share in the base has no ratio; it is published
    as 0."""
    return in_audience / in_base if in_base else 0.0


def written(value, digits):
    """A share or an affinity as a room writes it: to `digits` places."""
    return round(value, digits)


def percent_as_written(reach):
    """A reach as the exact number its request wrote: a whole number as it
    is, any other as the decimal that the request's JSON text shows (the
    shortest one that reads back as the same double), never the binary
    fraction nearest to that decimal."""
    text = str(reach) if isinstance(reach, int) else repr(float(reach))
    return Fraction(text)


def _percent_of(users, reach):
    return users * percent_as_written(reach) / 100


def at_least_percent(users, reach):
    """How many of `users` scored users a lookalike audience of `reach`
    holds in media insights and the lookalike rooms: `reach` percent of
    them, rounded up (7 of 100 users at 7; 399 of 5,700 at 7)."""
    return math.ceil(_percent_of(users, reach))


def at_most_percent(users, reach):
    """How many users an audience builder lookalike audience of `reach`
    holds, of the publisher's `users` relevant users: `reach` percent of
    them, rounded down (999 of 3,000 at 33.3)."""
    return math.floor(_percent_of(users, reach))


def by_type(audience_type):
    """Where an audience of `audience_type` stands in a published file. The
    rules name no order of a file's audiences; the rooms list them by their
    type's name, an audience without a type (a row of the audiences table
    that has none) after every named one, and the comparisons hold them to
    that order as they always have."""
    return (audience_type is None, "" if audience_type is None else audience_type)
