"""Rounding factors of the published numbers: audience sizes and segment
counts are shown as multiples of these, and the one rounding rule of every
media family: a published count is rounded down to a multiple of its
factor (so a shown size never exceeds the true one), never below 0."""
from typing import Optional, Union

__all__ = ["AUDIENCE_ROUNDING", "SEGMENT_ROUNDING", "round_down", "round_audience_size"]

AUDIENCE_ROUNDING = 100
SEGMENT_ROUNDING = 10


def round_down(count: Optional[Union[int, float]], step: Optional[int]) -> int:
    """`count` rounded down to a multiple of `step` (a step of 1 or less
    keeps it), at least 0; None counts as 0."""
    if count is None or count <= 0:
        return 0
    if not step or step <= 1:
        return int(count)
    return int(count // step * step)


def round_audience_size(count: Optional[Union[int, float]]) -> int:
    """An audience size as shown to the room's users: rounded down to a
    multiple of AUDIENCE_ROUNDING, never negative."""
    return round_down(count, AUDIENCE_ROUNDING)
