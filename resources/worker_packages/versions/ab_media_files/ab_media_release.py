"""The audience builder worker code as the rooms of versions 0 to 5 carry
it: its names at the package level (``zv.load_config`` and the others, see
``ab_media.release_names``). In these releases ``spark_session`` takes the
files a job reads (``input_files``) and sizes the session by them;
``RELEASE`` and whether the release ingests every dataset itself
(``INGESTIONS``, versions 0 and 1) are the version's own (``_release.py`` of
its overlay)."""
from . import _release
from . import ab_media as _ab_media

RELEASE = _release.RELEASE
_NAMES = _ab_media.release_names(input_files=True, ingestions=getattr(_release, "INGESTIONS", False))

globals().update(_NAMES)
__all__ = sorted(_NAMES)
