"""The worker package of compute version 1 of the "v3" lookalike rooms: the
insights round their counts (round_counts_to)."""
from .releases import Release

RELEASE = Release(family="lookalike_media", version=1, count_handling="round")
