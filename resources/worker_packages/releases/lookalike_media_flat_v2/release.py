"""Release 0.3.0 of the worker package, as flat lookalike rooms of version 2
carry it ("zv_media_vud-0.3.0.tar.gz"). Compute version 0 of the "v3" rooms
places it too."""
from .releases import Release

RELEASE = Release(family="lookalike_media_flat", version=2)
