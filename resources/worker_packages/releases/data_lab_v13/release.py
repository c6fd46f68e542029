"""The worker package of data labs of compute versions 13 and 14."""
from .releases import Release

RELEASE = Release(family="data_lab", version=13)
