"""The worker package of data labs of compute versions 3 and 4."""
from .releases import Release

RELEASE = Release(family="data_lab", version=3)
