"""The worker package of data labs of compute version 5."""
from .releases import Release

RELEASE = Release(family="data_lab", version=5)
