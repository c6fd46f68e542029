"""The worker package of data labs of compute versions 11 and 12."""
from .releases import Release

RELEASE = Release(family="data_lab", version=11)
