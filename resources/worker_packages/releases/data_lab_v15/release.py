"""The worker package of data labs of compute version 15."""
from .releases import Release

RELEASE = Release(family="data_lab", version=15)
