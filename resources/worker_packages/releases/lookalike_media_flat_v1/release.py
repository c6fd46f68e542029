"""Release 0.2.0 of the worker package, as flat lookalike rooms of version 1
carry it ("zv_media_vud-0.2.0.tar.gz")."""
from .releases import Release

RELEASE = Release(family="lookalike_media_flat", version=1)
