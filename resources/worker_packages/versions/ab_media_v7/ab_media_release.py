"""The audience builder worker code as version-7 rooms carry it: its names
at the package level (``zv.load_config`` and the others). Version 7's
scripts open their Spark session without arguments."""
from . import ab_media as _ab_media

RELEASE = 7

globals().update({name: getattr(_ab_media, name) for name in _ab_media.NAMES})
__all__ = list(_ab_media.NAMES)
