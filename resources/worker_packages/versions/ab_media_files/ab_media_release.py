"""The audience builder worker code as the rooms of versions 4 and 5 carry
it: its names at the package level (``zv.load_config`` and the others). In
these releases ``spark_session`` takes the files a job reads
(``input_files``) and sizes the session by them; ``RELEASE`` is the
version's own (``_release.py`` of its overlay)."""
from . import ab_media as _ab_media
from . import spark as _spark
from . import utils as _utils
from ._release import RELEASE  # noqa: F401


def spark_session(input_files=()):
    """The package's Spark session, configured for a job reading
    ``input_files`` (a list of paths; missing ones count as empty)."""
    return _spark.spark_session(config=_utils.get_spark_config(list(input_files)))


globals().update({name: getattr(_ab_media, name) for name in _ab_media.NAMES})
__all__ = list(_ab_media.NAMES) + ["spark_session"]
