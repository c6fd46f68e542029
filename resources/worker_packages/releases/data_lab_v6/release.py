"""The worker package of data labs of compute versions 6 to 10."""
from .releases import Release

RELEASE = Release(family="data_lab", version=6)
