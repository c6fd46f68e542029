"""The audience builder worker code as version-6 rooms carry it: its names at the
package level (``zv.load_config`` and the others, see
``ab_media.release_names``)."""
from . import ab_media as _ab_media

RELEASE = 6

globals().update(_ab_media.release_names(input_files=True))
__all__ = sorted(_ab_media.release_names(input_files=True))
