"""The worker package of compute version 2 of the "v3" lookalike rooms: the
insights round their counts (round_counts_to) and add no noise."""
from .releases import Release

RELEASE = Release(family="lookalike_media", version=2, count_handling="round")
