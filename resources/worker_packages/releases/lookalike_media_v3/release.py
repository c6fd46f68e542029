"""The worker package of compute version 3 of the "v3" lookalike rooms: the
insights add noise to their counts (add_noise) instead of rounding them."""
from .releases import Release

RELEASE = Release(family="lookalike_media", version=3, count_handling="noise")
