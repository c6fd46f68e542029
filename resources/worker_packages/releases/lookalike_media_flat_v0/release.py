"""Release 0.1.0 of the worker package, as flat lookalike rooms of version 0
carry it ("zv_media_vud-0.1.0.tar.gz")."""
from .releases import Release

RELEASE = Release(family="lookalike_media_flat", version=0)
